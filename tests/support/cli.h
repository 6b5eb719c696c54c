// zimlo-cli run as a user runs it: in a folder, with its output and exit code caught. The test
// program defines ZIMLO_CLI as the path of the built zimlo-cli.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/files.h"

#ifndef ZIMLO_CLI
#error "ZIMLO_CLI must name the zimlo-cli to run"
#endif

namespace zimlo::test {

struct CliRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs zimlo-cli with the arguments (already quoted for the shell) in the folder; a run that
// takes longer than timeoutSeconds is ended and gives exit code 124. `before` is shell text put
// in front of the command, e.g. "ulimit -f 40 &&".
inline CliRun runCli(const std::filesystem::path& folder, const std::string& arguments,
                     int timeoutSeconds = 120, const std::string& before = "") {
    const std::filesystem::path out = folder / "cli.out";
    const std::filesystem::path err = folder / "cli.err";
    const std::string command = "cd '" + folder.string() + "' && " + before + " timeout " +
                                std::to_string(timeoutSeconds) + " '" ZIMLO_CLI "' " + arguments +
                                " >cli.out 2>cli.err";
    const int status = std::system(command.c_str());
    CliRun run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = readText(out).value_or("");
    run.err = readText(err).value_or("");
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return run;
}

}  // namespace zimlo::test
