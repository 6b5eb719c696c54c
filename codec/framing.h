// The block framing both formats share: the image cut into fixed-size blocks, each written as a
// length field followed by the block's coded or stored form, stopping once the stream has reached
// the image size. Internal to codec/.
#pragma once

#include <cstdint>

#include "codec/stream.h"
#include "common/bytes.h"

namespace zimlo::codec::detail {

struct BlockFraming {
    uint32_t blockSize;    // bytes of image per block record
    uint32_t lengthBytes;  // size of the length field in front of every block
    uint32_t trialSlack;   // bytes an encoder may write past n while it tries the coded form
    void (*writeLength)(uint8_t* at, uint32_t length);
    BlockEncoder encodeBlock;
    Bytes emptyRecord;  // length field and body of the empty block that ends a full last block
    uint64_t (*capacity)(uint64_t imageSize);
    uint32_t blocksPerBatch;  // blocks one thread encodes per batch when running in parallel
};

// Spare room behind the worst case, for the zeros the framing writes over trial leftovers.
inline constexpr uint32_t kCapacityMargin = 32;

// The worst case of a framed stream, term by term. The framing stops once the stream has reached
// the image size, so the last block starts below it (imageSize); that block writes its length
// field and, under trial, up to a whole block plus the slack; a stream whose image is a multiple
// of the block size is ended by one more empty record.
constexpr uint64_t framedCapacity(uint64_t imageSize, uint32_t lengthBytes, uint32_t blockSize,
                                  uint32_t trialSlack, uint32_t emptyRecordBytes) {
    return imageSize + lengthBytes + blockSize + trialSlack + emptyRecordBytes + kCapacityMargin;
}

// The framing of each format around a block encoder: its default one, or another encoder that
// writes the same format.
BlockFraming windowFraming(BlockEncoder encodeBlock);
BlockFraming bucketFraming(BlockEncoder encodeBlock);

StreamResult compressFramed(const BlockFraming& format, Bytes image, MutableBytes output,
                            unsigned threads);

}  // namespace zimlo::codec::detail
