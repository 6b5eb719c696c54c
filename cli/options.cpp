// What several zimlo-cli commands share: the job's option flags, the batch options and the
// batch over files.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "cli/command.h"
#include "common/messages.h"

namespace zimlo::cli {

// Declares the option flags several subcommands share, converts them to JobOptions and runs a job
// over a list of paths. The add functions bind CLI11 options to fields of the caller's structs, so
// those structs must live until parsing and the command's callback are done. Once the values are
// parsed, checkBatchFlags comes before any work because it can reject the command line. A path
// that fails does not stop the loop in runFiles; it only changes the exit code.
void addJobFlags(CLI::App& command, JobFlags& flags, JobFlagSet set) {
    if (set == JobFlagSet::kPicture) {
        command.add_flag("--resize", flags.resize,
                         "scale every picture to fill the 640x480 screen: small pictures grow "
                         "too, and width and height are scaled apart, so the shape may change");
    }
    if (set != JobFlagSet::kCheck) {
        command.add_flag("--drivesave-off", flags.driveSaveOff,
                         "leave the DVD drive motor running");
    }
    // When checking, the flags describe how an existing output was made, so only the two that are
    // offered here get a second wording.
    const bool check = set == JobFlagSet::kCheck;
    command.add_flag("--viper", flags.viper,
                     check ? "the output was made with --viper"
                     : set == JobFlagSet::kPicture
                         ? "reserve room for the Viper environment patch"
                         : "start the program through the Viper environment patch");
    command.add_flag("--dolfix", flags.dolFix,
                     check ? "the output was made with --dolfix"
                           : "with --viper: 128 KiB more room before the patch");
    if (!check) {
        command.add_flag("--lzma", flags.lzma,
                         "try format 3 (LZMA) as well: slower, and usually much smaller");
        command.add_flag("--best", flags.best,
                         "smallest output (slower): formats 1 and 2 coded by encoders that spend "
                         "time for a smaller stream of the same format, unpacked by the same "
                         "stubs");
    }
}

// A flag the command did not register keeps its initial value from JobFlags, so every command can
// use this one conversion.
JobOptions jobOptions(const JobFlags& flags) {
    JobOptions options;
    options.keepDriveRunning = flags.driveSaveOff;
    options.addViperPatch = flags.viper;
    options.roomBeforePatch = flags.dolFix;
    options.resizeToScreen = flags.resize;
    options.tryLzma = flags.lzma;
    options.smallestOutput = flags.best;
    return options;
}

void addBatchFlags(CLI::App& command, BatchFlags& flags, const BatchOptionSet& set) {
    command.add_option("files", flags.files, set.filesHelp)->required();
    if (set.output) {
        command.add_option("-o,--output", flags.output,
                           "with a single input: write its output here instead of beside it");
    }
    command.add_flag("-q,--quiet", flags.quiet, "show errors only");
    if (set.force) {
        command.add_flag("--force", flags.force,
                         "compress a file even when it is an output of zimlo already");
    }
}

// Must run after parsing, from the command's callback. With -o x.dol, one file passes and two
// throw, since both results would go to the same path.
void checkBatchFlags(const BatchFlags& flags) {
    if (!flags.output.empty() && flags.files.size() != 1)
        throw CLI::ValidationError("-o,--output", "takes a single input file");
    setQuiet(flags.quiet);
}

// stat follows symbolic links, so a link is judged by its target. The messages leave out the path;
// callers create a FileMessages for it first.
bool checkInputFile(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        showError(htmlEscape(std::strerror(errno)));
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        showError("is a folder, not a file");
        return false;
    }
    if (!S_ISREG(info.st_mode)) {
        showError("not a regular file");
        return false;
    }
    return true;
}

int runFiles(const std::vector<std::string>& files,
             const std::function<bool(const std::string& path)>& job) {
    bool all = true;
    for (const std::string& path : files) {
        const FileMessages named(path);
        const bool done = checkInputFile(path) && job(path);
        // done is computed first, so a failure in the second of three files still lets the third
        // run.
        all = all && done;
    }
    return all ? kExitDone : kExitFailed;
}

}  // namespace zimlo::cli
