// The smaller-output encoder of format 2 under arbitrary bytes (see roundtrip.h): besides the
// round trip, no block is longer than the default encoder's. Images stay within 16 KiB, as for
// the default encoder.
#include "codec/bucket_lz.h"
#include "codec/bucket_lz_best.h"
#include "fuzz/roundtrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zimlo::codec;
    static constexpr zimlo::fuzz::Format kFormat = {
        .blockSize = kBucketBlockSize,
        .trialSlack = kBucketTrialSlack,
        .minBlockLength = 0,
        .storedOverhead = kBucketHeaderSize,
        .repeatStep = 256,
        .encodeBlock = bucketEncodeBlockBest,
        .decodeBlock = bucketDecodeBlock,
        .compressImage = bucketCompressImageBest,
        .decodeStream = bucketDecodeStream,
        .capacity = bucketOutputCapacity,
        .neverLongerThan = bucketEncodeBlock,
    };
    return zimlo::fuzz::roundTrip(kFormat, data, size);
}
