// Pictures in the console's frame-buffer layout. A picture file, decoded by SDL_image, becomes a
// PictureRecord: its width and height, then its pixels as Y Cb Y Cr pairs, two pixels to a
// 32-bit word. The record's bytes are what the viewer DOL carries and the console's viewer reads.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "picture/child_process.h"

struct SDL_Surface;
struct SDL_PixelFormat;

namespace zimlo {

// The console's screen; without the resize option no larger picture is accepted.
inline constexpr int kScreenWidth = 640;
inline constexpr int kScreenHeight = 480;

// PictureRecord layout, every multi-byte field big-endian.
inline constexpr size_t kRecordWidthOffset = 0;   // width in pixels, always even, 0 to 640
inline constexpr size_t kRecordHeightOffset = 4;  // height in rows, 0 to 480
inline constexpr size_t kRecordPairsOffset = 8;   // width/2 × height pairs, rows top to bottom
inline constexpr uint32_t kRecordHeaderWords = 2;
inline constexpr size_t kPairBytes = 4;  // Y left, Cb, Y right, Cr
// A full screen: the largest record either path can produce.
inline constexpr uint32_t kRecordCapacityWords =
    kRecordHeaderWords + kScreenWidth / 2 * kScreenHeight;
static_assert(kRecordPairsOffset == kRecordHeaderWords * kPairBytes);
static_assert(kRecordCapacityWords == 153602);

// The converted picture. After a successful conversion bytes holds exactly 4 × wordCount bytes;
// after a failed one it is empty, its storage released, and wordCount is 0.
struct PictureRecord {
    std::vector<uint8_t> bytes;
    uint32_t wordCount = 0;  // 2 + width/2 × height
};

// The header fields of a converted record (0 for an empty one).
uint32_t recordWidth(const PictureRecord& record);
uint32_t recordHeight(const PictureRecord& record);

// The resize option's intermediate picture: entry y × width + x holds target pixel (x, y) as
// R·2^16 + G·2^8 + B. Storage for a full screen, cleared at the start of every scaling.
struct ScaledRaster {
    std::vector<uint32_t> entries;
    int width = 0;
    int height = 0;
};

struct Rgb {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    friend bool operator==(const Rgb&, const Rgb&) = default;
};

using PixelPair = std::array<uint8_t, kPairBytes>;

// convertPicture and convertSurface results.
inline constexpr int kPictureConverted = 0;
inline constexpr int kPictureFailed = 1;  // the message has been shown; the record is empty

// Loads path with SDL_image and converts it into record. Without resize a picture wider than 640
// or higher than 480 is refused; with it every picture is scaled to fill 640 columns or 480 rows.
//
// The picture library is not trusted with the program: decoding and conversion run in a child
// process under limits, which hands back the record. A child that crashes or runs out of memory
// or time makes this picture one that could not be loaded. Before that, the size the file
// declares in its header is checked: a picture too large for the screen (without resize) is
// refused as such, and one with more than kMaxDecodedPixels pixels cannot be loaded.
int convertPicture(PictureRecord& record, const std::string& path, bool resize,
                   const ChildLimits& limits = ChildLimits{});

// The most pixels a picture may declare: four bytes each, half of the child's memory.
inline constexpr int64_t kMaxDecodedPixels = int64_t{8192} * 8192;

// What a conversion came to; each failure has its message.
enum class PictureOutcome : uint32_t {
    converted = 0,
    unableToLoad = 1,    // "Unable to load image"
    widthTooLarge = 2,   // "Width exceeds screen size"
    heightTooLarge = 3,  // "Height exceeds screen height"
};
const char* outcomeMessage(PictureOutcome outcome);

// The checks on the size a file declares (see convertPicture): converted when decoding may go on.
PictureOutcome checkDeclaredSize(Bytes head, std::string_view extension, bool resize);

// The child's work: the file through the picture library and the conversion, into record,
// without showing anything. extension is the file name's, which picks the decoder of the formats
// that carry no signature.
PictureOutcome decodePicture(PictureRecord& record, std::FILE* file, const std::string& extension,
                             bool resize);

// The record as the child hands it back (outcome, word count, the record's bytes), and read back
// by the parent. Reading checks everything: a message that is cut short or whose record does not
// agree with its own header gives nothing.
std::vector<uint8_t> encodeOutcome(PictureOutcome outcome, const PictureRecord& record);
std::optional<PictureOutcome> decodeOutcome(Bytes message, PictureRecord& record);

// The same for a surface that is already loaded; the caller keeps and frees the surface. A
// surface without pixels in both directions (0×0) counts as a picture that could not be loaded.
int convertSurface(PictureRecord& record, SDL_Surface* surface, bool resize);

// The raw value of pixel (x, y), read little-endian from BytesPerPixel bytes (1 to 4; any other
// size gives 0). Coordinates outside the picture, and bytes beyond pitch × h, give 0. A surface
// that must be locked is read only while the caller holds the lock.
uint32_t readPixel(const SDL_Surface* surface, int x, int y);

// A raw pixel value as 8-bit components, through SDL_GetRGB. A palette index past the end of the
// palette gives black.
Rgb pixelRgb(const SDL_PixelFormat* format, uint32_t pixel);

// The four record bytes of two horizontally adjacent pixels: both lumas, their mean chroma.
PixelPair packPixelPair(Rgb left, Rgb right);

// The size a picture of w × h is scaled to: fitted by width when landscape, by height otherwise,
// limited to the screen, width rounded down to even.
struct TargetSize {
    int width = 0;
    int height = 0;
};
TargetSize scaledSize(int w, int h);

// Bilinear scaling of the whole surface into raster at scaledSize; the surface must be readable
// (locked when SDL_MUSTLOCK says so).
void scaleToRaster(ScaledRaster& raster, const SDL_Surface* surface);

// scaleToRaster, then the raster's pixels packed into record. Cannot fail.
void scalePicture(PictureRecord& record, const SDL_Surface* surface);
// The unscaled path: the picture fits the screen; an odd width drops its last column.
void packSurface(PictureRecord& record, const SDL_Surface* surface);

}  // namespace zimlo
