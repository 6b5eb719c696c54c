// The record's pixels: reading a surface's pixels as colours, packing colour pairs into the
// record, and the two ways a picture becomes a record, as it is or scaled to the screen.
#include <SDL.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "common/bytes.h"
#include "picture/picture.h"

namespace zimlo {

namespace {

// Sizes the record for width/2 × height pairs and writes its header. width is already even.
void startRecord(PictureRecord& record, int width, int height) {
    const uint32_t pairs = static_cast<uint32_t>(width / 2) * static_cast<uint32_t>(height);
    record.wordCount = kRecordHeaderWords + pairs;
    record.bytes.assign(size_t{record.wordCount} * kPairBytes, 0);
    storeBe32(record.bytes.data() + kRecordWidthOffset, static_cast<uint32_t>(width));
    storeBe32(record.bytes.data() + kRecordHeightOffset, static_cast<uint32_t>(height));
}

void storePair(PictureRecord& record, size_t pairIndex, const PixelPair& pair) {
    const size_t offset = kRecordPairsOffset + pairIndex * kPairBytes;
    for (size_t i = 0; i < kPairBytes; ++i)
        record.bytes[offset + i] = pair[i];
}

Rgb surfaceRgb(const SDL_Surface* surface, int x, int y) {
    return pixelRgb(surface->format, readPixel(surface, x, y));
}

// Where one target column (or row) samples the source: the two neighbours and their weights.
struct AxisSample {
    int i0 = 0;      // floor(t × scale)
    int i1 = 0;      // i0 + 1, or i0 at the picture's last column (row)
    double f = 0.0;  // weight of i1: t × scale − i0
    double g = 0.0;  // weight of i0: 1 − f
};

// The samples of one axis. Every product and sum is formed in extended precision; the held
// quantities (scale, f, g) are rounded to double when stored, as the sampling position is before
// its floor.
std::vector<AxisSample> axisSamples(int target, int source) {
    std::vector<AxisSample> samples(static_cast<size_t>(target));
    if (target <= 0 || source <= 0)
        return samples;
    const double scale =
        static_cast<double>(static_cast<long double>(source) / static_cast<long double>(target));
    for (int t = 0; t < target; ++t) {
        const long double position = static_cast<long double>(t) * scale;
        int start = static_cast<int>(std::floor(static_cast<double>(position)));
        // position < source always holds; the bound keeps a rounding slip inside the picture.
        if (start > source - 1)
            start = source - 1;
        AxisSample& s = samples[static_cast<size_t>(t)];
        s.i0 = start;
        s.i1 = start + 1 >= source ? start : start + 1;
        s.f = static_cast<double>(position - static_cast<long double>(start));
        s.g = static_cast<double>(1.0L - static_cast<long double>(s.f));
    }
    return samples;
}

// Truncation toward zero of an extended value, exactly as a direct conversion would give it, but
// without the x87 conversion, which switches the rounding mode twice and dominates the scaling.
// Going through double may round v up (or, below zero, down) onto an integer; rounding is
// monotonic, so that integer is off by one at most and the comparison with v mends it.
int truncateExtended(long double v) {
    int t = static_cast<int>(static_cast<double>(v));
    if (v >= 0) {
        if (static_cast<long double>(t) > v)
            --t;
    } else if (static_cast<long double>(t) < v) {
        ++t;
    }
    return t;
}

// One weighted sum, truncated toward zero straight from extended precision.
int weigh(int a, double ga, int b, double fb) {
    return truncateExtended(static_cast<long double>(a) * ga + static_cast<long double>(b) * fb);
}

int interpolate(uint8_t a, uint8_t b, uint8_t c, uint8_t d, const AxisSample& sx,
                const AxisSample& sy) {
    const int top = weigh(a, sx.g, b, sx.f);
    const int bottom = weigh(c, sx.g, d, sx.f);
    return weigh(top, sy.g, bottom, sy.f);
}

Rgb entryRgb(uint32_t entry) {
    return Rgb{static_cast<uint8_t>(entry >> 16), static_cast<uint8_t>(entry >> 8),
               static_cast<uint8_t>(entry)};
}

}  // namespace

uint32_t recordWidth(const PictureRecord& record) {
    return readBe32(record.bytes, kRecordWidthOffset).value_or(0);
}

uint32_t recordHeight(const PictureRecord& record) {
    return readBe32(record.bytes, kRecordHeightOffset).value_or(0);
}

uint32_t readPixel(const SDL_Surface* surface, int x, int y) {
    if (!surface || !surface->pixels || !surface->format)
        return 0;
    if (x < 0 || y < 0 || x >= surface->w || y >= surface->h)
        return 0;
    const unsigned bytesPerPixel = surface->format->BytesPerPixel;
    if (bytesPerPixel < 1 || bytesPerPixel > 4)
        return 0;
    const uint64_t offset = uint64_t{static_cast<uint32_t>(y)} * surface->pitch +
                            uint64_t{static_cast<uint32_t>(x)} * bytesPerPixel;
    const uint64_t size = uint64_t{surface->pitch} * static_cast<uint32_t>(surface->h);
    if (!fitsWithin(offset, bytesPerPixel, size))
        return 0;
    const uint8_t* p = static_cast<const uint8_t*>(surface->pixels) + offset;
    uint32_t value = 0;
    for (unsigned i = 0; i < bytesPerPixel; ++i)
        value |= uint32_t{p[i]} << (8 * i);
    return value;
}

Rgb pixelRgb(const SDL_PixelFormat* format, uint32_t pixel) {
    if (!format)
        return Rgb{};
    // SDL_GetRGB indexes the palette unchecked.
    if (format->palette &&
        (format->palette->ncolors <= 0 || pixel >= static_cast<uint32_t>(format->palette->ncolors)))
        return Rgb{};
    Rgb rgb;
    SDL_GetRGB(pixel, format, &rgb.r, &rgb.g, &rgb.b);
    return rgb;
}

PixelPair packPixelPair(Rgb left, Rgb right) {
    struct Ycc {
        int32_t y, cb, cr;
    };
    auto convert = [](Rgb c) {
        const int32_t r = c.r, g = c.g, b = c.b;
        return Ycc{(299 * r + 587 * g + 114 * b) / 1000,
                   (-16874 * r - 33126 * g + 50000 * b + 12800000) / 100000,
                   (50000 * r - 41869 * g - 8131 * b + 12800000) / 100000};
    };
    const Ycc l = convert(left);
    const Ycc r = convert(right);
    return PixelPair{static_cast<uint8_t>(l.y), static_cast<uint8_t>((l.cb + r.cb) >> 1),
                     static_cast<uint8_t>(r.y), static_cast<uint8_t>((l.cr + r.cr) >> 1)};
}

TargetSize scaledSize(int w, int h) {
    TargetSize size;
    if (w > h) {
        size.width = kScreenWidth;
        size.height = static_cast<int>(int64_t{h} * kScreenWidth / w);
    } else if (h > 0) {
        size.height = kScreenHeight;
        size.width = static_cast<int>(int64_t{w} * kScreenHeight / h);
    }
    if (size.width > kScreenWidth)
        size.width = kScreenWidth;
    if (size.height > kScreenHeight)
        size.height = kScreenHeight;
    if (size.width < 0)
        size.width = 0;
    if (size.height < 0)
        size.height = 0;
    size.width &= ~1;
    return size;
}

void scaleToRaster(ScaledRaster& raster, const SDL_Surface* surface) {
    raster.entries.assign(size_t{kScreenWidth} * kScreenHeight, 0);
    const TargetSize target = scaledSize(surface->w, surface->h);
    raster.width = target.width;
    raster.height = target.height;
    const std::vector<AxisSample> columns = axisSamples(target.width, surface->w);
    const std::vector<AxisSample> rows = axisSamples(target.height, surface->h);
    // Every target pixel depends on its own column and row only, so the rows may run outside:
    // the source is then read along its rows and the raster written in order.
    for (int y = 0; y < target.height; ++y) {
        const AxisSample& sy = rows[static_cast<size_t>(y)];
        for (int x = 0; x < target.width; ++x) {
            const AxisSample& sx = columns[static_cast<size_t>(x)];
            const Rgb a = surfaceRgb(surface, sx.i0, sy.i0);
            const Rgb b = surfaceRgb(surface, sx.i1, sy.i0);
            const Rgb c = surfaceRgb(surface, sx.i0, sy.i1);
            const Rgb d = surfaceRgb(surface, sx.i1, sy.i1);
            const uint32_t red = static_cast<uint8_t>(interpolate(a.r, b.r, c.r, d.r, sx, sy));
            const uint32_t green = static_cast<uint8_t>(interpolate(a.g, b.g, c.g, d.g, sx, sy));
            const uint32_t blue = static_cast<uint8_t>(interpolate(a.b, b.b, c.b, d.b, sx, sy));
            raster.entries[static_cast<size_t>(y) * static_cast<size_t>(target.width) +
                           static_cast<size_t>(x)] = (red << 16) | (green << 8) | blue;
        }
    }
}

void scalePicture(PictureRecord& record, const SDL_Surface* surface) {
    ScaledRaster raster;
    scaleToRaster(raster, surface);
    startRecord(record, raster.width, raster.height);
    // The width is even, so every pair lies within one row.
    const size_t pixels =
        size_t{static_cast<uint32_t>(raster.width)} * static_cast<uint32_t>(raster.height);
    for (size_t i = 0; i + 1 < pixels; i += 2) {
        storePair(record, i / 2,
                  packPixelPair(entryRgb(raster.entries[i]), entryRgb(raster.entries[i + 1])));
    }
}

void packSurface(PictureRecord& record, const SDL_Surface* surface) {
    const int width = surface->w & ~1;
    const int height = surface->h;
    startRecord(record, width, height);
    size_t pair = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x + 1 < width; x += 2) {
            storePair(record, pair++,
                      packPixelPair(surfaceRgb(surface, x, y), surfaceRgb(surface, x + 1, y)));
        }
    }
}

}  // namespace zimlo
