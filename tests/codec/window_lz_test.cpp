/*
 * Pins the window coder to exact bytes and checks that its decoder undoes them. Hand-worked bodies
 * fix the format at its limits, and generated data is then compared with the item-by-item
 * reference encoder and decoded back. Above the block level, whole images go through compressImage
 * to check framing and early stopping, while hand-built streams show where the stream decoder ends
 * and what it refuses. Both decoders return an optional, so refused input is distinct from input
 * that decodes to no bytes.
 */
#include "codec/window_lz.h"

#include <gtest/gtest.h>

#include <cstring>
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

// Parentheses pick the count-and-value constructor; braces would ask for a list of two elements.
Buffer repeated(size_t count, uint8_t value) {
    return Buffer(count, value);
}

// Gives the encoder kWindowTrialSlack bytes beyond the block, because the coded try can be longer
// than the input before the stored form is chosen, then cuts the buffer to the returned length. A
// stored body is one byte longer than its block: 5A becomes 80 5A.
Buffer encodeBody(const Buffer& block) {
    Buffer out(block.size() + kWindowTrialSlack);
    const uint32_t length =
        windowEncodeBlock(block.data(), static_cast<uint32_t>(block.size()), out.data());
    out.resize(length);
    return out;
}

Encoded compressImage(const Buffer& image, unsigned threads = 1) {
    return testing::encodeImage(windowCompressImage, windowOutputCapacity, image, threads);
}

TEST(WindowHash, CheckValues) {
    struct Case {
        uint8_t b0, b1, b2;
        uint16_t index;
    };
    for (auto c : {Case{0x61, 0x62, 0x63, 2749}, Case{0, 0, 0, 0}, Case{0xFF, 0xFF, 0xFF, 1401}}) {
        // The cast makes a failure print b0 as a number; a uint8_t would be streamed as a
        // character.
        EXPECT_EQ(windowHashIndex(c.b0, c.b1, c.b2), c.index) << int(c.b0);
    }
}

// The layout behind these bodies: 0x80 means stored bytes follow, 0x40 means coded items. A
// big-endian flag word goes before each group of up to 16 items and is read from its top bit, 0
// for a literal and 1 for a match or run. A match is two bytes, distance << 4 plus length - 3.
// Distance 0 marks a run: the next 12 bits are count - 16 and a value byte follows, so 20 zeros
// are 00 00 04 00.
TEST(WindowBlock, ExactBodies) {
    const Buffer abcd = {0x61, 0x62, 0x63, 0x64};
    struct Case {
        const char* what;
        Buffer input;
        Buffer body;
    } cases[] = {
        {"one byte is stored", {0x5A}, {0x80, 0x5A}},
        {"two bytes are stored", {0x5A, 0x5A}, {0x80, 0x5A, 0x5A}},
        // The coded try 40 00 00 41 41 41 is longer than the block.
        {"three equal bytes are stored", {0x41, 0x41, 0x41}, {0x80, 0x41, 0x41, 0x41}},
        {"20 zero bytes are one run", repeated(20, 0), {0x40, 0x80, 0x00, 0x00, 0x00, 0x04, 0x00}},
        {"a run of 16 is the shortest run",
         repeated(16, 7),
         {0x40, 0x80, 0x00, 0x00, 0x00, 0x00, 0x07}},
        {"4095 equal bytes are one run",
         repeated(4095, 0x41),
         {0x40, 0x80, 0x00, 0x00, 0x0F, 0xEF, 0x41}},
        {"4096 equal bytes are a run and a literal",
         repeated(4096, 0x41),
         {0x40, 0x80, 0x00, 0x00, 0x0F, 0xEF, 0x41, 0x41}},
        // 4095 + 905: (905 - 16) = 0x0379.
        {"5000 equal bytes are two runs",
         repeated(5000, 0x41),
         {0x40, 0xC0, 0x00, 0x00, 0x0F, 0xEF, 0x41, 0x00, 0x03, 0x79, 0x41}},
        // Four literals, then distance 4 length 8 = (4 << 4) + 5 = 0x0045: the match overlaps
        // the bytes it produces.
        {"overlapping match",
         concat({abcd, abcd, abcd}),
         {0x40, 0x08, 0x00, 0x61, 0x62, 0x63, 0x64, 0x00, 0x45}},
        // 16 literals fill the first flag word; the match (distance 16, length 16: 0x010D) needs a
        // second one.
        {"a second flag word after 16 items",
         concat({Buffer{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e',
                        'f'},
                 Buffer{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b', 'c', 'd', 'e',
                        'f'}}),
         {0x40, 0x00, 0x00, '0', '1', '2', '3', '4',  '5',  '6',  '7', '8',
          '9',  'a',  'b',  'c', 'd', 'e', 'f', 0x80, 0x00, 0x01, 0x0D}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(encodeBody(c.input), c.body);
        auto decoded = windowDecodeBlock(c.body);
        // ASSERT leaves the test here, since the next line must not dereference an empty optional.
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(*decoded, c.input);
    }
}

TEST(WindowBlock, RunTestComesBeforeALongerMatch) {
    // 40 zero bytes after 8 others: a match of 18 zeros would be possible at position 8 + 24,
    // but the run test takes the whole stretch first.
    Buffer input = concat({Buffer{1, 2, 3, 4, 5, 6, 7, 8}, repeated(40, 0)});
    Buffer body = encodeBody(input);
    // The flag bytes 00 80 are eight literal bits and then a set ninth bit for the run. Its count
    // field is 40 - 16 = 0x18.
    EXPECT_EQ(body, (Buffer{0x40, 0x00, 0x80, 1, 2, 3, 4, 5, 6, 7, 8, 0x00, 0x00, 0x18, 0x00}));
}

TEST(WindowBlock, MatchesOnlyWithinTheWindow) {
    // The same 8 bytes 4095 and 4096 bytes apart. The zero run between them is never entered
    // into lastSeen, so the first copy stays the candidate.
    const Buffer head = {9, 8, 7, 6, 5, 4, 3, 2};
    // 4095 is the largest distance that fits the 12 bits of a match, so 4096 is the first one out
    // of reach.
    for (uint32_t distance : {4095u, 4096u}) {
        // The zero filler is 4087 or 4088 bytes, below the 4095 limit of one run, so it costs a
        // single four-byte item in both cases.
        Buffer input = concat({head, repeated(distance - head.size(), 0), head});
        Buffer body = encodeBody(input);
        // In range: 8 literals, the run, a match of distance 4095 and length 8 (0xFFF5) under one
        // flag word. Out of range: 8 more literals, so a second flag word.
        if (distance == 4095) {
            EXPECT_EQ(body.size(), 3u + 8 + 4 + 2);
            // 4095 << 4 is 0xFFF0, and length 8 adds 8 - 3 = 5.
            EXPECT_EQ(Buffer(body.end() - 2, body.end()), (Buffer{0xFF, 0xF5}));
        } else {
            // Eight literals, the run and eight more literals are 17 items, one more than a flag
            // word covers.
            EXPECT_EQ(body.size(), 3u + 8 + 4 + 8 + 2);
        }
        // Comparing the optional itself also fails on a refused body, so no separate has_value
        // check is needed.
        EXPECT_EQ(windowDecodeBlock(body), input);
    }
}

TEST(WindowBlock, CodedBodyOfExactlyNBytesWinsOverStored) {
    // Search for inputs whose coded form is exactly n bytes long and check none is stored.
    std::mt19937 rng(7);
    int found = 0;
    // The fixed seed gives the same candidates on each run and the search ends at three hits. The
    // cap on tries keeps it finite if the format stops producing such inputs; the check after the
    // loop then fails instead of passing with nothing tested.
    for (int t = 0; t < 20000 && found < 3; ++t) {
        Buffer input(8 + rng() % 40);
        for (auto& b : input)
            b = static_cast<uint8_t>("ab"[rng() % 2]);
        // The reference encoder wants two bytes behind the block, so a pair of zeros is added; n
        // still counts only the input.
        Buffer reference = testing::referenceWindowBody(concat({input, Buffer{0, 0}}),
                                                        static_cast<uint32_t>(input.size()));
        // A stored body is n + 1 bytes, so a body of exactly n bytes must be the coded form. On
        // this tie the encoder has to keep the coded one.
        if (reference.size() == input.size()) {
            ++found;
            Buffer body = encodeBody(input);
            EXPECT_EQ(body[0], 0x40);
            EXPECT_EQ(body, reference);
        }
    }
    EXPECT_GT(found, 0);
}

TEST(WindowBlock, SameBytesAsTheItemByItemEncoder) {
    // The generator started here seeds each makeData call in loop order, so the seed in the
    // failure message brings back the same inputs. Reordering the loops or the draws changes what
    // a reported seed stands for.
    const uint32_t seed = randomSeed();
    std::mt19937 rng(seed);
    // The sizes lie at and around the format's limits: 16 is the shortest run and the item count
    // of a flag word, 18 the longest match, 4095 the longest run and 16384 a full block.
    const uint32_t sizes[] = {1,  2,   3,    4,    5,    15,   16,   17,    18,   19,
                              20, 100, 4095, 4096, 4097, 5000, 8191, 16383, 16384};
    int count = 0;
    for (auto pattern : testing::kAllPatterns) {
        for (uint32_t n : sizes) {
            Buffer input = makeData(pattern, n, static_cast<uint32_t>(rng()));
            // The two bytes after the block are never looked at.
            Buffer withTail = concat({input, Buffer{static_cast<uint8_t>(rng()), 0x41}});
            Buffer expected = testing::referenceWindowBody(withTail, n);
            Buffer body = encodeBody(input);
            ASSERT_EQ(body, expected) << patternName(pattern) << " n=" << n << " seed=" << seed;
            // XOR with 0xFF changes both tail bytes whatever they held, so the second reference
            // run surely sees another tail and must still give the same body.
            withTail[n] ^= 0xFF;
            withTail[n + 1] ^= 0xFF;
            ASSERT_EQ(testing::referenceWindowBody(withTail, n), expected);
            ASSERT_EQ(windowDecodeBlock(body), input) << patternName(pattern) << " n=" << n;
            ++count;
        }
    }
    // Six patterns times nineteen sizes. Adding to either list means changing this product, which
    // shows that no combination was skipped.
    EXPECT_EQ(count, 6 * 19);
}

// The calls share lastSeen and depend on their order: each stores its own position in the slot of
// its three bytes, even when it finds nothing. The call at 0 leaves the candidate that the call at
// 3 finds and replaces.
TEST(WindowBlock, FindMatchEntersEveryLookedUpPosition) {
    std::vector<uint16_t> lastSeen(kWindowHashSize, kWindowEmptySlot);
    const Buffer block = {'x', 'y', 'z', 'x', 'y', 'z', 'x', 'y', 'q'};
    WindowMatch first = windowFindMatch(block.data(), 0, 9, lastSeen.data());
    EXPECT_FALSE(first.found);
    EXPECT_EQ(lastSeen[windowHashIndex('x', 'y', 'z')], 0);
    WindowMatch second = windowFindMatch(block.data(), 3, 9, lastSeen.data());
    EXPECT_TRUE(second.found);
    EXPECT_EQ(second.candidate, 0);
    EXPECT_EQ(second.length, 5);  // x y z x y, then q differs from z
    EXPECT_EQ(lastSeen[windowHashIndex('x', 'y', 'z')], 3);
    // Near the block end the count stops at n.
    WindowMatch capped = windowFindMatch(block.data(), 6, 8, lastSeen.data());
    // With n = 8 only x and y are left at position 6, and two bytes are short of the smallest
    // codable match, 3.
    EXPECT_FALSE(capped.found);
}

TEST(WindowBlock, DecoderAcceptsTheLongestRunCount) {
    // Run field 0x0FFF: 4111 copies, longer than the encoder ever writes.
    auto decoded = windowDecodeBlock(Buffer{0x40, 0x80, 0x00, 0x00, 0x0F, 0xFF, 0x33});
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(*decoded, repeated(4111, 0x33));
}

// The match 0x0010 has distance 1 with no output yet, and 0x0020 has distance 2 after a single
// literal. Sixteen literals use up the first flag word, so another one promises an item that has
// to exist. Five runs make 5 * 4111 = 20555 bytes, over the limit of 16384 + 4111 = 20495.
TEST(WindowBlock, MalformedBodiesAreRefused) {
    struct Case {
        const char* what;
        Buffer body;
    } cases[] = {
        {"empty body", {}},
        {"coded body without its flag word", {0x40, 0x00}},
        {"match before the block start", {0x40, 0x80, 0x00, 0x00, 0x10}},
        {"match reaching before the start after one literal", {0x40, 0x40, 0x00, 0x61, 0x00, 0x20}},
        {"match cut off by the end", {0x40, 0x40, 0x00, 0x61, 0x00}},
        {"run cut off by the end", {0x40, 0x80, 0x00, 0x00, 0x00, 0x04}},
        {"flag word that governs nothing",
         concat({Buffer{0x40, 0x00, 0x00}, Buffer(16, 'a'), Buffer{0x00, 0x00}})},
        {"second flag word cut off",
         concat({Buffer{0x40, 0x00, 0x00}, repeated(16, 'a'), Buffer{0x00}})},
        // Five runs of 4111 bytes: more than a block plus one run can give.
        {"too much output", {0x40, 0xF8, 0x00, 0, 0x0F, 0xFF, 1, 0, 0x0F, 0xFF, 1, 0,
                             0x0F, 0xFF, 1,    0, 0x0F, 0xFF, 1, 0, 0x0F, 0xFF, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(windowDecodeBlock(c.body).has_value()) << c.what;
    }
}

// ---- framing ----

TEST(WindowFraming, SecondBlockOfOneByte) {
    Buffer image = concat({repeated(16384, 0), Buffer{0x77}});
    Encoded e = compressImage(image);
    Buffer stream = e.stream();
    ASSERT_GE(stream.size(), 2u);
    // Each block is framed by a two-byte little-endian length, which counts the mode byte too. The
    // first body's length is skipped over rather than fixed here; the second frame is 02 00 for
    // the two bytes 80 77.
    uint32_t first = stream[0] | (stream[1] << 8);
    ASSERT_EQ(stream.size(), 2u + first + 4u);
    EXPECT_EQ(Buffer(stream.end() - 4, stream.end()), (Buffer{0x02, 0x00, 0x80, 0x77}));
    EXPECT_TRUE(e.result.complete);
    EXPECT_EQ(windowDecodeStream(stream), image);
}

TEST(WindowFraming, RandomDataIsStoredWithThreeBytesPerBlock) {
    // Two full blocks and 1000 bytes: after two stored blocks the stream (32774 bytes) is still
    // shorter than the image, so the third block follows.
    Buffer image = makeData(Pattern::Random, 2 * 16384 + 1000, 11);
    Encoded e = compressImage(image);
    // Each stored block adds two length bytes and the 0x80 byte: 33768 image bytes become 33777.
    EXPECT_EQ(e.result.compressedSize, image.size() + 3 * 3);
    EXPECT_TRUE(e.result.complete);
    EXPECT_EQ(windowDecodeStream(e.stream()), image);
}

TEST(WindowFraming, StopsOnceTheStreamReachesTheImageSize) {
    // 49157 is 3 * 16384 + 5. Three stored blocks take 3 * 16387 = 49161 bytes, which is no longer
    // below the image size, so the last five bytes are not coded and the result is marked
    // incomplete.
    Buffer image = makeData(Pattern::Random, 49157, 5);
    Encoded e = compressImage(image);
    EXPECT_EQ(e.result.compressedSize, 49161u);
    EXPECT_FALSE(e.result.complete);
    for (int k = 0; k < 3; ++k) {
        // 16387 is the stride of a stored full block: two length bytes and a body of 16385, the
        // 0x80 byte included.
        EXPECT_EQ(e.output[k * 16387] | (e.output[k * 16387 + 1] << 8), 16385) << k;
        EXPECT_EQ(e.output[k * 16387 + 2], 0x80) << k;
    }
    auto decoded = windowDecodeStream(e.stream());
    ASSERT_TRUE(decoded.has_value());
    // An incomplete stream is still well formed: it decodes to the 49152 bytes it covers.
    EXPECT_EQ(*decoded, Buffer(image.begin(), image.begin() + 3 * 16384));
}

// ---- stream decoder ----

TEST(WindowStream, StopsLikeTheConsole) {
    // A frame whose body is the stored marker alone. It decodes to zero bytes, which is less than
    // a full block and therefore ends the stream.
    const Buffer full = concat({Buffer{0x01, 0x00, 0x80}});
    Buffer fullBlock = makeData(Pattern::Random, 16384, 1);
    Buffer storedFull = concat({Buffer{0x01, 0x40, 0x80}, fullBlock});  // L = 16385
    struct Case {
        const char* what;
        Buffer stream;
        Buffer decoded;
    } cases[] = {
        {"empty stream", {}, {}},
        {"a short block ends it; what follows is never read",
         {0x02, 0x00, 0x80, 0x11, 0xFF, 0xFF, 0xFF},
         {0x11}},
        {"the stream may end after a full block", storedFull, fullBlock},
        {"an empty stored block ends it", concat({storedFull, full, Buffer{9, 9, 9}}), fullBlock},
        {"a zero length after a full block decodes nothing and goes on",
         concat({storedFull, Buffer{0x00, 0x00, 0x02, 0x00, 0x80, 0x42}}),
         concat({fullBlock, Buffer{0x42}})},
        {"a zero length first ends it", {0x00, 0x00, 0x02, 0x00, 0x80, 0x42}, {}},
    };
    // In these cases the decoder goes on only while the last block it decoded was a full 16384
    // bytes. A zero length leaves that state as it was: after a full block reading continues, at
    // the very start it ends.
    for (const auto& c : cases) {
        auto decoded = windowDecodeStream(c.stream);
        ASSERT_TRUE(decoded.has_value()) << c.what;
        EXPECT_EQ(*decoded, c.decoded) << c.what;
    }
}

// A stream may end after a full block, but not in the middle of the next length. The length 0x4002
// is 16386 and that many body bytes are present, so only the limit of 16385 can refuse it. The
// last case is a complete 19-byte body, refused for its output alone.
TEST(WindowStream, MalformedStreamsAreRefused) {
    Buffer fullBlock = makeData(Pattern::Random, 16384, 2);
    Buffer storedFull = concat({Buffer{0x01, 0x40, 0x80}, fullBlock});
    struct Case {
        const char* what;
        Buffer stream;
    } cases[] = {
        {"length cut off", {0x02}},
        {"length cut off after a full block", concat({storedFull, Buffer{0x02}})},
        {"body longer than the stream", {0x05, 0x00, 0x80, 0x01}},
        {"body length over 16385", concat({Buffer{0x02, 0x40, 0x80}, fullBlock, Buffer{0}})},
        {"malformed body", {0x05, 0x00, 0x40, 0x80, 0x00, 0x00, 0x10}},
        // Four runs of 4111: 16444 bytes, more than one block.
        {"block decodes to more than 16384 bytes",
         {0x13, 0x00, 0x40, 0xF0, 0x00, 0, 0x0F, 0xFF, 1,    0, 0x0F,
          0xFF, 1,    0,    0x0F, 0xFF, 1, 0,    0x0F, 0xFF, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(windowDecodeStream(c.stream).has_value()) << c.what;
    }
}

}  // namespace
}  // namespace zimlo::codec
