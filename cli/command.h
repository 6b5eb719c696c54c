// Each zimlo-cli subcommand lives in a file of its own and registers itself here, so commands
// can be added without touching main.cpp. The options that several commands share (the job's
// option flags, -o, -q, --force) and the batch over files are declared here once, in
// options.cpp, so that a new option is added in one place.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

#include "dol/dol_image.h"

namespace zimlo::cli {

// Exit codes of every command (send has more of its own, see net/streamer.h and --help).
inline constexpr int kExitDone = 0;    // everything asked for was done
inline constexpr int kExitFailed = 1;  // at least one file failed; each failure said why
inline constexpr int kExitUsage = 64;  // the command line itself is wrong (as sysexits' EX_USAGE)

// Adds one subcommand to the application. The subcommand's callback stores the process exit
// code in exitCode (0 = everything asked for was done).
using CommandSetup = void (*)(CLI::App& app, int& exitCode);

// Called from a static initialiser in each command's file.
bool registerCommand(CommandSetup setup);

// Installs the terminal sink: errors on standard error as "error: FILE: text" while a file is
// being worked on (see FileMessages), else "error: text"; status lines on standard output unless
// quiet; both as plain text.
void useTerminalMessages();
void setQuiet(bool quiet);

// While it lives, error lines name this file.
class FileMessages {
public:
    explicit FileMessages(const std::string& path);
    ~FileMessages();
    FileMessages(const FileMessages&) = delete;
    FileMessages& operator=(const FileMessages&) = delete;

private:
    std::string previous_;
};

// The flags that set JobOptions. --resize only where `resize` is asked for (pictures).
struct JobFlags {
    bool driveSaveOff = false;
    bool viper = false;
    bool dolFix = false;
    bool resize = false;
    bool lzma = false;  // compress and picture: try format 3 as well
    bool best = false;  // compress and picture: the smallest-output encoders of formats 1 and 2
};
enum class JobFlagSet { kCompress, kPicture, kCheck };  // kCheck: --viper and --dolfix only
void addJobFlags(CLI::App& command, JobFlags& flags, JobFlagSet set);
JobOptions jobOptions(const JobFlags& flags);

// The options of a batch over files: the files, -o for a single input, -q, --force.
struct BatchFlags {
    std::vector<std::string> files;
    std::string output;  // -o: the output of the one input
    bool quiet = false;
    bool force = false;  // compress inputs that are outputs of ours already
};
struct BatchOptionSet {
    const char* filesHelp;
    bool output = true;
    bool force = false;
};
void addBatchFlags(CLI::App& command, BatchFlags& flags, const BatchOptionSet& set);
// Refuses -o with more than one input (a usage error); call first in a batch's callback.
void checkBatchFlags(const BatchFlags& flags);

// Shows why path cannot be read as an input (missing, a folder, a FIFO or other non-regular
// file, which would block or never end); true when it is a regular file.
bool checkInputFile(const std::string& path);

// Runs job on every file in turn; a file that fails (checkInputFile included) has had its
// message and the batch goes on. Error lines inside name the file. kExitDone when every file
// was done, kExitFailed otherwise.
int runFiles(const std::vector<std::string>& files,
             const std::function<bool(const std::string& path)>& job);

}  // namespace zimlo::cli
