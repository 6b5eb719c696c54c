#include <cstdio>
#include <vector>

#include "cli/command.h"
#include "common/messages.h"

namespace zimlo::cli {

namespace {
std::vector<CommandSetup>& commands() {
    static std::vector<CommandSetup> all;
    return all;
}
}  // namespace

bool registerCommand(CommandSetup setup) {
    commands().push_back(setup);
    return true;
}

void useTerminalMessages() {
    setMessageSink(MessageSink{[](std::string_view text) {
                                   std::fprintf(stderr, "error: %s\n", plainText(text).c_str());
                                   std::fflush(stderr);
                               },
                               [](std::string_view text) {
                                   std::printf("%s\n", plainText(text).c_str());
                                   std::fflush(stdout);
                               }});
}

}  // namespace zimlo::cli

int main(int argc, char** argv) {
    using namespace zimlo::cli;
    CLI::App app{"zimlo-cli: compress DOLs, turn pictures into DOLs, send DOLs to the console"};
    app.require_subcommand(1);
    app.set_version_flag("--version", "zimlo-cli " ZIMLO_VERSION);
    int exitCode = 0;
    for (CommandSetup setup : commands())
        setup(app, exitCode);
    useTerminalMessages();
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        return app.exit(e);
    }
    return exitCode;
}
