/*
 * Collects the subcommands that register themselves during static initialisation, lets each add
 * itself to one CLI11 application, and parses the command line, which runs the chosen command's
 * callback. The callbacks leave their result in main's exitCode, while usage errors all end in one
 * code of their own. A single terminal state, shared by the message sink, setQuiet and
 * FileMessages, decides whether status lines appear and which file an error line names.
 */
#include <signal.h>

#include <cstdio>
#include <string>
#include <vector>

#include "cli/command.h"
#include "common/messages.h"

#ifndef ZIMLO_VERSION
#define ZIMLO_VERSION "unknown"
#endif

namespace zimlo::cli {

namespace {
// A function-local static is built on first use, so registration works whichever file's static
// initialisers run first.
std::vector<CommandSetup>& commands() {
    static std::vector<CommandSetup> all;
    return all;
}

struct Terminal {
    bool quiet = false;
    std::string file;  // the file error lines name, or empty
};
Terminal& terminal() {
    static Terminal state;
    return state;
}

constexpr const char* kExitCodes =
    "Exit codes:\n"
    "  0   everything asked for was done\n"
    "  1   a file failed (compress, picture, verify, info, ip, unpack); each failure is named\n"
    "  64  the command line is wrong (unknown option, missing file argument, bad value)\n"
    "  send: 2 the file cannot be opened or is not a regular file, 3 invalid address,\n"
    "        4 no connection (refused, or no answer within the connect time-out),\n"
    "        5 the console stopped taking data, 6 a send failed, 7 the file could not be\n"
    "        read whole or changed size, 8 the console did not acknowledge every byte";

// The deepest subcommand the command line named, for its usage line.
const CLI::App* namedCommand(const CLI::App& app) {
    // Descends one level per turn through the subcommands that were parsed. With none, the
    // application itself is returned, which main uses to tell the two cases apart.
    const CLI::App* at = &app;
    while (true) {
        const std::vector<const CLI::App*> named =
            at->get_subcommands([](const CLI::App* sub) { return sub->parsed(); });
        if (named.empty())
            return at;
        at = named.front();
    }
}

}  // namespace

// The result is constant; it only lets the call initialise a variable at namespace scope.
bool registerCommand(CommandSetup setup) {
    commands().push_back(setup);
    return true;
}

void setQuiet(bool quiet) {
    terminal().quiet = quiet;
}

// The old name is saved before the body overwrites it, so objects may nest as long as they are
// destroyed in reverse order.
FileMessages::FileMessages(const std::string& path) : previous_(terminal().file) {
    terminal().file = path;
}
FileMessages::~FileMessages() {
    terminal().file = previous_;
}

void useTerminalMessages() {
    // The first function takes errors and ignores quiet; the second takes status lines. Message
    // text may hold escaped markup, so both pass it through plainText.
    setMessageSink(MessageSink{[](std::string_view text) {
                                   const std::string& file = terminal().file;
                                   if (file.empty()) {
                                       std::fprintf(stderr, "error: %s\n", plainText(text).c_str());
                                   } else {
                                       std::fprintf(stderr, "error: %s: %s\n", file.c_str(),
                                                    plainText(text).c_str());
                                   }
                                   std::fflush(stderr);
                               },
                               [](std::string_view text) {
                                   if (terminal().quiet)
                                       return;
                                   std::printf("%s\n", plainText(text).c_str());
                                   std::fflush(stdout);
                               }});
}

}  // namespace zimlo::cli

int main(int argc, char** argv) {
    using namespace zimlo::cli;
    // A write beyond the file-size limit fails with an error (and the writer removes its
    // temporary file) instead of killing the process.
    ::signal(SIGXFSZ, SIG_IGN);
    CLI::App app{"zimlo-cli: compress DOLs, turn pictures into DOLs, send DOLs to the console",
                 "zimlo-cli"};
    // A command line without a subcommand is therefore a parse error and ends with kExitUsage.
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("zimlo-cli ") + ZIMLO_VERSION,
                         "Print the version and exit");
    app.footer(kExitCodes);
    int exitCode = 0;
    // Every command must be added before parsing, and each keeps a reference to exitCode.
    for (CommandSetup setup : commands())
        setup(app, exitCode);
    // Must come before parse, because the commands do their work, and report, inside it.
    useTerminalMessages();
    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        // CLI::Success derives from CLI::ParseError, so this handler has to stand first or --help
        // would end as a usage error.
        return app.exit(e);  // --help, --version: their text on standard output
    } catch (const CLI::ParseError& e) {
        // One exit code for every usage error, with the usage line of the command named.
        const CLI::App* command = namedCommand(app);
        // For a bad option after compress this becomes "zimlo-cli compress", used in both the
        // usage line and the hint.
        std::string name = "zimlo-cli";
        if (command != &app)
            name += " " + command->get_name();
        std::fprintf(stderr, "error: %s\n%sRun '%s --help' for more.\n", e.what(),
                     CLI::Formatter().make_usage(command, name).c_str(), name.c_str());
        return kExitUsage;
    }
    return exitCode;
}
