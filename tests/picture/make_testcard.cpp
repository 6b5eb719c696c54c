// Draws the test card into a 24-bit BMP. The bundled sample was made with
//
//   build/tests/picture/make-testcard /tmp/testcard.bmp
//   convert /tmp/testcard.bmp -strip PNG24:samples/testcard.png
//
// and the picture test checks that the committed PNG still matches testCardPixel exactly.
#include <SDL.h>

#include <cstdint>
#include <cstdio>

#include "tests/picture/testcard.h"

int main(int argc, char** argv) {
    using namespace zimlo::testing;
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-testcard OUT.bmp\n");
        return 2;
    }
    SDL_Surface* surface = SDL_CreateRGBSurface(SDL_SWSURFACE, kTestCardWidth, kTestCardHeight, 24,
                                                0xFF0000, 0x00FF00, 0x0000FF, 0);
    if (!surface) {
        std::fprintf(stderr, "make-testcard: %s\n", SDL_GetError());
        return 1;
    }
    for (int y = 0; y < kTestCardHeight; ++y) {
        auto* row = static_cast<uint8_t*>(surface->pixels) + y * surface->pitch;
        for (int x = 0; x < kTestCardWidth; ++x) {
            const zimlo::Rgb c = testCardPixel(x, y);
            const Uint32 pixel = SDL_MapRGB(surface->format, c.r, c.g, c.b);
            for (int i = 0; i < 3; ++i)
                row[x * 3 + i] = static_cast<uint8_t>(pixel >> (8 * i));
        }
    }
    const int result = SDL_SaveBMP(surface, argv[1]);
    SDL_FreeSurface(surface);
    if (result != 0) {
        std::fprintf(stderr, "make-testcard: %s\n", SDL_GetError());
        return 1;
    }
    return 0;
}
