/*
 * Checks the LZMA image codec from both ends: the header it writes and accepts, round trips over
 * data patterns and settings, refusal of damaged or out-of-range input, and a size bound for
 * random data. Tests that need a stream take it from one helper, which sizes the buffer by the
 * codec's capacity function and trims it to the reported length; they then decode it or read its
 * header. The branch filter is compared with liblzma by decoding the same stream there without the
 * PowerPC filter. Seeds are fixed, so a failure repeats with the same images.
 */
#include "codec/lzma.h"

#include <lzma.h>

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "codec/sample_data.h"

namespace zimlo::codec {
namespace {

using Buffer = std::vector<uint8_t>;
using testing::makeData;
using testing::Pattern;

Buffer compress(const Buffer& image, const LzmaSettings& settings = {}) {
    Buffer out(lzmaOutputCapacity(image.size()));
    const StreamResult r = lzmaCompressImage(image, out, settings);
    // EXPECT and not ASSERT, because a fatal assertion can be used only in a function that returns
    // void.
    EXPECT_TRUE(r.complete);
    out.resize(r.compressedSize);
    return out;
}

// Calls to targets spread over a large image: every one of them is a word the filter rewrites.
Buffer branchyImage(uint32_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Buffer image(size, 0);
    // Fills whole words only; with a size of 100002 the last two bytes stay zero and give the
    // filter a tail that is no instruction.
    for (uint32_t at = 0; at + 4 <= size; at += 4) {
        uint32_t word = 0x60000000;  // nop
        if (rng() % 3 == 0) {
            const uint32_t target = 4 * (rng() % (size / 4));
            // Unsigned subtraction wraps for backward calls and the mask keeps the 26-bit
            // displacement: from 0x20 to 0x10 it gives 0x03FFFFF0, so the word is 0x4BFFFFF1.
            word = 0x48000001 | ((target - at) & 0x03FFFFFC);  // bl target
        } else if (rng() % 4 == 0) {
            word = 0x48000000 | (rng() & 0x03FFFFFF);  // b, ba, bla: left alone
        }
        storeBe32(&image[at], word);
    }
    return image;
}

TEST(Lzma, HeaderCarriesSizeAndProperties) {
    const Buffer image = makeData(Pattern::CodeLike, 5000, 1);
    const Buffer stream = compress(image, LzmaSettings{1, 2, 3, 0, false});
    // The checks below index the stream up to byte 8.
    ASSERT_GE(stream.size(), kLzmaHeaderSize + 5);
    EXPECT_EQ(loadBe32(stream.data()), 5000u);
    // The three settings share one byte as lc + 9 * (lp + 5 * pb), here 1 + 9 * 17 = 154.
    EXPECT_EQ(stream[4], 1 + 9 * (2 + 5 * 3));
    EXPECT_EQ(stream[5] | stream[6] | stream[7], 0);
    EXPECT_EQ(stream[8], 0) << "the range coder's first byte";
    const std::optional<LzmaHeader> h = readLzmaHeader(stream);
    ASSERT_TRUE(h);
    EXPECT_EQ(h->unpackedSize, 5000u);
    EXPECT_EQ(h->lc, 1u);
    EXPECT_EQ(h->lp, 2u);
    EXPECT_EQ(h->pb, 3u);
    // The shift is lc + lp = 3, so 0x300 << 3 = 6144, and with 1846 that makes 7990 two-byte
    // entries, 15980 bytes.
    EXPECT_EQ(lzmaWorkAreaBytes(*h), 2u * (1846 + (0x300 << 3)));
}

TEST(Lzma, HeaderRulesRefuseWhatTheStubCannotTake) {
    struct Case {
        const char* name;
        std::array<uint8_t, 8> header;
        bool valid;
    };
    // Limits are tested from both sides: size 0x01800000 passes and one more fails; lc + lp = 4
    // passes and 3 + 2 = 5 fails. Property byte 225 is one past the largest value the packing can
    // give, 8 + 9 * (4 + 5 * 4) = 224.
    const Case cases[] = {
        {"default", {0, 0, 1, 0, lzmaPropertyByte(0, 2, 2), 0, 0, 0}, true},
        {"largest", {0x01, 0x80, 0, 0, lzmaPropertyByte(4, 0, 4), 0, 0, 0}, true},
        {"size zero", {0, 0, 0, 0, lzmaPropertyByte(0, 2, 2), 0, 0, 0}, false},
        {"past main memory", {0x01, 0x80, 0, 1, lzmaPropertyByte(0, 2, 2), 0, 0, 0}, false},
        {"lc + lp above 4", {0, 0, 1, 0, lzmaPropertyByte(3, 2, 2), 0, 0, 0}, false},
        {"property byte 225", {0, 0, 1, 0, 225, 0, 0, 0}, false},
        {"reserved byte", {0, 0, 1, 0, lzmaPropertyByte(0, 2, 2), 0, 1, 0}, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(readLzmaHeader(c.header).has_value(), c.valid) << c.name;
    // The first seven bytes of a header that is valid at full length, so the length alone causes
    // the refusal.
    EXPECT_FALSE(readLzmaHeader(Bytes(cases[0].header.data(), 7))) << "short";
}

TEST(Lzma, EveryPatternRoundTrips) {
    for (Pattern p : testing::kAllPatterns) {
        // 1 and 3 bytes hold no whole word for the branch filter, 4 holds exactly one, and 4097
        // leaves a tail of one byte.
        for (uint32_t size : {1u, 3u, 4u, 4097u, 200000u}) {
            const Buffer image = makeData(p, size, size);
            const Buffer stream = compress(image);
            const std::optional<Buffer> back = lzmaDecodeStream(stream);
            ASSERT_TRUE(back) << testing::patternName(p) << " " << size;
            EXPECT_TRUE(*back == image) << testing::patternName(p) << " " << size;
        }
    }
}

TEST(Lzma, SettingsTableRoundTrips) {
    const Buffer image = makeData(Pattern::Mixed, 60000, 7);
    // Three rows reach lc + lp = 4 in different ways, and pb covers both ends, 0 and 4. The last
    // row sets a dictionary of 4096 bytes, far smaller than the 60000-byte image.
    const LzmaSettings settings[] = {
        {0, 2, 2, 0, false}, {0, 2, 2, 0, true},  {3, 0, 2, 0, false},    {4, 0, 4, 0, false},
        {0, 4, 0, 0, false}, {2, 2, 1, 0, false}, {0, 2, 2, 4096, false},
    };
    for (const LzmaSettings& s : settings) {
        const Buffer stream = compress(image, s);
        EXPECT_EQ(stream[4], lzmaPropertyByte(s.lc, s.lp, s.pb));
        // The decoder gets nothing but the stream: it must recover lc, lp and pb from the property
        // byte and manage without the dictionary size, which the header does not carry.
        EXPECT_EQ(lzmaDecodeStream(stream), image) << s.lc << s.lp << s.pb << " " << s.dictSize;
    }
}

TEST(Lzma, BranchFilterIsLiblzmasOwn) {
    // Code with the PowerPC filter alone: the LZMA1 stream then decodes to the filtered bytes,
    // which must be what our filter makes; decoding our filter's output with it undoes it.
    const Buffer image = branchyImage(100002, 3);
    const Buffer stream = compress(image);
    lzma_options_lzma lzma{};
    // Returns true on failure. It must run before the assignments below, since it fills in the
    // same fields.
    ASSERT_FALSE(lzma_lzma_preset(&lzma, 0));
    // Larger than the image, so no match distance can exceed it. A raw decoder reads no header, so
    // lc, lp and pb must equal the defaults that compress used.
    lzma.dict_size = 1 << 20;
    lzma.lc = 0;
    lzma.lp = 2;
    lzma.pb = 2;
    // Raw LZMA1 data does not state its length; with the size given, the decoder can report the
    // end without an end marker.
    lzma_set_ext_size(lzma, image.size());
    const lzma_filter lzmaOnly[] = {{LZMA_FILTER_LZMA1EXT, &lzma}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    ASSERT_EQ(lzma_raw_decoder(&s, lzmaOnly), LZMA_OK);
    Buffer filtered(image.size());
    s.next_in = stream.data() + kLzmaHeaderSize;
    s.avail_in = stream.size() - kLzmaHeaderSize;
    s.next_out = filtered.data();
    s.avail_out = filtered.size();
    // All input and all output space are present, so a single call must reach the end of the
    // stream.
    EXPECT_EQ(lzma_code(&s, LZMA_FINISH), LZMA_STREAM_END);
    lzma_end(&s);

    // With true the filter turns relative call displacements into absolute targets; with false it
    // turns them back.
    const Buffer ours = powerpcBranchFilter(image, true);
    EXPECT_TRUE(ours == filtered);
    EXPECT_FALSE(ours == image) << "the image has calls to rewrite";
    EXPECT_TRUE(powerpcBranchFilter(ours, false) == image);
    // The two tail bytes past the last whole word are never touched.
    EXPECT_EQ(ours[100000], image[100000]);
    EXPECT_EQ(ours[100001], image[100001]);
}

TEST(Lzma, DamagedStreamsAreRefused) {
    const Buffer image = makeData(Pattern::Mixed, 30000, 11);
    const Buffer stream = compress(image);
    EXPECT_FALSE(lzmaDecodeStream(Bytes(stream.data(), stream.size() - 4))) << "cut short";
    EXPECT_FALSE(lzmaDecodeStream(Bytes(stream.data(), kLzmaHeaderSize))) << "header only";
    Buffer longer = stream;
    // The header now asks for 30001 bytes where 30000 were coded.
    storeBe32(longer.data(), 30001);
    EXPECT_FALSE(lzmaDecodeStream(longer)) << "one byte more than coded";
    Buffer firstByte = stream;
    firstByte[kLzmaHeaderSize] = 1;
    EXPECT_FALSE(lzmaDecodeStream(firstByte)) << "range coder must start with 0";
    // Flipped bits: refused or decoded to something; never a crash (the fuzz target goes on).
    std::mt19937 rng(5);
    int refused = 0;
    for (int i = 0; i < 50; ++i) {
        Buffer damaged = stream;
        // The index starts one past the range coder's first byte, so neither that byte nor the
        // header is ever damaged.
        damaged[kLzmaHeaderSize + 1 + rng() % (damaged.size() - kLzmaHeaderSize - 1)] ^=
            static_cast<uint8_t>(1 << (rng() % 8));
        const std::optional<Buffer> back = lzmaDecodeStream(damaged);
        refused += back ? 0 : 1;
        // The stream has no checksum, so a flipped bit may decode to wrong bytes, but the size
        // must hold because the header is intact.
        if (back) {
            EXPECT_EQ(back->size(), image.size());
        }
    }
    EXPECT_GT(refused, 0);
}

TEST(Lzma, OutOfRangeInputsWriteNothing) {
    Buffer out(64, 0xEE);
    EXPECT_FALSE(lzmaCompressImage({}, out).complete);
    const Buffer image = makeData(Pattern::Random, 5000, 2);
    const StreamResult small = lzmaCompressImage(image, out);
    EXPECT_FALSE(small.complete);
    EXPECT_EQ(small.compressedSize, 0u);
    EXPECT_EQ(out[0], 0xEE) << "no header written for a stream that did not fit";
    Buffer room(lzmaOutputCapacity(image.size()));
    // The buffer is large enough here, so the settings alone cause the refusal: lc + lp = 5 in
    // this call, pb = 5 in the next.
    EXPECT_FALSE(lzmaCompressImage(image, room, LzmaSettings{3, 2, 2, 0, false}).complete);
    EXPECT_FALSE(lzmaCompressImage(image, room, LzmaSettings{0, 2, 5, 0, false}).complete);
}

TEST(Lzma, RandomDataStaysWithinTheCapacity) {
    for (uint32_t size : {1u, 100u, 65536u, 1000000u}) {
        const Buffer image = makeData(Pattern::Random, size, size);
        Buffer out(lzmaOutputCapacity(size));
        const StreamResult r = lzmaCompressImage(image, out);
        EXPECT_TRUE(r.complete) << size;
        // Allows 2 percent growth plus 64 bytes; for a single byte that is 1 + 0 + 64 = 65.
        EXPECT_LE(r.compressedSize, size + size / 50 + 64) << size;
    }
}

}  // namespace
}  // namespace zimlo::codec
