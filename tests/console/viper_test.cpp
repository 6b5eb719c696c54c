// The ViperPatch in the emulator, relocated to several addresses: what it leaves in low memory,
// the video and expansion interfaces, its vectors, and what it must not touch.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>

#include "console/generated/viper_patch.h"
#include "tests/emu/console_fixture.h"

namespace zimlo::consoletest {
namespace {

namespace gen = console::genViperPatch;

constexpr uint32_t kRfi = 0x4C000064;
constexpr std::array<uint32_t, 15> kVectors = {0x100, 0x200, 0x300,  0x400,  0x500,
                                               0x600, 0x700, 0x800,  0x900,  0xC00,
                                               0xD00, 0xF00, 0x1300, 0x1400, 0x1700};
constexpr std::array<uint32_t, 32> kVideoTable = {
    0x0F060001, 0x476901AD, 0x02EA5140, 0x00030018, 0x00020019, 0x410C410C, 0x40ED40ED, 0x00435A4E,
    0x00000000, 0x00435A4E, 0x00000000, 0x00000000, 0x110701AE, 0x10010001, 0x00010001, 0x00010001,
    0x00000000, 0x00000000, 0x28500100, 0x1AE771F0, 0x0DB4A574, 0x00C1188E, 0xC4C0CBE2, 0xFCECDECF,
    0x13130F08, 0x00080C0F, 0x00FF0000, 0x00000000, 0x02800000, 0x000000FF, 0x00FF00FF, 0x00FF00FF};

// The patch relocated to run at viperBase and told to jump to jumpTarget.
std::vector<uint8_t> relocatedPatch(uint32_t viperBase, uint32_t jumpTarget) {
    const console::Program& p = console::viperPatch();
    std::vector<uint8_t> blob(p.bytes.begin(), p.bytes.end());
    for (const console::Relocation& row : p.relocations) {
        const uint32_t v = viperBase + row.linkedAddress - console::kLinkAddress;
        patchPair(blob,
                  console::SlotPair{row.highOffset, row.lowOffset, row.type == console::kRelocAdd},
                  v);
    }
    patchPair(blob, p.slots.jump, jumpTarget);
    return blob;
}

struct ViperCase {
    uint32_t base;       // the program's image
    uint32_t viperBase;  // where the patch runs, above the image
};

class ViperPatchRuns : public testing::TestWithParam<ViperCase> {};

TEST_P(ViperPatchRuns, SetsUpTheConsoleAndJumps) {
    const ViperCase c = GetParam();
    const console::Program& p = console::viperPatch();
    const uint32_t entry = c.base + 0x40;
    emu::GameCube gc;
    // A program image the patch must leave alone, and garbage where the patch clears.
    std::vector<uint8_t> program = codeLikeImage(c.viperBase - c.base, 7);
    gc.write(c.base, program);
    std::fill_n(gc.memory(), 0x100, 0xEE);
    const std::vector<uint8_t> patch = relocatedPatch(c.viperBase, entry);
    gc.write(c.viperBase, patch);
    const uint32_t zeroArea = c.viperBase + p.zeroArea.start;
    std::fill_n(gc.memory() + (zeroArea - emu::kMainMemory), p.zeroArea.length, 0xEE);
    gc.clearWrites();
    gc.setPc(c.viperBase);

    const emu::RunResult r = gc.run(entry, 100'000'000);
    ASSERT_TRUE(r.reached) << r.error << " at " << hex(r.pc);

    // Low-memory globals.
    EXPECT_EQ(gc.read32(0x80000000), 0x47424F50u);
    EXPECT_EQ(gc.read16(0x80000004), 0x3850u);
    EXPECT_EQ(gc.read16(0x80000006), 0u);
    const std::pair<uint32_t, uint32_t> words[] = {
        {0x08, 1}, {0x1C, 0xC2339F3D}, {0x20, 0x0D15EA5E},
        {0x24, 1}, {0x28, 0x01800000}, {0x2C, 1 + (emu::kFlipperRevision >> 28)},
        {0x30, 0}, {0x34, 0x816FFFF0}, {0x38, 0},
        {0x3C, 0}, {0xEC, 0x81800000}, {0xF0, 0x01800000},
        {0xF4, 0}, {0xF8, 0x09A7EC80}, {0xFC, 0x1CF7C580},
    };
    for (auto [offset, value] : words)
        EXPECT_EQ(gc.read32(0x80000000 + offset), value) << hex(0x80000000 + offset);
    for (uint32_t offset = 0x40; offset < 0xEC; offset += 4)
        EXPECT_EQ(gc.read32(0x80000000 + offset), 0u) << "cleared " << hex(offset);
    EXPECT_EQ(gc.read16(0x800030E0), 6u);

    // Vectors are bare rfi; the handler table names the patch's handlers.
    for (uint32_t v : kVectors)
        EXPECT_EQ(gc.read32(0x80000000 + v), kRfi) << hex(v);
    for (uint32_t n = 0; n < kVectors.size(); ++n) {
        uint32_t handler = gen::k_endlessLoop;
        if (n == 4)
            handler = gen::k_externalDispatcher;
        if (n == 8)
            handler = gen::k_decrementerHandler;
        if (n == 9)
            handler = gen::k_systemCallHandler;
        EXPECT_EQ(gc.read32(0x80003000 + 4 * n), c.viperBase + handler) << "vector " << n;
    }
    // The second word of each vector held the entry code until the end: its index instruction
    // got the vector number (li r3, n), the rest stayed as copied.
    const uint32_t indexWord = gen::k_exceptionIndex - gen::k_exceptionEntry;
    for (uint32_t n = 0; n < kVectors.size(); ++n)
        EXPECT_EQ(gc.read32(0x80000000 + kVectors[n] + indexWord), 0x38600000u | n) << n;
    // Processor-interface interrupt 27 (EXI) dispatches to the EXI handler.
    EXPECT_EQ(gc.read32(zeroArea + 27 * 4), c.viperBase + gen::k_exiHandler);
    for (uint32_t i = 0; i < p.zeroArea.length / 4; ++i) {
        if (i != 27) {
            EXPECT_EQ(gc.read32(zeroArea + 4 * i), 0u) << "zero area word " << i;
        }
    }

    // Hardware: mask first, the video table in order, then the expansion interface.
    std::vector<emu::HardwareAccess> writes;
    for (const emu::HardwareAccess& a : gc.hardwareLog)
        if (a.write)
            writes.push_back(a);
    ASSERT_EQ(writes.size(), 1u + 32u + 3u);
    EXPECT_EQ(writes[0], (emu::HardwareAccess{true, 0xCC003004, 4, 0}));
    for (uint32_t i = 0; i < 32; ++i)
        EXPECT_EQ(writes[1 + i],
                  (emu::HardwareAccess{true, 0xCC002000 + 4 * i, 4, kVideoTable[i]}));
    EXPECT_EQ(writes[33], (emu::HardwareAccess{true, 0xCC006800, 4, 0x2000}));
    EXPECT_EQ(writes[34], (emu::HardwareAccess{true, 0xCC003004, 4, 0x10}));
    EXPECT_EQ(writes[35], (emu::HardwareAccess{true, 0xCC006814, 4, 0xC00}));

    // Registers and processor state at the jump.
    EXPECT_EQ(gc.reg(1), 0x816FFFF0u);
    EXPECT_EQ(gc.reg(2), c.viperBase + 0x8000);
    EXPECT_EQ(gc.reg(13), zeroArea + 0x8000);
    EXPECT_EQ(gc.msr() & 0x8000, 0u) << "external interrupts off";
    EXPECT_EQ(gc.msr() & 0x2002, 0x2002u) << "FP and RI on";

    // Nothing written in the program's image or the patch itself: only low memory below
    // 0x80003100, the zero area and the stack.
    const std::vector<emu::Range> stray = gc.writesOutside(
        {{0x80000000, 0x3100}, {zeroArea, p.zeroArea.length}, {p.stack.start, p.stack.length}});
    EXPECT_TRUE(stray.empty()) << emu::describe(stray);
    EXPECT_EQ(gc.read(c.base, static_cast<uint32_t>(program.size())), program);
    EXPECT_EQ(gc.read(c.viperBase, p.length), patch);
}

// Program images as computeExtent lays them out: the patch at the 256-rounded end (+ 256).
// 0x80FF7F00 puts the zero area's low half at 0x8000 and beyond; 0x8000FF00 crosses a 64 KiB line.
INSTANTIATE_TEST_SUITE_P(Bases, ViperPatchRuns,
                         testing::Values(ViperCase{0x80003100, 0x80004200},
                                         ViperCase{0x80003100, 0x8000FF00},
                                         ViperCase{0x80100000, 0x80123400},
                                         ViperCase{0x80F00000, 0x80FF7F00}));

TEST(ViperPatchBlob, RelocationAtLinkAddressIsIdentity) {
    const console::Program& p = console::viperPatch();
    std::vector<uint8_t> blob = relocatedPatch(console::kLinkAddress, 0x88887777);
    EXPECT_TRUE(std::equal(blob.begin(), blob.end(), p.bytes.begin()));
}

}  // namespace
}  // namespace zimlo::consoletest
