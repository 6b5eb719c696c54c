// What the console must show for a picture DOL, worked out from the picture's own colours: the
// pairs centred on a 640×480 screen of black. Shared by the emulator and the real-emulator tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/picture/fixtures.h"

namespace zimlo::testing {

inline constexpr uint32_t kFrameBuffer = 0x80F00000;  // cached view of physical 0x00F00000
inline constexpr uint32_t kFrameWords = 640 * 480 / 2;
inline constexpr uint32_t kFrameBytes = 4 * kFrameWords;
inline constexpr uint32_t kBlackPair = 0x00800080;

// The frame buffer as words, for a w × h picture of these colours (the odd last column of an
// odd width is dropped, as the conversion drops it).
std::vector<uint32_t> expectedFrame(int w, int h, const PixelColour& colour);

// Counts the words of frame (big-endian bytes) that differ from expected and describes the first.
uint32_t frameMismatches(const std::vector<uint8_t>& frame, const std::vector<uint32_t>& expected,
                         std::string& first);

// A picture with a colour of its own at every pixel, which shows a misplaced line or pair.
Rgb gradientAt(int x, int y);

}  // namespace zimlo::testing
