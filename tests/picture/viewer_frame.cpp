/*
 * Builds the frame a picture should give from a colour function and compares a frame read from
 * memory with it. Both work in words of one pixel pair, 320 to a line.
 */
#include "tests/picture/viewer_frame.h"

#include <cstdio>

#include "common/bytes.h"

namespace zimlo::testing {

std::vector<uint32_t> expectedFrame(int w, int h, const PixelColour& colour) {
    std::vector<uint32_t> frame(kFrameWords, kBlackPair);
    const int width = w & ~1;
    // For 101×37, width is 100, left is 540 / 4 = 135 words (270 black pixels) and top is 221,
    // which leaves 222 black lines below.
    const int left = (640 - width) / 4;  // in words
    const int top = (480 - h) / 2;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < width; x += 2) {
            const PixelPair pair = packPixelPair(colour(x, y), colour(x + 1, y));
            frame[static_cast<size_t>((top + y) * 320 + left + x / 2)] = loadBe32(pair.data());
        }
    }
    return frame;
}

uint32_t frameMismatches(const std::vector<uint8_t>& frame, const std::vector<uint32_t>& expected,
                         std::string& first) {
    // A frame of the wrong size counts as wrong in every expected word, and the loop below never
    // reads past its end.
    if (frame.size() != 4 * expected.size()) {
        first = "frame of " + std::to_string(frame.size()) + " bytes";
        return static_cast<uint32_t>(expected.size());
    }
    uint32_t wrong = 0;
    for (size_t i = 0; i < expected.size(); ++i) {
        const uint32_t got = loadBe32(&frame[4 * i]);
        // wrong++ runs for each differing word, but gives 0 just once, so only the first is
        // described.
        if (got != expected[i] && wrong++ == 0) {
            char text[96];
            std::snprintf(text, sizeof text, "line %zu word %zu: 0x%08x, expected 0x%08x", i / 320,
                          i % 320, got, expected[i]);
            first = text;
        }
    }
    return wrong;
}

Rgb gradientAt(int x, int y) {
    return Rgb{static_cast<uint8_t>(x * 255 / 639), static_cast<uint8_t>(y * 255 / 479),
               static_cast<uint8_t>((x * 7 + y * 13) & 0xFF)};
}

}  // namespace zimlo::testing
