// zimlo-cli compress --best and picture --best: each output is smaller than the default one and
// an ordinary compressed DOL, so verify, info and unpack take it without anything new.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>

#include "dol/verify.h"
#include "tests/dol/boot_fixtures.h"
#include "tests/picture/fixtures.h"
#include "tests/picture/viewer_frame.h"
#include "tests/support/cli.h"

namespace zimlo {
namespace {

namespace fs = std::filesystem;
using test::CliRun;

// The info lines of a DOL with every number blanked: the same shape of header.
std::string shapeOf(const std::string& info) {
    static const std::regex number("0x[0-9a-f]+|\\b[0-9]+\\b");
    return std::regex_replace(info, number, "#");
}

struct Outputs {
    std::vector<uint8_t> normal;
    std::vector<uint8_t> best;
};

// Runs the command without and with --best on the input and checks both outputs the same way.
Outputs both(const fs::path& folder, const std::string& command, const std::string& input,
             const std::string& output) {
    Outputs o;
    for (bool best : {false, true}) {
        const CliRun run = test::runCli(folder, command + (best ? " --best " : " ") + input);
        EXPECT_EQ(run.exitCode, 0) << run.err;
        EXPECT_NE(run.out.find("Output written to " + output), std::string::npos) << run.out;
        (best ? o.best : o.normal) = test::readFile(folder / output);
        if (best) {
            // Only the name of the output, which is in either case the same, goes into verify.
            const CliRun verify = test::runCli(folder, "verify '" + output + "'");
            EXPECT_EQ(verify.exitCode, 0) << verify.err;
            EXPECT_NE(verify.out.find("Verified " + output), std::string::npos) << verify.out;
        }
        fs::rename(folder / output, folder / ((best ? "best-" : "normal-") + output));
    }
    EXPECT_LT(o.best.size(), o.normal.size()) << command;
    const CliRun a = test::runCli(folder, "info 'normal-" + output + "'");
    const CliRun b = test::runCli(folder, "info 'best-" + output + "'");
    EXPECT_EQ(a.exitCode, 0);
    EXPECT_EQ(b.exitCode, 0);
    EXPECT_EQ(shapeOf(a.out.substr(a.out.find('\n'))), shapeOf(b.out.substr(b.out.find('\n'))));
    // Both unpack to the same plain DOL.
    EXPECT_EQ(test::runCli(folder, "unpack 'normal-" + output + "' -o normal.dol").exitCode, 0);
    EXPECT_EQ(test::runCli(folder, "unpack 'best-" + output + "' -o best.dol").exitCode, 0);
    EXPECT_EQ(test::readFile(folder / "normal.dol"), test::readFile(folder / "best.dol"));
    return o;
}

TEST(BestCli, CompressBestIsSmallerAndVerifiesAgainstItsInput) {
    test::TempDir dir;
    const test::DolBuilder program = test::DolBuilder()
                                         .text(0, 0x80003100, test::codeLike(0x30000, 21))
                                         .data(0, 0x80040000, test::pattern(0x4000, 2))
                                         .entry(0x80003100);
    dir.write("game.dol", program.bytes());
    both(dir.path(), "compress", "game.dol", "game-kVX.dol");
    // Checked against its input too, as --verify does it right after writing.
    const CliRun run = test::runCli(dir.path(), "compress --best --verify game.dol");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    const CliRun verify = test::runCli(dir.path(), "verify game-kVX.dol game.dol");
    EXPECT_EQ(verify.exitCode, 0) << verify.err;
}

TEST(BestCli, PictureBestIsSmallerAndUnpacksToTheSameViewer) {
    test::TempDir dir;
    testing::writeBmp(dir.path() / "card.bmp", 320, 240, 24, testing::gradientAt);
    both(dir.path(), "picture", "card.bmp", "card.bmp-kVX.dol");
}

}  // namespace
}  // namespace zimlo
