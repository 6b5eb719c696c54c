/*
 * Converts small generated surfaces and image files into picture records and checks the bytes,
 * sizes, return codes and messages that come out. A record is two big-endian 32-bit words, width
 * and height, then one four-byte word per pair of pixels. Many tests draw a surface from a
 * function of x and y and give the same function to expectedRecord, so drawing and expectation
 * cannot drift apart. The failure tests start from a filled record, collect messages in a
 * MessageCapture, and require both the exact error text and an emptied record. The picture library
 * is started once before the first test and stopped after the last.
 */
#include "picture/picture.h"

#include <SDL.h>
#include <SDL_image.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "common/messages.h"
#include "picture/picture_library.h"
#include "tests/picture/fixtures.h"
#include "tests/picture/testcard.h"

namespace zimlo {
namespace {

using testing::expectedRecord;
using testing::fillSurface;
using testing::makeSurface;
using testing::PixelColour;
using testing::SurfaceHandle;
using testing::TempDir;

// Tests that load files or make surfaces rely on the start-up done here, so new ones should use
// TEST_F with this fixture. The start and stop run once per suite, not per test, so a test must
// not stop the library itself.
class Picture : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(startPictureLibrary(), 0) << SDL_GetError(); }
    static void TearDownTestSuite() { stopPictureLibrary(); }
};

// Colours whose components are all 0 or 255: exact at every depth, 565 included.
const std::vector<Rgb> kPrimaries = {{0, 0, 0},   {255, 255, 255}, {255, 0, 0},   {0, 255, 0},
                                     {0, 0, 255}, {255, 255, 0},   {0, 255, 255}, {255, 0, 255}};

// One step right moves one place in the list and one step down moves three, so neighbours differ
// both ways: (7, 0) is entry 7, and (2, 2) gives 8 % 8, entry 0. Coordinates must not be negative,
// since a negative remainder cast to size_t would index far outside the list.
Rgb primaryAt(int x, int y) {
    return kPrimaries[static_cast<size_t>((x + 3 * y) % 8)];
}

// Every pixel different from its neighbours, in all three components.
Rgb patternAt(int x, int y) {
    // The casts keep the low eight bits, so large coordinates wrap instead of saturating: at (7,
    // 0) red is 259, stored as 3.
    return Rgb{static_cast<uint8_t>(x * 37 + y * 11), static_cast<uint8_t>(x * 5 + y * 29),
               static_cast<uint8_t>((x ^ y) * 3)};
}

// Stops at the end of the vector, so a record that is too short shows up as a shorter string in
// the failed comparison and not as a read out of bounds.
std::string hexBytes(const std::vector<uint8_t>& bytes, size_t from, size_t count) {
    std::string text;
    for (size_t i = from; i < from + count && i < bytes.size(); ++i) {
        // Two hex digits, a space and the terminating zero fill the four characters exactly.
        char part[4];
        std::snprintf(part, sizeof part, "%02X ", bytes[i]);
        text += part;
    }
    // Drops the space after the last byte; the check is needed because pop_back on an empty string
    // is undefined.
    if (!text.empty())
        text.pop_back();
    return text;
}

// A record left by an earlier conversion, so that a failure is seen to clear it.
PictureRecord previousRecord() {
    // 4 × 2 pixels give 2 + 2 * 2 = 6 words, so both the bytes and the word count start out
    // non-zero.
    PictureRecord record;
    SurfaceHandle surface = makeSurface(4, 2, 32);
    fillSurface(surface.get(), primaryAt);
    // Ends with this function, before callers open their own capture, so set-up messages do not
    // mix with the ones they compare.
    MessageCapture quiet;
    // EXPECT and not ASSERT, because a fatal gtest assertion can only be used in a function
    // returning void.
    EXPECT_EQ(convertSurface(record, surface.get(), false), kPictureConverted);
    return record;
}

// A failed conversion must release the buffer as well as empty it: clear() alone would leave the
// capacity and fail the second check.
void expectNothingLeft(const PictureRecord& record) {
    EXPECT_TRUE(record.bytes.empty());
    EXPECT_EQ(record.bytes.capacity(), 0u);
    EXPECT_EQ(record.wordCount, 0u);
}

TEST_F(Picture, PairBytes) {
    const Rgb white{255, 255, 255}, black{0, 0, 0}, red{255, 0, 0}, blue{0, 0, 255};
    struct Case {
        Rgb left, right;
        PixelPair bytes;
    };
    // The bytes run left luma, Cb, right luma, Cr. In the mixed pairs the shared chroma is (84 +
    // 255) / 2 = 169 = 0xA9 and (255 + 107) / 2 = 181 = 0xB5. Swapping red and blue therefore
    // exchanges only the first and third bytes.
    const Case cases[] = {
        {white, white, {0xFF, 0x80, 0xFF, 0x80}},
        {black, black, {0x00, 0x80, 0x00, 0x80}},
        {red, red, {0x4C, 0x54, 0x4C, 0xFF}},
        // Cb 84 + 255 and Cr 255 + 107: both sums odd, halved downwards.
        {red, blue, {0x4C, 0xA9, 0x1D, 0xB5}},
        {blue, red, {0x1D, 0xA9, 0x4C, 0xB5}},
    };
    for (const Case& c : cases) {
        const PixelPair pair = packPixelPair(c.left, c.right);
        EXPECT_EQ(pair, c.bytes) << hexBytes({pair.begin(), pair.end()}, 0, 4);
    }
}

TEST_F(Picture, SizesAcceptedAndRefusedWithoutResize) {
    struct Case {
        int w, h;
        const char* error;  // nullptr: accepted
        uint32_t width, height, wordCount;
    };
    // Word counts are 2 + w / 2 * h with w / 2 rounded down: 640 × 480 gives 2 + 320 * 480 =
    // 153602. A picture with one zero side, or a single column, still converts, to a header alone.
    // Both limits are inclusive, and a picture breaking both reports just the width.
    const Case cases[] = {
        {640, 480, nullptr, 640, 480, 153602},
        {320, 240, nullptr, 320, 240, 38402},
        {639, 3, nullptr, 638, 3, 2 + 319 * 3},  // the last column is dropped
        {1, 5, nullptr, 0, 5, 2},
        {0, 5, nullptr, 0, 5, 2},
        {5, 0, nullptr, 4, 0, 2},
        {641, 480, "Width exceeds screen size", 0, 0, 0},
        {640, 481, "Height exceeds screen height", 0, 0, 0},
        {700, 500, "Width exceeds screen size", 0, 0, 0},  // the width is checked first
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        SurfaceHandle surface = makeSurface(c.w, c.h, 32);
        PictureRecord record = previousRecord();
        MessageCapture capture;
        const int result = convertSurface(record, surface.get(), false);
        if (c.error) {
            EXPECT_EQ(result, kPictureFailed);
            EXPECT_EQ(capture.errors(), std::vector<std::string>{c.error});
            expectNothingLeft(record);
        } else {
            EXPECT_EQ(result, kPictureConverted);
            EXPECT_TRUE(capture.errors().empty());
            EXPECT_EQ(recordWidth(record), c.width);
            EXPECT_EQ(recordHeight(record), c.height);
            EXPECT_EQ(record.wordCount, c.wordCount);
            // A word is four bytes, header included, so the two size fields of a record must
            // agree.
            EXPECT_EQ(record.bytes.size(), 4 * size_t{c.wordCount});
        }
    }
}

TEST_F(Picture, PairsRunAlongRowsAndDropTheOddColumn) {
    SurfaceHandle surface = makeSurface(7, 3, 32);
    fillSurface(surface.get(), patternAt);
    PictureRecord record;
    ASSERT_EQ(convertSurface(record, surface.get(), false), kPictureConverted);
    const PictureRecord expected = expectedRecord(7, 3, patternAt);
    // The width in the header is the even one, 6, not the surface's 7.
    EXPECT_EQ(hexBytes(record.bytes, 0, 8), "00 00 00 06 00 00 00 03");
    // Each of the three rows restarts at column 0 and gives three pairs. Column 6 is skipped, not
    // paired with the first pixel of the next row, which would shift everything after it.
    EXPECT_EQ(record.wordCount, 2u + 3 * 3);
    EXPECT_EQ(record.bytes, expected.bytes);
}

TEST_F(Picture, ResizeTargets) {
    struct Case {
        int w, h, tw, th;
    };
    // Pictures wider than tall take 640 columns and h * 640 / w rows, at most 480: 1000 × 900
    // would need 576. The others take 480 rows and w * 480 / h columns, made even. Fractions are
    // cut off, so 641 × 480 gets 479 rows, and extreme shapes reach zero: 2000 × 1 gives 640 /
    // 2000, no rows at all.
    const Case cases[] = {
        {640, 480, 640, 480},   {320, 240, 640, 480},  {600, 800, 360, 480},
        {100, 100, 480, 480},   {1000, 900, 640, 480},  // narrower than 4:3: squeezed to 480 rows
        {2000, 1, 640, 0},      {1, 1000, 0, 480},     {641, 480, 640, 479},
        {603, 800, 360, 480},  // 361 rounded down to even
        {4000, 3000, 640, 480}, {1, 1, 480, 480},      {3, 1, 640, 213},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        const TargetSize size = scaledSize(c.w, c.h);
        EXPECT_EQ(size.width, c.tw);
        EXPECT_EQ(size.height, c.th);
        // Of these cases just 4000 × 3000 is over the limit; 1000 × 900, at 900000 pixels, is
        // still converted.
        if (int64_t{c.w} * c.h > 1000000)
            continue;  // the arithmetic alone is enough here
        SurfaceHandle surface = makeSurface(c.w, c.h, 24);
        fillSurface(surface.get(), patternAt);
        PictureRecord record;
        MessageCapture capture;
        // A target with a zero side counts as converted too: 1 × 1000 becomes 0 × 480, and the
        // record holds its two header words alone.
        ASSERT_EQ(convertSurface(record, surface.get(), true), kPictureConverted);
        EXPECT_TRUE(capture.errors().empty());
        EXPECT_EQ(recordWidth(record), static_cast<uint32_t>(c.tw));
        EXPECT_EQ(recordHeight(record), static_cast<uint32_t>(c.th));
        EXPECT_EQ(record.wordCount, 2u + static_cast<uint32_t>(c.tw / 2 * c.th));
        EXPECT_EQ(record.bytes.size(), 4 * size_t{record.wordCount});
    }
}

TEST_F(Picture, ResizeOfAScreenSizedPictureChangesNothing) {
    SurfaceHandle surface = makeSurface(640, 480, 24);
    fillSurface(surface.get(), patternAt);
    PictureRecord plain, scaled;
    ASSERT_EQ(convertSurface(plain, surface.get(), false), kPictureConverted);
    // At scale 1 each target pixel falls exactly on a source pixel and its neighbours get no
    // weight, so the scaling path must reproduce the plain one byte for byte.
    ASSERT_EQ(convertSurface(scaled, surface.get(), true), kPictureConverted);
    EXPECT_EQ(scaled.wordCount, plain.wordCount);
    EXPECT_TRUE(scaled.bytes == plain.bytes);
}

// The weights are summed in extended precision: for a uniform grey of 100, gx + fx of target
// column 1 falls just below 1 and the pixel becomes 99 (in double the sum would round to 100).
TEST_F(Picture, UniformGreyOf97x77ScalesAsTheConsoleHasAlwaysShownIt) {
    // 97 columns stretch to 640, and 77 * 640 / 97 = 508 rows are cut to 480, so the horizontal
    // and vertical steps differ and neither is a round fraction.
    SurfaceHandle surface = makeSurface(97, 77, 24);
    fillSurface(surface.get(), [](int, int) { return Rgb{100, 100, 100}; });
    ScaledRaster raster;
    scaleToRaster(raster, surface.get());
    ASSERT_EQ(raster.width, 640);
    ASSERT_EQ(raster.height, 480);
    // Raster entries hold red, green and blue from the high byte down: 0x64 is 100 and 0x63 is 99.
    // Entry 0 lies exactly on a source pixel and keeps its value.
    EXPECT_EQ(raster.entries[0], 0x646464u);
    EXPECT_EQ(raster.entries[1], 0x636363u);

    PictureRecord record;
    ASSERT_EQ(convertSurface(record, surface.get(), true), kPictureConverted);
    EXPECT_EQ(record.wordCount, 153602u);
    // 0x280 is 640 and 0x1E0 is 480. The first pair keeps the two different lumas, 0x64 and 0x63,
    // around the neutral chroma 0x80 of grey.
    EXPECT_EQ(hexBytes(record.bytes, 0, 12), "00 00 02 80 00 00 01 E0 64 80 63 80");
}

// 160×120 scales by exactly 4 in both directions, so every weight is a whole quarter and each
// weighted sum is exact: the raster must equal the integer bilinear formula everywhere, the last
// column and row (whose right and lower neighbours fall outside) included.
TEST_F(Picture, BilinearWeightsAndEdges) {
    constexpr int w = 160, h = 120;
    SurfaceHandle surface = makeSurface(w, h, 32);
    fillSurface(surface.get(), patternAt);
    ScaledRaster raster;
    scaleToRaster(raster, surface.get());
    ASSERT_EQ(raster.width, 640);
    ASSERT_EQ(raster.height, 480);
    // Each blend rounds down by itself, and the order matters: rows first, then between rows. For
    // red at target (1, 1), top is (0 * 3 + 37) / 4 = 9, bottom is (11 * 3 + 48) / 4 = 20, and the
    // result is (9 * 3 + 20) / 4 = 11. Rounding once at the end would give 12.
    auto blend = [](int a, int b, int quarters) { return (a * (4 - quarters) + b * quarters) / 4; };
    // Both loops stop at ten mismatches, so a broken scaler does not print a failure for each of
    // 307200 pixels.
    int mismatches = 0;
    for (int y = 0; y < 480 && mismatches < 10; ++y) {
        for (int x = 0; x < 640 && mismatches < 10; ++x) {
            const int x0 = x / 4, y0 = y / 4;
            // At the last column or row the neighbour is the pixel itself, so the blend returns it
            // unchanged: target columns 636 to 639 all show source column 159.
            const int x1 = x0 + 1 < w ? x0 + 1 : x0, y1 = y0 + 1 < h ? y0 + 1 : y0;
            const Rgb a = patternAt(x0, y0), b = patternAt(x1, y0), c = patternAt(x0, y1),
                      d = patternAt(x1, y1);
            // Takes a pointer to member so that the three components go through the same
            // arithmetic.
            auto component = [&](uint8_t Rgb::*field) {
                const int top = blend(a.*field, b.*field, x % 4);
                const int bottom = blend(c.*field, d.*field, x % 4);
                return static_cast<uint32_t>(blend(top, bottom, y % 4));
            };
            const uint32_t expected =
                component(&Rgb::r) << 16 | component(&Rgb::g) << 8 | component(&Rgb::b);
            const uint32_t actual = raster.entries[static_cast<size_t>(y * 640 + x)];
            if (actual != expected) {
                ++mismatches;
                ADD_FAILURE() << "target (" << x << ", " << y << "): " << std::hex << actual
                              << " instead of " << expected;
            }
        }
    }
}

TEST_F(Picture, ReadPixelAtEveryDepth) {
    struct Case {
        int bits;
        std::vector<uint8_t> row;  // the first row's bytes, two pixels
        uint32_t first, second;
    };
    // Bytes are stored lowest first, so 56 34 12 reads as 0x123456. The result is the raw pixel
    // value; at 8 bits that is the palette index, not a colour.
    const Case cases[] = {
        {8, {0x07, 0xF3}, 0x07, 0xF3},
        {16, {0x34, 0x12, 0xCD, 0xAB}, 0x1234, 0xABCD},
        {24, {0x56, 0x34, 0x12, 0x01, 0xEF, 0xCD}, 0x123456, 0xCDEF01},
        {32, {0x78, 0x56, 0x34, 0x12, 0x01, 0xEF, 0xCD, 0xAB}, 0x12345678, 0xABCDEF01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        SurfaceHandle surface = makeSurface(2, 2, c.bits);
        auto* pixels = static_cast<uint8_t*>(surface->pixels);
        for (size_t i = 0; i < c.row.size(); ++i)
            pixels[i] = c.row[i];
        EXPECT_EQ(readPixel(surface.get(), 0, 0), c.first);
        EXPECT_EQ(readPixel(surface.get(), 1, 0), c.second);
        // Coordinates just outside each edge give 0. The last pair guards the order of work: 1 <<
        // 30 times four bytes is 2^32, too big for a 32-bit int, so the range has to be checked
        // before an int offset is computed.
        for (auto [x, y] : {std::pair{-1, 0}, {0, -1}, {2, 0}, {0, 2}, {1 << 30, 1 << 30}}) {
            EXPECT_EQ(readPixel(surface.get(), x, y), 0u) << x << ", " << y;
        }
    }
}

// A surface over memory of its maker's takes whatever pitch it is given, one shorter than a row
// included: the pixels beyond pitch × h are never read. The buffer is exactly pitch × h bytes, so
// the sanitizer build sees any read past it.
TEST_F(Picture, ReadsStayWithinPitchTimesHeight) {
    constexpr int w = 6, h = 3, pitch = 16;  // a row of 32-bit pixels needs 24
    std::vector<uint8_t> pixels(pitch * h);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(0x40 + i);
    // SDL neither copies nor frees this memory. The handle is declared after the vector and so
    // goes first, while the buffer still exists.
    SurfaceHandle surface(
        SDL_CreateRGBSurfaceFrom(pixels.data(), w, h, 32, pitch, 0xFF0000, 0x00FF00, 0x0000FF, 0));
    ASSERT_TRUE(surface);
    ASSERT_EQ(surface->pitch, pitch);
    // Row 2 starts at byte 32 and pixel 3 at byte 44, so it covers bytes 44 to 47, holding 0x6C to
    // 0x6F. Pixel 4 would start at byte 48, the size of the buffer, and reads as 0.
    EXPECT_EQ(readPixel(surface.get(), 3, 2), 0x6F6E6D6Cu);  // the last bytes of the buffer
    EXPECT_EQ(readPixel(surface.get(), 4, 2), 0u);
    EXPECT_EQ(readPixel(surface.get(), 5, 2), 0u);
    PictureRecord plain, scaled;
    EXPECT_EQ(convertSurface(plain, surface.get(), false), kPictureConverted);
    EXPECT_EQ(convertSurface(scaled, surface.get(), true), kPictureConverted);
    // The short pitch changes what is read, not the size of the record: still three pairs in each
    // of three rows.
    EXPECT_EQ(plain.wordCount, 2u + 3 * 3);
}

TEST_F(Picture, PaletteColoursAndIndicesPastThePalette) {
    const std::vector<Rgb> palette = {{10, 20, 30}, {200, 150, 100}, {0, 255, 0}};
    SurfaceHandle surface = makeSurface(4, 1, 8, palette);
    // An SDL 8-bit surface has 256 palette entries. Lowering the count to 3 puts index 200 past
    // the palette, and such an index must come out black.
    surface->format->palette->ncolors = static_cast<int>(palette.size());
    auto* pixels = static_cast<uint8_t*>(surface->pixels);
    const uint8_t indices[] = {1, 2, 0, 200};
    for (size_t i = 0; i < 4; ++i)
        pixels[i] = indices[i];
    EXPECT_EQ(testing::surfaceColour(surface.get(), 0, 0), (Rgb{200, 150, 100}));
    EXPECT_EQ(testing::surfaceColour(surface.get(), 1, 0), (Rgb{0, 255, 0}));
    EXPECT_EQ(testing::surfaceColour(surface.get(), 2, 0), (Rgb{10, 20, 30}));
    EXPECT_EQ(testing::surfaceColour(surface.get(), 3, 0), (Rgb{0, 0, 0}));
}

// An RLE-accelerated surface with per-pixel alpha keeps no plain pixels once it has been blitted;
// they come back only while it is locked.
TEST_F(Picture, SurfacesThatMustBeLockedAreReadLocked) {
    SurfaceHandle surface(SDL_CreateRGBSurface(SDL_SWSURFACE | SDL_SRCALPHA, 6, 4, 32, 0xFF0000,
                                               0x00FF00, 0x0000FF, 0xFF000000));
    ASSERT_TRUE(surface);
    fillSurface(surface.get(), primaryAt);
    // Treats the pixels as one run of 24, which holds because a 32-bit row of 6 pixels is 24 bytes
    // and needs no padding.
    for (int i = 0; i < 6 * 4; ++i)
        static_cast<uint32_t*>(surface->pixels)[i] |= 0xFF000000;
    // This merely asks for run-length encoding; SDL does it when the surface is first blitted.
    // Without the blit below, SDL_MUSTLOCK would be false and the test would not reach the locked
    // path.
    ASSERT_EQ(SDL_SetAlpha(surface.get(), SDL_SRCALPHA | SDL_RLEACCEL, 255), 0);
    SurfaceHandle target = makeSurface(6, 4, 32);
    ASSERT_EQ(SDL_BlitSurface(surface.get(), nullptr, target.get(), nullptr), 0);
    ASSERT_TRUE(SDL_MUSTLOCK(surface.get()));

    // The same surface serves both rounds, so the second conversion has to take the lock again
    // after the first has released it.
    for (bool resize : {false, true}) {
        PictureRecord record;
        ASSERT_EQ(convertSurface(record, surface.get(), resize), kPictureConverted);
        if (resize) {
            EXPECT_EQ(recordWidth(record), 640u);
        } else {
            EXPECT_EQ(record.bytes, expectedRecord(6, 4, primaryAt).bytes);
        }
        EXPECT_EQ(surface->locked, 0u) << "the lock is given back";
    }
}

TEST_F(Picture, FilesOfEveryPixelDepth) {
    TempDir dir;
    for (int bits : {8, 16, 24, 32}) {
        SCOPED_TRACE(bits);
        const auto path = dir.path() / ("depth" + std::to_string(bits) + ".bmp");
        testing::writeBmp(path, 7, 5, bits, primaryAt, kPrimaries);
        {
            // Checks the fixture before relying on it: were the file loaded at another depth, the
            // conversion could pass without testing the depth named. The inner scope frees this
            // surface before the conversion loads the file itself.
            SurfaceHandle loaded(IMG_Load(path.c_str()));
            ASSERT_TRUE(loaded) << IMG_GetError();
            ASSERT_EQ(loaded->format->BytesPerPixel, bits / 8) << "the fixture has its depth";
            EXPECT_EQ(loaded->format->palette != nullptr, bits == 8);
        }
        PictureRecord record;
        MessageCapture capture;
        ASSERT_EQ(convertPicture(record, path.string(), false), kPictureConverted);
        EXPECT_TRUE(capture.errors().empty());
        // One expected record serves all four depths, which works because primaryAt yields nothing
        // but colours that each depth stores exactly.
        EXPECT_EQ(record.bytes, expectedRecord(7, 5, primaryAt).bytes);

        // Scaled as well: 7 × 5 fills the width.
        ASSERT_EQ(convertPicture(record, path.string(), true), kPictureConverted);
        EXPECT_EQ(recordWidth(record), 640u);
        // 5 * 640 / 7 is 457.14, cut to 457. Just the width is made even; an odd height stays. The
        // record is reused, so the second conversion must also replace what the first left.
        EXPECT_EQ(recordHeight(record), 457u);
    }
}

// Components of 16-bit pictures widen as SDL 1.2 widens them: the top bits repeated below, so
// that 5-bit red 4 is 33 (the picture library's successor gives 32, and so other records).
TEST_F(Picture, SixteenBitComponentsWidenWithTheirTopBitsRepeated) {
    TempDir dir;
    const auto path = dir.path() / "565.bmp";
    testing::writeBmp(path, 2, 1, 16, [](int x, int) {
        return x == 0 ? Rgb{32, 4, 16} : Rgb{255, 255, 255};
    });
    SurfaceHandle loaded(IMG_Load(path.c_str()));
    ASSERT_TRUE(loaded) << IMG_GetError();
    ASSERT_EQ(loaded->format->BytesPerPixel, 2);
    // Red 32 is stored as 32 >> 3 = 4 and widens to 4 << 3 | 4 >> 2 = 33. Green 4 has six bits, is
    // stored as 1 and returns as 4; blue 16 is stored as 2 and returns as 16.
    EXPECT_EQ(testing::surfaceColour(loaded.get(), 0, 0), (Rgb{33, 4, 16}));
    PictureRecord record;
    ASSERT_EQ(convertPicture(record, path.string(), false), kPictureConverted);
    const PixelPair pair = packPixelPair({33, 4, 16}, {255, 255, 255});
    // Skips the eight header bytes; two pixels leave exactly one pair.
    EXPECT_EQ(std::vector<uint8_t>(record.bytes.begin() + 8, record.bytes.end()),
              std::vector<uint8_t>(pair.begin(), pair.end()));
}

// A damaged file has made a decoder loop forever before; a conversion that does not finish in
// a minute ends the test program instead of holding the whole suite until its time-out.
int convertWithinBound(PictureRecord& record, const std::string& path, bool resize) {
    // launch::async forces a thread of its own. A deferred task would not start until get(), and
    // wait_for would never report it ready. The references captured stay valid because this
    // function leaves only through get() or abort().
    auto result =
        std::async(std::launch::async, [&] { return convertPicture(record, path, resize); });
    if (result.wait_for(std::chrono::minutes(1)) != std::future_status::ready) {
        std::fprintf(stderr, "converting %s does not finish\n", path.c_str());
        // Returning a failure would not help: the destructor of a future from std::async waits for
        // its task, so it would hang here just the same.
        std::abort();
    }
    return result.get();
}

TEST_F(Picture, FilesThatCannotBeDecoded) {
    TempDir dir;
    const std::vector<uint8_t> card =
        testing::readFile(std::filesystem::path(ZIMLO_SAMPLES_DIR) / "testcard.png");
    // Fatal, because the slices below take up to 40 bytes from the front without checking the
    // size.
    ASSERT_GT(card.size(), 1000u);
    // Signature and IHDR, then an ancillary chunk cut inside its data. A decoder that ignores the
    // short read would read the same bytes again and again.
    std::vector<uint8_t> cutChunk(card.begin(), card.begin() + 33);
    // The explicit length 13 keeps the leading zero bytes, at which the string would otherwise
    // end. The chunk announces 0x14 = 20 bytes of data and supplies 5.
    for (char c : std::string("\0\0\0\x14tEXtComme", 13))
        cutChunk.push_back(static_cast<uint8_t>(c));

    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // The damage falls at different depths: no data, no picture format, a cut somewhere in the
    // middle, a cut 7 bytes into the 8-byte length and type of the chunk after IHDR, and a cut
    // inside chunk data.
    const Case cases[] = {
        {"empty.png", {}},
        {"notes.txt", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e', '\n'}},
        {"half.png", std::vector<uint8_t>(card.begin(), card.begin() + card.size() / 2)},
        {"header.png", std::vector<uint8_t>(card.begin(), card.begin() + 40)},
        {"chunk.png", cutChunk},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::writeFile(dir.path() / c.name, c.bytes);
    }
    // A 0×0 bitmap, written as a well-formed BMP.
    testing::writeBmp(dir.path() / "zero.bmp", 0, 0, 24, primaryAt);

    // These two are not in the table: missing.png is not created at all, and zero.bmp comes from
    // writeBmp.
    std::vector<std::string> names = {"missing.png", "zero.bmp"};
    for (const Case& c : cases)
        names.push_back(c.name);
    for (const std::string& name : names) {
        for (bool resize : {false, true}) {
            SCOPED_TRACE(name + (resize ? " resized" : ""));
            PictureRecord record = previousRecord();
            MessageCapture capture;
            EXPECT_EQ(convertWithinBound(record, (dir.path() / name).string(), resize),
                      kPictureFailed);
            // Whatever the cause, exactly one message with this same text is expected, whether or
            // not a resize was asked for.
            EXPECT_EQ(capture.errors(), std::vector<std::string>{"Unable to load image"});
            expectNothingLeft(record);
        }
    }
}

TEST_F(Picture, SurfaceWithoutPixelsIsRefused) {
    // Unlike 0 × 5, which converts to a bare header, 0 × 0 is refused, with the message used for
    // files that do not load. With resize there would be no ratio to scale by.
    SurfaceHandle surface = makeSurface(0, 0, 24);
    for (bool resize : {false, true}) {
        PictureRecord record = previousRecord();
        MessageCapture capture;
        EXPECT_EQ(convertSurface(record, surface.get(), resize), kPictureFailed);
        EXPECT_EQ(capture.errors(), std::vector<std::string>{"Unable to load image"});
        expectNothingLeft(record);
    }
}

// The bundled sample must still be the picture testCardPixel draws (see make_testcard.cpp).
TEST_F(Picture, BundledTestCardMatchesItsDrawing) {
    const std::string path = std::string(ZIMLO_SAMPLES_DIR) + "/testcard.png";
    SurfaceHandle surface(IMG_Load(path.c_str()));
    ASSERT_TRUE(surface) << IMG_GetError();
    // Fatal, since the loops below run over the loaded surface's own size: a smaller picture would
    // otherwise pass with part of the card unchecked.
    ASSERT_EQ(surface->w, testing::kTestCardWidth);
    ASSERT_EQ(surface->h, testing::kTestCardHeight);
    int mismatches = 0;
    for (int y = 0; y < surface->h && mismatches < 10; ++y) {
        for (int x = 0; x < surface->w && mismatches < 10; ++x) {
            const Rgb actual = testing::surfaceColour(surface.get(), x, y);
            const Rgb expected = testing::testCardPixel(x, y);
            if (!(actual == expected)) {
                ++mismatches;
                ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
            }
        }
    }
    PictureRecord record;
    EXPECT_EQ(convertPicture(record, path, false), kPictureConverted);
    // The literal 640 × 480 has to equal kTestCardWidth and kTestCardHeight, so a change to the
    // card's size must be made here as well.
    EXPECT_EQ(record.bytes, expectedRecord(640, 480, testing::testCardPixel).bytes);
}

}  // namespace
}  // namespace zimlo
