// The block framing both formats share, over a table of the two: the empty record behind a full
// last block, round trips at every block boundary, threads that change no byte, the zeroed area
// behind the stream, and an output buffer that is too small. Each row brings its own images.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "codec/bucket_lz.h"
#include "codec/codec_helpers.h"
#include "codec/sample_data.h"
#include "codec/window_lz.h"

namespace zimlo::codec {
namespace {

using testing::Buffer;
using testing::Encoded;
using testing::makeData;
using testing::Pattern;
using testing::patternName;
using testing::randomSeed;

// An image paired with the result its encoder must report: complete is false when coding stops
// with image bytes still left over.
struct EndCase {
    const char* what;
    Buffer image;
    bool complete;
};
// Names an image by its recipe instead of its bytes, so multi-megabyte images are generated inside
// the test that needs them.
struct SizeCase {
    Pattern pattern;
    size_t size;
};

// One row per format. The tests take block size, codec functions and images from here and have no
// format-specific branch, so a row must pick images that suit its own block size and per-block
// overhead.
struct Framing {
    const char* name;
    uint32_t blockSize;
    testing::ImageEncoder encode;
    testing::StreamDecoder decode;
    testing::Capacity capacity;
    // The closing record: framing around a stored block without data. In the bucket format that is
    // the big-endian length 4, which counts just the header bytes 01 00 00 00.
    Buffer emptyRecord;
    // A function, so that its images are built when the test calls it and not while the globals
    // are initialised.
    std::function<std::vector<EndCase>()> endCases;
    // Random is absent from both rows: its stored blocks make the stream outgrow the image, coding
    // can then stop with a tail left over, and the round-trip test demands a complete result.
    std::vector<Pattern> roundTripPatterns;
    std::vector<size_t> roundTripBlocks;
    std::vector<int> roundTripDeltas;
    std::vector<SizeCase> threadCases;
    std::vector<unsigned> threadCounts;
    SizeCase zeroTail;  // an image that compresses to less than its size

    Encoded compress(const Buffer& image, unsigned threads = 1) const {
        return testing::encodeImage(encode, capacity, image, threads);
    }
};

// A stored block takes 16387 bytes for 16384 of input, which decides where random images stop. In
// the thread cases three blocks give 49161 >= 49157 and leave 5 bytes uncoded, while 200 blocks
// give 3277400, still below 3277500, so the 700-byte tail is coded and the result is complete.
const Framing kWindow = {
    .name = "window",
    .blockSize = kWindowBlockSize,
    .encode = windowCompressImage,
    .decode = windowDecodeStream,
    .capacity = windowOutputCapacity,
    .emptyRecord = {0x01, 0x00, 0x80},
    .endCases =
        [] {
            return std::vector<EndCase>{
                {"empty image", {}, true},
                {"one block of zeros", Buffer(16384, 0), true},
                {"two blocks of code", makeData(Pattern::CodeLike, 32768, 3), true},
                // Two stored blocks: 32774 >= 32768 stops the framing, but nothing was left over.
                {"two random blocks", makeData(Pattern::Random, 32768, 4), true},
                {"three random blocks stop early", makeData(Pattern::Random, 3 * 16384 + 4, 4),
                 false},
            };
        },
    .roundTripPatterns = {Pattern::Zeros, Pattern::CodeLike, Pattern::Mixed, Pattern::Repeats},
    .roundTripBlocks = {0, 1, 2, 5},
    .roundTripDeltas = {-2, -1, 0, 1, 2},
    .threadCases = {{Pattern::Mixed, 3'000'000},
                    {Pattern::CodeLike, 64 * 16384},
                    {Pattern::Random, 49157},
                    {Pattern::Random, 200 * 16384 + 700},
                    // Stops early in the second batch of blocks: 300 stored blocks reach the size.
                    {Pattern::Random, 300 * 16384 + 500},
                    {Pattern::Zeros, 1'000'001},
                    {Pattern::Repeats, 16385}},
    .threadCounts = {2, 3, 8},
    .zeroTail = {Pattern::CodeLike, 5 * 16384 + 77},
};

// A stored block takes 524296 bytes for 524288 of input. In the random thread case two blocks give
// 1048592, so a third is written; 1572888 then passes the image size 1572869 and the last 5 bytes
// stay uncoded. Delta 18 makes a last block just long enough for the reference encoder to look for
// a match.
const Framing kBucket = {
    .name = "bucket",
    .blockSize = kBucketBlockSize,
    .encode = bucketCompressImage,
    .decode = bucketDecodeStream,
    .capacity = bucketOutputCapacity,
    .emptyRecord = {0x00, 0x00, 0x00, 0x04, 0x01, 0x00, 0x00, 0x00},
    .endCases =
        [] {
            return std::vector<EndCase>{
                {"empty image", {}, true},
                {"one block of zeros", Buffer(524288, 0), true},
                {"two blocks of code", makeData(Pattern::CodeLike, 2 * 524288, 3), true},
                {"one random block", makeData(Pattern::Random, 524288, 4), true},
            };
        },
    .roundTripPatterns = {Pattern::CodeLike, Pattern::Mixed},
    .roundTripBlocks = {0, 1, 2},
    .roundTripDeltas = {-1, 0, 1, 18, 289},
    .threadCases = {{Pattern::Mixed, 5 * 524288 + 1000},
                    {Pattern::CodeLike, 4 * 524288},
                    {Pattern::Random, 3 * 524288 + 5},
                    {Pattern::Zeros, 2 * 524288 + 1}},
    .threadCounts = {2, 5},
    .zeroTail = {Pattern::CodeLike, 2 * 524288 + 77},
};

// The parameter points at a row, so the rows must outlive the tests, as the two globals do.
class FramingTest : public ::testing::TestWithParam<const Framing*> {};

// Checks both directions: a complete image whose size is a multiple of the block size must end in
// the empty record, and any other must not. Size 0 counts as a multiple, so the empty image needs
// the record too.
TEST_P(FramingTest, FullLastBlockIsFollowedByAnEmptyBlock) {
    const Framing& f = *GetParam();
    for (const EndCase& c : f.endCases()) {
        SCOPED_TRACE(c.what);
        const Encoded e = f.compress(c.image);
        const Buffer stream = e.stream();
        EXPECT_EQ(e.result.complete, c.complete);
        const size_t n = f.emptyRecord.size();
        // The size is tested first, since stepping back n bytes from the end of a shorter stream
        // would leave the buffer.
        const bool endsEmpty =
            stream.size() >= n &&
            Buffer(stream.end() - static_cast<ptrdiff_t>(n), stream.end()) == f.emptyRecord;
        EXPECT_EQ(endsEmpty, c.complete && c.image.size() % f.blockSize == 0);
        if (c.complete) {
            EXPECT_EQ(f.decode(stream), c.image);
        }
    }
}

TEST_P(FramingTest, RoundTripsAroundEveryBlockBoundary) {
    const Framing& f = *GetParam();
    const uint32_t seed = randomSeed();
    std::mt19937 rng(seed);
    for (Pattern pattern : f.roundTripPatterns) {
        for (size_t blocks : f.roundTripBlocks) {
            for (int delta : f.roundTripDeltas) {
                // Signed arithmetic lets 0 blocks with delta -1 come out as -1 and be skipped; in
                // size_t it would wrap to a huge size.
                const int64_t size = int64_t(blocks) * f.blockSize + delta;
                if (size <= 0)
                    continue;
                const Buffer image = makeData(pattern, size_t(size), static_cast<uint32_t>(rng()));
                const Encoded e = f.compress(image);
                ASSERT_TRUE(e.result.complete) << patternName(pattern) << " " << size;
                // A refused stream fails here as well, because an empty optional is unequal to any
                // buffer.
                ASSERT_EQ(f.decode(e.stream()), image)
                    << patternName(pattern) << " size " << size << " seed " << seed;
            }
        }
    }
}

TEST_P(FramingTest, ThreadsGiveTheSameOutput) {
    const Framing& f = *GetParam();
    const uint32_t seed = randomSeed();
    std::mt19937 rng(seed);
    for (const SizeCase& c : f.threadCases) {
        const Buffer image = makeData(c.pattern, c.size, static_cast<uint32_t>(rng()));
        const Encoded one = f.compress(image, 1);
        // Ties the flag to the data: complete must be true exactly when decoding gives the whole
        // image back, so random images that stop early have to report false.
        ASSERT_EQ(one.result.complete, f.decode(one.stream()) == image);
        for (unsigned threads : f.threadCounts) {
            const Encoded many = f.compress(image, threads);
            EXPECT_EQ(many.result.compressedSize, one.result.compressedSize);
            EXPECT_EQ(many.result.complete, one.result.complete);
            // Compares the whole buffer, so a stray write behind the stream shows up too, not just
            // a difference in the coded bytes.
            EXPECT_TRUE(many.output == one.output)
                << patternName(c.pattern) << " " << c.size << " threads " << threads;
        }
    }
}

TEST_P(FramingTest, ImageSizedAreaBehindTheStreamIsZero) {
    const Framing& f = *GetParam();
    const Buffer image = makeData(f.zeroTail.pattern, f.zeroTail.size, 9);
    const Encoded e = f.compress(image);  // the output starts filled with 0xEE
    // If the stream were not shorter than the image, the loop below would have nothing to check.
    ASSERT_LT(e.result.compressedSize, image.size());
    for (size_t i = e.result.compressedSize; i < image.size(); ++i)
        ASSERT_EQ(e.output[i], 0) << i;
}

TEST_P(FramingTest, OutputTooSmallIsRefusedUntouched) {
    const Framing& f = *GetParam();
    const Buffer image(1000, 1);
    // One byte below the stated capacity: the encoder must refuse on the buffer size alone,
    // whatever the image would compress to.
    Buffer output(f.capacity(image.size()) - 1, 0xEE);
    const StreamResult r = f.encode(image, output, 1);
    EXPECT_EQ(r.compressedSize, 0u);
    EXPECT_FALSE(r.complete);
    EXPECT_EQ(output, Buffer(output.size(), 0xEE));
}

INSTANTIATE_TEST_SUITE_P(Formats, FramingTest, ::testing::Values(&kWindow, &kBucket),
                         [](const ::testing::TestParamInfo<const Framing*>& row) {
                             // GoogleTest appends this to the test names, so row names must be
                             // unique and made of letters, digits or underscores.
                             return std::string(row.param->name);
                         });

}  // namespace
}  // namespace zimlo::codec
