// The smallest-output encoders of both formats: their blocks and streams decode with the
// reference decoders, they never lose to the default encoders, their bytes do not depend on the
// number of threads, and the format 1 parse is the least one there is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "codec/bucket_lz.h"
#include "codec/bucket_lz_best.h"
#include "codec/codec_helpers.h"
#include "codec/sample_data.h"
#include "codec/window_lz.h"
#include "codec/window_lz_best.h"

namespace zimlo::codec {
namespace {

using testing::Buffer;
using testing::concat;
using testing::encodeImage;
using testing::kAllPatterns;
using testing::makeData;
using testing::Pattern;
using testing::patternName;
using testing::randomSeed;

Buffer repeated(size_t count, uint8_t value) {
    return Buffer(count, value);
}

// The buffer has one byte more than the block, just enough for the stored form (mark byte plus raw
// bytes). The best encoder therefore has to settle its choice without writing a longer trial here,
// unlike the default one, which gets kWindowTrialSlack.
Buffer windowBestBody(const Buffer& block) {
    Buffer out(block.size() + 1);
    const uint32_t length =
        windowEncodeBlockBest(block.data(), static_cast<uint32_t>(block.size()), out.data());
    out.resize(length);
    return out;
}

// Returns the length alone, since the tests use the default encoder as an upper bound; its bytes
// are thrown away.
uint32_t windowDefaultLength(const Buffer& block) {
    Buffer out(block.size() + kWindowTrialSlack);
    return windowEncodeBlock(block.data(), static_cast<uint32_t>(block.size()), out.data());
}

// The buffer leaves kBucketTrialSlack above the block size, as for the default encoder, and is
// then cut to the length returned so that the decoder sees no trailing bytes.
Buffer bucketBestBlock(const Buffer& block) {
    Buffer out(block.size() + kBucketTrialSlack);
    const uint32_t length =
        bucketEncodeBlockBest(block.data(), static_cast<uint32_t>(block.size()), out.data());
    out.resize(length);
    return out;
}

uint32_t bucketDefaultLength(const Buffer& block) {
    Buffer out(block.size() + kBucketTrialSlack);
    return bucketEncodeBlock(block.data(), static_cast<uint32_t>(block.size()), out.data());
}

// The least body length of a block, straight from the format's rules: every literal, every match
// of 3..18 bytes at every distance of the window (found by comparing with every earlier position),
// every run of 16..4095, each item paying for a flag word when it is the 1st, 17th, ... item.
uint32_t referenceOptimalLength(const Buffer& in) {
    const uint32_t n = static_cast<uint32_t>(in.size());
    // Marks a state no parse has reached. It is tested before anything is added to it, so it never
    // enters a sum.
    constexpr uint32_t kNone = 1u << 30;
    // cost[t * 16 + k]: the cheapest parse of the first t bytes with k items modulo 16.
    std::vector<uint32_t> cost((size_t{n} + 1) * 16, kNone);
    cost[0] = 0;
    // Each item moves forward by at least one byte, so all costs at s are final when the loop gets
    // there. The count modulo 16 belongs to the state because a parse that is dearer now may be
    // cheaper later, when the other one has to open a new flag word first.
    for (uint32_t s = 0; s < n; ++s) {
        uint32_t longest = 0;
        // Compares with up to 4095 earlier positions, which is slow but leaves no match out;
        // callers keep their blocks short for this reason. At s = 5000 the search starts at 905.
        for (uint32_t j = s >= 4095 ? s - 4095 : 0; j < s; ++j) {
            uint32_t len = 0;
            // The source may run past s into the bytes being matched, so a match can overlap
            // itself: after one zero, a match at distance 1 covers the zeros that follow.
            while (len < 18 && s + len < n && in[j + len] == in[s + len])
                ++len;
            // The longest length is enough, because its first 3, 4, ... bytes match at the same
            // distance and a match costs the same at any distance.
            longest = std::max(longest, len);
        }
        uint32_t run = 0;
        while (run < 4095 && s + run < n && in[s + run] == in[s])
            ++run;
        for (uint32_t k = 0; k < 16; ++k) {
            if (cost[s * 16 + k] == kNone)
                continue;
            // With k == 0 the flag words so far are used up, or none exists yet, so the next item
            // also pays the two bytes of a new one.
            const uint32_t base = cost[s * 16 + k] + (k == 0 ? 2 : 0);
            auto relax = [&](uint32_t t, uint32_t bytes) {
                uint32_t& c = cost[t * 16 + (k + 1) % 16];
                c = std::min(c, base + bytes);
            };
            relax(s + 1, 1);
            // Shorter matches are tried as well as the longest, since stopping early can let a
            // better item start sooner. The same holds for the runs below.
            for (uint32_t len = 3; len <= longest; ++len)
                relax(s + len, 2);
            for (uint32_t count = 16; count <= run; ++count)
                relax(s + count, 4);
        }
    }
    // The last row holds the parses that cover the whole block; any item count may win.
    const auto last = cost.begin() + static_cast<ptrdiff_t>(n) * 16;
    // The 1 is the leading mark byte. For "abcd" three times: 1 + 2 for the flag word + 4 literals
    // + 2 for a match of 8 = 9 bytes.
    const uint32_t coded = 1 + *std::min_element(last, last + 16);
    // The stored form costs n + 1. Three equal bytes would take 1 + 2 + 3 = 6 coded, so the stored
    // 4 wins.
    return std::min(coded, n + 1);
}

// Image kinds and sizes of the round-trip table: each pattern at sizes around the block sizes of
// both formats, a byte below and above them included.
struct ImageCase {
    Pattern pattern;
    size_t size;
};

std::vector<ImageCase> imageCases() {
    std::vector<ImageCase> cases;
    for (Pattern p : kAllPatterns) {
        for (size_t size : {size_t{1}, size_t{2}, size_t{17}, size_t{300}, size_t{16383},
                            size_t{16384}, size_t{16385}, size_t{3 * 16384 + 77}})
            cases.push_back({p, size});
    }
    // Sizes around 524288, the larger block size, run for these patterns only; the last one,
    // 529289, leaves a short final block.
    for (Pattern p : {Pattern::CodeLike, Pattern::Mixed, Pattern::Zeros})
        for (size_t size : {size_t{524287}, size_t{524288}, size_t{524289 + 5000}})
            cases.push_back({p, size});
    return cases;
}

// ---- format 1 -----------------------------------------------------------------------------

TEST(WindowBest, KnownBodies) {
    // In the coded body below, the flag word 0x0800 has only its fifth bit from the top set, which
    // fits four literals followed by the match.
    const Buffer abcd = {0x61, 0x62, 0x63, 0x64};
    struct Case {
        const char* what;
        Buffer input;
        Buffer body;
    } cases[] = {
        {"one byte is stored", {0x5A}, {0x80, 0x5A}},
        {"three equal bytes are stored", {0x41, 0x41, 0x41}, {0x80, 0x41, 0x41, 0x41}},
        {"a repeated word is four literals and one match",
         concat({abcd, abcd, abcd}),
         {0x40, 0x08, 0x00, 0x61, 0x62, 0x63, 0x64, 0x00, 0x45}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(windowBestBody(c.input), c.body) << c.what;
        auto decoded = windowDecodeBlock(c.body);
        ASSERT_TRUE(decoded) << c.what;
        EXPECT_EQ(*decoded, c.input) << c.what;
    }
}

// The default encoder takes a run whenever 16 equal bytes follow; on the second copy of
// "16 zeros, abc" one match of 18 and a literal (3 bytes) beat a run and a match (6 bytes), and
// the first 16 zeros are cheaper as a literal and a match of 15 than as a run.
TEST(WindowBest, BeatsTheRunFirstRule) {
    const Buffer part = concat({repeated(16, 0), Buffer{'a', 'b', 'c'}});
    // The block is 38 bytes. The least body is 1 mark + 2 flag bytes + 3 for the first zeros + 3
    // literals + 3 for the second copy = 12.
    const Buffer block = concat({part, part});
    const Buffer body = windowBestBody(block);
    EXPECT_EQ(body.size(), referenceOptimalLength(block));
    // The run-first parse takes 1 + 2 + 4 + 3 + 4 + 2 = 16 bytes, so the strict comparison asks
    // for a gain of at least 4.
    EXPECT_LT(body.size() + 3, windowDefaultLength(block));
    auto decoded = windowDecodeBlock(body);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, block);
}

TEST(WindowBest, SameLeastLengthAsAParseOfEveryItem) {
    const uint32_t seed = randomSeed();
    std::mt19937 rng(seed);
    for (Pattern p : kAllPatterns) {
        for (int round = 0; round < 6; ++round) {
            const size_t size = 1 + rng() % 700;
            const Buffer block = makeData(p, size, static_cast<uint32_t>(rng()));
            const uint32_t reference = referenceOptimalLength(block);
            const uint32_t predicted =
                windowOptimalBodyLength(block.data(), static_cast<uint32_t>(size));
            // Two separate checks: this one catches a wrong prediction, the next one a writer
            // whose output differs in length from the prediction.
            EXPECT_EQ(predicted, reference) << patternName(p) << " size " << size;
            EXPECT_EQ(windowBestBody(block).size(), predicted)
                << patternName(p) << " size " << size;
        }
    }
    // Stretches of one byte, the second long enough for run sources to slide past 4095 bytes.
    for (size_t size : {size_t{100}, size_t{4100}}) {
        // With 100 sevens the closing six bytes are one match at distance 103. With 4100 the
        // opening 1, 2, 3 lies outside the 4095-byte window, and the sevens are more than one run
        // can hold.
        Buffer block = concat({Buffer{1, 2, 3}, repeated(size, 7), Buffer{1, 2, 3, 7, 7, 7}});
        EXPECT_EQ(windowOptimalBodyLength(block.data(), static_cast<uint32_t>(block.size())),
                  referenceOptimalLength(block))
            << size;
    }
}

TEST(WindowBest, WrittenLengthIsThePredictedOptimumAndNeverAboveTheDefault) {
    const uint32_t seed = randomSeed();
    for (Pattern p : kAllPatterns) {
        for (size_t size : {size_t{1}, size_t{2}, size_t{3}, size_t{18}, size_t{5000},
                            size_t{kWindowBlockSize}}) {
            const Buffer block = makeData(p, size, seed);
            const Buffer body = windowBestBody(block);
            // Full blocks are checked against the prediction, not the slow reference; the test
            // above ties the prediction to the reference on short blocks.
            EXPECT_EQ(body.size(),
                      windowOptimalBodyLength(block.data(), static_cast<uint32_t>(size)))
                << patternName(p) << " " << size;
            EXPECT_LE(body.size(), windowDefaultLength(block)) << patternName(p) << " " << size;
            auto decoded = windowDecodeBlock(body);
            ASSERT_TRUE(decoded) << patternName(p) << " " << size;
            EXPECT_EQ(*decoded, block) << patternName(p) << " " << size;
        }
    }
}

TEST(WindowBest, RandomDataIsStored) {
    // The fixed seed gives the same block on each run, so the exact length can be expected.
    const Buffer block = makeData(Pattern::Random, kWindowBlockSize, 5);
    const Buffer body = windowBestBody(block);
    ASSERT_EQ(body.size(), kWindowBlockSize + 1);
    EXPECT_EQ(body[0], kWindowStoredMark);
}

// ---- format 2 -----------------------------------------------------------------------------

TEST(BucketBest, SmallBlocks) {
    const Buffer sentinel(kDictSentinel.begin(), kDictSentinel.end());
    // The ten digits twice, so the second ten can be coded as a match at distance 10.
    Buffer digits;
    for (int r = 0; r < 2; ++r)
        for (uint8_t d = '0'; d <= '9'; ++d)
            digits.push_back(d);
    struct Case {
        const char* what;
        Buffer input;
    } cases[] = {
        {"one byte", {0x5A}},
        {"20 zero bytes", repeated(20, 0)},
        {"40 zero bytes", repeated(40, 0)},
        {"the sentinel then digits", concat({sentinel, digits})},
        {"a word repeated in the last 17 bytes",
         concat({makeData(Pattern::Random, 40, 3), Buffer{9, 8, 7, 6, 9, 8, 7, 6, 9, 8}})},
    };
    for (const auto& c : cases) {
        const Buffer block = bucketBestBlock(c.input);
        // Format 2 has no reference minimum here, so the default encoder's length serves as the
        // bound and a tie passes.
        EXPECT_LE(block.size(), bucketDefaultLength(c.input)) << c.what;
        auto decoded = bucketDecodeBlock(block);
        ASSERT_TRUE(decoded) << c.what;
        EXPECT_EQ(*decoded, c.input) << c.what;
    }
}

TEST(BucketBest, MatchesInTheLastBytesOfABlock) {
    // 40 zero bytes: the default encoder codes the last 4 as literals after its two matches of
    // 18 (40 = 3 + 18 + 18 + 1 literal); a match may end the block as well.
    Buffer input = concat({makeData(Pattern::Random, 64, 11), makeData(Pattern::Random, 16, 11)});
    const Buffer block = bucketBestBlock(input);
    // A tie fails here, unlike in the other block tests of this format: the best encoder has to
    // save at least one byte on these 80 bytes.
    EXPECT_LT(block.size(), bucketDefaultLength(input));
    auto decoded = bucketDecodeBlock(block);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, input);
}

TEST(BucketBest, BlocksDecodeAndNeverExceedTheDefault) {
    const uint32_t seed = randomSeed();
    for (Pattern p : kAllPatterns) {
        for (size_t size : {size_t{5}, size_t{6}, size_t{100}, size_t{289}, size_t{70000}}) {
            const Buffer input = makeData(p, size, seed);
            const Buffer block = bucketBestBlock(input);
            EXPECT_LE(block.size(), bucketDefaultLength(input)) << patternName(p) << " " << size;
            auto decoded = bucketDecodeBlock(block);
            ASSERT_TRUE(decoded) << patternName(p) << " " << size;
            EXPECT_EQ(*decoded, input) << patternName(p) << " " << size;
        }
    }
}

// ---- both formats: whole images -----------------------------------------------------------

struct Coder {
    const char* name;
    // best and normal share one signature, with the thread count last, so run() can pick either.
    // It also means that swapping them in a table row would still compile.
    StreamResult (*best)(Bytes, MutableBytes, unsigned);
    StreamResult (*normal)(Bytes, MutableBytes, unsigned);
    uint64_t (*capacity)(uint64_t);
    std::optional<Buffer> (*decode)(Bytes);
};

const Coder kCoders[] = {
    {"format 1", windowCompressImageBest, windowCompressImage, windowOutputCapacity,
     windowDecodeStream},
    {"format 2", bucketCompressImageBest, bucketCompressImage, bucketOutputCapacity,
     bucketDecodeStream},
};

// Both encoders get a buffer sized by the format's own capacity function, so that lack of room
// does not affect a comparison.
testing::Encoded run(const Coder& coder, const Buffer& image, unsigned threads, bool best = true) {
    return encodeImage(best ? coder.best : coder.normal, coder.capacity, image, threads);
}

TEST(BestStreams, RoundTripOverImageKinds) {
    const uint32_t seed = randomSeed();
    for (const Coder& coder : kCoders) {
        for (const ImageCase& c : imageCases()) {
            const std::string what = std::string(coder.name) + " " + patternName(c.pattern) + " " +
                                     std::to_string(c.size);
            const Buffer image = makeData(c.pattern, c.size, seed);
            const testing::Encoded best = run(coder, image, 4);
            const testing::Encoded normal = run(coder, image, 4, false);
            EXPECT_LE(best.result.compressedSize, normal.result.compressedSize) << what;
            // If the default encoder finishes an image, the best one has to finish it too.
            EXPECT_TRUE(best.result.complete || !normal.result.complete) << what;
            // Only the first compressedSize bytes are the stream, and they have to decode even
            // when the result is not complete.
            auto decoded = coder.decode(Bytes(best.output.data(), best.result.compressedSize));
            ASSERT_TRUE(decoded) << what;
            if (best.result.complete) {
                EXPECT_EQ(*decoded, image) << what;
            } else {
                // An incomplete result is accepted only if the stream has already grown to the
                // image's size or beyond, so that compressing gains nothing.
                EXPECT_GE(best.result.compressedSize, image.size()) << what;
            }
        }
    }
}

TEST(BestStreams, ThreadsGiveTheSameBytes) {
    const uint32_t seed = randomSeed();
    // Three full format 2 blocks and a partial one: 3 threads share them unevenly, and 8 are more
    // than there are blocks.
    const Buffer image = makeData(Pattern::Mixed, 3 * kBucketBlockSize + 12345, seed);
    for (const Coder& coder : kCoders) {
        const testing::Encoded one = run(coder, image, 1);
        for (unsigned threads : {2u, 3u, 8u}) {
            const testing::Encoded many = run(coder, image, threads);
            EXPECT_EQ(many.result.compressedSize, one.result.compressedSize)
                << coder.name << " threads " << threads;
            EXPECT_TRUE(many.output == one.output) << coder.name << " threads " << threads;
        }
    }
}

TEST(BestStreams, OutputTooSmallIsRefused) {
    const Buffer image = makeData(Pattern::CodeLike, 40000, 2);
    for (const Coder& coder : kCoders) {
        // One byte below the capacity is refused even if the finished stream would have fitted, so
        // callers must size the buffer by capacity. The 0xEE fill shows whether anything was
        // written before the refusal.
        Buffer output(coder.capacity(image.size()) - 1, 0xEE);
        const StreamResult result = coder.best(image, output, 1);
        EXPECT_EQ(result.compressedSize, 0u) << coder.name;
        EXPECT_FALSE(result.complete) << coder.name;
        EXPECT_TRUE(std::all_of(output.begin(), output.end(), [](uint8_t b) { return b == 0xEE; }))
            << coder.name;
    }
}

}  // namespace
}  // namespace zimlo::codec
