// samples/testpattern.dol boots in the emulator like any DOL and draws its eight colour bars.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "tests/emu/console_fixture.h"

namespace zimlo::consoletest {
namespace {

// Checks the sample's DOL header, loads it into the emulator, lets it run up to the limit and
// compares the whole frame with the expected bars. Each word covers two pixels, so a bar is 40
// words or 80 pixels wide and eight bars fill a 640-pixel line.
constexpr uint32_t kBars[8] = {0xEB80EB80, 0xD210D292, 0xAAA6AA10, 0x91369122,
                               0x6ACA6ADE, 0x515A51F0, 0x29F0296E, 0x10801080};

TEST(SampleDol, DrawsColourBarsOnEveryLine) {
    std::ifstream in(std::string(ZIMLO_SOURCE_DIR) + "/samples/testpattern.dol", std::ios::binary);
    const std::vector<uint8_t> dol(std::istreambuf_iterator<char>(in), {});
    ASSERT_GE(dol.size(), 256u);
    // One text section at 0x100, one data section, a BSS.
    EXPECT_EQ(loadBe32(&dol[0x00]), 0x100u);
    EXPECT_EQ(loadBe32(&dol[0x48]), 0x80003100u);
    EXPECT_NE(loadBe32(&dol[0x1C]), 0u);
    EXPECT_NE(loadBe32(&dol[0xDC]), 0u);
    EXPECT_EQ(loadBe32(&dol[0xE0]), 0x80003100u);

    emu::GameCube gc;
    ASSERT_EQ(gc.loadDol(dol), 0x80003100u);
    // Forgets the writes made while loading, so that the last check sees only what the program
    // itself wrote.
    gc.clearWrites();
    const emu::RunResult r = gc.run(0x80000000, 5'000'000);  // never reached: it waits forever
    EXPECT_TRUE(r.error.empty()) << r.error;
    const std::vector<uint8_t> frame = gc.read(0x80F00000, 640 * 480 * 2);
    uint32_t wrong = 0;
    // Words 0 to 39 belong to bar 0, word 40 starts bar 1 and word 319 is in bar 7.
    for (uint32_t line = 0; line < 480; ++line)
        for (uint32_t word = 0; word < 320; ++word)
            wrong += loadBe32(&frame[4 * (line * 320 + word)]) != kBars[word / 40];
    EXPECT_EQ(wrong, 0u);
    const std::vector<emu::HardwareAccess>& log = gc.hardwareLog;
    // 0x500 is 1280 bytes, one line of 640 pixels: the second field starts one line below the
    // first.
    EXPECT_NE(
        std::find(log.begin(), log.end(), emu::HardwareAccess{true, 0xCC002024, 4, 0xC0F00500}),
        log.end());
    const uint32_t bss = loadBe32(&dol[0xD8]), bssSize = loadBe32(&dol[0xDC]);
    EXPECT_TRUE(gc.writesOutside({{0x80F00000, 640 * 480 * 2}, {bss, bssSize}}).empty());
}

}  // namespace
}  // namespace zimlo::consoletest
