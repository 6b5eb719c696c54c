// The two decompressor stubs in the emulator: patched as the writer patches them, fed what the
// encoders make, placed below and above the destination.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "codec/bucket_lz.h"
#include "codec/lzma.h"
#include "codec/window_lz.h"
#include "tests/emu/console_fixture.h"

namespace zimlo::consoletest {
namespace {

// Feeds compressed images to each format's stub in the emulator and checks that it reaches the
// entry point with the image unpacked and nothing written elsewhere. Most cases come from one
// table of images, crossed with the formats and both placements. Further tests check that those
// images give the streams they were chosen for, that the drive can be left alone, that LZMA copes
// with other settings, and that stub padding is zero. The random data has fixed seeds, so a
// failing case can be repeated.
constexpr uint32_t kSeed = 0x5EED2026;

struct ImageCase {
    const char* name;
    std::vector<uint8_t> (*make)();
};

std::vector<uint8_t> sentinelImage() {
    // The dictionary sentinel, then the digits 0..9 twice: the first item is a match against
    // the stub's own sentinel copy.
    std::vector<uint8_t> image(codec::kDictSentinel.begin(), codec::kDictSentinel.end());
    for (int round = 0; round < 2; ++round)
        for (char c = '0'; c <= '9'; ++c)
            image.push_back(static_cast<uint8_t>(c));
    return image;
}

// StubStreams picks entries 2, 3 and 4 by position, so a new image goes at the end or those
// indices must change too.
const ImageCase kImages[] = {
    {"OneByte", [] { return std::vector<uint8_t>{0x5A}; }},
    {"Window16389", [] { return codeLikeImage(16389, kSeed); }},
    {"Bucket524288Plus3000", [] { return codeLikeImage(524288 + 3000, kSeed + 1); }},
    {"WindowBlockMultiple", [] { return codeLikeImage(3 * codec::kWindowBlockSize, kSeed + 2); }},
    {"BucketBlockMultiple", [] { return zeroHeavyImage(codec::kBucketBlockSize, kSeed + 3); }},
    {"SentinelMatch", sentinelImage},
    {"CodeImage200000", [] { return codeLikeImage(200000, kSeed + 4); }},
    {"ZeroHeavy100000", [] { return zeroHeavyImage(100000, kSeed + 5); }},
};

struct StubCase {
    Format format;
    Placement placement;
    // Points into kImages, which lives as long as the program, so the parameter stays valid until
    // the tests run.
    const ImageCase* image;
};

// The test framework needs a distinct name for each case, made of letters, digits and underscores;
// the image names must keep to that.
std::string caseName(const testing::TestParamInfo<StubCase>& info) {
    return std::string(formatName(info.param.format)) +
           (info.param.placement == Placement::Below ? "Below" : "Above") + info.param.image->name;
}

std::vector<StubCase> allCases() {
    std::vector<StubCase> cases;
    for (Format f : kAllFormats)
        for (Placement p : {Placement::Below, Placement::Above})
            for (const ImageCase& image : kImages)
                cases.push_back({f, p, &image});
    return cases;
}

class StubDecodes : public testing::TestWithParam<StubCase> {};

TEST_P(StubDecodes, ReachesEntryWithImageInPlace) {
    const StubCase& c = GetParam();
    const std::vector<uint8_t> image = c.image->make();
    std::printf("seed 0x%08X, %zu bytes\n", kSeed, image.size());
    emu::GameCube gc;
    const StubRun run = runStub(gc, c.format, image, c.placement, false);
    ASSERT_TRUE(run.result.reached) << run.result.error << " stopped at " << hex(run.result.pc)
                                    << " after " << run.result.instructions;
    EXPECT_TRUE(run.imageMatches);
    EXPECT_TRUE(run.strayWrites.empty()) << "written outside: " << emu::describe(run.strayWrites);
    // The whole hardware log must equal the stop sequence, so an extra, missing or reordered
    // access fails as well.
    EXPECT_EQ(run.hardware, driveStopSequence());
    // The stub jumps to the entry point with its 32-byte stack frame still in place.
    EXPECT_EQ(run.stackPointer, stubFor(c.format).stackTop - 32);
}

INSTANTIATE_TEST_SUITE_P(Stubs, StubDecodes, testing::ValuesIn(allCases()), caseName);

TEST(StubStreams, CasesReachTheIntendedCodePaths) {
    // The block-multiple images end with the empty stored block; the sentinel image starts with
    // a match in both formats; the 524288 + 3000 image is two format 2 blocks.
    const std::vector<uint8_t> w = compressImage(Format::WindowLz, kImages[3].make());
    ASSERT_GE(w.size(), 3u);
    EXPECT_EQ(std::vector<uint8_t>(w.end() - 3, w.end()), (std::vector<uint8_t>{1, 0, 0x80}));
    const std::vector<uint8_t> b = compressImage(Format::BucketLz, kImages[4].make());
    ASSERT_GE(b.size(), 8u);
    // The last block is a big-endian length of 4 followed by four bytes, of which the first, 1,
    // marks it as stored; a coded block has 0 there.
    EXPECT_EQ(std::vector<uint8_t>(b.end() - 8, b.end()),
              (std::vector<uint8_t>{0, 0, 0, 4, 1, 0, 0, 0}));
    const std::vector<uint8_t> s = compressImage(Format::BucketLz, sentinelImage());
    // Byte 4 is the first one after the length word, and byte 8 is the first one after the block's
    // own four-byte header. The items start there, with the lowest bit telling a match.
    ASSERT_GE(s.size(), 10u);
    EXPECT_EQ(s[4], 0) << "coded block";
    EXPECT_EQ(s[8] & 1, 1) << "first item is a match";
    const std::vector<uint8_t> big = compressImage(Format::BucketLz, kImages[2].make());
    const uint32_t first = loadBe32(big.data());
    // Makes sure that the second length word, at offset 4 + first, lies inside the stream before
    // it is read.
    ASSERT_LT(first + 8, big.size());
    // Two length words and two blocks must account for every byte, which leaves no room for a
    // third block.
    EXPECT_EQ(big.size(), 4 + first + 4 + loadBe32(big.data() + 4 + first));
}

TEST(StubDriveSave, NoOpSlotLeavesHardwareAlone) {
    const std::vector<uint8_t> image = codeLikeImage(40000, kSeed);
    for (Format f : kAllFormats) {
        emu::GameCube gc;
        // The last argument, true here and false in the other runs, keeps the stub from stopping
        // the drive, so its hardware log must be empty.
        const StubRun run = runStub(gc, f, image, Placement::Above, true);
        ASSERT_TRUE(run.result.reached) << run.result.error;
        EXPECT_TRUE(run.imageMatches);
        EXPECT_TRUE(run.strayWrites.empty()) << emu::describe(run.strayWrites);
        EXPECT_TRUE(run.hardware.empty()) << run.hardware.size() << " accesses";
    }
}

TEST(StubLzma, RandomImagesAndOtherCoderSettings) {
    // Bytes that do not compress (the other formats' streams stop early on them), and streams
    // whose literal settings need the largest work area the header allows.
    std::mt19937 rng(kSeed);
    // Kept out of kImages, since each image there goes through all formats and has to compress
    // completely.
    std::vector<uint8_t> random(150000);
    for (uint8_t& b : random)
        b = static_cast<uint8_t>(rng());
    const std::vector<uint8_t> code = codeLikeImage(120000, kSeed + 6);
    struct Case {
        const char* name;
        const std::vector<uint8_t>* image;
        codec::LzmaSettings settings;
    };
    const Case cases[] = {
        {"random", &random, {}},
        {"lc4 lp0 pb4", &code, {4, 0, 4, 0, false}},
        {"lc0 lp4 pb0", &code, {0, 4, 0, 0, false}},
        {"lc3 lp0 pb2 extreme", &code, {3, 0, 2, 0, true}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> stream(codec::lzmaOutputCapacity(c.image->size()));
        const codec::StreamResult r = codec::lzmaCompressImage(*c.image, stream, c.settings);
        ASSERT_TRUE(r.complete) << c.name;
        // The buffer was sized for the worst case; cutting it to the real length gives the stub
        // the stream alone, without unused bytes behind it.
        stream.resize(r.compressedSize);
        for (Placement p : {Placement::Below, Placement::Above}) {
            emu::GameCube gc;
            // The stream is passed in ready-made, because its settings are chosen here for each
            // case.
            const StubRun run = runStubOnStream(gc, Format::Lzma, *c.image, stream, p, false);
            ASSERT_TRUE(run.result.reached) << c.name << ": " << run.result.error;
            EXPECT_TRUE(run.imageMatches) << c.name;
            EXPECT_TRUE(run.strayWrites.empty())
                << c.name << ": " << emu::describe(run.strayWrites);
            EXPECT_EQ(run.hardware, driveStopSequence()) << c.name;
        }
    }
}

TEST(StubBuffers, EveryStubByteIsZeroAfterItsCode) {
    // The writer writes the rounded length: the bytes past the code must be zero in the DOL.
    for (Format f : kAllFormats) {
        const Layout l = placeStub(f, 0x80003100, 1, 3);
        const std::vector<uint8_t> stub = patchedStub(f, l, false);
        // Starts at the first byte after the code and runs to the end of the padded stub. Since
        // the stub has already been patched, a patch that spilled past the code would show up too.
        for (size_t i = stubFor(f).length; i < stub.size(); ++i)
            EXPECT_EQ(stub[i], 0) << i;
    }
}

}  // namespace
}  // namespace zimlo::consoletest
