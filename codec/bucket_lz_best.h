// The smaller-output encoder of format 2. The dictionary a match names depends on the parse, so
// the encoder keeps the decoder's dictionary exactly while it chooses: it searches all 16 slots
// of the bucket, takes matches up to the last byte of the block, and weighs a literal against
// every match length by coding a few items ahead (undoing their insertions afterwards). Of this
// block and the default encoder's it keeps the smaller (the default's on a tie). Its streams are
// ordinary format 2 streams.
#pragma once

#include <cstdint>

#include "codec/stream.h"
#include "common/bytes.h"

namespace zimlo::codec {

// Codes n bytes (1..524288) into a block (4-byte header included) at output; returns L, never more
// than bucketEncodeBlock's. output has room for n + kBucketTrialSlack bytes.
uint32_t bucketEncodeBlockBest(const uint8_t* input, uint32_t n, uint8_t* output);

// bucketCompressImage with the block encoder above: the same framing, the same output room
// (bucketOutputCapacity), the same bytes whatever the number of threads.
StreamResult bucketCompressImageBest(Bytes image, MutableBytes output, unsigned threads = 1);

}  // namespace zimlo::codec
