// The two LZ formats as the round-trip targets see them, with their default encoders, declared
// once: the targets of the smaller-output encoders take the same facts and swap the encoders.
#pragma once

#include "codec/bucket_lz.h"
#include "codec/window_lz.h"
#include "fuzz/roundtrip.h"

namespace zimlo::fuzz {

inline constexpr Format kWindowFormat = {
    .blockSize = codec::kWindowBlockSize,
    .trialSlack = codec::kWindowTrialSlack,
    .minBlockLength = 2,
    .storedOverhead = 1,
    .repeatStep = 640,
    .encodeBlock = codec::windowEncodeBlock,
    .decodeBlock = codec::windowDecodeBlock,
    .compressImage = codec::windowCompressImage,
    .decodeStream = codec::windowDecodeStream,
    .capacity = codec::windowOutputCapacity,
};

inline constexpr Format kBucketFormat = {
    .blockSize = codec::kBucketBlockSize,
    .trialSlack = codec::kBucketTrialSlack,
    .minBlockLength = 0,
    .storedOverhead = codec::kBucketHeaderSize,
    .repeatStep = 256,
    .encodeBlock = codec::bucketEncodeBlock,
    .decodeBlock = codec::bucketDecodeBlock,
    .compressImage = codec::bucketCompressImage,
    .decodeStream = codec::bucketDecodeStream,
    .capacity = codec::bucketOutputCapacity,
};

}  // namespace zimlo::fuzz
