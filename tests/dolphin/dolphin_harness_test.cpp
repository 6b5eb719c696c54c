// The harness itself against the real emulator: a hand-assembled DOL stores a word and spins;
// the session stops at the spin and reads the word back.
#include <gtest/gtest.h>

#include <array>
#include <fstream>

#include "common/bytes.h"
#include "dolphin/dolphin.h"

namespace zimlo::dolphin {
namespace {

TEST(DolphinHarness, StopsAtAnAddressAndReadsMemory) {
    if (emulatorPath().empty())
        GTEST_SKIP() << "emulator not installed";
    // lis r3,0x8000; ori r3,r3,0x4000; lis r4,0x1234; ori r4,r4,0x5678; stw r4,0(r3); b .
    const std::array<uint32_t, 6> code = {0x3C608000, 0x60634000, 0x3C801234,
                                          0x60845678, 0x90830000, 0x48000000};
    std::vector<uint8_t> dol(256 + code.size() * 4, 0);
    storeBe32(&dol[0x00], 0x100);       // text 0 file offset
    storeBe32(&dol[0x48], 0x80003100);  // text 0 address
    storeBe32(&dol[0x90], code.size() * 4);
    storeBe32(&dol[0xE0], 0x80003100);  // entry point
    for (size_t i = 0; i < code.size(); ++i)
        storeBe32(&dol[256 + 4 * i], code[i]);
    const auto path = std::filesystem::path(::testing::TempDir()) / "harness.dol";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(dol.data()), static_cast<std::streamsize>(dol.size()));

    Session session(path);
    ASSERT_TRUE(session.connected()) << session.failure();
    EXPECT_EQ(session.runTo(0x80003114, std::chrono::seconds(30)), 0x80003114u);
    auto word = session.read(0x80004000, 4);
    ASSERT_TRUE(word);
    EXPECT_EQ(loadBe32(word->data()), 0x12345678u);
    auto program = session.read(0x80003100, 24);
    ASSERT_TRUE(program);
    EXPECT_TRUE(std::equal(program->begin(), program->end(), dol.begin() + 256));
}

}  // namespace
}  // namespace zimlo::dolphin
