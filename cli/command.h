// Each zimlo-cli subcommand lives in a file of its own and registers itself here, so commands
// can be added without touching main.cpp.
#pragma once

#include <CLI/CLI.hpp>

namespace zimlo::cli {

// Adds one subcommand to the application. The subcommand's callback stores the process exit
// code in exitCode (0 = everything asked for was done).
using CommandSetup = void (*)(CLI::App& app, int& exitCode);

// Called from a static initialiser in each command's file.
bool registerCommand(CommandSetup setup);

// Installs the terminal sink: errors on standard error, status lines on standard output, both as
// plain text.
void useTerminalMessages();

}  // namespace zimlo::cli
