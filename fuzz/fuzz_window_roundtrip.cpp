// Format 1 under arbitrary bytes (see roundtrip.h). Images reach past one 16 KiB block, so the
// threaded framing is run too.
#include "codec/window_lz.h"
#include "fuzz/roundtrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zimlo::codec;
    static constexpr zimlo::fuzz::Format kFormat = {
        .blockSize = kWindowBlockSize,
        .trialSlack = kWindowTrialSlack,
        .minBlockLength = 2,
        .storedOverhead = 1,
        .repeatStep = 640,
        .encodeBlock = windowEncodeBlock,
        .decodeBlock = windowDecodeBlock,
        .compressImage = windowCompressImage,
        .decodeStream = windowDecodeStream,
        .capacity = windowOutputCapacity,
    };
    return zimlo::fuzz::roundTrip(kFormat, data, size);
}
