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
    BatchFlags batch;
    JobFlags job;
};

int runPicture(const PictureArgs& args) {
    checkBatchFlags(args.batch);
    // As the application does: without the library pictures may still load, so go on.
    if (startPictureLibrary() != 0)
        showError("NOSDL");
    const JobOptions options = jobOptions(args.job);
    BatchTotals totals;
    PictureRecord record;
    const int result = runFiles(args.batch.files, [&](const std::string& path) {
        DolImage job;
        job.outputPath = args.batch.output;
        const bool written = convertPictureFile(job, record, options, path) == JobResult::Written;
        addToBatch(totals, written, job.imageSize, job.compressedSize);
        return written;
    });
    const std::string summary = batchSummary(totals);
    if (!summary.empty())
        showStatus(summary);
    stopPictureLibrary();
    return result;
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
