/*
 * Computes the test card from the coordinates alone: no state is kept, so pixels may be asked for
 * in any order. testCardPixel splits the card by distance from the centre; within the ring,
 * insideCircle picks a horizontal band by row and hands the caption, stripes and hue sweep to
 * their helpers. Outside the ring, grid lines, corner patches and background are tried in that
 * order and the first match wins. The bands are 400 columns wide, so the circle clips the ones far
 * above or below the centre.
 */
#include "tests/picture/testcard.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace zimlo::testing {

namespace {

constexpr int kCentreX = kTestCardWidth / 2;
constexpr int kCentreY = kTestCardHeight / 2;
constexpr int kCircleRadius = 220;
constexpr int kRingWidth = 4;
constexpr int kGridStep = 40;

// The inner elements span this many columns around the centre.
constexpr int kInnerLeft = 120;
constexpr int kInnerRight = 520;

constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kWhite{235, 235, 235};
constexpr Rgb kBackground{56, 56, 72};
constexpr Rgb kCircleFill{128, 128, 128};

// Eight bars at 75 %: white, yellow, cyan, green, magenta, red, blue, black.
constexpr std::array<Rgb, 8> kBars = {{{191, 191, 191},
                                       {191, 191, 0},
                                       {0, 191, 191},
                                       {0, 191, 0},
                                       {191, 0, 191},
                                       {191, 0, 0},
                                       {0, 0, 191},
                                       {0, 0, 0}}};

// One colour patch in each corner cell of the grid.
constexpr std::array<Rgb, 4> kCorners = {
    {{220, 40, 40}, {40, 200, 60}, {40, 80, 220}, {230, 200, 40}}};

// 5×7 glyphs of the caption, one row per byte, bit 4 the leftmost column.
struct Glyph {
    char c;
    std::array<uint8_t, 7> rows;
};
constexpr std::array<Glyph, 8> kGlyphs = {{
    {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}},
    {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}},
    {'.', {0x00, 0x00, 0x00, 0x00, 0x00, 0x0C, 0x0C}},
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}},
}};
constexpr std::string_view kCaption = "ZIMLO 2.0";
constexpr int kGlyphScale = 4;
constexpr int kGlyphAdvance = 6 * kGlyphScale;
// Nine characters of 24 columns less the last gap: 9 * 24 - 4 = 212, so the caption starts at
// column 320 - 106 = 214.
constexpr int kCaptionWidth = static_cast<int>(kCaption.size()) * kGlyphAdvance - kGlyphScale;
constexpr int kCaptionLeft = kCentreX - kCaptionWidth / 2;
// The glyphs are 28 rows high, which leaves 10 rows above and below them in the black box of rows
// 312 to 359.
constexpr int kCaptionTop = 322;

bool captionInk(int x, int y) {
    const int cx = x - kCaptionLeft;
    const int cy = y - kCaptionTop;
    if (cx < 0 || cy < 0 || cx >= kCaptionWidth || cy >= 7 * kGlyphScale)
        return false;
    const size_t index = static_cast<size_t>(cx / kGlyphAdvance);
    const int column = (cx % kGlyphAdvance) / kGlyphScale;
    // Column 5 is the gap after a glyph; without this return the shift below would be by -1.
    if (column >= 5)
        return false;
    for (const Glyph& glyph : kGlyphs) {
        if (glyph.c == kCaption[index]) {
            return (glyph.rows[static_cast<size_t>(cy / kGlyphScale)] >> (4 - column)) & 1;
        }
    }
    // The space in the caption has no glyph and ends up here, without ink.
    return false;
}

// Fully saturated hue sweep, t from 0 to span - 1.
Rgb hue(int t, int span) {
    // Needs t < span: at 399 of 400, h is 1526, so sector is 5, up is 251 and the colour {255, 0,
    // 4}.
    const int h = t * 6 * 255 / span;  // 0 to 6 × 255
    const int sector = h / 255;
    const uint8_t up = static_cast<uint8_t>(h % 255);
    const uint8_t down = static_cast<uint8_t>(255 - up);
    switch (sector) {
        case 0:
            return {255, up, 0};
        case 1:
            return {down, 255, 0};
        case 2:
            return {0, 255, up};
        case 3:
            return {0, down, 255};
        case 4:
            return {up, 0, 255};
        default:
            return {255, 0, down};
    }
}

// Vertical stripes of six frequencies, coarse to fine.
Rgb grating(int x) {
    constexpr std::array<int, 6> periods = {16, 10, 8, 6, 4, 2};
    // x must lie in the inner columns: 519 gives 399 * 6 / 400 = 5, the last period. The stripes
    // count from the card's column 0, not from the block's edge, so x = 120 begins in a black half
    // (120 % 16 = 8).
    const int block = (x - kInnerLeft) * 6 / (kInnerRight - kInnerLeft);
    const int period = periods[static_cast<size_t>(block)];
    return (x % period) < period / 2 ? kWhite : kBlack;
}

Rgb insideCircle(int x, int y) {
    const bool inner = x >= kInnerLeft && x < kInnerRight;
    if (y >= 60 && y < 100 && inner) {
        // Dividing by 399, not 400, lets the last column reach 255.
        const auto level =
            static_cast<uint8_t>((x - kInnerLeft) * 255 / (kInnerRight - kInnerLeft - 1));
        return {level, level, level};
    }
    if (y >= 100 && y < 200 && inner)
        return kBars[static_cast<size_t>((x - kInnerLeft) / 50)];
    if (y >= 200 && y < 250 && inner) {
        // Sixteen steps of 25 columns; the division must come before the * 17. x = 145 gives 25 *
        // 16 / 400 = 1, level 17; the last step is 15 * 17 = 255.
        const auto level =
            static_cast<uint8_t>((x - kInnerLeft) * 16 / (kInnerRight - kInnerLeft) * 17);
        return {level, level, level};
    }
    if (y >= 250 && y < 300 && inner)
        return grating(x);
    if (y >= 312 && y < 360 && x >= kCaptionLeft - 12 && x < kCaptionLeft + kCaptionWidth + 12) {
        return captionInk(x, y) ? kWhite : kBlack;
    }
    if (y >= 370 && y < 410 && inner)
        return hue(x - kInnerLeft, kInnerRight - kInnerLeft);
    return kCircleFill;
}

}  // namespace

Rgb testCardPixel(int x, int y) {
    const int dx = x - kCentreX;
    const int dy = y - kCentreY;
    const int distance2 = dx * dx + dy * dy;
    constexpr int inner = kCircleRadius - kRingWidth;
    if (distance2 < inner * inner)
        return insideCircle(x, y);
    if (distance2 < kCircleRadius * kCircleRadius)
        return kWhite;
    // Lines are two pixels wide: x = 39 and x = 40 give remainders 0 and 1. At the card's edges
    // one pixel of the line remains.
    const bool gridLine = (x + 1) % kGridStep < 2 || (y + 1) % kGridStep < 2;
    if (gridLine)
        return kWhite;
    // Tested after the grid, so the white lines still frame the corner patches.
    const bool left = x < kGridStep;
    const bool right = x >= kTestCardWidth - kGridStep;
    const bool top = y < kGridStep;
    const bool bottom = y >= kTestCardHeight - kGridStep;
    if (top && left)
        return kCorners[0];
    if (top && right)
        return kCorners[1];
    if (bottom && left)
        return kCorners[2];
    if (bottom && right)
        return kCorners[3];
    return kBackground;
}

}  // namespace zimlo::testing
