// Format 2 under arbitrary bytes (see roundtrip.h). The first byte stretches the input up to
// 16 KiB only: streams of more than one block (and so the threaded framing) are left to the unit
// tests, since a 512 KiB image takes too long under the sanitizers for a useful number of runs.
#include "codec/bucket_lz.h"
#include "fuzz/roundtrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zimlo::codec;
    static constexpr zimlo::fuzz::Format kFormat = {
        .blockSize = kBucketBlockSize,
        .trialSlack = kBucketTrialSlack,
        .minBlockLength = 0,
        .storedOverhead = kBucketHeaderSize,
        .repeatStep = 256,
        .encodeBlock = bucketEncodeBlock,
        .decodeBlock = bucketDecodeBlock,
        .compressImage = bucketCompressImage,
        .decodeStream = bucketDecodeStream,
        .capacity = bucketOutputCapacity,
    };
    return zimlo::fuzz::roundTrip(kFormat, data, size);
}
