#include "codec/bucket_lz.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "codec/codec_helpers.h"
#include "codec/reference_codecs.h"
#include "codec/sample_data.h"

namespace zimlo::codec {
namespace {

using testing::Buffer;
using testing::concat;
using testing::Encoded;
using testing::makeData;
using testing::Pattern;
using testing::randomSeed;

Buffer encodeBlock(const Buffer& input) {
    Buffer out(input.size() + kBucketTrialSlack);
    uint32_t length =
        bucketEncodeBlock(input.data(), static_cast<uint32_t>(input.size()), out.data());
    out.resize(length);
    return out;
}

Encoded compressImage(const Buffer& image, unsigned threads = 1) {
    return testing::encodeImage(bucketCompressImage, bucketOutputCapacity, image, threads);
}

const Buffer kSentinel(kDictSentinel.begin(), kDictSentinel.end());

TEST(BucketHash, CheckValues) {
    struct Case {
        uint8_t b0, b1, b2, bucket;
    };
    for (auto c : {Case{0x61, 0x62, 0x63, 189}, Case{0, 0, 0, 0}, Case{0xFF, 0xFF, 0xFF, 121},
                   Case{0x01, 0x02, 0x03, 95}}) {
        EXPECT_EQ(bucketHash(c.b0, c.b1, c.b2), c.bucket) << int(c.b0);
    }
}

TEST(BucketBlock, ExactBlocks) {
    const Buffer abcdefgh = {0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68};
    struct Case {
        const char* what;
        Buffer input;
        Buffer block;
    } cases[] = {
        {"one byte is stored", {0x5A}, {0x01, 0x00, 0x00, 0x00, 0x5A}},
        {"five bytes are stored", {1, 2, 3, 4, 5}, {0x01, 0x00, 0x00, 0x00, 1, 2, 3, 4, 5}},
        // The coded form would be 4 + 2 + 16 + 2 + 4 = 28 bytes.
        {"20 zero bytes are stored", Buffer(20, 0), concat({{1, 0, 0, 0}, Buffer(20, 0)})},
        // Three literals, two matches of 18 naming bucket 0 slot 0 (also when slots 1 to 3 hold
        // equally long matches: the lowest slot wins), one literal; control word 0xFFD8.
        {"40 zero bytes",
         Buffer(40, 0),
         {0x00, 0x00, 0x00, 0x00, 0xD8, 0xFF, 0x00, 0x00, 0x00, 0x0F, 0x00, 0x0F, 0x00, 0x00}},
        // Eight literals, a match of 18 naming bucket 189 slot 0 (BF D0), seven literals that
        // close the first word (0x0100), then seven more under 0xFF80.
        {"abcdefgh five times",
         concat({abcdefgh, abcdefgh, abcdefgh, abcdefgh, abcdefgh}),
         {0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x61, 0x62, 0x63, 0x64, 0x65,
          0x66, 0x67, 0x68, 0xBF, 0xD0, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68,
          0x61, 0x80, 0xFF, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(encodeBlock(c.input), c.block);
        auto decoded = bucketDecodeBlock(c.block);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, c.input);
    }
}

TEST(BucketBlock, MatchAgainstTheSentinel) {
    Buffer digits = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};
    Buffer input = concat({kSentinel, digits, digits});
    Buffer block = encodeBlock(input);
    ASSERT_GE(block.size(), 8u);
    const uint32_t ref = bucketHash('*', 'Q', 'u') * 16u;  // slot 0 of the sentinel's bucket
    EXPECT_EQ(block[4] & 1, 1);                            // the first item is a match
    EXPECT_EQ(block[6], ((ref & 0xF00) >> 4) | (18 - 3));
    EXPECT_EQ(block[7], ref & 0xFF);
    EXPECT_EQ(bucketDecodeBlock(block), input);
}

TEST(BucketBlock, FastLoopGivesTheSameBytesAsTheItemByItemLoop) {
    const uint32_t seed = randomSeed();
    std::mt19937 rng(seed);
    // Sizes around the 288-byte step limit, control-word boundaries, and large blocks.
    std::vector<uint32_t> sizes = {1,   5,   6,   7,   17,  18,  19,   33,   287,   288,   289,
                                   290, 300, 305, 320, 576, 577, 1000, 4096, 65536, 524288};
    for (int k = 0; k < 20; ++k)
        sizes.push_back(1 + rng() % 20000);
    int count = 0;
    for (auto pattern : testing::kAllPatterns) {
        for (uint32_t n : sizes) {
            Buffer input = makeData(pattern, n, static_cast<uint32_t>(rng()));
            Buffer block = encodeBlock(input);
            ASSERT_EQ(block, testing::referenceBucketBlock(input))
                << patternName(pattern) << " n=" << n << " seed=" << seed;
            ASSERT_EQ(bucketDecodeBlock(block), input) << patternName(pattern) << " n=" << n;
            ++count;
        }
    }
    EXPECT_EQ(count, 6 * int(sizes.size()));
}

TEST(BucketBlock, AbandonInsideAFastStep) {
    // Inputs that barely compress: the coded form crosses n in the middle of some 16-item step,
    // so both loops must return the stored block, and inputs just on the other side of that line
    // must give the same coded block.
    const uint32_t seed = randomSeed();
    std::mt19937 rng(seed);
    int stored = 0, coded = 0;
    for (int t = 0; t < 300; ++t) {
        uint32_t n = 288 + rng() % 3000;
        Buffer input(n);
        // Every period starts with a copy of the previous period's first 4 bytes: short periods
        // compress, long ones do not, and those around 19 bytes sit on the line.
        uint32_t repeatEvery = 6 + t % 30;
        for (uint32_t i = 0; i < n; ++i) {
            input[i] = (i % repeatEvery < 4 && i >= repeatEvery) ? input[i - repeatEvery]
                                                                 : static_cast<uint8_t>(rng());
        }
        Buffer block = encodeBlock(input);
        ASSERT_EQ(block, testing::referenceBucketBlock(input)) << "n=" << n << " seed=" << seed;
        (block[0] == kBucketStoredMark ? stored : coded) += 1;
    }
    EXPECT_GT(stored, 0);
    EXPECT_GT(coded, 0);
}

TEST(BucketBlock, EncoderReadsNothingPastTheBlock) {
    // The block ends at the end of its allocation; ASan reports any read beyond it.
    for (uint32_t n : {18u, 19u, 288u, 300u, 5000u}) {
        auto input = std::make_unique<uint8_t[]>(n);
        Buffer data = makeData(Pattern::Repeats, n, n);
        std::copy(data.begin(), data.end(), input.get());
        Buffer out(n + kBucketTrialSlack);
        uint32_t length = bucketEncodeBlock(input.get(), n, out.data());
        out.resize(length);
        EXPECT_EQ(bucketDecodeBlock(out), data) << n;
    }
}

TEST(BucketBlock, MalformedBlocksAreRefused) {
    struct Case {
        const char* what;
        Buffer block;
    } cases[] = {
        {"shorter than the header", {0x01, 0x00, 0x00}},
        {"control word cut off", {0x00, 0x00, 0x00, 0x00, 0x01}},
        {"control word that governs nothing", {0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
        {"match cut off", {0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x0F}},
        // A stored block of 524289 bytes decodes to more than one block.
        {"stored block too long", concat({{0x01, 0, 0, 0}, Buffer(524289, 0)})},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(bucketDecodeBlock(c.block).has_value()) << c.what;
    }
    // Matches of 18 bytes against the sentinel, 16 per control word, until past 524288 bytes.
    Buffer huge = {0x00, 0x00, 0x00, 0x00};
    for (int w = 0; w < 524288 / (16 * 18) + 1; ++w) {
        huge.insert(huge.end(), {0xFF, 0xFF});
        for (int k = 0; k < 16; ++k)
            huge.insert(huge.end(), {0x0F, 0x00});
    }
    EXPECT_FALSE(bucketDecodeBlock(huge).has_value());
}

TEST(BucketBlock, HeaderBytesOtherThanOneAreCoded) {
    // Header byte 0 = 7 is read as coded; a literal 'x' under control word 0xFFFE.
    EXPECT_EQ(bucketDecodeBlock(Buffer{0x07, 0x00, 0x00, 0x00, 0xFE, 0xFF, 'x'}), Buffer{'x'});
}

// ---- framing ----

TEST(BucketFraming, SecondBlockOfOneStoredByte) {
    Buffer image = concat({makeData(Pattern::CodeLike, 524288, 1), {0x99}});
    Encoded e = compressImage(image);
    Buffer stream = e.stream();
    ASSERT_GT(stream.size(), 9u);
    uint32_t first = (stream[0] << 24) | (stream[1] << 16) | (stream[2] << 8) | stream[3];
    ASSERT_EQ(stream.size(), 4u + first + 9u);
    EXPECT_EQ(Buffer(stream.end() - 9, stream.end()),
              (Buffer{0x00, 0x00, 0x00, 0x05, 0x01, 0x00, 0x00, 0x00, 0x99}));
    EXPECT_TRUE(e.result.complete);
    EXPECT_EQ(bucketDecodeStream(stream), image);
}

TEST(BucketFraming, StopsOnceTheStreamReachesTheImageSize) {
    // Random data: the first stored block already holds 524296 bytes >= 524288 + 5.
    Buffer image = makeData(Pattern::Random, 524288 + 5, 2);
    Encoded e = compressImage(image);
    EXPECT_EQ(e.result.compressedSize, 524296u);
    EXPECT_FALSE(e.result.complete);
    auto decoded = bucketDecodeStream(e.stream());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, Buffer(image.begin(), image.begin() + 524288));
}

// ---- stream decoder ----

TEST(BucketStream, StopsLikeTheConsole) {
    Buffer fullBlock = makeData(Pattern::Random, 524288, 5);
    Buffer storedFull = concat({{0x00, 0x08, 0x00, 0x04, 0x01, 0x00, 0x00, 0x00}, fullBlock});
    struct Case {
        const char* what;
        Buffer stream;
        Buffer decoded;
    } cases[] = {
        {"empty stream", {}, {}},
        {"a short block ends it; what follows is never read",
         {0x00, 0x00, 0x00, 0x05, 0x01, 0x00, 0x00, 0x00, 0x11, 0xFF},
         {0x11}},
        {"the stream may end after a full block", storedFull, fullBlock},
        {"an empty coded block ends it too",
         concat({storedFull, {0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00, 0xAB}}), fullBlock},
    };
    for (const auto& c : cases) {
        auto decoded = bucketDecodeStream(c.stream);
        ASSERT_TRUE(decoded.has_value()) << c.what;
        EXPECT_EQ(*decoded, c.decoded) << c.what;
    }
}

TEST(BucketStream, MalformedStreamsAreRefused) {
    Buffer fullBlock = makeData(Pattern::Random, 524288, 6);
    Buffer storedFull = concat({{0x00, 0x08, 0x00, 0x04, 0x01, 0x00, 0x00, 0x00}, fullBlock});
    struct Case {
        const char* what;
        Buffer stream;
    } cases[] = {
        {"length cut off", {0x00, 0x00, 0x05}},
        {"length cut off after a full block", concat({storedFull, {0x00}})},
        {"block longer than the stream", {0x00, 0x00, 0x00, 0x06, 0x01, 0x00, 0x00, 0x00, 0x11}},
        {"length beyond 32 bits of stream", {0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00, 0x00}},
        {"length shorter than the header", {0x00, 0x00, 0x00, 0x02, 0x01, 0x00}},
        {"malformed block", {0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 0x00, 0x01}},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(bucketDecodeStream(c.stream).has_value()) << c.what;
    }
}

}  // namespace
}  // namespace zimlo::codec
