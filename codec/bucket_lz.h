// BucketLz, compression format 2: independent blocks of up to 524288 bytes whose matches name
// one of 4096 dictionary slots (256 hash buckets of 16) instead of a distance.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "codec/stream.h"
#include "common/bytes.h"

namespace zimlo::codec {

inline constexpr uint32_t kBucketBlockSize = 524288;

// The 18 bytes every dictionary entry names at the start of a coded block.
inline constexpr std::array<uint8_t, 18> kDictSentinel = {'*', 'Q', 'u', 'i', 'l', 'b', 'r', 'e', 'n',
                                                          'm', 'o', 's', 'v', 'a', 't', 'e', 'k', '!'};

uint8_t bucketHash(uint8_t b0, uint8_t b1, uint8_t b2);

// Room the framing needs in its output buffer for an image of imageSize bytes (worst case).
uint64_t bucketOutputCapacity(uint64_t imageSize);

// Codes n bytes (1..524288) into a block (4-byte header included) at output; returns L.
// output must have room for n + 32 bytes.
uint32_t bucketEncodeBlock(const uint8_t* input, uint32_t n, uint8_t* output);

// The reference decoder for one block. Nothing when the block is malformed.
std::optional<std::vector<uint8_t>> bucketDecodeBlock(Bytes block);

// Codes the whole image into output (at least bucketOutputCapacity(image.size()) bytes).
// threads > 1 encodes blocks in parallel; the stream is byte-identical to threads = 1.
StreamResult bucketCompressImage(Bytes image, MutableBytes output, unsigned threads = 1);

// Decodes a stream as the console stub does: stops after the first block that decodes to fewer
// than 524288 bytes or when the stream ends. Nothing on a malformed stream.
std::optional<std::vector<uint8_t>> bucketDecodeStream(Bytes stream);

}  // namespace zimlo::codec
