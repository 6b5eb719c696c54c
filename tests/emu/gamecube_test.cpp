// The harness itself: memory views, hardware hooks, the DOL loader, stops and the write watch.
#include "tests/emu/gamecube.h"

#include <gtest/gtest.h>

#include <vector>

namespace zimlo::emu {
namespace {

// Big-endian instruction words into memory at address.
void poke(GameCube& gc, uint32_t address, const std::vector<uint32_t>& words) {
    for (size_t i = 0; i < words.size(); ++i)
        gc.write32(address + static_cast<uint32_t>(4 * i), words[i]);
}

constexpr uint32_t kBlr = 0x4E800020;

TEST(GameCube, UncachedMirrorSharesMainMemory) {
    GameCube gc;
    // lis r3,0xC000; ori r3,r3,0x4000; lis r4,0x1234; ori r4,r4,0x5678; stw r4,0(r3);
    // lis r5,0x8000; lwz r6,0x4000(r5)
    poke(gc, 0x80003100,
         {0x3C60C000, 0x60634000, 0x3C801234, 0x60845678, 0x90830000, 0x3CA08000, 0x80C54000,
          0x60000000});
    gc.setPc(0x80003100);
    RunResult r = gc.run(0x8000311C, 100);
    ASSERT_TRUE(r.reached) << r.error;
    EXPECT_EQ(gc.read32(0x80004000), 0x12345678u);
    EXPECT_EQ(gc.reg(6), 0x12345678u);
    EXPECT_TRUE(gc.written(0x80004000));
    EXPECT_EQ(gc.writesOutside({{0x80004000, 4}}).size(), 0u);
    const std::vector<Range> outside = gc.writesOutside({{0x80004000, 2}});
    ASSERT_EQ(outside.size(), 1u);
    EXPECT_EQ(outside[0].start, 0x80004002u);
    EXPECT_EQ(outside[0].length, 2u);
}

TEST(GameCube, HardwareRegistersAreRecordedAndAnswered) {
    GameCube gc;
    gc.buttons = 0x02000000;
    // lis r3,0xCC00; li r4,1; stw r4,0x601C(r3); lwz r5,0x601C(r3); lhz r6,0x202C(r3);
    // lhz r7,0x202C(r3); lwz r8,0x6404(r3); lwz r9,0x1000(r3)
    poke(gc, 0x80003100,
         {0x3C60CC00, 0x38800001, 0x9083601C, 0x80A3601C, 0xA0C3202C, 0xA0E3202C, 0x81036404,
          0x81231000, 0x60000000});
    gc.setPc(0x80003100);
    RunResult r = gc.run(0x80003120, 100);
    ASSERT_TRUE(r.reached) << r.error;
    EXPECT_EQ(gc.reg(5), 0u) << "DVD control bit 0 reads 0";
    EXPECT_EQ(gc.reg(7), gc.reg(6) + 1) << "the line counter advances";
    EXPECT_EQ(gc.reg(8), 0x02000000u);
    const std::vector<HardwareAccess> expected = {
        {true, 0xCC00601C, 4, 1},  {false, 0xCC00601C, 4, 0},          {false, 0xCC00202C, 2, 0},
        {false, 0xCC00202C, 2, 1}, {false, 0xCC006404, 4, 0x02000000}, {false, 0xCC001000, 4, 0},
    };
    EXPECT_EQ(gc.hardwareLog, expected);
}

TEST(GameCube, LoadsDolAndCatchesCalls) {
    // A DOL whose text calls 0x80001800 twice: lis r3,0x8000; ori r3,r3,0x1800; mtctr r3;
    // bctrl; mtctr r3; bctrl; b .
    std::vector<uint8_t> dol(256 + 28 + 8, 0);
    auto be = [&](size_t at, uint32_t v) { storeBe32(dol.data() + at, v); };
    be(0x00, 256);
    be(0x48, 0x80003100);
    be(0x90, 28);
    be(0x1C, 256 + 28);
    be(0x64, 0x80200000);
    be(0xAC, 8);
    be(0xD8, 0x80200008);
    be(0xDC, 16);
    be(0xE0, 0x80003100);
    const uint32_t text[] = {0x3C608000, 0x60631800, 0x7C6903A6, 0x4E800421,
                             0x7C6903A6, 0x4E800421, 0x48000000};
    for (size_t i = 0; i < 7; ++i)
        be(256 + 4 * i, text[i]);
    be(256 + 28, 0xAABBCCDD);
    GameCube gc;
    gc.write32(0x80200008, 0xFFFFFFFF);  // BSS is cleared by the loader
    ASSERT_EQ(gc.loadDol(dol), 0x80003100u);
    EXPECT_EQ(gc.read32(0x80200000), 0xAABBCCDDu);
    EXPECT_EQ(gc.read32(0x80200008), 0u);
    gc.write32(0x80001800, kBlr);
    gc.catchCalls(0x80001800);
    RunResult r = gc.run(0x80003118, 1000);
    EXPECT_TRUE(r.caught);
    EXPECT_EQ(r.pc, 0x80001800u);
    EXPECT_EQ(gc.lr(), 0x80003110u);
    r = gc.run(0x80003118, 1000);
    EXPECT_TRUE(r.caught);
    EXPECT_EQ(gc.lr(), 0x80003118u);
    r = gc.run(0x80003118, 1000);
    EXPECT_TRUE(r.reached) << r.error;
    EXPECT_EQ(gc.callCount(), 2u);
}

TEST(GameCube, InstructionLimitStopsEndlessLoop) {
    GameCube gc;
    poke(gc, 0x80003100, {0x48000000});  // b .
    gc.setPc(0x80003100);
    RunResult r = gc.run(0x80003104, 5000);
    EXPECT_FALSE(r.reached);
    EXPECT_GE(r.instructions, 5000u);
}

TEST(GameCube, UnmappedFetchIsReported) {
    GameCube gc;
    gc.setPc(0x90000000);
    RunResult r = gc.run(0x90000004, 10);
    EXPECT_FALSE(r.reached);
    EXPECT_FALSE(r.error.empty());
}

}  // namespace
}  // namespace zimlo::emu
