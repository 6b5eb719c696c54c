// zimlo-cli compress: one compression job per file, as the application's batch runs them.
#include <memory>
#include <string>
#include <vector>

#include "cli/command.h"
#include "cli/terminal_bar.h"
#include "common/messages.h"
#include "dol/job.h"
#include "dol/verify.h"
#include "dol/writer.h"

namespace zimlo::cli {
namespace {

struct CompressArgs {
    std::vector<std::string> files;
    bool driveSaveOff = false;
    bool viper = false;
    bool dolFix = false;
    bool verify = false;
    bool lzma = false;
    unsigned jobs = 0;
};

int runCompress(const CompressArgs& args) {
    JobOptions options;
    options.keepDriveRunning = args.driveSaveOff;
    options.addViperPatch = args.viper;
    options.roomBeforePatch = args.dolFix;
    options.tryLzma = args.lzma;
    BatchTotals totals;
    bool allWritten = true;
    for (const std::string& path : args.files) {
        DolImage job;
        // Format 3 takes seconds on a large program: its progress is drawn on a terminal.
        TerminalBar bar;
        const bool written =
            compressDolFile(job, options, path, args.jobs, [&bar](uint64_t done, uint64_t total) {
                bar.high = total;
                bar.position = done;
                bar.draw();
            }) == JobResult::Written;
        bar.end();
        bool ok = written;
        if (written && args.verify) {
            ok = verifyCompressedDol(outputName(job), path, options) == 0;
        }
        addToBatch(totals, written, job.imageSize, job.compressedSize);
        allWritten = allWritten && ok;
    }
    const std::string summary = batchSummary(totals);
    if (!summary.empty())
        showStatus(summary);
    return allWritten ? 0 : 1;
}

void setupCompress(CLI::App& app, int& exitCode) {
    auto args = std::make_shared<CompressArgs>();
    CLI::App* cmd =
        app.add_subcommand("compress", "Compress DOL files into self-decompressing DOLs");
    cmd->add_option("files", args->files, "DOL files; each output is written beside its input")
        ->required()
        ->check(CLI::ExistingFile);
    cmd->add_flag("--drivesave-off", args->driveSaveOff, "leave the DVD drive motor running");
    cmd->add_flag("--viper", args->viper, "start the program through the Viper environment patch");
    cmd->add_flag("--dolfix", args->dolFix, "with --viper: 128 KiB more room before the patch");
    cmd->add_flag("--verify", args->verify, "check each output against its input after writing");
    cmd->add_flag("--lzma", args->lzma,
                  "try format 3 (LZMA) as well: slower, and usually much smaller");
    cmd->add_option("--jobs", args->jobs, "encoder threads (default: one per core)");
    cmd->callback([args, &exitCode] { exitCode = runCompress(*args); });
}

const bool registered = registerCommand(setupCompress);

}  // namespace
}  // namespace zimlo::cli
