/*
 * Turns one colour function, asked for a colour by position, into the things picture tests need: a
 * filled SDL surface, the bytes of a BMP file, or the record a conversion should give. Because
 * these can start from the same function, a test can convert a surface or file and hold the result
 * against the record. The BMP is put together in memory with the little-endian helpers and written
 * out in one go. The expected record takes the bytes of each pixel pair from packPixelPair, so it
 * adds only the header words, the order and the rounding of the width.
 */
#include "tests/picture/fixtures.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "common/bytes.h"

namespace zimlo::testing {

namespace {

// Low byte first, as BMP wants it: 0x07E0 goes out as E0 07. Bits above the lowest 16 are dropped.
void appendLe16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

void appendLe32(std::vector<uint8_t>& out, uint32_t v) {
    appendLe16(out, v & 0xFFFF);
    appendLe16(out, v >> 16);
}

// The first match wins when a colour is in the palette twice. A missing colour throws, so a test
// with a wrong palette stops instead of writing a picture with other colours.
int paletteIndex(const std::vector<Rgb>& palette, Rgb c) {
    for (size_t i = 0; i < palette.size(); ++i) {
        if (palette[i] == c)
            return static_cast<int>(i);
    }
    throw std::invalid_argument("colour not in the palette");
}

}  // namespace

SurfaceHandle makeSurface(int w, int h, int bitsPerPixel, const std::vector<Rgb>& palette) {
    Uint32 r = 0, g = 0, b = 0;
    // The masks put red highest, as in the BMP files below. 8 bits keeps zero masks, since its
    // pixels are palette indices.
    switch (bitsPerPixel) {
        case 16:
            r = 0xF800, g = 0x07E0, b = 0x001F;
            break;
        case 24:
        case 32:
            r = 0xFF0000, g = 0x00FF00, b = 0x0000FF;
            break;
        default:
            break;
    }
    // The handle owns the surface from here on, so an exception further down still frees it.
    SurfaceHandle surface(SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, bitsPerPixel, r, g, b, 0));
    if (!surface)
        throw std::runtime_error(SDL_GetError());
    if (bitsPerPixel == 8 && !palette.empty()) {
        std::vector<SDL_Color> colours;
        for (Rgb c : palette)
            colours.push_back(SDL_Color{c.r, c.g, c.b, 0});
        SDL_SetColors(surface.get(), colours.data(), 0, static_cast<int>(colours.size()));
    }
    return surface;
}

void fillSurface(SDL_Surface* surface, const PixelColour& colour) {
    const int bytesPerPixel = surface->format->BytesPerPixel;
    for (int y = 0; y < surface->h; ++y) {
        // Rows are pitch bytes apart, which can be more than w times the pixel size because SDL
        // may pad them.
        auto* row = static_cast<uint8_t*>(surface->pixels) + y * surface->pitch;
        for (int x = 0; x < surface->w; ++x) {
            const Rgb c = colour(x, y);
            const Uint32 pixel = SDL_MapRGB(surface->format, c.r, c.g, c.b);
            // Only the bytes that belong to the pixel are written. Storing a whole 32-bit word at
            // 24 bits would spill into the next pixel and, at the end, past the row.
            for (int i = 0; i < bytesPerPixel; ++i) {
                row[x * bytesPerPixel + i] = static_cast<uint8_t>(pixel >> (8 * i));
            }
        }
    }
}

Rgb surfaceColour(const SDL_Surface* surface, int x, int y) {
    return pixelRgb(surface->format, readPixel(surface, x, y));
}

void writeBmp(const std::filesystem::path& path, int w, int h, int bitsPerPixel,
              const PixelColour& colour, const std::vector<Rgb>& palette) {
    const bool bitFields = bitsPerPixel == 16 || bitsPerPixel == 32;
    const uint32_t paletteBytes = bitsPerPixel == 8 ? 4 * static_cast<uint32_t>(palette.size()) : 0;
    const uint32_t maskBytes = bitFields ? 12 : 0;
    // BMP rows are padded to a multiple of four bytes: 3 pixels at 24 bits are 9 bytes, and (9 +
    // 3) & ~3 gives 12.
    const uint32_t rowBytes = (static_cast<uint32_t>(w * bitsPerPixel / 8) + 3) & ~3u;
    // File header, information header, then masks or palette. A 16-bit file has its pixels at 14 +
    // 40 + 12 = 66, an 8-bit one with two colours at 54 + 8 = 62.
    const uint32_t pixelOffset = 14 + 40 + maskBytes + paletteBytes;
    std::vector<uint8_t> out;
    // File header.
    out.push_back('B');
    out.push_back('M');
    appendLe32(out, pixelOffset + rowBytes * static_cast<uint32_t>(h));  // file size
    appendLe32(out, 0);                                                  // reserved
    appendLe32(out, pixelOffset);                                        // offset of the pixels
    // Information header.
    appendLe32(out, 40);                        // its size
    appendLe32(out, static_cast<uint32_t>(w));  // width
    appendLe32(out, static_cast<uint32_t>(h));  // height: positive, rows bottom up
    appendLe16(out, 1);                         // planes
    appendLe16(out, static_cast<uint32_t>(bitsPerPixel));
    appendLe32(out, bitFields ? 3 : 0);                    // compression: BI_BITFIELDS or BI_RGB
    appendLe32(out, rowBytes * static_cast<uint32_t>(h));  // image size
    appendLe32(out, 2835);                                 // 72 dpi, both directions
    appendLe32(out, 2835);
    appendLe32(out, static_cast<uint32_t>(palette.size()));  // colours used
    appendLe32(out, 0);                                      // important colours: all
    if (bitsPerPixel == 16) {
        appendLe32(out, 0xF800);
        appendLe32(out, 0x07E0);
        appendLe32(out, 0x001F);
    } else if (bitsPerPixel == 32) {
        appendLe32(out, 0x00FF0000);
        appendLe32(out, 0x0000FF00);
        appendLe32(out, 0x000000FF);
    }
    if (bitsPerPixel == 8) {
        for (Rgb c : palette) {
            out.push_back(c.b);
            out.push_back(c.g);
            out.push_back(c.r);
            out.push_back(0);
        }
    }
    // y counts from the top for the colour function, so the last row is written first.
    for (int y = h - 1; y >= 0; --y) {
        const size_t rowStart = out.size();
        for (int x = 0; x < w; ++x) {
            const Rgb c = colour(x, y);
            switch (bitsPerPixel) {
                case 8:
                    out.push_back(static_cast<uint8_t>(paletteIndex(palette, c)));
                    break;
                case 16:
                    // Drops the low bits of each channel: red 255 becomes 31 << 11, which is
                    // 0xF800, the red mask above.
                    appendLe16(out, (uint32_t{c.r} >> 3) << 11 | (uint32_t{c.g} >> 2) << 5 |
                                        uint32_t{c.b} >> 3);
                    break;
                case 24:
                    out.push_back(c.b);
                    out.push_back(c.g);
                    out.push_back(c.r);
                    break;
                default:
                    appendLe32(out, uint32_t{c.r} << 16 | uint32_t{c.g} << 8 | c.b);
            }
        }
        // Fills the row up with zeros to rowBytes, which the sizes in the headers already count
        // on.
        out.resize(rowStart + rowBytes, 0);
    }
    writeFile(path, out);
}

PictureRecord expectedRecord(int w, int h, const PixelColour& colour) {
    PictureRecord record;
    // Pixels are packed in pairs, so an odd last column is left out: a width of 5 becomes 4, and
    // the header word says 4 as well.
    const int width = w & ~1;
    // Two words for width and height, then one word for each pair: 4 x 2 pixels give 2 + 2 * 2 = 6
    // words, or 24 bytes.
    record.wordCount = 2 + static_cast<uint32_t>(width / 2 * h);
    record.bytes.resize(4 * size_t{record.wordCount});
    storeBe32(record.bytes.data(), static_cast<uint32_t>(width));
    storeBe32(record.bytes.data() + 4, static_cast<uint32_t>(h));
    size_t offset = 8;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x + 1 < width; x += 2) {
            const PixelPair pair = packPixelPair(colour(x, y), colour(x + 1, y));
            for (uint8_t byte : pair)
                record.bytes[offset++] = byte;
        }
    }
    return record;
}

}  // namespace zimlo::testing
