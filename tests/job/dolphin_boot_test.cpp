// Compressed DOLs in the real emulator: each layout is booted once as it is and once compressed,
// stopped at the program's own entry point both times, and main memory over the image compared.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "boot_fixtures.h"
#include "dol/verify.h"
#include "dolphin/dolphin.h"

namespace zimlo::test {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct BootCase {
    const char* name;
    std::function<DolBuilder()> build;
    std::optional<StreamFormat> format;
    JobOptions options;
};

JobOptions driveSaveOff() {
    JobOptions o;
    o.optDriveSave = 1;
    return o;
}
JobOptions viper() {
    JobOptions o;
    o.optViper = 1;
    return o;
}

// A program at the usual place: the stub must go above it.
DolBuilder low() {
    return DolBuilder()
        .text(0, 0x80003100, codeLike(0x6000, 1))
        .data(0, 0x8000A000, pattern(0x1800, 3))
        .bss(0x8000B800, 0x2000)
        .entry(0x80003100);
}
// A program high in memory: the stub goes to 0x80003100 below it.
DolBuilder high() {
    return DolBuilder()
        .text(0, 0x80200000, codeLike(0x8000, 2))
        .text(1, 0x80208000, codeLike(0x2000, 5))
        .data(0, 0x80240000, pattern(0x3000, 4))
        .entry(0x80200100);
}

class DolphinBoot : public ::testing::TestWithParam<BootCase> {};

// Boots dol, lets it run to the program's own entry point and reads [base, base + length) there.
// An uncompressed program already waits at its entry when the session connects; a compressed
// one runs through its stub (and the patch) first. The emulator now and then runs past a
// breakpoint, so a boot that does not stop is tried again.
std::vector<uint8_t> memoryAtEntry(const fs::path& dol, uint32_t entry, bool compressed,
                                   uint32_t base, uint32_t length) {
    constexpr int kAttempts = 5;
    for (int attempt = 1; attempt <= kAttempts; ++attempt) {
        dolphin::Session session(dol);
        if (!session.connected()) {
            ADD_FAILURE() << session.failure();
            return {};
        }
        const std::optional<uint32_t> pc =
            compressed ? session.runTo(entry, std::chrono::seconds(10)) : session.stoppedAt();
        if (pc != entry) {
            std::fprintf(stderr, "%s: no stop at 0x%08x on attempt %d\n", dol.c_str(), entry,
                         attempt);
            continue;
        }
        std::optional<std::vector<uint8_t>> bytes = session.read(base, length);
        EXPECT_TRUE(bytes);
        return bytes.value_or(std::vector<uint8_t>{});
    }
    ADD_FAILURE() << dol << " never stopped at its entry point";
    return {};
}

TEST_P(DolphinBoot, CompressedProgramReachesItsEntryWithTheSameMemory) {
    if (dolphin::emulatorPath().empty())
        GTEST_SKIP() << "emulator not installed";
    const BootCase& c = GetParam();
    TempDir folder;
    const DolBuilder builder = c.build();
    const fs::path input = folder.write("program.dol", builder.bytes());

    DolImage job;
    const fs::path output = compressAs(input, c.options, c.format, job);
    ASSERT_TRUE(fs::exists(output));
    const DolHeader& original = builder.header();
    // Without the patch, the image of the program alone.
    DolImage plain;
    {
        MessageCapture quiet;
        ASSERT_EQ(openDolHeader(plain, JobOptions{}, input.string()), kDolOpened);
        ASSERT_EQ(computeExtent(plain), 0);
        ASSERT_EQ(loadSections(plain), 0);
    }

    std::string why;
    const std::vector<uint8_t> file = readFile(output);
    const std::optional<CompressedDolInfo> info = inspectCompressedDol(file, why);
    ASSERT_TRUE(info) << why;
    // With the patch, the stub hands over to it and the patch to the program.
    EXPECT_EQ(info->entry, c.options.optViper ? job.viperBase : original.entryPoint);
    const std::vector<uint8_t> asIs =
        memoryAtEntry(input, original.entryPoint, false, plain.base, plain.imageSize);
    const std::vector<uint8_t> unpacked =
        memoryAtEntry(output, original.entryPoint, true, plain.base, plain.imageSize);
    ASSERT_EQ(asIs.size(), plain.imageSize);
    ASSERT_EQ(unpacked.size(), plain.imageSize);
    EXPECT_TRUE(asIs == unpacked) << "memory differs from the uncompressed boot";
    EXPECT_TRUE(std::equal(asIs.begin(), asIs.end(), plain.image.begin()))
        << "the emulator's own load differs from our image";
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, DolphinBoot,
    ::testing::Values(BootCase{"above_window", low, StreamFormat::WindowLz, {}},
                      BootCase{"above_bucket", low, StreamFormat::BucketLz, {}},
                      BootCase{"below_window", high, StreamFormat::WindowLz, {}},
                      BootCase{"below_bucket", high, StreamFormat::BucketLz, {}},
                      BootCase{"drivesave_off", low, StreamFormat::BucketLz, driveSaveOff()},
                      BootCase{"viper", low, std::nullopt, viper()}),
    [](const ::testing::TestParamInfo<BootCase>& p) { return p.param.name; });

}  // namespace
}  // namespace zimlo::test
