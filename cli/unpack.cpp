// zimlo-cli unpack: a compressed DOL back to the plain DOL its stub unpacks.
#include <memory>
#include <string>

#include "cli/command.h"
#include "dol/unpack.h"

namespace zimlo::cli {
namespace {

// Passes the unpack command's arguments to unpackCompressedDol and makes its return value the exit
// code. The parsed values live in a shared struct that the callback keeps alive after setup
// returns.
struct UnpackArgs {
    std::string compressed;
    std::string output;
    bool dolFix = false;
};

void setupUnpack(CLI::App& app, int& exitCode) {
    auto args = std::make_shared<UnpackArgs>();
    CLI::App* cmd = app.add_subcommand("unpack", "Turn a compressed DOL back into a plain DOL");
    cmd->add_option("file", args->compressed, "the compressed DOL")->required();
    // Without this option the string stays empty, and it is passed on that way.
    cmd->add_option("-o,--output", args->output,
                    "where to write the plain DOL (default: <name>-unpacked.dol beside it)");
    cmd->add_flag("--dolfix", args->dolFix,
                  "the file was made with --viper --dolfix: leave the 128 KiB room out");
    cmd->callback([args, &exitCode] {
        exitCode = unpackCompressedDol(args->compressed, args->output, args->dolFix);
    });
}

const bool registered = registerCommand(setupUnpack);

}  // namespace
}  // namespace zimlo::cli
