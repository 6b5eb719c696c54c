// The PictureViewer in the emulator: the frame buffer word for word, the field addresses, and
// the hand-over to the loader's re-entry point when button B is held.
#include <gtest/gtest.h>

#include <algorithm>

#include "console/generated/picture_viewer.h"
#include "tests/emu/console_fixture.h"

namespace zimlo::consoletest {
namespace {

constexpr uint32_t kRecord = 0x80010000;
constexpr uint32_t kFrameBuffer = 0x80F00000;  // cached view of physical 0x00F00000
constexpr uint32_t kFrameWords = 153600;
constexpr uint32_t kBlack = 0x00800080;
constexpr uint32_t kReentry = 0x80001800;
constexpr uint32_t kButtonB = 0x02000000;
constexpr uint32_t kBlr = 0x4E800020;

struct Picture {
    int32_t width;
    int32_t height;
};

// A record whose pair words are all different from each other and from black.
std::vector<uint8_t> record(Picture p) {
    const uint32_t pairs = static_cast<uint32_t>(std::max(0, p.width / 2 * p.height));
    std::vector<uint8_t> r(8 + 4 * pairs);
    storeBe32(&r[0], static_cast<uint32_t>(p.width));
    storeBe32(&r[4], static_cast<uint32_t>(p.height));
    for (uint32_t i = 0; i < pairs; ++i)
        storeBe32(&r[8 + 4 * i], 0x10000000u + i * 0x00010003u);
    return r;
}

// What the screen must hold: black, with the pairs copied W / 2 words per line from word
// (T + r) * 320 + L on.
std::vector<uint32_t> expectedFrame(Picture p, const std::vector<uint8_t>& rec) {
    std::vector<uint32_t> frame(kFrameWords, kBlack);
    const int32_t left = (640 - p.width) >> 2, top = (480 - p.height) >> 1;
    const int32_t words = p.width >> 1;
    uint32_t next = 8;
    for (int32_t row = 0; words > 0 && row < p.height; ++row)
        for (int32_t w = 0; w < words; ++w, next += 4)
            frame[static_cast<size_t>((top + row) * 320 + left + w)] = loadBe32(&rec[next]);
    return frame;
}

void startViewer(emu::GameCube& gc, const std::vector<uint8_t>& rec) {
    const console::Program& v = console::pictureViewer();
    gc.write(console::kLinkAddress, v.bytes);
    gc.write(kRecord, rec);
    std::fill_n(gc.memory() + (kFrameBuffer - emu::kMainMemory), 4 * kFrameWords, 0x5A);
    gc.write32(kReentry, kBlr);
    gc.catchCalls(kReentry);
    gc.clearWrites();
    gc.setPc(console::kLinkAddress);
}

uint32_t buttonLoop() {
    return console::kLinkAddress + console::genPictureViewer::k_buttonLoop;
}

class ViewerDraws : public testing::TestWithParam<Picture> {};

TEST_P(ViewerDraws, FrameBufferWordForWord) {
    const Picture p = GetParam();
    const std::vector<uint8_t> rec = record(p);
    emu::GameCube gc;
    startViewer(gc, rec);
    const emu::RunResult r = gc.run(buttonLoop(), 20'000'000);
    ASSERT_TRUE(r.reached) << r.error << " at " << hex(r.pc);

    const std::vector<uint8_t> bytes = gc.read(kFrameBuffer, 4 * kFrameWords);
    const std::vector<uint32_t> expected = expectedFrame(p, rec);
    uint32_t wrong = 0, firstWrong = 0;
    for (uint32_t i = 0; i < kFrameWords; ++i) {
        if (loadBe32(&bytes[4 * i]) != expected[i] && wrong++ == 0)
            firstWrong = i;
    }
    EXPECT_EQ(wrong, 0u) << "first wrong word " << firstWrong;
    // Written only through the uncached view, only the frame buffer, and nothing beyond it.
    const std::vector<emu::Range> stray = gc.writesOutside({{kFrameBuffer, 4 * kFrameWords}});
    EXPECT_TRUE(stray.empty()) << emu::describe(stray);

    // The video table first, then both fields at the top while drawing, then the frame shown.
    std::vector<emu::HardwareAccess> writes;
    for (const emu::HardwareAccess& a : gc.hardwareLog)
        if (a.write)
            writes.push_back(a);
    ASSERT_EQ(writes.size(), 32u + 4u);
    EXPECT_EQ(writes[0], (emu::HardwareAccess{true, 0xCC002000, 4, 0x0F060001}));
    EXPECT_EQ(writes[31], (emu::HardwareAccess{true, 0xCC00207C, 4, 0x00FF00FF}));
    EXPECT_EQ(writes[32], (emu::HardwareAccess{true, 0xCC00201C, 4, 0xC0F00000}));
    EXPECT_EQ(writes[33], (emu::HardwareAccess{true, 0xCC002024, 4, 0xC0F00000}));
    EXPECT_EQ(writes[34], (emu::HardwareAccess{true, 0xCC00201C, 4, 0xC0F00000}));
    EXPECT_EQ(writes[35], (emu::HardwareAccess{true, 0xCC002024, 4, 0xC0F00500}));
    EXPECT_EQ(gc.callCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Pictures, ViewerDraws,
                         testing::Values(Picture{640, 480}, Picture{320, 240}, Picture{638, 479},
                                         Picture{0, 0}, Picture{0, 100}, Picture{200, 0}),
                         [](const testing::TestParamInfo<Picture>& param) {
                             return std::to_string(param.param.width) + "x" +
                                    std::to_string(param.param.height);
                         });

TEST(ViewerButtons, ButtonBCallsTheReentryPoint) {
    emu::GameCube gc;
    startViewer(gc, record({320, 240}));
    ASSERT_TRUE(gc.run(buttonLoop(), 20'000'000).reached);
    // Without B the viewer keeps waiting a frame at a time.
    for (int frame = 0; frame < 3; ++frame)
        ASSERT_TRUE(gc.run(buttonLoop() + 4, 1'000'000).reached) << frame;
    EXPECT_EQ(gc.callCount(), 0u);
    gc.buttons = kButtonB;
    emu::RunResult r = gc.run(buttonLoop() + 0x1000, 1'000'000);
    ASSERT_TRUE(r.caught) << r.error;
    EXPECT_EQ(gc.callCount(), 1u);
    const uint32_t returnAddress = gc.lr();
    EXPECT_GT(returnAddress, buttonLoop());
    // The call returns (a blr there): the loop goes on, waits for line 200, and calls again.
    const size_t before = gc.hardwareLog.size();
    r = gc.run(buttonLoop() + 0x1000, 1'000'000);
    ASSERT_TRUE(r.caught) << r.error;
    EXPECT_EQ(gc.callCount(), 2u);
    EXPECT_EQ(gc.lr(), returnAddress);
    const bool waited =
        std::any_of(gc.hardwareLog.begin() + before, gc.hardwareLog.end(),
                    [](const emu::HardwareAccess& a) { return a.address == 0xCC00202C; });
    EXPECT_TRUE(waited);
}

TEST(ViewerButtons, HeldBIsSeenBeforeAnyWaitAfterTheFrameIsShown) {
    emu::GameCube gc;
    gc.buttons = kButtonB;
    startViewer(gc, record({64, 48}));
    const emu::RunResult r = gc.run(buttonLoop() + 0x1000, 20'000'000);
    ASSERT_TRUE(r.caught) << r.error;
    // After the bottom field's address is set, the first access is the controller reading.
    auto shown = std::find(gc.hardwareLog.begin(), gc.hardwareLog.end(),
                           emu::HardwareAccess{true, 0xCC002024, 4, 0xC0F00500});
    ASSERT_NE(shown, gc.hardwareLog.end());
    ASSERT_EQ(gc.hardwareLog.end() - shown, 2);
    EXPECT_EQ(shown[1], (emu::HardwareAccess{false, 0xCC006404, 4, kButtonB}));
}

}  // namespace
}  // namespace zimlo::consoletest
