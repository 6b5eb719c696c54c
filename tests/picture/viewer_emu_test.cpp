// Picture DOLs end to end in the emulator: a picture file becomes a compressed DOL, which is
// loaded like any DOL; its stub unpacks viewer and record and hands over to the viewer, and the
// viewer draws the picture centred on black.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/messages.h"
#include "console/generated/picture_viewer.h"
#include "picture/picture_library.h"
#include "picture/viewer_dol.h"
#include "tests/emu/gamecube.h"
#include "tests/picture/testcard.h"
#include "tests/picture/viewer_frame.h"
#include "tests/support/cli.h"

namespace zimlo {
namespace {

namespace fs = std::filesystem;
using testing::PixelColour;
using testing::TempDir;

constexpr uint32_t kButtonLoop = kViewerAddress + console::genPictureViewer::k_buttonLoop;

struct EmuCase {
    const char* name;
    int w, h;
    bool bundled;  // the sample test card instead of a picture drawn here
    PixelColour colour;
    JobOptions options{};
};

JobOptions viperDolFix() {
    JobOptions o;
    o.addViperPatch = true;
    o.roomBeforePatch = true;
    o.keepDriveRunning = true;
    return o;
}

// Loads a picture DOL like any DOL and runs it: the stub unpacks viewer and record and jumps to
// the viewer, which draws the w × h picture of these colours centred on black.
void expectShown(const std::vector<uint8_t>& dol, int w, int h, const PixelColour& colour) {
    emu::GameCube gc;
    const std::optional<uint32_t> entry = gc.loadDol(dol);
    ASSERT_TRUE(entry);
    EXPECT_NE(*entry, kViewerAddress) << "the DOL starts in its stub";
    // The stub unpacks the image and jumps to the viewer's first instruction.
    emu::RunResult r = gc.run(kViewerAddress, 400'000'000);
    ASSERT_TRUE(r.reached) << r.error << " at " << std::hex << r.pc;
    const console::Program& viewer = console::pictureViewer();
    EXPECT_EQ(gc.read(kViewerAddress, viewer.length),
              std::vector<uint8_t>(viewer.bytes.begin(), viewer.bytes.end()));
    const uint32_t pairs = static_cast<uint32_t>(w / 2 * h);
    const PictureRecord expected = testing::expectedRecord(w, h, colour);
    EXPECT_EQ(gc.read(kViewerRecordAddress, 8 + 4 * pairs), expected.bytes);

    // The viewer draws, shows the frame and waits for the button.
    gc.clearWrites();
    r = gc.run(kButtonLoop, 50'000'000);
    ASSERT_TRUE(r.reached) << r.error << " at " << std::hex << r.pc;
    std::string first;
    EXPECT_EQ(testing::frameMismatches(gc.read(testing::kFrameBuffer, testing::kFrameBytes),
                                       testing::expectedFrame(w, h, colour), first),
              0u)
        << first;
    EXPECT_TRUE(gc.writesOutside({{testing::kFrameBuffer, testing::kFrameBytes}}).empty());
    const emu::HardwareAccess shown{true, 0xCC002024, 4, 0xC0F00500};
    EXPECT_EQ(gc.hardwareLog.back(), shown);
}

class PictureDolInEmulator : public ::testing::TestWithParam<EmuCase> {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(startPictureLibrary(), 0); }
    static void TearDownTestSuite() { stopPictureLibrary(); }
};

TEST_P(PictureDolInEmulator, StubHandsOverAndTheViewerShowsThePicture) {
    const EmuCase& c = GetParam();
    TempDir dir;
    fs::path picture = dir.path() / "picture.bmp";
    if (c.bundled) {
        picture = dir.path() / "testcard.png";
        fs::copy_file(fs::path(ZIMLO_SAMPLES_DIR) / "testcard.png", picture);
    } else {
        testing::writeBmp(picture, c.w, c.h, 24, c.colour);
    }
    DolJob job;
    PictureRecord record;
    {
        MessageCapture capture;
        ASSERT_EQ(convertPictureFile(job, record, c.options, picture.string()), JobResult::Written)
            << (capture.errors().empty() ? "" : capture.errors().front());
    }
    expectShown(testing::readFile(picture.string() + "-kVX.dol"), c.w, c.h, c.colour);
}

// zimlo-cli picture on the bundled sample, as a user runs it: the DOL it writes shows the card.
TEST(PictureCliInEmulator, BundledSampleBecomesADolThatShowsIt) {
    TempDir dir;
    const fs::path picture = dir.path() / "testcard.png";
    fs::copy_file(fs::path(ZIMLO_SAMPLES_DIR) / "testcard.png", picture);
    ASSERT_EQ(test::runCli(dir.path(), "picture testcard.png").exitCode, 0);
    expectShown(testing::readFile(dir.path() / "testcard.png-kVX.dol"), testing::kTestCardWidth,
                testing::kTestCardHeight, testing::testCardPixel);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, PictureDolInEmulator,
    ::testing::Values(EmuCase{"gradient320x240", 320, 240, false, testing::gradientAt},
                      EmuCase{"gradient640x480", 640, 480, false, testing::gradientAt},
                      EmuCase{"testcard640x480", 640, 480, true, testing::testCardPixel},
                      EmuCase{"odd101x37", 101, 37, false, testing::gradientAt},
                      EmuCase{"viperDolFixDriveSaveOff320x240", 320, 240, false,
                              testing::gradientAt, viperDolFix()}),
    [](const ::testing::TestParamInfo<EmuCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace zimlo
