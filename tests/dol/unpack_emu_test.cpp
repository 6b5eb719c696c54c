// Unpacked DOLs in the emulator harness: a compressed DOL and the plain DOL unpacked from it,
// each loaded as a console loader would, both reach the program with the same memory image.
#include <gtest/gtest.h>

#include "tests/emu/console_fixture.h"
#include "tests/emu/gamecube.h"
#include "unpack_cases.h"

namespace zimlo::test {
namespace {

namespace fs = std::filesystem;

// The spin loop at the end of the entry routine: the program has started and marked it.
constexpr uint32_t kSpinOffset = 24;

struct Boot {
    std::vector<uint8_t> memory;  // from base, as long as the plain program's image
    uint32_t mark = 0;
};

// Loads the file over garbage, runs it until the program's spin loop and reads what it left.
Boot boot(const std::vector<uint8_t>& file, uint32_t base, uint32_t length, uint32_t entry) {
    emu::GameCube gc;
    std::fill_n(gc.memory() + (base - emu::kMainMemory), length, 0xCD);
    EXPECT_TRUE(gc.loadDol(file).has_value());
    const emu::RunResult run = gc.run(entry + kSpinOffset, 400'000'000);
    EXPECT_TRUE(run.reached) << run.error << " stopped at " << consoletest::hex(run.pc);
    return {gc.read(base, length), gc.read32(kEntryMarkAddress)};
}

class UnpackBoot : public ::testing::TestWithParam<UnpackCase> {};

TEST_P(UnpackBoot, UnpackedDolBootsToTheSameImage) {
    const auto& [program, set] = GetParam();
    const DolBuilder builder = program.build();
    const uint32_t entry = builder.header().entryPoint;
    for (const std::optional<StreamFormat> format : unpackFormats()) {
        SCOPED_TRACE(formatName(format));
        TempDir folder;
        const fs::path input = folder.write("program.dol", builder.bytes());
        const fs::path compressed = compressIn(input, set.options, format);
        const fs::path plain = folder.path() / "plain.dol";
        ASSERT_TRUE(unpackTo(compressed, plain, set.options));
        const DolJob unpacked = loadImage(plain, JobOptions{});

        const Boot fromCompressed =
            boot(readFile(compressed), unpacked.image.base, unpacked.image.imageSize, entry);
        const Boot fromPlain =
            boot(readFile(plain), unpacked.image.base, unpacked.image.imageSize, entry);
        EXPECT_EQ(fromCompressed.mark, kEntryMark);
        EXPECT_EQ(fromPlain.mark, kEntryMark);
        EXPECT_EQ(fromPlain.memory, fromCompressed.memory) << "the images differ";
        EXPECT_EQ(fromPlain.memory,
                  std::vector<uint8_t>(unpacked.image.bytes.begin(),
                                       unpacked.image.bytes.begin() + unpacked.image.imageSize));
    }
}

INSTANTIATE_TEST_SUITE_P(ProgramsAndOptions, UnpackBoot,
                         ::testing::Combine(::testing::ValuesIn(kUnpackPrograms),
                                            ::testing::ValuesIn(kOptionSets)),
                         unpackCaseName);

}  // namespace
}  // namespace zimlo::test
