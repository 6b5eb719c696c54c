// zimlo-cli verify: checks a compressed DOL, and with its input that it unpacks to exactly the
// input's memory image.
#include <memory>
#include <string>

#include "cli/command.h"
#include "dol/verify.h"

namespace zimlo::cli {
namespace {

struct VerifyArgs {
    std::string output;
    std::string input;
    bool viper = false;
    bool dolFix = false;
};

void setupVerify(CLI::App& app, int& exitCode) {
    auto args = std::make_shared<VerifyArgs>();
    CLI::App* cmd =
        app.add_subcommand("verify", "Check a compressed DOL (against its input, if given)");
    cmd->add_option("output", args->output, "the compressed DOL")->required();
    cmd->add_option("input", args->input, "the DOL it was made from");
    cmd->add_flag("--viper", args->viper, "the output was made with --viper");
    cmd->add_flag("--dolfix", args->dolFix, "the output was made with --dolfix");
    cmd->callback([args, &exitCode] {
        JobOptions options;
        options.addViperPatch = args->viper;
        options.roomBeforePatch = args->dolFix;
        exitCode = verifyCompressedDol(args->output, args->input, options);
    });
}

const bool registered = registerCommand(setupVerify);

}  // namespace
}  // namespace zimlo::cli
