// The LzmaStub's decoder built for the host: what it unpacks from liblzma's streams, and that it
// keeps to the destination and the work area the stream's header asks for.
#include "console/lzma_unpack.h"

#include <gtest/gtest.h>

#include <vector>

#include "codec/lzma.h"
#include "codec/sample_data.h"
#include "tests/emu/console_fixture.h"

namespace zimlo::console {
namespace {

using Buffer = std::vector<uint8_t>;
// Counted in elements: 64 bytes on each side of the destination, but 64 sixteen-bit values on each
// side of the work area.
constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;
constexpr uint16_t kGuardProb = 0x5AA5;

// guardsIntact starts false so that a stream with an unreadable header also fails the guard check.
struct Unpacked {
    Buffer image;
    bool guardsIntact = false;
    uint32_t returned = 0;
};

// Sizes both buffers from the stream's own header, puts guard elements on each side and hands the
// decoder pointers just past the front guards. The decoder gets no sizes, so a write next to
// either area shows up as a changed guard.
Unpacked unpack(const Buffer& stream) {
    const std::optional<codec::LzmaHeader> h = codec::readLzmaHeader(stream);
    EXPECT_TRUE(h);
    // EXPECT records the failure and carries on, so the function must leave before using h; ASSERT
    // cannot be used where a value is returned.
    if (!h)
        return {};
    Buffer dest(h->unpackedSize + 2 * kGuard, kGuardByte);
    // The work area is given in bytes and held as 16-bit values, hence the halving.
    std::vector<uint16_t> probs(codec::lzmaWorkAreaBytes(*h) / 2 + 2 * kGuard, kGuardProb);
    Unpacked u;
    u.returned = lzmaUnpack(dest.data() + kGuard, stream.data(), probs.data() + kGuard);
    // The image is cut to the header's size whatever the decoder returned; bytes it left unwritten
    // still hold 0xA5 and spoil the comparison.
    u.image.assign(dest.begin() + kGuard, dest.end() - kGuard);
    u.guardsIntact = true;
    for (size_t i = 0; i < kGuard; ++i) {
        u.guardsIntact = u.guardsIntact && dest[i] == kGuardByte &&
                         dest[dest.size() - 1 - i] == kGuardByte && probs[i] == kGuardProb &&
                         probs[probs.size() - 1 - i] == kGuardProb;
    }
    return u;
}

// Compresses into a buffer of the full output capacity and trims it to the bytes used. The stream
// must be complete, or unpack could not give back the whole image.
Buffer compress(const Buffer& image, const codec::LzmaSettings& settings = {}) {
    Buffer out(codec::lzmaOutputCapacity(image.size()));
    const codec::StreamResult r = codec::lzmaCompressImage(image, out, settings);
    EXPECT_TRUE(r.complete);
    out.resize(r.compressedSize);
    return out;
}

// Holds a function rather than the data, so each image is built only when its case runs.
struct ImageCase {
    const char* name;
    Buffer (*make)();
};

const ImageCase kImages[] = {
    {"one byte", [] { return Buffer{0x5A}; }},
    {"one call",
     [] {
         return Buffer{0x48, 0x00, 0x01, 0x01};
     }},
    {"code-like", [] { return consoletest::codeLikeImage(300000, 1); }},
    {"zero-heavy", [] { return consoletest::zeroHeavyImage(400000, 2); }},
    {"random", [] { return codec::testing::makeData(codec::testing::Pattern::Random, 70000, 3); }},
    {"repeats",
     [] { return codec::testing::makeData(codec::testing::Pattern::Repeats, 120000, 4); }},
    {"mixed", [] { return codec::testing::makeData(codec::testing::Pattern::Mixed, 90001, 5); }},
    {"zeros", [] { return Buffer(1 << 20, 0); }},
};

TEST(LzmaUnpack, DecodesWhatLiblzmaCodes) {
    for (const ImageCase& c : kImages) {
        const Buffer image = c.make();
        const Unpacked u = unpack(compress(image));
        EXPECT_EQ(u.returned, image.size()) << c.name;
        // Compared inside EXPECT_TRUE so that a failure prints the case name and not two whole
        // images.
        EXPECT_TRUE(u.image == image) << c.name;
        EXPECT_TRUE(u.guardsIntact) << c.name;
    }
}

TEST(LzmaUnpack, EverySettingTheHeaderAllows) {
    const Buffer image = consoletest::codeLikeImage(50000, 9);
    for (uint32_t lc = 0; lc <= 4; ++lc) {
        // liblzma accepts lc + lp up to 4, which leaves 15 pairs; with three pb values that is 45
        // streams. The work area size follows these settings, so the guards move with them.
        for (uint32_t lp = 0; lc + lp <= 4; ++lp) {
            for (uint32_t pb : {0u, 2u, 4u}) {
                const Unpacked u = unpack(compress(image, {lc, lp, pb, 0, false}));
                EXPECT_TRUE(u.image == image) << lc << lp << pb;
                EXPECT_TRUE(u.guardsIntact) << lc << lp << pb;
            }
        }
    }
}

TEST(LzmaUnpack, LongDistancesAndTheExtremeSearch) {
    // Repeats 1 MiB apart reach the direct-bit distances; the extreme search other choices.
    Buffer image = codec::testing::makeData(codec::testing::Pattern::Random, 0x20000, 6);
    // Copied before the resize: the image becomes 0x20000 random bytes, zeros up to 0x100000, then
    // the same random bytes again. The second copy therefore has its source exactly 1 MiB back.
    const Buffer copy = image;
    image.resize(0x100000, 0);
    image.insert(image.end(), copy.begin(), copy.end());
    for (bool extreme : {false, true}) {
        const Unpacked u = unpack(compress(image, {0, 2, 2, 0, extreme}));
        EXPECT_TRUE(u.image == image) << extreme;
        EXPECT_TRUE(u.guardsIntact) << extreme;
    }
}

}  // namespace
}  // namespace zimlo::console
