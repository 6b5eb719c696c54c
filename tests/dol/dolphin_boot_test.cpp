// Compressed DOLs in the real emulator: each program is booted once as it is and once
// compressed, and main memory over its image compared at the program's own entry point.
//
// As it is, the emulator's debugger stops the program at its first instruction with every
// section loaded. Compressed, the stub (and the patch) run a few million instructions before the
// entry point, which the emulator does not reliably run through while its debugger is attached
// (see tests/dolphin/dolphin.h); so the compressed boots run without it. Their test programs
// begin with a routine that marks its arrival outside the image and spins (entryRoutine), and
// memory is read from the running emulator once the mark is there: the image is then as the
// stub handed it over.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "boot_fixtures.h"
#include "console/blobs.h"
#include "console/generated/viper_patch.h"
#include "dol/verify.h"
#include "dolphin/dolphin.h"

namespace zimlo::test {
namespace {

namespace fs = std::filesystem;

constexpr auto kBootLimit = std::chrono::seconds(30);

std::string tail(const std::string& text) {
    return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

// The uncompressed DOL as the emulator's own loader leaves it: stopped at its first
// instruction, which must be the entry point. [base, base + length) is returned.
std::vector<uint8_t> memoryAsLoaded(const fs::path& dol, uint32_t entry, uint32_t base,
                                    uint32_t length) {
    dolphin::Session session(dol);
    if (!session.connected()) {
        ADD_FAILURE() << session.failure() << "\n" << tail(session.output());
        return {};
    }
    EXPECT_EQ(session.stoppedAt(), entry) << "the loader did not stop at the entry point";
    std::optional<std::vector<uint8_t>> bytes = session.read(base, length);
    EXPECT_TRUE(bytes) << "memory read through the debugger failed";
    return bytes.value_or(std::vector<uint8_t>{});
}

// Boots dol without the debugger, waits for the entry routine's mark and reads [base,
// base + length). The Boot is returned as well for further reads.
std::vector<uint8_t> memoryAtMark(dolphin::Boot& boot, uint32_t base, uint32_t length) {
    if (!boot.waitForWord(kEntryMarkAddress, kEntryMark, kBootLimit)) {
        ADD_FAILURE() << "the program's entry was never reached: " << boot.failure() << "\n"
                      << tail(boot.output());
        return {};
    }
    std::optional<std::vector<uint8_t>> bytes = boot.read(base, length);
    EXPECT_TRUE(bytes) << boot.failure();
    return bytes.value_or(std::vector<uint8_t>{});
}

struct BootCase {
    const char* name;
    DolBuilder (*build)();
    std::optional<StreamFormat> format;  // nothing: the job picks the smaller
    JobOptions options;
};

void PrintTo(const BootCase& c, std::ostream* out) {
    *out << c.name;
}

JobOptions withOptions(uint32_t driveSaveOff, uint32_t viper, uint32_t dolFix) {
    JobOptions o;
    o.keepDriveRunning = driveSaveOff;
    o.addViperPatch = viper;
    o.roomBeforePatch = dolFix;
    return o;
}

class DolphinBoot : public ::testing::TestWithParam<BootCase> {};

TEST_P(DolphinBoot, CompressedProgramReachesItsEntryWithTheSameMemory) {
    if (dolphin::emulatorPath().empty())
        GTEST_SKIP() << "emulator not installed";
    const BootCase& c = GetParam();
    TempDir folder;
    const DolBuilder builder = c.build();
    const fs::path input = folder.write("program.dol", builder.bytes());
    const uint32_t entry = builder.header().entryPoint;

    DolJob job;
    const fs::path output =
        c.format ? compressAs(input, c.options, c.format, job) : compressWithJob(input, c.options);
    if (!c.format)
        job = loadImage(input, c.options);
    std::string why;
    const std::optional<CompressedDolInfo> info = inspectCompressedDol(readFile(output), why);
    ASSERT_TRUE(info) << why;
    // With the patch, the stub hands over to it and the patch to the program.
    const bool viper = c.options.addViperPatch;
    ASSERT_EQ(info->entry, viper ? job.image.viperBase : entry);
    EXPECT_EQ(info->driveStopped, !c.options.keepDriveRunning);
    if (c.options.smallestOutput) {
        EXPECT_TRUE(smallestDiffers(info->format, job))
            << "the smallest-output stream is the default one: nothing new is booted";
    }

    // The program alone, without the patch: what the uncompressed boot has in memory.
    const DolJob plain = loadImage(input, JobOptions{});
    const std::vector<uint8_t> asIs =
        memoryAsLoaded(input, entry, plain.image.base, plain.image.imageSize);
    dolphin::Boot boot(output);
    ASSERT_TRUE(boot.started()) << boot.failure();
    const std::vector<uint8_t> unpacked =
        memoryAtMark(boot, plain.image.base, plain.image.imageSize);
    ASSERT_EQ(asIs.size(), plain.image.imageSize);
    ASSERT_EQ(unpacked.size(), plain.image.imageSize);
    EXPECT_TRUE(asIs == unpacked) << "memory differs from the uncompressed boot";
    EXPECT_TRUE(std::equal(asIs.begin(), asIs.end(), plain.image.bytes.begin()))
        << "the emulator's own load differs from our image";
    if (!viper)
        return;
    // The patch ran before the program: its stack pointer in low memory, its dispatcher for
    // external interrupts in the handler table; behind the program its own bytes, and its zero
    // area cleared but for the one handler it registers (EXI, interrupt 27).
    const std::optional<std::vector<uint8_t>> low = boot.read(0x80000034, 4);
    const std::optional<std::vector<uint8_t>> handler = boot.read(0x80003000 + 4 * 4, 4);
    const uint32_t behind = job.image.base + job.image.imageSize - job.image.viperBase;
    const std::optional<std::vector<uint8_t>> patch = boot.read(job.image.viperBase, behind);
    ASSERT_TRUE(low && handler && patch) << boot.failure();
    EXPECT_EQ(loadBe32(low->data()), 0x816FFFF0u);
    EXPECT_EQ(loadBe32(handler->data()),
              job.image.viperBase + console::genViperPatch::k_externalDispatcher);
    std::vector<uint8_t> expected(job.image.bytes.begin() + (job.image.viperBase - job.image.base),
                                  job.image.bytes.begin() + job.image.imageSize);
    storeBe32(&expected[console::viperPatch().zeroArea.start + 27 * 4],
              job.image.viperBase + console::genViperPatch::k_exiHandler);
    EXPECT_TRUE(*patch == expected) << "the patch or its zero area differs";
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, DolphinBoot,
    ::testing::Values(
        BootCase{"above_window", lowProgram, StreamFormat::WindowLz, {}},
        BootCase{"above_bucket", lowProgram, StreamFormat::BucketLz, {}},
        BootCase{"below_window", highProgram, StreamFormat::WindowLz, {}},
        BootCase{"below_bucket", highProgram, StreamFormat::BucketLz, {}},
        BootCase{"drivesave_off", lowProgram, StreamFormat::BucketLz, withOptions(1, 0, 0)},
        BootCase{"drivesave_off_window", highProgram, StreamFormat::WindowLz, withOptions(1, 0, 0)},
        BootCase{"viper", lowProgram, std::nullopt, withOptions(0, 1, 0)},
        BootCase{"viper_dolfix", highProgram, StreamFormat::BucketLz, withOptions(0, 1, 1)},
        BootCase{"above_lzma", lowProgram, StreamFormat::Lzma, {}},
        BootCase{"below_lzma", highProgram, StreamFormat::Lzma, {}},
        BootCase{"drivesave_off_lzma", highProgram, StreamFormat::Lzma, withOptions(1, 0, 0)},
        BootCase{"viper_lzma", lowProgram, StreamFormat::Lzma, withOptions(0, 1, 0)},
        BootCase{"viper_dolfix_lzma", highProgram, StreamFormat::Lzma, withOptions(0, 1, 1)},
        // The smallest-output encoders, through the same stubs.
        BootCase{"smallest_above_window", lowProgram, StreamFormat::WindowLz, smallestOutput()},
        BootCase{"smallest_above_bucket", lowProgram, StreamFormat::BucketLz, smallestOutput()},
        BootCase{"smallest_below_window", highProgram, StreamFormat::WindowLz, smallestOutput()},
        BootCase{"smallest_below_bucket", highProgram, StreamFormat::BucketLz, smallestOutput()},
        BootCase{"smallest_drivesave_off", highProgram, StreamFormat::WindowLz,
                 smallestOutput(withOptions(1, 0, 0))},
        BootCase{"smallest_viper", lowProgram, StreamFormat::BucketLz,
                 smallestOutput(withOptions(0, 1, 0))}),
    [](const ::testing::TestParamInfo<BootCase>& p) { return p.param.name; });

// The bundled sample runs on at its entry point (it draws and waits), so its compressed boot
// goes through a copy of the output whose stub jumps to an entry routine in a section of its
// own instead: stub, stream and every other byte are the output's, and the output's own entry
// slot is checked to hold the sample's entry point. Once as the job writes it, once in format 3.
class DolphinBootSample : public ::testing::TestWithParam<std::optional<StreamFormat>> {};

TEST_P(DolphinBootSample, CompressedSampleUnpacksToWhatTheLoaderLoads) {
    if (dolphin::emulatorPath().empty())
        GTEST_SKIP() << "emulator not installed";
    TempDir folder;
    const fs::path input = folder.path() / "testpattern.dol";
    fs::copy_file(fs::path(ZIMLO_SOURCE_DIR) / "samples" / "testpattern.dol", input);
    const DolJob image = loadImage(input, JobOptions{});
    DolJob written;
    const fs::path output = GetParam() ? compressAs(input, JobOptions{}, GetParam(), written)
                                       : compressWithJob(input, JobOptions{});
    std::vector<uint8_t> file = readFile(output);
    std::string why;
    const std::optional<CompressedDolInfo> info = inspectCompressedDol(file, why);
    ASSERT_TRUE(info) << why;
    ASSERT_EQ(info->entry, image.image.header.entryPoint);
    if (GetParam()) {
        ASSERT_EQ(info->format, *GetParam());
    }

    // The copy: the stub's entry slot at the routine, the routine as text section 1.
    constexpr uint32_t kRoutine = kEntryMarkAddress + 0x100;
    const console::Program& stub = formatRow(info->format).stub();
    patchSlot(MutableBytes(file).subspan(kDolHeaderSize), stub.slots.entry, kRoutine);
    std::array<uint8_t, kDolHeaderSize> head;
    std::copy_n(file.begin(), kDolHeaderSize, head.begin());
    DolHeader header = parseDolHeader(head);
    const std::vector<uint8_t> routine = entryRoutine();
    header.textOffset[1] = static_cast<uint32_t>(file.size());
    header.textAddress[1] = kRoutine;
    header.textSize[1] = static_cast<uint32_t>(routine.size());
    head = serializeDolHeader(header);
    std::copy(head.begin(), head.end(), file.begin());
    file.insert(file.end(), routine.begin(), routine.end());
    const fs::path redirected = folder.write("redirected.dol", file);

    const std::vector<uint8_t> asIs = memoryAsLoaded(input, image.image.header.entryPoint,
                                                     image.image.base, image.image.imageSize);
    dolphin::Boot boot(redirected);
    ASSERT_TRUE(boot.started()) << boot.failure();
    const std::vector<uint8_t> unpacked =
        memoryAtMark(boot, image.image.base, image.image.imageSize);
    ASSERT_EQ(asIs.size(), image.image.imageSize);
    ASSERT_EQ(unpacked.size(), image.image.imageSize);
    EXPECT_TRUE(asIs == unpacked) << "memory differs from the uncompressed boot";
    EXPECT_TRUE(std::equal(asIs.begin(), asIs.end(), image.image.bytes.begin()))
        << "the emulator's own load differs from our image";
}

INSTANTIATE_TEST_SUITE_P(Formats, DolphinBootSample,
                         ::testing::Values(std::nullopt, StreamFormat::Lzma),
                         [](const ::testing::TestParamInfo<std::optional<StreamFormat>>& p) {
                             return p.param ? "lzma" : "job";
                         });

}  // namespace
}  // namespace zimlo::test
