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

// Runs one picture conversion per input file and folds the results into a single exit code. The
// setup function binds the options to a shared PictureArgs, and the callback hands it to
// runPicture, which brackets the batch between starting and stopping the picture library.
struct PictureArgs {
    BatchFlags batch;
    JobFlags job;
};

int runPicture(const PictureArgs& args) {
    // Comes before the library is started, so a rejected command line leaves nothing to stop.
    checkBatchFlags(args.batch);
    // As the application does: without the library pictures may still load, so go on.
    if (startPictureLibrary() != 0)
        showError("NOSDL");
    const JobOptions options = jobOptions(args.job);
    bool all = true;
    PictureRecord record;
    runBatch(args.batch.files, [&](DolJob& job, const std::string& path) {
        const FileMessages named(path);
        // Stays NoOutput when the input check fails, so a skipped file counts as a failure too.
        JobResult result = JobResult::NoOutput;
        if (checkInputFile(path)) {
            // Empty unless -o was given, and then there is exactly one file.
            job.outputPath = args.batch.output;
            result = convertPictureFile(job, record, options, path);
        }
        all = all && result == JobResult::Written;
        return result;
    });
    stopPictureLibrary();
    return all ? kExitDone : kExitFailed;
}

void setupPicture(CLI::App& app, int& exitCode) {
    auto args = std::make_shared<PictureArgs>();
    CLI::App* cmd = app.add_subcommand("picture", "Turn pictures into DOLs that show them");
    addBatchFlags(*cmd, args->batch,
                  {"picture files; each output is written beside its picture, named after it "
                   "with -kVX.dol added",
                   true, false});
    addJobFlags(*cmd, args->job, JobFlagSet::kPicture);
    cmd->callback([args, &exitCode] { exitCode = runPicture(*args); });
}

const bool registered = registerCommand(setupPicture);

}  // namespace
}  // namespace zimlo::cli
