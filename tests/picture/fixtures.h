// Pictures the picture tests make for themselves: SDL surfaces in memory and BMP files of every
// pixel depth, written byte by byte so that the loaded surface has exactly the depth asked for.
#pragma once

#include <SDL.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "picture/picture.h"
#include "tests/support/temp_dir.h"

namespace zimlo::testing {

struct SurfaceFree {
    void operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }
};
using SurfaceHandle = std::unique_ptr<SDL_Surface, SurfaceFree>;

using PixelColour = std::function<Rgb(int x, int y)>;

// A software surface of 8 (palette), 16 (RGB 565), 24 or 32 bits per pixel. An 8-bit surface
// gets the palette given; colours are then mapped to its nearest entry.
SurfaceHandle makeSurface(int w, int h, int bitsPerPixel, const std::vector<Rgb>& palette = {});
// Every pixel set to the mapped colour of its position.
void fillSurface(SDL_Surface* surface, const PixelColour& colour);

// The colour of a surface pixel as the conversion sees it.
Rgb surfaceColour(const SDL_Surface* surface, int x, int y);

// A BMP file of w × h pixels at 8 bits (palette, pixels are indices into it), 16 bits (565
// bit fields), 24 bits or 32 bits (8-8-8 bit fields). For 8 bits, colour must give palette
// colours only.
void writeBmp(const std::filesystem::path& path, int w, int h, int bitsPerPixel,
              const PixelColour& colour, const std::vector<Rgb>& palette = {});

// The record the unscaled conversion must produce for a picture of these colours.
PictureRecord expectedRecord(int w, int h, const PixelColour& colour);

using test::readFile;
using test::TempDir;
using test::writeFile;

}  // namespace zimlo::testing
