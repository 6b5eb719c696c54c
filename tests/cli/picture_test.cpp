// zimlo-cli picture, run as a user runs it: status lines, errors, the batch summary, exit codes
// and the options, over a batch in which some pictures fail.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "dol/verify.h"
#include "tests/dol/inspect.h"
#include "tests/picture/fixtures.h"
#include "tests/picture/viewer_frame.h"
#include "tests/support/cli.h"

namespace zimlo {
namespace {

namespace fs = std::filesystem;
using testing::gradientAt;
using testing::readFile;
using testing::TempDir;
using testing::writeBmp;

using test::CliRun;

CliRun runCli(const TempDir& dir, const std::string& arguments) {
    return test::runCli(dir.path(), arguments);
}

std::optional<CompressedDolInfo> inspect(const fs::path& dol) {
    return test::inspectOutput(dol);
}

TEST(PictureCli, BatchGoesOnPastFailedPicturesAndSaysSo) {
    TempDir dir;
    writeBmp(dir.path() / "a.bmp", 640, 480, 24, gradientAt);
    testing::writeFile(dir.path() / "notes.txt", {'n', 'o', '\n'});
    writeBmp(dir.path() / "b b.bmp", 320, 240, 24, gradientAt);
    writeBmp(dir.path() / "wide.bmp", 700, 10, 24, gradientAt);

    CliRun run = runCli(dir, "picture a.bmp notes.txt 'b b.bmp' wide.bmp");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(
        run.err,
        "error: notes.txt: Unable to load image\nerror: wide.bmp: Width exceeds screen size\n");
    // Both outputs, then the summary of the two that were written.
    const std::string prefix =
        "Output written to a.bmp-kVX.dol\nOutput written to b b.bmp-kVX.dol\nCompressed 2 files\n"
        "Binary Image Size 874000\nCompressed Image Size ";
    EXPECT_EQ(run.out.substr(0, prefix.size()), prefix) << run.out;
    EXPECT_NE(run.out.find("Percentage Saved "), std::string::npos) << run.out;
    EXPECT_EQ(fs::exists(dir.path() / "notes.txt-kVX.dol"), false);
    EXPECT_EQ(fs::exists(dir.path() / "wide.bmp-kVX.dol"), false);
    ASSERT_TRUE(inspect(dir.path() / "a.bmp-kVX.dol"));
    ASSERT_TRUE(inspect(dir.path() / "b b.bmp-kVX.dol"));

    // Every picture written: exit code 0; with resize the wide one goes through as well.
    run = runCli(dir, "picture --resize wide.bmp a.bmp");
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const std::string both =
        "Output written to wide.bmp-kVX.dol\nOutput written to a.bmp-kVX.dol\nCompressed 2 files\n";
    EXPECT_EQ(run.out.substr(0, both.size()), both);

    // Nothing written: no summary, exit code 1.
    run = runCli(dir, "picture notes.txt");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "error: notes.txt: Unable to load image\n");

    // A file that does not exist gets its message, and the batch goes on, as compress does.
    fs::remove(dir.path() / "a.bmp-kVX.dol");
    run = runCli(dir, "picture missing.png a.bmp");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "error: missing.png: No such file or directory\n");
    EXPECT_EQ(run.out.rfind("Output written to a.bmp-kVX.dol\nCompressed 1 files\n", 0), 0u)
        << run.out;
    ASSERT_TRUE(inspect(dir.path() / "a.bmp-kVX.dol"));
}

// Pictures that crash the picture library when it decodes them: each costs its own picture, and
// the batch goes on with the next.
TEST(PictureCli, PicturesThatCrashTheDecoderAreUnableToLoad) {
    TempDir dir;
    for (const char* name : {"crash.png", "wide.gif"})
        fs::copy_file(fs::path(ZIMLO_HOSTILE_DIR) / name, dir.path() / name);
    writeBmp(dir.path() / "next.bmp", 64, 48, 24, gradientAt);

    for (const char* options : {"", "--resize "}) {
        SCOPED_TRACE(options);
        const CliRun run =
            runCli(dir, std::string("picture ") + options + "crash.png next.bmp wide.gif next.bmp");
        EXPECT_EQ(run.exitCode, 1);
        // Without resize the GIF's header already says it is too wide.
        EXPECT_EQ(run.err, std::string("error: crash.png: Unable to load image\n") +
                               (*options ? "error: wide.gif: Unable to load image\n"
                                         : "error: wide.gif: Width exceeds screen size\n"));
        const std::string prefix =
            "Output written to next.bmp-kVX.dol\nOutput written to next.bmp-kVX.dol\n"
            "Compressed 2 files\n";
        EXPECT_EQ(run.out.substr(0, prefix.size()), prefix) << run.out;
        EXPECT_FALSE(fs::exists(dir.path() / "crash.png-kVX.dol"));
        EXPECT_FALSE(fs::exists(dir.path() / "wide.gif-kVX.dol"));
        ASSERT_TRUE(inspect(dir.path() / "next.bmp-kVX.dol"));
    }
}

TEST(PictureCli, OptionsReachTheOutput) {
    TempDir dir;
    writeBmp(dir.path() / "p.bmp", 64, 48, 24, gradientAt);
    const fs::path output = dir.path() / "p.bmp-kVX.dol";

    ASSERT_EQ(runCli(dir, "picture p.bmp").exitCode, 0);
    const std::optional<CompressedDolInfo> plain = inspect(output);
    ASSERT_EQ(runCli(dir, "picture --drivesave-off p.bmp").exitCode, 0);
    const std::optional<CompressedDolInfo> driveSaveOff = inspect(output);
    ASSERT_EQ(runCli(dir, "picture --viper p.bmp").exitCode, 0);
    const std::optional<CompressedDolInfo> viper = inspect(output);
    ASSERT_EQ(runCli(dir, "picture --viper --dolfix p.bmp").exitCode, 0);
    const std::optional<CompressedDolInfo> viperDolFix = inspect(output);
    ASSERT_TRUE(plain && driveSaveOff && viper && viperDolFix);

    EXPECT_TRUE(plain->driveStopped);
    EXPECT_FALSE(driveSaveOff->driveStopped);
    EXPECT_EQ(plain->image.size(), 52992u + 8 + 4 * 32 * 48);
    EXPECT_GT(viper->image.size(), plain->image.size());
    EXPECT_EQ(viperDolFix->image.size(), viper->image.size() + 0x20000);
    for (const auto* info : {&plain, &driveSaveOff, &viper, &viperDolFix})
        EXPECT_EQ((*info)->entry, 0x80003100u);

    // Resize scales the small picture up to the screen.
    ASSERT_EQ(runCli(dir, "picture --resize p.bmp").exitCode, 0);
    const std::optional<CompressedDolInfo> resized = inspect(output);
    ASSERT_TRUE(resized);
    EXPECT_EQ(resized->image.size(), 667400u);
    EXPECT_NE(resized->format, StreamFormat::Lzma) << "format 3 only when asked";

    // Asked for, format 3 wins on the large resized picture and unpacks to the same image.
    ASSERT_EQ(runCli(dir, "picture --resize --lzma p.bmp").exitCode, 0);
    const std::optional<CompressedDolInfo> lzma = inspect(output);
    ASSERT_TRUE(lzma);
    EXPECT_EQ(lzma->format, StreamFormat::Lzma);
    EXPECT_TRUE(lzma->image == resized->image);
}

// --help says what Image Resize does: every picture fills the screen, small ones grow, and the
// two axes are scaled apart.
TEST(PictureCli, HelpSaysWhatResizeDoes) {
    TempDir dir;
    const CliRun run = runCli(dir, "picture --help");
    EXPECT_EQ(run.exitCode, 0);
    std::string text = run.out;
    // CLI11 wraps long descriptions: compare with the line breaks and indents taken out.
    std::string flat;
    for (char c : text) {
        if (c == '\n' || c == ' ') {
            if (!flat.empty() && flat.back() != ' ')
                flat += ' ';
        } else {
            flat += c;
        }
    }
    EXPECT_NE(flat.find("scale every picture to fill the 640x480 screen: small pictures grow too, "
                        "and width and height are scaled apart, so the shape may change"),
              std::string::npos)
        << text;
    EXPECT_EQ(flat.find("keeping"), std::string::npos);
}

}  // namespace
}  // namespace zimlo
