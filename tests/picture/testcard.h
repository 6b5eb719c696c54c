// The bundled sample picture, samples/testcard.png: a 640×480 test card drawn pixel by pixel, so
// that the committed file can be checked against the code that made it.
#pragma once

#include "picture/picture.h"

namespace zimlo::testing {

inline constexpr int kTestCardWidth = 640;
inline constexpr int kTestCardHeight = 480;

// The colour of pixel (x, y) of the test card; x and y inside the card.
Rgb testCardPixel(int x, int y);

}  // namespace zimlo::testing
