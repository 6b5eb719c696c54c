// zimlo-cli verify: checks a compressed DOL, and with its input that it unpacks to exactly the
// input's memory image.
#include <memory>
#include <string>

#include "cli/command.h"
#include "dol/verify.h"

namespace zimlo::cli {
namespace {

// Checks that the named files are usable, then has verifyCompressedDol judge the compressed DOL,
// with its input if one was given. Any failure ends in kExitFailed.
struct VerifyArgs {
    std::string output;
    std::string input;
    JobFlags job;
    bool quiet = false;
};

void setupVerify(CLI::App& app, int& exitCode) {
    auto args = std::make_shared<VerifyArgs>();
    CLI::App* cmd =
        app.add_subcommand("verify", "Check a compressed DOL (against its input, if given)");
    cmd->add_option("output", args->output, "the compressed DOL")->required();
    cmd->add_option("input", args->input, "the DOL it was made from");
    addJobFlags(*cmd, args->job, JobFlagSet::kCheck);
    cmd->add_flag("-q,--quiet", args->quiet, "show errors only");
    cmd->callback([args, &exitCode] {
        setQuiet(args->quiet);
        const FileMessages named(args->output);
        if (!checkInputFile(args->output)) {
            exitCode = kExitFailed;
            return;
        }
        // The input is optional, and an empty path means it was not given. The inner FileMessages
        // ends with this block, so the verification runs with only the output's one alive.
        if (!args->input.empty()) {
            const FileMessages input(args->input);
            if (!checkInputFile(args->input)) {
                exitCode = kExitFailed;
                return;
            }
        }
        // Any nonzero result becomes kExitFailed, so the verifier's own codes do not reach the
        // shell.
        exitCode = verifyCompressedDol(args->output, args->input, jobOptions(args->job)) == 0
                       ? kExitDone
                       : kExitFailed;
    });
}

const bool registered = registerCommand(setupVerify);

}  // namespace
}  // namespace zimlo::cli
