// The harness itself against the real emulator: hand-assembled DOLs store a word and spin; a
// Session stops at the spin and reads the word back, a Boot waits for the word from outside.
#include <gtest/gtest.h>

#include <array>

#include "common/bytes.h"
#include "dol/dol_builder.h"
#include "dolphin/dolphin.h"

namespace zimlo::dolphin {
namespace {

constexpr uint32_t kLoad = 0x80003100;

// A DOL with one text section at kLoad holding code, entered at its first word.
std::vector<uint8_t> dolOf(const std::vector<uint32_t>& code) {
    std::array<uint8_t, 256> header{};
    storeBe32(&header[0x00], 0x100);  // text 0 file offset
    storeBe32(&header[0x48], kLoad);  // text 0 address
    storeBe32(&header[0x90], static_cast<uint32_t>(code.size() * 4));
    storeBe32(&header[0xE0], kLoad);  // entry point
    std::vector<uint8_t> dol(header.begin(), header.end());
    for (uint32_t word : code) {
        std::array<uint8_t, 4> bytes;
        storeBe32(bytes.data(), word);
        dol.insert(dol.end(), bytes.begin(), bytes.end());
    }
    return dol;
}

TEST(DolphinHarness, StopsAtAnAddressAndReadsMemory) {
    if (emulatorPath().empty())
        GTEST_SKIP() << "emulator not installed";
    // lis r3,0x8000; ori r3,r3,0x4000; lis r4,0x1234; ori r4,r4,0x5678; stw r4,0(r3); b .
    const std::vector<uint8_t> dol =
        dolOf({0x3C608000, 0x60634000, 0x3C801234, 0x60845678, 0x90830000, 0x48000000});
    const test::TempDir folder;
    Session session(folder.write("harness.dol", dol));
    ASSERT_TRUE(session.connected()) << session.failure() << "\n" << session.output();
    EXPECT_EQ(session.stoppedAt(), kLoad);
    EXPECT_EQ(session.runTo(0x80003114, std::chrono::seconds(30)), 0x80003114u);
    auto word = session.read(0x80004000, 4);
    ASSERT_TRUE(word);
    EXPECT_EQ(loadBe32(word->data()), 0x12345678u);
    auto program = session.read(kLoad, 24);
    ASSERT_TRUE(program);
    EXPECT_TRUE(std::equal(program->begin(), program->end(), dol.begin() + 256));
}

// What the compressed boots rely on: a program that first makes a cache-block pass over all of
// main memory (as the stubs do before they jump) runs through when no debugger is attached.
TEST(DolphinHarness, BootRunsALongProgramAndReadsItsMemory) {
    if (emulatorPath().empty())
        GTEST_SKIP() << "emulator not installed";
    const std::vector<uint8_t> dol = dolOf({
        0x3C608000,  // lis r3, 0x8000
        0x3C800180,  // lis r4, 0x0180
        0x7C832214,  // add r4, r3, r4
        0x7C00186C,  // 1: dcbst 0, r3
        0x7C0004AC,  // sync
        0x7C001FAC,  // icbi 0, r3
        0x38630020,  // addi r3, r3, 32
        0x7C032040,  // cmplw r3, r4
        0x4081FFEC,  // ble 1b
        0x4C00012C,  // isync
        0x3C608000,  // lis r3, 0x8000
        0x3C801234,  // lis r4, 0x1234
        0x60845678,  // ori r4, r4, 0x5678
        0x90834000,  // stw r4, 0x4000(r3)
        0x48000000,  // b .
    });
    const test::TempDir folder;
    Boot boot(folder.write("long.dol", dol));
    ASSERT_TRUE(boot.started()) << boot.failure();
    ASSERT_TRUE(boot.waitForWord(0x80004000, 0x12345678, std::chrono::milliseconds(30000)))
        << boot.failure() << "\n"
        << boot.output();
    auto program = boot.read(kLoad, static_cast<uint32_t>(dol.size() - 256));
    ASSERT_TRUE(program) << boot.failure();
    EXPECT_TRUE(std::equal(program->begin(), program->end(), dol.begin() + 256));
    EXPECT_FALSE(boot.read(0x817FFFFC, 8)) << "a read past main memory must fail";
}

}  // namespace
}  // namespace zimlo::dolphin
