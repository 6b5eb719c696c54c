#include "codec/bucket_lz.h"
#include "codec/window_lz.h"

namespace zimlo::codec {

// The framing stops once the stream reaches the image size, so the last block starts at most one
// byte before it; that block may write its header plus n + slack bytes, and a stream whose image
// is a multiple of the block size is ended by one more empty stored block.
uint64_t windowOutputCapacity(uint64_t imageSize) {
    return imageSize + 2 + kWindowBlockSize + 6 + 3 + 32;
}

uint64_t bucketOutputCapacity(uint64_t imageSize) {
    return imageSize + 4 + kBucketBlockSize + 32 + 8 + 32;
}

}  // namespace zimlo::codec
