// Format 2 under arbitrary bytes (see roundtrip.h). The first byte stretches the input up to
// 16 KiB only: streams of more than one block (and so the threaded framing) are left to the unit
// tests, since a 512 KiB image takes too long under the sanitizers for a useful number of runs.
#include "fuzz/formats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return zimlo::fuzz::roundTrip(zimlo::fuzz::kBucketFormat, data, size);
}
