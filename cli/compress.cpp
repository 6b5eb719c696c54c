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

// jobs stays 0 without --jobs, which stands for the default of one thread per core.
struct CompressArgs {
    BatchFlags batch;
    JobFlags job;
    bool verify = false;
    unsigned jobs = 0;
};

// The exit code comes from `all`, which the callback clears on a failure. A skipped file does not
// clear it, so a batch of nothing but compressed DOLs still ends with kExitDone.
int runCompress(const CompressArgs& args) {
    // Has to precede the batch, since with -o every input would be given the same output path.
    checkBatchFlags(args.batch);
    const JobOptions options = jobOptions(args.job);
    bool all = true;
    runBatch(args.batch.files, [&](DolJob& job, const std::string& path) {
        const FileMessages named(path);
        if (!checkInputFile(path)) {
            all = false;
            return JobResult::NoOutput;
        }
        // An output of ours compressed again only grows: say so and leave it, unless asked.
        if (!args.batch.force && isCompressedDolFile(path)) {
            showStatus(formatMessage(
                "%s: skipped, it is a compressed DOL already (--force compresses it again)",
                htmlEscape(path).c_str()));
            return JobResult::NoOutput;
        }
        // Empty without -o.
        job.outputPath = args.batch.output;
        // Format 3 takes seconds on a large program: its progress is drawn on a terminal.
        TerminalBar bar;
        // Quiet can only hide the bar; it never shows one that the bar itself has turned off.
        bar.visible = bar.visible && !args.batch.quiet;
        const bool written =
            compressDolFile(job, options, path, args.jobs, [&bar](uint64_t done, uint64_t total) {
                bar.high = total;
                bar.position = done;
                bar.draw();
            }) == JobResult::Written;
        // Ended on failure as well, and before verification can print its error lines.
        bar.end();
        bool ok = written;
        if (written && args.verify) {
            // Errors of the check name the output. When this block ends, the destructor puts the
            // input's name back.
            const std::string output = outputName(job);
            const FileMessages verified(output);
            ok = verifyCompressedDol(output, path, options) == 0;
        }
        all = all && ok;
        // A failed check still returns Written because the output exists; the failure reaches the
        // exit code through `all`.
        return written ? JobResult::Written : JobResult::NoOutput;
    });
    return all ? kExitDone : kExitFailed;
}

void setupCompress(CLI::App& app, int& exitCode) {
    // Shared ownership, because CLI11 fills these fields and runs the callback during parsing,
    // after this function has returned.
    auto args = std::make_shared<CompressArgs>();
    CLI::App* cmd =
        app.add_subcommand("compress", "Compress DOL files into self-decompressing DOLs");
    addBatchFlags(
        *cmd, args->batch,
        {"DOL files; each output is written beside its input as <name>-kVX.dol", true, true});
    addJobFlags(*cmd, args->job, JobFlagSet::kCompress);
    cmd->add_flag("--verify", args->verify, "check each output against its input after writing");
    cmd->add_option("--jobs", args->jobs, "encoder threads (default: one per core)");
    cmd->callback([args, &exitCode] { exitCode = runCompress(*args); });
}

// The initialiser exists for its side effect: it puts the command on the list before main walks
// it.
const bool registered = registerCommand(setupCompress);

}  // namespace
}  // namespace zimlo::cli
