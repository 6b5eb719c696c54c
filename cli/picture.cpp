// zimlo-cli picture: one picture job per file, as the application's batch runs them.
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "common/messages.h"
#include "dol/job.h"
#include "picture/picture.h"
#include "picture/picture_library.h"
#include "picture/viewer_dol.h"

namespace zimlo::cli {
namespace {

struct PictureArgs {
    std::vector<std::string> files;
    bool resize = false;
    bool driveSaveOff = false;
    bool viper = false;
    bool dolFix = false;
    bool lzma = false;
};

int runPicture(const PictureArgs& args) {
    // As the application does: without the library pictures may still load, so go on.
    if (startPictureLibrary() != 0)
        showError("NOSDL");
    JobOptions options;
    options.resizeToScreen = args.resize;
    options.keepDriveRunning = args.driveSaveOff;
    options.addViperPatch = args.viper;
    options.roomBeforePatch = args.dolFix;
    options.tryLzma = args.lzma;
    BatchTotals totals;
    bool allWritten = true;
    PictureRecord record;
    for (const std::string& path : args.files) {
        DolImage job;
        const bool written = convertPictureFile(job, record, options, path) == JobResult::Written;
        addToBatch(totals, written, job.imageSize, job.compressedSize);
        allWritten = allWritten && written;
    }
    const std::string summary = batchSummary(totals);
    if (!summary.empty())
        showStatus(summary);
    stopPictureLibrary();
    return allWritten ? 0 : 1;
}

void setupPicture(CLI::App& app, int& exitCode) {
    auto args = std::make_shared<PictureArgs>();
    CLI::App* cmd = app.add_subcommand("picture", "Turn pictures into DOLs that show them");
    cmd->add_option("files", args->files,
                    "picture files; each output is written beside its picture, named after it "
                    "with -kVX.dol added")
        ->required()
        ->check(CLI::ExistingFile);
    cmd->add_flag("--resize", args->resize,
                  "scale every picture to fill the 640x480 screen: small pictures grow too, and "
                  "width and height are scaled apart, so the shape may change");
    cmd->add_flag("--drivesave-off", args->driveSaveOff, "leave the DVD drive motor running");
    cmd->add_flag("--viper", args->viper, "reserve room for the Viper environment patch");
    cmd->add_flag("--dolfix", args->dolFix, "with --viper: 128 KiB more room before the patch");
    cmd->add_flag("--lzma", args->lzma,
                  "try format 3 (LZMA) as well: slower, and usually much smaller");
    cmd->callback([args, &exitCode] { exitCode = runPicture(*args); });
}

const bool registered = registerCommand(setupPicture);

}  // namespace
}  // namespace zimlo::cli
