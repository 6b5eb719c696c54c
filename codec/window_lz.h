// WindowLz, compression format 1: independent 16384-byte blocks, each an LZ77 body with a
// 4095-byte window, matches of 3..18 bytes and a run token, or the block stored as it is.
//
// Stream: block records of a 2-byte little-endian body length L, then L body bytes.
// Stored body: 0x80, then the block's bytes. Coded body: 0x40, then big-endian 16-bit flag words
// (bit 15 first, 1 = match or run) each followed by up to 16 items:
//   literal  1 byte   the byte
//   match    2 bytes  big-endian (distance << 4) + (length - 3), distance 1..4095, length 3..18
//   run      4 bytes  0x00, big-endian (count - 16) (0..4095), the byte to repeat
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "codec/stream.h"
#include "common/bytes.h"

namespace zimlo::codec {

inline constexpr uint32_t kWindowBlockSize = 16384;
inline constexpr uint32_t kWindowLengthBytes = 2;   // the record's little-endian body length
inline constexpr uint8_t kWindowStoredMark = 0x80;  // first byte of a stored body
inline constexpr uint8_t kWindowCodedMark = 0x40;   // first byte of a coded body (as written)
inline constexpr uint32_t kWindowMaxDistance = 4095;
inline constexpr uint32_t kWindowMinMatch = 3;
inline constexpr uint32_t kWindowMaxMatch = 18;  // kWindowMinMatch + the 4-bit length field
inline constexpr uint32_t kWindowMinRun = 16;
inline constexpr uint32_t kWindowMaxRunWritten = 4095;            // the encoder's longest run
inline constexpr uint32_t kWindowMaxRunDecoded = 4111;            // 16 + the largest 12-bit field
inline constexpr uint32_t kWindowMaxBody = kWindowBlockSize + 1;  // a stored full block
inline constexpr uint16_t kWindowEmptySlot = 0xFFFF;              // lastSeen entry with no position
inline constexpr uint32_t kWindowHashSize = 4096;                 // lastSeen entries
inline constexpr uint32_t kWindowFlagBits = 16;                   // items one flag word governs
inline constexpr uint32_t kWindowFlagTopBit = 0x8000;             // the next item's flag
inline constexpr uint32_t kWindowLengthField = 0x0F;  // match: low bits of byte 2, length - 3
inline constexpr uint32_t kWindowDistanceShift = 4;   // match: the distance above the length
inline constexpr uint32_t kWindowMatchBytes = 2;
inline constexpr uint32_t kWindowRunBytes = 4;
// The coder adds items while the body is no longer than n, so past n it may still write one
// more flag word and a run: the bytes a block under trial may take beyond its input.
inline constexpr uint32_t kWindowTrialSlack = 2 + kWindowRunBytes;
// The empty record that ends a stream: length field, then a stored body of no bytes.
inline constexpr uint32_t kWindowEmptyRecordBytes = kWindowLengthBytes + 1;
// The most a single body may decode to: a full block, or a last run that overshoots it.
inline constexpr uint32_t kWindowMaxDecoded = kWindowBlockSize + kWindowMaxRunDecoded;
static_assert(kWindowMaxMatch - kWindowMinMatch == kWindowLengthField,
              "the length field is 4 bits wide");
static_assert(kWindowMaxDistance == 0xFFFF >> kWindowDistanceShift, "the distance takes the rest");
static_assert(kWindowFlagTopBit == 1u << (kWindowFlagBits - 1));
static_assert(kWindowMaxDistance == 0x0FFF, "the distance field is 12 bits wide");

// Room the framing needs in its output buffer for an image of imageSize bytes (worst case,
// including the bytes a block under trial may write past its final length and the empty block
// that ends a stream whose image is a multiple of the block size).
uint64_t windowOutputCapacity(uint64_t imageSize);

// The lastSeen index of the three bytes at a position: ((b0 << 8) ^ (b1 << 4) ^ b2) * 0x9E5F,
// bits 15..4 of the product.
uint16_t windowHashIndex(uint8_t b0, uint8_t b1, uint8_t b2);

struct WindowMatch {
    bool found = false;
    uint16_t length = 0;     // equal leading bytes, at most 18 and never past the block end
    uint16_t candidate = 0;  // the earlier position the bytes were compared with
};

// The match finder of one position: looks up the most recent position with the same hash index,
// enters pos in its place and counts the equal leading bytes. lastSeen holds kWindowHashSize
// entries. A position less than three bytes before the block end cannot start a match; it is
// neither hashed nor entered, which changes nothing (no later position can match either).
WindowMatch windowFindMatch(const uint8_t* block, uint16_t pos, uint16_t n, uint16_t* lastSeen);

// Codes n bytes (1..16384) of input into a block body at output; returns the body length L.
// A BlockEncoder: output must have room for n + kWindowTrialSlack bytes.
uint32_t windowEncodeBlock(const uint8_t* input, uint32_t n, uint8_t* output);

// The reference decoder for one body. Returns the decoded bytes, or nothing when the body is
// malformed (reads past its end, a match before the block start, more than 16384 + 4111 bytes).
std::optional<std::vector<uint8_t>> windowDecodeBlock(Bytes body);

// Codes the whole image into output (at least windowOutputCapacity(image.size()) bytes).
// threads > 1 encodes blocks in parallel; the stream is byte-identical to threads = 1.
// When imageSize is a multiple of 16384 (zero included) and the stream covers the whole image,
// one empty stored body (01 00 80) ends it so that the console's loop stops. Output bytes past
// the stream, up to the image size, are zero. An output buffer that is too small gets nothing
// written and the result {0, false}.
StreamResult windowCompressImage(Bytes image, MutableBytes output, unsigned threads = 1);

// Decodes a stream the way the console stub does: block after block, stopping after the first
// block that decodes to fewer than 16384 bytes or when the stream ends; a body length of 0 decodes
// nothing and keeps the previous block's count. Nothing on a malformed stream (a truncated length
// or body, a body over 16385 bytes, a body that is malformed, a block decoding to more than
// 16384 bytes). The result may be shorter or longer than the image the stream was made from.
std::optional<std::vector<uint8_t>> windowDecodeStream(Bytes stream);

}  // namespace zimlo::codec
