// zimlo-cli info FILE...: what the compression job would read from each DOL: its sections, BSS,
// entry point and memory image, or the message that refuses it.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/command.h"
#include "common/messages.h"
#include "dol/dol_image.h"

namespace zimlo::cli {

namespace {

void printSection(const char* kind, int index, uint32_t offset, uint32_t address, uint32_t size) {
    // Slots that are wholly zero are unused; anything else is shown, even when it is ignored.
    if (offset == 0 && address == 0 && size == 0)
        return;
    std::printf("  %s %-2d  offset 0x%08x  address 0x%08x  size 0x%08x\n", kind, index, offset,
                address, size);
}

// True when the file was read whole; false after its message.
bool describeFile(const std::string& path, const JobOptions& options) {
    std::printf("%s\n", path.c_str());
    std::fflush(stdout);
    DolJob job;
    // A header that is short or no DOL's has been reported by openDolHeader.
    const DolOpen opened = openDolHeader(job, options, path);
    if (opened == DolOpen::CannotOpen)
        showError("cannot be opened for reading");
    if (opened != DolOpen::Opened)
        return false;

    const DolHeader& h = job.image.header;
    for (int i = 0; i < kTextSections; ++i) {
        printSection("TEXT", i, h.textOffset[i], h.textAddress[i], h.textSize[i]);
    }
    for (int i = 0; i < kDataSections; ++i) {
        printSection("DATA", i, h.dataOffset[i], h.dataAddress[i], h.dataSize[i]);
    }
    std::printf("  BSS      address 0x%08x  size 0x%08x\n", h.bssAddress, h.bssSize);
    std::printf("  entry    0x%08x\n", h.entryPoint);
    std::fflush(stdout);

    if (computeExtent(job) != 0)
        return false;
    std::printf("  image    base 0x%08x  imageSize 0x%08x (%u bytes)\n", job.image.base,
                job.image.imageSize, job.image.imageSize);
    if (options.addViperPatch)
        std::printf("  viper    0x%08x\n", job.image.viperBase);
    std::fflush(stdout);

    // Reading every section shows whether the file really holds what its header promises.
    return loadSections(job) == 0;
}

void setupInfo(CLI::App& app, int& exitCode) {
    struct Arguments {
        std::vector<std::string> files;
        bool viper = false;
        bool dolFix = false;
    };
    auto arguments = std::make_shared<Arguments>();
    CLI::App* info = app.add_subcommand(
        "info", "Show the sections, BSS, entry point and memory image of DOL files");
    info->add_option("files", arguments->files, "DOL files")->required();
    info->add_flag("--viper", arguments->viper, "Size the image with room for the Viper patch");
    info->add_flag("--dolfix", arguments->dolFix, "With --viper: 128 KiB more room");
    info->callback([arguments, &exitCode] {
        JobOptions options;
        options.addViperPatch = arguments->viper;
        options.roomBeforePatch = arguments->dolFix;
        exitCode = runFiles(arguments->files,
                            [&](const std::string& file) { return describeFile(file, options); });
    });
}

const bool registered = registerCommand(setupInfo);

}  // namespace

}  // namespace zimlo::cli
