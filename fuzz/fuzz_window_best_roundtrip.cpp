// The smallest-output encoder of format 1 under arbitrary bytes (see roundtrip.h): besides the
// round trip, every block has the length the parse predicts and is never longer than the default
// encoder's.
#include "codec/window_lz.h"
#include "codec/window_lz_best.h"
#include "fuzz/roundtrip.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zimlo::codec;
    static constexpr zimlo::fuzz::Format kFormat = {
        .blockSize = kWindowBlockSize,
        .trialSlack = kWindowTrialSlack,
        .minBlockLength = 2,
        .storedOverhead = 1,
        .repeatStep = 640,
        .encodeBlock = windowEncodeBlockBest,
        .decodeBlock = windowDecodeBlock,
        .compressImage = windowCompressImageBest,
        .decodeStream = windowDecodeStream,
        .capacity = windowOutputCapacity,
        .neverLongerThan = windowEncodeBlock,
        .predictedLength = windowOptimalBodyLength,
    };
    return zimlo::fuzz::roundTrip(kFormat, data, size);
}
