#include "codec/framing.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace zimlo::codec::detail {

namespace {

// Console images are at most 24 MiB; far larger inputs are refused so that no stream position
// comes near the 32-bit range of compressedSize.
constexpr uint64_t kMaxImageSize = uint64_t{1} << 30;
constexpr unsigned kMaxThreads = 64;

struct Layout {
    uint64_t outPos = 0;
    uint64_t inPos = 0;
    bool stopped = false;  // the stream reached the image size
};

// Appends one block record whose body of `length` bytes already sits behind its length field at
// output + outPos; applies the stop rule.
void placeRecord(const BlockFraming& format, Layout& layout, uint8_t* output, uint32_t n,
                 uint32_t length, uint64_t imageSize) {
    format.writeLength(output + layout.outPos, length);
    layout.outPos += format.lengthBytes + length;
    layout.inPos += n;
    if (layout.outPos >= imageSize)
        layout.stopped = true;
}

uint32_t blockLength(const BlockFraming& format, uint64_t inPos, uint64_t imageSize) {
    return static_cast<uint32_t>(std::min<uint64_t>(format.blockSize, imageSize - inPos));
}

void encodeSequential(const BlockFraming& format, Bytes image, uint8_t* output, Layout& layout) {
    while (layout.inPos < image.size() && !layout.stopped) {
        uint32_t n = blockLength(format, layout.inPos, image.size());
        uint32_t length = format.encodeBlock(image.data() + layout.inPos, n,
                                             output + layout.outPos + format.lengthBytes);
        placeRecord(format, layout, output, n, length, image.size());
    }
}

// Encodes batches of blocks on several threads into scratch memory, then lays each batch out in
// image order exactly as the sequential loop would, stop rule included.
void encodeParallel(const BlockFraming& format, Bytes image, uint8_t* output, Layout& layout,
                    unsigned threads) {
    const uint64_t stride = uint64_t{format.blockSize} + format.trialSlack;
    const uint64_t totalBlocks = (image.size() + format.blockSize - 1) / format.blockSize;
    const uint32_t batchBlocks =
        static_cast<uint32_t>(std::min<uint64_t>(threads * format.blocksPerBatch, totalBlocks));
    std::vector<uint8_t> scratch(batchBlocks * stride);
    std::vector<uint32_t> lengths(batchBlocks);
    while (layout.inPos < image.size() && !layout.stopped) {
        const uint64_t batchStart = layout.inPos;
        const uint64_t blocksLeft =
            (image.size() - batchStart + format.blockSize - 1) / format.blockSize;
        const uint32_t count = static_cast<uint32_t>(std::min<uint64_t>(batchBlocks, blocksLeft));
        std::atomic<uint32_t> next{0};
        auto work = [&] {
            for (uint32_t i = next.fetch_add(1); i < count; i = next.fetch_add(1)) {
                uint64_t inPos = batchStart + uint64_t{i} * format.blockSize;
                uint32_t n = blockLength(format, inPos, image.size());
                lengths[i] =
                    format.encodeBlock(image.data() + inPos, n, scratch.data() + i * stride);
            }
        };
        {
            std::vector<std::jthread> helpers;
            unsigned helperCount = std::min<unsigned>(threads, count) - 1;
            helpers.reserve(helperCount);
            for (unsigned t = 0; t < helperCount; ++t) {
                try {
                    helpers.emplace_back(work);
                } catch (const std::system_error&) {
                    break;  // no more threads to be had: the others share the batch
                }
            }
            work();
        }
        for (uint32_t i = 0; i < count && !layout.stopped; ++i) {
            uint32_t n = blockLength(format, layout.inPos, image.size());
            std::memcpy(output + layout.outPos + format.lengthBytes, scratch.data() + i * stride,
                        lengths[i]);
            placeRecord(format, layout, output, n, lengths[i], image.size());
        }
    }
}

}  // namespace

StreamResult compressFramed(const BlockFraming& format, Bytes image, MutableBytes output,
                            unsigned threads) {
    if (image.size() > kMaxImageSize || output.size() < format.capacity(image.size()))
        return {};
    Layout layout;
    threads = std::clamp(threads, 1u, kMaxThreads);
    if (threads == 1 || image.size() <= format.blockSize) {
        encodeSequential(format, image, output.data(), layout);
    } else {
        encodeParallel(format, image, output.data(), layout, threads);
    }
    const bool complete = layout.inPos == image.size();
    // A last block of exactly blockSize bytes would let the console's loop read past the stream;
    // one empty stored block ends it. An empty image gets the same ending.
    if (complete && image.size() % format.blockSize == 0) {
        std::memcpy(output.data() + layout.outPos, format.emptyRecord.data(),
                    format.emptyRecord.size());
        layout.outPos += format.emptyRecord.size();
    }
    // Clear what trial encodes left behind the stream, and the rest of the image-sized area.
    const uint64_t clearEnd = std::min<uint64_t>(
        output.size(), std::max<uint64_t>(image.size(), layout.outPos + format.trialSlack + 8));
    if (clearEnd > layout.outPos) {
        std::memset(output.data() + layout.outPos, 0, clearEnd - layout.outPos);
    }
    return {static_cast<uint32_t>(layout.outPos), complete};
}

}  // namespace zimlo::codec::detail
