// zimlo-cli compress with format 3: asked for with --lzma only, checked by --verify, and its
// progress drawn as a bar when standard error is a terminal (never into a pipe or file).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "dol/dol_builder.h"
#include "dol/verify.h"
#include "tests/support/cli.h"
#include "tests/support/files.h"
#include "tests/support/temp_dir.h"

namespace zimlo {
namespace {

namespace fs = std::filesystem;
using test::CliRun;
using test::DolBuilder;
using test::TempDir;

// A program of code-like words: format 3 makes it much smaller than the block formats.
std::vector<uint8_t> programText(uint32_t size) {
    std::vector<uint8_t> text(size);
    uint32_t x = 12345;
    for (uint32_t i = 0; i + 4 <= size; i += 4) {
        x = x * 1103515245 + 12345;
        static constexpr uint32_t shapes[] = {0x38600000, 0x7C0802A6, 0x90010004, 0x48000001,
                                              0x80030000, 0x3C608000, 0x4E800020, 0x9421FFF0};
        storeBe32(&text[i], shapes[(x >> 16) % 8] | ((x >> 8) & 0xFC));
    }
    return text;
}

uint8_t formatOf(const fs::path& dol) {
    std::string why;
    const std::optional<CompressedDolInfo> info = inspectCompressedDol(test::readFile(dol), why);
    EXPECT_TRUE(info) << why;
    return info ? static_cast<uint8_t>(info->format) : 0;
}

TEST(CompressCli, FormatThreeOnlyWithLzma) {
    TempDir dir;
    test::writeFile(
        dir.path() / "p.dol",
        DolBuilder().text(0, 0x80003100, programText(0x40000)).entry(0x80003100).bytes());
    struct Case {
        const char* arguments;
        uint8_t format;
    };
    const Case cases[] = {
        {"compress --verify p.dol", 2},
        {"compress --lzma --verify p.dol", 3},
        {"compress --lzma --viper --dolfix --drivesave-off --verify p.dol", 3},
    };
    for (const Case& c : cases) {
        const CliRun run = test::runCli(dir.path(), c.arguments);
        EXPECT_EQ(run.exitCode, 0) << c.arguments << "\n" << run.err;
        EXPECT_EQ(formatOf(dir.path() / "p-kVX.dol"), c.format) << c.arguments;
        EXPECT_NE(run.out.find("format " + std::to_string(c.format)), std::string::npos)
            << c.arguments << "\n"
            << run.out;
        EXPECT_EQ(run.err, "") << c.arguments << ": no bar when standard error is no terminal";
    }
}

TEST(CompressCli, ProgressBarOnATerminal) {
    if (std::system("command -v script >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "script (bsdutils) is not installed";
    TempDir dir;
    test::writeFile(
        dir.path() / "p.dol",
        DolBuilder().text(0, 0x80003100, programText(0x100000)).entry(0x80003100).bytes());
    // script gives the program a terminal and copies what it draws there to its own output.
    const std::string command = "cd '" + dir.path().string() + "' && timeout 120 script -qec \"'" +
                                ZIMLO_CLI + "' compress --lzma p.dol\" /dev/null >term.out 2>&1";
    ASSERT_EQ(WEXITSTATUS(std::system(command.c_str())), 0);
    const std::string shown = test::readText(dir.path() / "term.out").value_or("");
    EXPECT_NE(shown.find("\r["), std::string::npos) << shown;
    EXPECT_NE(shown.find("] 100%  1024/1024 KiB"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Output written to p-kVX.dol"), std::string::npos) << shown;
    EXPECT_EQ(formatOf(dir.path() / "p-kVX.dol"), 3);

    // -q is for scripts: errors only, so no bar even on a terminal.
    const std::string quiet = "cd '" + dir.path().string() + "' && timeout 120 script -qec \"'" +
                              ZIMLO_CLI +
                              "' compress -q --lzma -o q.dol p.dol\" /dev/null >quiet.out 2>&1";
    ASSERT_EQ(WEXITSTATUS(std::system(quiet.c_str())), 0);
    const std::string quietShown = test::readText(dir.path() / "quiet.out").value_or("");
    EXPECT_EQ(quietShown.find("["), std::string::npos) << quietShown;
    EXPECT_EQ(formatOf(dir.path() / "q.dol"), 3);
}

}  // namespace
}  // namespace zimlo
