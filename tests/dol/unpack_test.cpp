// zimlo-cli unpack's core: a compressed DOL back to a plain DOL, for every format and option
// set; compressing that DOL again gives the same file.
#include <gtest/gtest.h>

#include "dol/verify.h"
#include "dol/viper.h"
#include "unpack_cases.h"

namespace zimlo::test {
namespace {

namespace fs = std::filesystem;

// The program and the option set come in as the test parameter; the stream formats are looped over
// inside the test, so a failure names its format through the trace.
class UnpackRoundTrip : public ::testing::TestWithParam<UnpackCase> {};

TEST_P(UnpackRoundTrip, CompressingTheUnpackedDolGivesTheSameFile) {
    const auto& [program, set] = GetParam();
    const DolBuilder builder = program.build();
    // Loading with these options gives the image of the program alone. With the Viper patch left
    // on, the loaded image would not be the one the unpacked DOL is to be compared with.
    JobOptions noPatch = set.options;
    noPatch.addViperPatch = false;
    noPatch.roomBeforePatch = false;
    for (const std::optional<StreamFormat> format : unpackFormats()) {
        SCOPED_TRACE(formatName(format));
        // A new folder for each format keeps the files of one round from being read in the next.
        TempDir folder;
        const fs::path input = folder.write("program.dol", builder.bytes());
        const fs::path first = compressIn(input, set.options, format);
        const std::vector<uint8_t> firstBytes = readFile(first);
        const fs::path plain = folder.path() / "plain.dol";
        ASSERT_TRUE(unpackTo(first, plain, set.options));

        // One text section from base up to the last non-zero byte, the rest BSS, the
        // program's own entry point (not the patch's).
        const std::vector<uint8_t> plainBytes = readFile(plain);
        // The copy below reads a whole header, so a shorter file has to end the test here.
        ASSERT_GE(plainBytes.size(), kDolHeaderSize);
        std::array<uint8_t, kDolHeaderSize> head{};
        std::copy_n(plainBytes.begin(), kDolHeaderSize, head.begin());
        const DolHeader h = parseDolHeader(head);
        const DolJob original = loadImage(input, noPatch);
        EXPECT_EQ(h.textOffset[0], kFirstTextOffset);
        EXPECT_EQ(h.textAddress[0], original.image.base);
        EXPECT_EQ(plainBytes.size(), kDolHeaderSize + h.textSize[0]);
        // With an empty text section, back() in the next check would be a header byte and prove
        // nothing about the text.
        ASSERT_GT(h.textSize[0], 0u);
        EXPECT_NE(plainBytes.back(), 0) << "the text goes on past the last non-zero byte";
        // BSS starts right where the text ends; when there is none, the address has to be zero as
        // well as the size.
        EXPECT_EQ(h.bssAddress, h.bssSize ? h.textAddress[0] + h.textSize[0] : 0u);
        // Section 0 holds the whole program, so the loop starts at 1. The OR of the three fields
        // is zero only when each of them is.
        for (int i = 1; i < kTextSections; ++i)
            EXPECT_EQ(h.textOffset[i] | h.textAddress[i] | h.textSize[i], 0u) << "text " << i;
        for (int i = 0; i < kDataSections; ++i)
            EXPECT_EQ(h.dataOffset[i] | h.dataAddress[i] | h.dataSize[i], 0u) << "data " << i;
        EXPECT_EQ(h.entryPoint, builder.header().entryPoint);

        // The plain DOL holds the program's image: what the original loads to, up to where the
        // original has only zero bytes left.
        const DolJob unpacked = loadImage(plain, noPatch);
        // The unpacked image may be shorter but not longer, which also keeps the comparison below
        // within the original's bytes.
        ASSERT_LE(unpacked.image.imageSize, original.image.imageSize);
        EXPECT_TRUE(std::equal(unpacked.image.bytes.begin(),
                               unpacked.image.bytes.begin() + unpacked.image.imageSize,
                               original.image.bytes.begin()));
        EXPECT_TRUE(std::all_of(original.image.bytes.begin() + unpacked.image.imageSize,
                                original.image.bytes.begin() + original.image.imageSize,
                                [](uint8_t b) { return b == 0; }));
        // Zero bytes at the program's end look the same as the gap before a Viper patch, so the
        // exact size is demanded only without one.
        if (!set.options.addViperPatch) {
            EXPECT_EQ(unpacked.image.imageSize, original.image.imageSize);
        }

        // The format is passed on as it was, so where the job picked it the first time, it has to
        // pick the same one again.
        const fs::path second = compressIn(plain, set.options, format);
        EXPECT_EQ(readFile(second), firstBytes) << "the second compression differs";
        MessageCapture quiet;
        // The first output is checked against the unpacked DOL instead of program.dol: both have
        // to count as its input.
        EXPECT_EQ(verifyCompressedDol(first.string(), plain.string(), set.options), 0);
    }
}

// Three programs times five option sets give 15 tests, with names such as zero_tail_viper_dolfix.
INSTANTIATE_TEST_SUITE_P(ProgramsAndOptions, UnpackRoundTrip,
                         ::testing::Combine(::testing::ValuesIn(kUnpackPrograms),
                                            ::testing::ValuesIn(kOptionSets)),
                         unpackCaseName);

// Outputs that do not match what unpack is told, and files that are no output of ours.
TEST(Unpack, RefusesWhatItCannotUnpackExactly) {
    TempDir folder;
    const fs::path low = folder.write("low.dol", lowProgram().bytes());
    // The same program under a second name, so that its plain and its Viper output stay separate
    // files.
    const fs::path low2 = folder.write("low2.dol", lowProgram().bytes());
    const fs::path high = folder.write("high.dol", highProgram().bytes());
    const fs::path lowPlain = compressIn(low, jobOptions(0, 0, 0), StreamFormat::WindowLz);
    const fs::path lowViper = compressIn(low2, jobOptions(0, 1, 0), StreamFormat::BucketLz);
    const fs::path highViper = compressIn(high, jobOptions(0, 1, 0), StreamFormat::BucketLz);
    folder.write("short.dol", std::vector<uint8_t>(100, 1));
    struct Case {
        fs::path file;
        bool dolFix;
        const char* error;
    };
    // The first three are real outputs unpacked with a dolFix flag that does not match how they
    // were made. The last three fail earlier, whatever the flag: low.dol is an uncompressed
    // program whose 0x6000 byte text section has neither stub length, 1024 or 1344.
    const Case cases[] = {
        {lowPlain, true, "no Viper patch in the image: --dolfix does not apply"},
        {lowViper, true, "no DOLfix room before the Viper patch"},
        {highViper, true, "the room before the Viper patch is not empty: not made with --dolfix"},
        {low, false, "text section of 24576 bytes is no stub"},
        {folder.path() / "short.dol", false, "shorter than a DOL header"},
        {folder.path() / "missing.dol", false, "cannot read the file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.string());
        // The cases share one output path, so a file written by one of them would fail the
        // existence check of those after it too.
        const fs::path out = folder.path() / "out.dol";
        MessageCapture capture;
        EXPECT_EQ(unpackCompressedDol(c.file.string(), out.string(), c.dolFix), 1);
        ASSERT_EQ(capture.errors().size(), 1u);
        EXPECT_EQ(capture.errors()[0], "Unpack " + c.file.string() + ": " + c.error);
        EXPECT_FALSE(fs::exists(out)) << "a refused file still wrote output";
    }
}

// The patch is recognised only where and as the writer puts it; anything else is program.
TEST(Unpack, TakesOutOnlyTheViperPatchTheWriterPlaces) {
    // The image is built by hand: 0x1010 program bytes, zeros up to 0x1200, the patch, and as many
    // zero bytes again behind it. The entry is the patch's address, 0x80011200.
    const uint32_t base = 0x80010000;
    const uint32_t patchOffset = 0x1200;
    const uint32_t length = viperPatchLength();
    CompressedDolInfo info;
    info.dest = base;
    info.entry = base + patchOffset;
    info.image.assign(patchOffset + 2 * length, 0);
    std::fill_n(info.image.begin(), 0x1010, 0x11);
    // The program's own entry, base + 0x40, is handed over only here, so unpackedProgram has to
    // get it back from the patch itself.
    ASSERT_TRUE(
        applyViperPatch(MutableBytes(info.image).subspan(patchOffset), info.entry, base + 0x40));
    std::string why;
    std::optional<UnpackedProgram> program = unpackedProgram(info, false, why);
    ASSERT_TRUE(program) << why;
    EXPECT_TRUE(program->viper);
    EXPECT_EQ(program->entry, base + 0x40);
    EXPECT_EQ(program->textSize, 0x1010u);
    // The text ends at 0x1010, but the size is 0x1200 - 0x100 = 0x1100: the 0xF0 zero bytes
    // between them still belong to the program, as BSS.
    EXPECT_EQ(program->imageSize, patchOffset - 0x100);

    // Each change makes it no patch of ours: the program is then the whole image.
    struct Change {
        const char* what;
        void (*apply)(CompressedDolInfo&);
    };
    // The last change moves dest and leaves the entry alone: entry - dest drops from 0x1200 to
    // 0x11FC, which is no multiple of 0x100.
    const Change changes[] = {
        {"a changed patch byte", [](CompressedDolInfo& i) { i.image[0x1200 + 8] ^= 1; }},
        {"a byte behind the patch", [](CompressedDolInfo& i) { i.image.back() = 1; }},
        {"a shorter image", [](CompressedDolInfo& i) { i.image.resize(i.image.size() - 4); }},
        {"an unaligned entry", [](CompressedDolInfo& i) { i.dest += 4; }},
    };
    for (const Change& c : changes) {
        SCOPED_TRACE(c.what);
        // Each change works on a fresh copy, so it has to defeat the recognition by itself.
        CompressedDolInfo changed = info;
        c.apply(changed);
        program = unpackedProgram(changed, false, why);
        // An unrecognised patch is no error while dolFix is false; the entry then stays the one
        // the stub jumps to.
        ASSERT_TRUE(program) << why;
        EXPECT_FALSE(program->viper);
        EXPECT_EQ(program->entry, changed.entry);
        EXPECT_EQ(program->imageSize, changed.image.size());
    }

    // A program larger than the last alignment unit keeps its own size.
    std::fill_n(info.image.begin(), patchOffset - 4, 0x22);
    // The fill stops four bytes before the patch, which stays recognisable. The text now ends at
    // 0x11FC, beyond 0x1100, so text and image size are equal and no BSS is left.
    program = unpackedProgram(info, false, why);
    ASSERT_TRUE(program) << why;
    EXPECT_EQ(program->textSize, patchOffset - 4);
    EXPECT_EQ(program->imageSize, patchOffset - 4);

    // An image of zero bytes only: no text, all BSS.
    CompressedDolInfo zeros;
    zeros.dest = base;
    zeros.entry = base;
    zeros.image.assign(0x400, 0);
    program = unpackedProgram(zeros, false, why);
    ASSERT_TRUE(program) << why;
    EXPECT_EQ(program->textSize, 0u);
    EXPECT_EQ(program->imageSize, 0x400u);
    const std::vector<uint8_t> file = plainDolFile(*program, zeros.image);
    // With no text to store, the file is the header alone.
    EXPECT_EQ(file.size(), kDolHeaderSize);
}

TEST(Unpack, NamesItsOutputBesideTheInput) {
    // A -kVX at the end of the stem is replaced, in that exact case only, and stays when nothing
    // would be left before it. A dot in a folder name, as in dir.v2/game, does not start an
    // extension.
    const std::pair<const char*, const char*> cases[] = {
        {"game-kVX.dol", "game-unpacked.dol"},     {"dir/game-kVX.dol", "dir/game-unpacked.dol"},
        {"dir/game.dol", "dir/game-unpacked.dol"}, {"dir.v2/game", "dir.v2/game-unpacked.dol"},
        {"dir/-kVX.dol", "dir/-kVX-unpacked.dol"}, {"-kVX.dol", "-kVX-unpacked.dol"},
        {"game-kvx.dol", "game-kvx-unpacked.dol"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(unpackedName(in), out) << in;
}

}  // namespace
}  // namespace zimlo::test
