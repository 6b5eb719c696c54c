// The smallest-output encoder of format 1 under arbitrary bytes (see roundtrip.h): besides the
// round trip, every block has the length the parse predicts and is never longer than the default
// encoder's.
#include "codec/window_lz_best.h"
#include "fuzz/formats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zimlo;
    static constexpr fuzz::Format kFormat = [] {
        fuzz::Format format = fuzz::kWindowFormat;
        format.encodeBlock = codec::windowEncodeBlockBest;
        format.compressImage = codec::windowCompressImageBest;
        format.neverLongerThan = codec::windowEncodeBlock;
        format.predictedLength = codec::windowOptimalBodyLength;
        return format;
    }();
    return fuzz::roundTrip(kFormat, data, size);
}
