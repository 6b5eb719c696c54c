/*
 * Computes the worst-case output room of the two block formats by passing each format's own
 * constants to framedCapacity, so neither function keeps arithmetic of its own.
 */
#include "codec/bucket_lz.h"
#include "codec/framing.h"
#include "codec/window_lz.h"

namespace zimlo::codec {

uint64_t windowOutputCapacity(uint64_t imageSize) {
    return detail::framedCapacity(imageSize, kWindowLengthBytes, kWindowBlockSize,
                                  kWindowTrialSlack, kWindowEmptyRecordBytes);
}

uint64_t bucketOutputCapacity(uint64_t imageSize) {
    return detail::framedCapacity(imageSize, kBucketLengthBytes, kBucketBlockSize,
                                  kBucketTrialSlack, kBucketEmptyRecordBytes);
}

}  // namespace zimlo::codec
