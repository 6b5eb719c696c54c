// BucketLz, compression format 2: independent blocks of up to 524288 bytes whose matches name
// one of 4096 dictionary slots (256 hash buckets of 16) instead of a distance.
//
// Stream: block records of a 4-byte big-endian length L (the block's 4-byte header included),
// then the block. Header byte 0: 1 = stored (the input follows), anything else = coded; bytes 1..3
// are 0. Coded: little-endian 16-bit control words (bit 0 first, 1 = match) each followed by up to
// 16 items: a literal byte, or a 2-byte match: reference bits 11..8 << 4 | (length - 3), then
// reference bits 7..0; reference = bucket * 16 + slot, length 3..18.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "codec/stream.h"
#include "common/bytes.h"

namespace zimlo::codec {

inline constexpr uint32_t kBucketBlockSize = 524288;
inline constexpr uint32_t kBucketLengthBytes = 4;  // the record's big-endian block length
inline constexpr uint32_t kBucketHeaderSize = 4;
inline constexpr uint8_t kBucketStoredMark = 1;  // header byte 0 of a stored block
inline constexpr uint32_t kBucketCount = 256;
inline constexpr uint32_t kBucketSlots = 16;
inline constexpr uint32_t kBucketDictSize = kBucketCount * kBucketSlots;  // 4096 references
inline constexpr uint32_t kBucketMinMatch = 3;
inline constexpr uint32_t kBucketMaxMatch = 18;     // kBucketMinMatch + the 4-bit length field
inline constexpr uint32_t kBucketControlBits = 16;  // items one control word governs
// A match: byte 1 = reference bits 11..8 (kBucketRefHigh, moved down by kBucketRefShift) above
// the length field, byte 2 = reference bits 7..0.
inline constexpr uint32_t kBucketLengthField = 0x0F;
inline constexpr uint32_t kBucketRefHigh = 0xF00;
inline constexpr uint32_t kBucketRefShift = 4;
inline constexpr uint32_t kBucketMatchBytes = 2;
// The coder tests its abandon rule between control words only, so past n it may still write
// one whole word of 16 matches: the bytes a block under trial may take beyond its input.
inline constexpr uint32_t kBucketTrialSlack = kBucketControlBits * kBucketMatchBytes;
// The empty record that ends a stream: length field, then a stored block of no bytes.
inline constexpr uint32_t kBucketEmptyRecordBytes = kBucketLengthBytes + kBucketHeaderSize;
static_assert(kBucketMaxMatch - kBucketMinMatch == kBucketLengthField,
              "the length field is 4 bits wide");
static_assert(kBucketDictSize == 0x1000, "a reference is 12 bits wide");
static_assert((kBucketRefHigh >> kBucketRefShift) == 0xFF - kBucketLengthField,
              "the reference's high bits sit above the length field");

// The 18 bytes every dictionary entry names at the start of a coded block.
inline constexpr std::array<uint8_t, 18> kDictSentinel = {
    '*', 'Q', 'u', 'i', 'l', 'b', 'r', 'e', 'n', 'm', 'o', 's', 'v', 'a', 't', 'e', 'k', '!'};
static_assert(kDictSentinel.size() == kBucketMaxMatch, "a sentinel match may copy 18 bytes");

// ((((b0 << 8) ^ (b1 << 4) ^ b2) * 0x9E5F) >> 4) & 0xFF.
uint8_t bucketHash(uint8_t b0, uint8_t b1, uint8_t b2);

// Room the framing needs in its output buffer for an image of imageSize bytes (worst case).
uint64_t bucketOutputCapacity(uint64_t imageSize);

// Codes n bytes (1..524288) into a block (4-byte header included) at output; returns L.
// A BlockEncoder: output must have room for n + kBucketTrialSlack bytes. The Dictionary lives
// on the caller's thread stack.
uint32_t bucketEncodeBlock(const uint8_t* input, uint32_t n, uint8_t* output);

// The reference decoder for one block. Nothing when the block is malformed (shorter than its
// header, an item cut off by the block end, more than 524288 decoded bytes).
std::optional<std::vector<uint8_t>> bucketDecodeBlock(Bytes block);

// Codes the whole image into output (at least bucketOutputCapacity(image.size()) bytes).
// threads > 1 encodes blocks in parallel; the stream is byte-identical to threads = 1.
// When imageSize is a multiple of 524288 (zero included) and the stream covers the whole image,
// one empty stored block (00 00 00 04 01 00 00 00) ends it so that the console's loop stops.
// Output bytes past the stream, up to the image size, are zero. An output buffer that is too
// small gets nothing written and the result {0, false}.
StreamResult bucketCompressImage(Bytes image, MutableBytes output, unsigned threads = 1);

// Decodes a stream as the console stub does: stops after the first block that decodes to fewer
// than 524288 bytes or when the stream ends. Nothing on a malformed stream (a truncated length
// or block, a malformed block).
std::optional<std::vector<uint8_t>> bucketDecodeStream(Bytes stream);

}  // namespace zimlo::codec
