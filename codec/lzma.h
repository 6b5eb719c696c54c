// Format 3: the image passed through the PowerPC branch filter (the 26-bit field of every
// relative "bl" made absolute by adding the instruction's offset from the image start) and coded
// as one raw LZMA1 stream without an end marker.
//
// Stream: an 8-byte header, then the range coder's bytes.
//   bytes 0..3  the unpacked size, big-endian (1 .. kLzmaMaxUnpacked)
//   byte  4     the properties: lc + 9 * (lp + 5 * pb), with lc + lp <= 4 and pb <= 4
//   bytes 5..7  0
// The console decoder keeps its probabilities in a work area of lzmaWorkAreaBytes(properties)
// bytes and uses the unpacked image itself as its dictionary.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "codec/stream.h"
#include "common/bytes.h"

namespace zimlo::codec {

inline constexpr uint32_t kLzmaHeaderSize = 8;
inline constexpr uint32_t kLzmaMaxUnpacked = 0x01800000;  // all of main memory
inline constexpr uint32_t kLzmaMaxLcPlusLp = 4;
inline constexpr uint32_t kLzmaMaxPb = 4;
// The largest work area a stream the header rules allow can need (lc + lp = 4).
inline constexpr uint32_t kLzmaMaxWorkAreaBytes = 2 * (1846 + (0x300 << kLzmaMaxLcPlusLp));

// The coder's literal/position settings and its dictionary.
struct LzmaSettings {
    uint32_t lc = 0;
    uint32_t lp = 2;
    uint32_t pb = 2;
    uint32_t dictSize = 0;  // 0: the image size (at least 4096 bytes)
    bool extreme = false;   // liblzma's slower search (no smaller on program images)
};

struct LzmaHeader {
    uint32_t unpackedSize = 0;
    uint32_t lc = 0;
    uint32_t lp = 0;
    uint32_t pb = 0;
};

uint8_t lzmaPropertyByte(uint32_t lc, uint32_t lp, uint32_t pb);
// The header of a stream, or nothing when it is shorter than 8 bytes or breaks a rule above.
std::optional<LzmaHeader> readLzmaHeader(Bytes stream);

// Probabilities the decoder keeps (16 bits each) for these settings, and their bytes.
uint32_t lzmaProbabilityCount(uint32_t lc, uint32_t lp);
uint32_t lzmaWorkAreaBytes(const LzmaHeader& header);

// Room a stream of an image of imageSize bytes may need (worst case, header included).
uint64_t lzmaOutputCapacity(uint64_t imageSize);

// The PowerPC branch filter on a copy of image (encode: relative to absolute; decode: back).
std::vector<uint8_t> powerpcBranchFilter(Bytes image, bool encode);

// Bytes of the image coded so far and the image size, reported now and then while coding.
using LzmaProgress = std::function<void(uint64_t done, uint64_t total)>;

// Codes the whole image (1 .. kLzmaMaxUnpacked bytes) into output. The result is complete
// whenever it fits in output; an image out of range or an output that is too small gets nothing
// written and the result {0, false}. progress, when given, is called on the calling thread.
StreamResult lzmaCompressImage(Bytes image, MutableBytes output, const LzmaSettings& settings = {},
                               const LzmaProgress& progress = {});

// The reference decoder (liblzma's raw decoder with the same filters): the unpacked image, or
// nothing when the header is malformed, the range coder's bytes are damaged or end too soon.
std::optional<std::vector<uint8_t>> lzmaDecodeStream(Bytes stream);

}  // namespace zimlo::codec
