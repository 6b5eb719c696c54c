// zimlo-cli as a user or a script runs it, in a folder of its own: what each command prints,
// the files it leaves, and its exit code.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "dol/verify.h"
#include "tests/dol/dol_builder.h"
#include "tests/support/cli.h"

namespace zimlo::test {
namespace {

namespace fs = std::filesystem;

// Bounded in time: a command that blocks ends with the time-out's code, never the test.
CliRun runCli(const TempDir& dir, const std::string& arguments, const std::string& before = "") {
    // The qualified name reaches the shared helper; unqualified, the lookup would stop at this
    // overload. 60 is the time limit, and before goes in front of the command, as with the ulimit
    // prefix further down.
    return test::runCli(dir.path(), arguments, 60, before);
}

// Sorted, because a directory iterator promises no order. Hidden files and folders are listed too,
// so a leftover temporary file in the folder would show.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<uint8_t> sample() {
    return readFile(fs::path(ZIMLO_SAMPLES_DIR) / "testpattern.dol");
}

// A DOL whose output is tens of KiB: bytes that hardly compress.
std::vector<uint8_t> noisyDol() {
    // The fixed seed gives the same bytes on each run. Masking with 0x3F leaves 6 random bits in
    // 8, so the 49152 bytes can hardly shrink below 36864.
    std::mt19937 random(5);
    std::vector<uint8_t> noise(48 * 1024);
    for (uint8_t& b : noise)
        b = static_cast<uint8_t>(random() & 0x3F);
    return DolBuilder().text(0, 0x80003100, noise).entry(0x80003100).bytes();
}

// True when the file is accepted as a compressed DOL. It is not compared with its input here, and
// the reason for a refusal is dropped.
bool verifies(const fs::path& output) {
    std::string why;
    const std::vector<uint8_t> bytes = readCompressedDolFile(output.string());
    return inspectCompressedDol(bytes, why).has_value();
}

TEST(Cli, UsageErrorsHaveOneExitCodeAndTheUsageLine) {
    TempDir dir;
    // Both inputs exist, so the refusal of -o with two files cannot be put down to a missing one.
    // The .png names in the picture case do not exist, and the usage error there shows that
    // arguments are checked before files.
    dir.write("a.dol", sample());
    dir.write("b.dol", sample());
    struct Case {
        const char* arguments;
        const char* usage;  // the usage line on standard error
    };
    // With no command or an unknown one the general usage line is expected, otherwise that of the
    // command itself.
    const Case cases[] = {
        {"", "Usage: zimlo-cli [OPTIONS] SUBCOMMAND"},
        {"frobnicate a.dol", "Usage: zimlo-cli [OPTIONS] SUBCOMMAND"},
        {"compress", "Usage: zimlo-cli compress [OPTIONS] files..."},
        {"compress --bogus a.dol", "Usage: zimlo-cli compress [OPTIONS] files..."},
        {"compress --jobs many a.dol", "Usage: zimlo-cli compress [OPTIONS] files..."},
        {"compress -o x.dol a.dol b.dol", "Usage: zimlo-cli compress [OPTIONS] files..."},
        {"picture -o x.dol a.png b.png", "Usage: zimlo-cli picture [OPTIONS] files..."},
        {"verify", "Usage: zimlo-cli verify [OPTIONS] output [input]"},
        {"send", "Usage: zimlo-cli send [OPTIONS] file"},
        {"send a.dol --delay 20000", "Usage: zimlo-cli send [OPTIONS] file"},
        {"send a.dol --port 0", "Usage: zimlo-cli send [OPTIONS] file"},
    };
    for (const Case& c : cases) {
        const CliRun run = runCli(dir, c.arguments);
        EXPECT_EQ(run.exitCode, 64) << c.arguments;
        // rfind from position 0 can only match at the start, so this tests for a prefix.
        EXPECT_EQ(run.err.rfind("error: ", 0), 0u) << c.arguments << ": " << run.err;
        // The line breaks on both sides demand the whole usage line, not a part of a longer one.
        EXPECT_NE(run.err.find(std::string("\n") + c.usage + "\n"), std::string::npos)
            << c.arguments << ": " << run.err;
        EXPECT_EQ(run.out, "") << c.arguments;
    }
    // Nothing was written by any of them.
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"a.dol", "b.dol"}));
}

TEST(Cli, VersionAndHelpListEveryExitCode) {
    TempDir dir;
    CliRun run = runCli(dir, "--version");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "zimlo-cli 2.0\n");
    run = runCli(dir, "--help");
    EXPECT_EQ(run.exitCode, 0);
    // The spaces around the digits keep a code from matching inside another number, such as the 4
    // in 64.
    for (const char* code :
         {"  0 ", "  1 ", "  64 ", "send: 2 ", " 3 ", " 4 ", " 5 ", " 6 ", " 7 ", " 8 "}) {
        EXPECT_NE(run.out.find(code), std::string::npos) << code << " in\n" << run.out;
    }
}

TEST(Cli, AMissingFileDoesNotStopTheBatch) {
    TempDir dir;
    dir.write("a.dol", sample());
    dir.write("b.dol", sample());
    // The missing file stands between two good ones, so the output for b.dol shows that the batch
    // went on.
    const CliRun run = runCli(dir, "compress a.dol missing.dol b.dol");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "error: missing.dol: No such file or directory\n");
    // The summary counts the files written, 2 of the 3 named, and standard output has nothing
    // between the two output lines.
    EXPECT_NE(run.out.find("Output written to a-kVX.dol\nOutput written to b-kVX.dol\n"
                           "Compressed 2 files\n"),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(verifies(dir.path() / "a-kVX.dol"));
    EXPECT_TRUE(verifies(dir.path() / "b-kVX.dol"));
}

TEST(Cli, EveryErrorLineNamesItsFile) {
    TempDir dir;
    // A DOL header takes 256 bytes, so 100 cannot hold one.
    dir.write("short.dol", std::vector<uint8_t>(100, 0));
    dir.write("notes.txt", {'n', 'o', '\n'});
    // The section keeps its address and size but its file offset becomes 0, which would place it
    // on top of the header.
    dir.write("bad.dol", DolBuilder()
                             .text(0, 0x80003100, pattern(64, 1))
                             .edit([](DolHeader& h) { h.textOffset[0] = 0; })
                             .bytes());
    fs::create_directory(dir.path() / "folder.dol");
    struct Case {
        const char* arguments;
        const char* err;
    };
    // The same short file is reported in one wording by compress and info and in another by
    // verify. Comparing whole strings also rules out a second error line.
    const Case cases[] = {
        {"compress short.dol", "error: short.dol: Invalid Header Length\n"},
        {"compress bad.dol", "error: bad.dol: Unrecognised DOL format\n"},
        {"compress folder.dol", "error: folder.dol: is a folder, not a file\n"},
        {"info nonexist.dol", "error: nonexist.dol: No such file or directory\n"},
        {"info short.dol", "error: short.dol: Invalid Header Length\n"},
        {"verify short.dol", "error: short.dol: shorter than a DOL header\n"},
        {"verify nonexist.dol", "error: nonexist.dol: No such file or directory\n"},
        {"picture notes.txt", "error: notes.txt: Unable to load image\n"},
        {"picture nonexist.png", "error: nonexist.png: No such file or directory\n"},
    };
    for (const Case& c : cases) {
        const CliRun run = runCli(dir, c.arguments);
        EXPECT_EQ(run.exitCode, 1) << c.arguments;
        EXPECT_EQ(run.err, c.err) << c.arguments;
    }
}

TEST(Cli, NonRegularFilesAreRefusedAtOnce) {
    // A FIFO without a writer blocks whoever opens it for reading; every command must refuse
    // it before opening it.
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir.path() / "pipe.dol").c_str(), 0600), 0);
    dir.write("a.dol", sample());
    for (const char* command : {"compress", "info", "verify", "picture"}) {
        const CliRun run = runCli(dir, std::string(command) + " pipe.dol");
        EXPECT_EQ(run.exitCode, 1) << command;
        EXPECT_EQ(run.err, "error: pipe.dol: not a regular file\n") << command;
    }
    // A pipe is refused as the input as well. a.dol is not a compressed DOL, so getting the pipe's
    // message shows that the second argument is looked at before the content of the first is
    // judged.
    const CliRun run = runCli(dir, "verify a.dol pipe.dol");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "error: pipe.dol: not a regular file\n");
}

TEST(Cli, OwnOutputsAreSkippedUnlessForced) {
    TempDir dir;
    dir.write("a.dol", sample());
    ASSERT_EQ(runCli(dir, "compress a.dol").exitCode, 0);
    // Takes the output of the previous run as input. Skipping counts as success, so the exit code
    // stays 0.
    CliRun run = runCli(dir, "compress a-kVX.dol");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out,
              "a-kVX.dol: skipped, it is a compressed DOL already (--force compresses it again)\n");
    EXPECT_FALSE(fs::exists(dir.path() / "a-kVX-kVX.dol"));
    run = runCli(dir, "compress --force a-kVX.dol");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(verifies(dir.path() / "a-kVX-kVX.dol"));
    // A plain DOL that merely has the suffix in its name is compressed as any other.
    dir.write("plain-kVX.dol", sample());
    run = runCli(dir, "compress plain-kVX.dol");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(verifies(dir.path() / "plain-kVX-kVX.dol"));
}

TEST(Cli, OutputNameAndQuiet) {
    TempDir dir;
    dir.write("a.dol", sample());
    // The quotes are for the shell that runs the command line; without them the name would split
    // at the space into two arguments.
    CliRun run = runCli(dir, "compress -q -o 'my out.dol' a.dol");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "");
    EXPECT_TRUE(verifies(dir.path() / "my out.dol"));
    EXPECT_FALSE(fs::exists(dir.path() / "a-kVX.dol"));
    EXPECT_EQ(runCli(dir, "verify -q 'my out.dol' a.dol").out, "");
    EXPECT_EQ(runCli(dir, "verify 'my out.dol' a.dol").exitCode, 0);

    // Errors still show under -q; the summary and file lines do not.
    dir.write("short.dol", std::vector<uint8_t>(10, 0));
    // A good file goes along with the bad one: standard output stays empty, and the exit code
    // still reports the failure.
    run = runCli(dir, "compress -q a.dol short.dol");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "error: short.dol: Invalid Header Length\n");
    // Without -q: one line per file written, and the summary.
    run = runCli(dir, "compress a.dol");
    EXPECT_EQ(run.out.rfind("Output written to a-kVX.dol\nCompressed 1 files\n", 0), 0u) << run.out;
}

TEST(Cli, AWriteBeyondTheFileSizeLimitFailsCleanly) {
    // Killed by SIGXFSZ the command would leave its temporary file behind; ignoring the signal
    // makes the write fail, and the writer removes it.
    TempDir dir;
    dir.write("noisy.dol", noisyDol());
    // The limit applies to this one command only. Counted in the 512-byte blocks of POSIX it is 40
    // * 512 = 20480 bytes, less than the noisy data can be squeezed into.
    const CliRun run = runCli(dir, "compress noisy.dol", "ulimit -f 40 &&");
    EXPECT_EQ(run.exitCode, 1) << run.err;
    EXPECT_EQ(run.err, "error: noisy.dol: Unable to write output dol!\n");
    // Only the input is left, so neither a partial output nor a temporary file remains.
    EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"noisy.dol"}));
    // Without the limit the same file compresses.
    EXPECT_EQ(runCli(dir, "compress noisy.dol").exitCode, 0);
}

}  // namespace
}  // namespace zimlo::test
