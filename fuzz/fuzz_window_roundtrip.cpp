// Format 1 under arbitrary bytes (see roundtrip.h). Images reach past one 16 KiB block, so the
// threaded framing is run too.
#include "fuzz/formats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    return zimlo::fuzz::roundTrip(zimlo::fuzz::kWindowFormat, data, size);
}
