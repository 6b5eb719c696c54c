// The smaller-output encoder of format 2 under arbitrary bytes (see roundtrip.h): besides the
// round trip, no block is longer than the default encoder's. Images stay within 16 KiB, as for
// the default encoder.
#include "codec/bucket_lz_best.h"
#include "fuzz/formats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zimlo;
    static constexpr fuzz::Format kFormat = [] {
        fuzz::Format format = fuzz::kBucketFormat;
        format.encodeBlock = codec::bucketEncodeBlockBest;
        format.compressImage = codec::bucketCompressImageBest;
        format.neverLongerThan = codec::bucketEncodeBlock;
        return format;
    }();
    return fuzz::roundTrip(kFormat, data, size);
}
