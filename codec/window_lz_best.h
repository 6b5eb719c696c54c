// The smallest-output encoder of format 1: for every block the parse of least size over all
// literals, every match of 3..18 bytes within the window and every run of 16..4095 bytes, with
// the flag words counted exactly, or the stored body when that is smaller. Its streams are ordinary
// format 1 streams; the default encoder of window_lz.h stays the one whose bytes never change.
#pragma once

#include <cstdint>

#include "codec/stream.h"
#include "common/bytes.h"

namespace zimlo::codec {

// The least body length any parse of the n bytes (1..16384) gives, the stored body included:
// what windowEncodeBlockBest writes.
uint32_t windowOptimalBodyLength(const uint8_t* input, uint32_t n);

// Codes n bytes (1..16384) into the body of least size at output; returns its length. output has
// room for n + 1 bytes; nothing past the n input bytes is read.
uint32_t windowEncodeBlockBest(const uint8_t* input, uint32_t n, uint8_t* output);

// windowCompressImage with the block encoder above: the same framing, the same output room
// (windowOutputCapacity), the same bytes whatever the number of threads.
StreamResult windowCompressImageBest(Bytes image, MutableBytes output, unsigned threads = 1);

}  // namespace zimlo::codec
