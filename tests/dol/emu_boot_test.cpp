// Compressed DOLs end to end in the emulator harness: each layout is compressed, the output
// loaded as a console loader would load it and run until the stub (and the patch after it)
// hands over to the program; main memory then holds the program's image.
#include <gtest/gtest.h>

#include <fstream>

#include "boot_fixtures.h"
#include "console/blobs.h"
#include "console/generated/viper_patch.h"
#include "dol/verify.h"
#include "tests/emu/console_fixture.h"
#include "tests/emu/gamecube.h"

namespace zimlo::test {
namespace {

namespace fs = std::filesystem;

// The three numbers are on/off switches in the order of a table row's withOptions(1, 0, 0). The
// first one is inverted with respect to the drive stop: driveSaveOff = 1 sets keepDriveRunning,
// and the test then expects info->driveStopped to be false and no register access at all.
JobOptions withOptions(uint32_t driveSaveOff, uint32_t viper, uint32_t dolFix) {
    JobOptions o;
    o.keepDriveRunning = driveSaveOff;
    o.addViperPatch = viper;
    o.roomBeforePatch = dolFix;
    return o;
}
// The same with format 3 tried by the job.
JobOptions lzmaOptions(uint32_t driveSaveOff, uint32_t viper, uint32_t dolFix) {
    JobOptions o = withOptions(driveSaveOff, viper, dolFix);
    // Matters only in rows that leave the format open. Rows that name kLzma go through compressAs
    // and get format 3 without this flag.
    o.tryLzma = true;
    return o;
}

// Images whose size is an exact multiple of a block: the stream must still end.
DolBuilder windowBlocks() {  // two 16 KiB blocks
    // 0x8000 bytes are exactly 2 * 0x4000, so no partial block follows the second one.
    return DolBuilder().text(0, 0x80003100, textWithEntry(0x8000, 11, 0)).entry(0x80003100);
}
DolBuilder bucketBlock() {  // one 512 KiB block
    // The entry lies 0x40 bytes into the section, the same 0x40 that textWithEntry is given.
    // Change the two together, or the program starts somewhere other than its entry routine.
    return DolBuilder().text(0, 0x80100000, textWithEntry(0x80000, 12, 0x40)).entry(0x80100040);
}
// Mostly zero: runs that the window format codes in a few bytes each.
DolBuilder sparse() {
    std::vector<uint8_t> data(0x20000, 0);
    // One byte per 4 KiB is set to its page number, 0x3000 getting 3; page 0 gets 0 and so stays
    // zero. That leaves 31 non-zero bytes in 128 KiB.
    for (uint32_t i = 0; i < data.size(); i += 0x1000)
        data[i] = static_cast<uint8_t>(i >> 12);
    // The text ends at 0x80003300 and the data starts at 0x80004000, so the image also spans a gap
    // that no section fills.
    return DolBuilder()
        .text(0, 0x80003100, textWithEntry(0x200, 13, 0))
        .data(0, 0x80004000, std::move(data))
        .entry(0x80003100);
}

// Repeats further apart than the window format reaches: its streams stay near the image size.
DolBuilder farRepeats() {
    // The fixed seed gives the same bytes on each run, which keeps the job's choice of format
    // repeatable.
    std::mt19937 random(14);
    std::vector<uint8_t> chunk(0x2000);
    for (uint8_t& b : chunk)
        b = static_cast<uint8_t>(random());
    // The routine has to come first because the entry point is the section's first byte. After it
    // come eight copies of one random 8 KiB chunk: a chunk has next to nothing to match within
    // itself, so the gain lies in reaching 0x2000 bytes back to the copy before.
    std::vector<uint8_t> text = entryRoutine();
    for (int i = 0; i < 8; ++i)
        text.insert(text.end(), chunk.begin(), chunk.end());
    return DolBuilder().text(0, 0x80003100, std::move(text)).entry(0x80003100);
}

// One row of the table. With format set, that format is forced through compressAs; without it the
// whole job runs and chooses. expectFormat is checked only when set, so a row that leaves both
// empty accepts either choice.
struct EmuCase {
    const char* name;
    DolBuilder (*build)();
    std::optional<StreamFormat> format;  // nothing: the job picks the smaller
    JobOptions options;
    std::optional<StreamFormat> expectFormat;  // what the job must pick
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in EmuCase's namespace;
// without it a failing case is printed as raw bytes.
void PrintTo(const EmuCase& c, std::ostream* out) {
    *out << c.name;
}

class EmuBoot : public ::testing::TestWithParam<EmuCase> {};

const console::Program& stubOf(StreamFormat format) {
    return formatRow(format).stub();
}

// Runs in two stages on one emulated console. The stub runs to the hand-over address and memory,
// drive accesses and stray writes are checked; with the patch, the same console then runs on from
// there to the program's entry point and the patch's own effects are checked. The image comparison
// belongs to the first stage, since the patch later changes its zero area.
TEST_P(EmuBoot, StubUnpacksTheImageAndStartsTheProgram) {
    const EmuCase& c = GetParam();
    TempDir folder;
    const DolBuilder builder = c.build();
    const fs::path input = folder.write("program.dol", builder.bytes());
    const uint32_t programEntry = builder.header().entryPoint;

    // The image the stub must reproduce. compressAs fills it in, while compressWithJob returns
    // only a path, so there the input is loaded again with the same options; other options could
    // give an image without the patch.
    DolJob expected;
    fs::path output;
    if (c.format) {
        output = compressAs(input, c.options, c.format, expected);
    } else {
        output = compressWithJob(input, c.options);
        expected = loadImage(input, c.options);
    }
    const std::vector<uint8_t> file = readFile(output);
    std::string why;
    const std::optional<CompressedDolInfo> info = inspectCompressedDol(file, why);
    ASSERT_TRUE(info) << why;
    if (c.expectFormat) {
        EXPECT_EQ(info->format, *c.expectFormat) << "the job picked the other format";
    }
    if (c.options.smallestOutput) {
        EXPECT_TRUE(smallestDiffers(info->format, expected))
            << "the smallest-output stream is the default one: nothing new is booted";
    }
    const bool viper = c.options.addViperPatch;
    EXPECT_EQ(info->dest, expected.image.base);
    EXPECT_EQ(info->entry, viper ? expected.image.viperBase : programEntry);
    EXPECT_EQ(info->driveStopped, !c.options.keepDriveRunning);

    emu::GameCube gc;
    // Garbage where the image goes, so every byte of it must come from the stream.
    std::fill_n(gc.memory() + (expected.image.base - emu::kMainMemory), expected.image.imageSize,
                0xCD);
    // Loading comes after the garbage fill, so the fill cannot overwrite anything that was loaded.
    ASSERT_EQ(gc.loadDol(file), info->loadAddr);
    // Forgets the writes so far, so that the stray-write check below judges the stub alone.
    gc.clearWrites();

    const uint32_t handOver = viper ? expected.image.viperBase : programEntry;
    const emu::RunResult stub = gc.run(handOver, 400'000'000);
    ASSERT_TRUE(stub.reached) << stub.error << " stopped at " << consoletest::hex(stub.pc);
    EXPECT_EQ(gc.read(expected.image.base, expected.image.imageSize),
              std::vector<uint8_t>(expected.image.bytes.begin(),
                                   expected.image.bytes.begin() + expected.image.imageSize))
        << "memory from base differs from the image";

    // The drive: stopped with its interrupts masked, or not touched at all with DriveSave OFF.
    const std::vector<emu::HardwareAccess> driveStop = consoletest::driveStopSequence();
    if (c.options.keepDriveRunning) {
        EXPECT_TRUE(gc.hardwareLog.empty()) << gc.hardwareLog.size() << " register accesses";
    } else {
        // Compares the whole log, so an extra, missing or reordered access fails, not only a wrong
        // value.
        EXPECT_EQ(gc.hardwareLog, driveStop);
    }

    // The stub writes the image, its stack and (format 2) its Dictionary, nothing else.
    const console::Program& stubProgram = stubOf(info->format);
    std::vector<emu::Range> allowed = {{expected.image.base, expected.image.imageSize},
                                       {stubProgram.stack.start, stubProgram.stack.length}};
    // Format 3 has a work area too; a format without one gets no extra allowance. The slot's
    // address is rounded up to a word before the range is measured: 0x80500001 becomes 0x80500004,
    // and 0x80500004 stays.
    if (const uint32_t workArea = formatRow(info->format).workAreaBytes; workArea != 0)
        allowed.push_back({(info->workArea + 3) & ~3u, workArea});
    const std::vector<emu::Range> stray = gc.writesOutside(allowed);
    EXPECT_TRUE(stray.empty()) << "the stub wrote " << emu::describe(stray);
    if (!viper)
        return;

    // The patch runs on to the program's own entry point.
    const console::Program& patch = console::viperPatch();
    // Only the records are cleared. Memory and registers stay as the stub left them, because the
    // patch has to start from that state.
    gc.clearWrites();
    gc.hardwareLog.clear();
    const emu::RunResult run = gc.run(programEntry, 400'000'000);
    ASSERT_TRUE(run.reached) << run.error << " stopped at " << consoletest::hex(run.pc);
    // The program and the patch are as unpacked; the patch's zero area holds its one handler.
    const uint32_t zeroArea = expected.image.viperBase + patch.zeroArea.start;
    // Covers everything from base up to the zero area: the program and the patch's own code.
    // zeroArea.start is an offset from viperBase, whereas patch.stack.start below is used as a
    // full address.
    const uint32_t untouched = zeroArea - expected.image.base;
    EXPECT_EQ(gc.read(expected.image.base, untouched),
              std::vector<uint8_t>(expected.image.bytes.begin(),
                                   expected.image.bytes.begin() + untouched));
    // Word 27 lies at byte 27 * 4 = 0x6C of the area. The other words must be zero, which also
    // shows that the area was cleared.
    for (uint32_t i = 0; i < patch.zeroArea.length / 4; ++i) {
        const uint32_t word = gc.read32(zeroArea + 4 * i);
        EXPECT_EQ(word,
                  i == 27 ? expected.image.viperBase + console::genViperPatch::k_exiHandler : 0u)
            << "zero area word " << i;
    }
    EXPECT_EQ(gc.read32(0x80000000), 0x47424F50u);
    EXPECT_EQ(gc.read32(0x80000034), 0x816FFFF0u);
    for (uint32_t vector : {0x100u, 0x500u, 0x900u, 0xC00u, 0x1700u})
        EXPECT_EQ(gc.read32(0x80000000 + vector), 0x4C000064u) << "vector " << vector;
    // The stack pointer register must agree with the value stored at 0x80000034.
    EXPECT_EQ(gc.reg(1), 0x816FFFF0u);
    EXPECT_EQ(gc.msr() & 0x8000, 0u) << "external interrupts off";
    // Counts writes only, in the half-open range of 0x80 bytes from 0xCC002000. The log was
    // cleared before this stage, so they are the patch's.
    const size_t videoWrites = static_cast<size_t>(
        std::count_if(gc.hardwareLog.begin(), gc.hardwareLog.end(), [](const auto& a) {
            return a.write && a.address >= 0xCC002000 && a.address < 0xCC002080;
        }));
    EXPECT_EQ(videoWrites, 32u);
    // The first range ends just before 0x80003100, so a write to the first byte of a program
    // loaded there is reported.
    const std::vector<emu::Range> patchStray =
        gc.writesOutside({{0x80000000, 0x3100},
                          {zeroArea, patch.zeroArea.length},
                          {patch.stack.start, patch.stack.length}});
    EXPECT_TRUE(patchStray.empty()) << "the patch wrote " << emu::describe(patchStray);
}

constexpr auto kWindow = StreamFormat::WindowLz;
constexpr auto kBucket = StreamFormat::BucketLz;
constexpr auto kLzma = StreamFormat::Lzma;

// In a row, the first {} is the default options and the last {} means no expected format.
// farRepeats appears twice with an open format: the default job must pick format 2, and with
// format 3 allowed it must pick that. Names become test names, so they must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Layouts, EmuBoot,
    ::testing::Values(
        EmuCase{"above_window", lowProgram, kWindow, {}, {}},
        EmuCase{"above_bucket", lowProgram, kBucket, {}, {}},
        EmuCase{"below_window", highProgram, kWindow, {}, {}},
        EmuCase{"below_bucket", highProgram, kBucket, {}, {}},
        EmuCase{"job_bucket_wins", farRepeats, std::nullopt, {}, kBucket},
        EmuCase{"job_window_wins", sparse, std::nullopt, {}, kWindow},
        EmuCase{"drivesave_off_window", highProgram, kWindow, withOptions(1, 0, 0), {}},
        EmuCase{"drivesave_off_bucket", lowProgram, kBucket, withOptions(1, 0, 0), {}},
        EmuCase{"viper", lowProgram, std::nullopt, withOptions(0, 1, 0), {}},
        EmuCase{"viper_window", highProgram, kWindow, withOptions(0, 1, 0), {}},
        EmuCase{"viper_dolfix", lowProgram, kBucket, withOptions(0, 1, 1), {}},
        EmuCase{"viper_dolfix_drivesave_off", highProgram, kWindow, withOptions(1, 1, 1), {}},
        EmuCase{"window_block_multiple", windowBlocks, kWindow, {}, {}},
        EmuCase{"bucket_block_multiple", bucketBlock, kBucket, {}, {}},
        EmuCase{"above_lzma", lowProgram, kLzma, {}, {}},
        EmuCase{"below_lzma", highProgram, kLzma, {}, {}},
        EmuCase{"job_lzma_wins", farRepeats, std::nullopt, lzmaOptions(0, 0, 0), kLzma},
        EmuCase{"drivesave_off_lzma", lowProgram, kLzma, withOptions(1, 0, 0), {}},
        EmuCase{"viper_lzma", highProgram, std::nullopt, lzmaOptions(0, 1, 0), kLzma},
        EmuCase{"viper_dolfix_lzma", lowProgram, kLzma, withOptions(0, 1, 1), {}},
        EmuCase{"viper_dolfix_drivesave_off_lzma", highProgram, kLzma, withOptions(1, 1, 1), {}},
        EmuCase{"lzma_block_multiple", bucketBlock, kLzma, {}, {}},
        // The smallest-output encoders: their streams go through the same stubs.
        EmuCase{"smallest_above_window", lowProgram, kWindow, smallestOutput(), {}},
        EmuCase{"smallest_above_bucket", lowProgram, kBucket, smallestOutput(), {}},
        EmuCase{"smallest_below_window", highProgram, kWindow, smallestOutput(), {}},
        EmuCase{"smallest_below_bucket", highProgram, kBucket, smallestOutput(), {}},
        EmuCase{"smallest_drivesave_off_window",
                lowProgram,
                kWindow,
                smallestOutput(withOptions(1, 0, 0)),
                {}},
        EmuCase{"smallest_drivesave_off_bucket",
                highProgram,
                kBucket,
                smallestOutput(withOptions(1, 0, 0)),
                {}},
        EmuCase{
            "smallest_viper_window", lowProgram, kWindow, smallestOutput(withOptions(0, 1, 0)), {}},
        EmuCase{"smallest_viper_bucket",
                highProgram,
                kBucket,
                smallestOutput(withOptions(0, 1, 1)),
                {}},
        EmuCase{"smallest_job", sparse, std::nullopt, smallestOutput(), kWindow},
        EmuCase{"smallest_window_block_multiple", windowBlocks, kWindow, smallestOutput(), {}},
        EmuCase{"smallest_bucket_block_multiple", bucketBlock, kBucket, smallestOutput(), {}}),
    [](const ::testing::TestParamInfo<EmuCase>& p) { return p.param.name; });

}  // namespace
}  // namespace zimlo::test
