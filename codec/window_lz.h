// WindowLz, compression format 1: independent 16384-byte blocks, each an LZ77 body with a
// 4095-byte window, matches of 3..18 bytes and a run token, or the block stored as it is.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "codec/stream.h"
#include "common/bytes.h"

namespace zimlo::codec {

inline constexpr uint32_t kWindowBlockSize = 16384;

// Room the framing needs in its output buffer for an image of imageSize bytes (worst case,
// including the bytes a block under trial may write past its final length and the empty block
// that ends a stream whose image is a multiple of the block size).
uint64_t windowOutputCapacity(uint64_t imageSize);

// Codes n bytes (1..16384) of input into a block body at output; returns the body length L.
// output must have room for n + 6 bytes. input must have 2 readable bytes after the block.
uint16_t windowEncodeBlock(const uint8_t* input, uint8_t* output, uint32_t n);

// The reference decoder for one body. Returns the decoded bytes, or nothing when the body is
// malformed (reads past its end, a match before the block start, more than 16384 + 4111 bytes).
std::optional<std::vector<uint8_t>> windowDecodeBlock(Bytes body);

// Codes the whole image into output (at least windowOutputCapacity(image.size()) bytes).
// threads > 1 encodes blocks in parallel; the stream is byte-identical to threads = 1.
StreamResult windowCompressImage(Bytes image, MutableBytes output, unsigned threads = 1);

// Decodes a stream the way the console stub does: block after block, stopping after the first
// block that decodes to fewer than 16384 bytes or when the stream ends. Nothing on a malformed
// stream. The result may be shorter or longer than the image the stream was made from.
std::optional<std::vector<uint8_t>> windowDecodeStream(Bytes stream);

}  // namespace zimlo::codec
