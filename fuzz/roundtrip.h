// The round trip of one stream format under arbitrary bytes, shared by the format's fuzz target:
// the input coded as a block and as a whole image must decode back to itself exactly, threads
// must not change the stream, and the decoders must take the raw input as a block and as a
// stream without crashing. A format is a Format record of its functions and limits.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "codec/stream.h"
#include "common/bytes.h"

namespace zimlo::fuzz {

struct Format {
    uint32_t blockSize;
    uint32_t trialSlack;
    uint32_t minBlockLength;  // the shortest block the encoder writes for one byte
    uint32_t storedOverhead;  // a stored block's length beyond its input
    uint32_t repeatStep;      // how far the first byte may stretch the image, per unit of 0x3F
    codec::BlockEncoder encodeBlock;
    std::optional<std::vector<uint8_t>> (*decodeBlock)(Bytes block);
    codec::StreamResult (*compressImage)(Bytes image, MutableBytes output, unsigned threads);
    std::optional<std::vector<uint8_t>> (*decodeStream)(Bytes stream);
    uint64_t (*capacity)(uint64_t imageSize);
    // For an encoder that spends time for smaller output: the encoder no block of it may be
    // longer than, and the length it predicts before it writes (each may be left out).
    codec::BlockEncoder neverLongerThan = nullptr;
    uint32_t (*predictedLength)(const uint8_t* input, uint32_t n) = nullptr;
};

inline void check(bool ok) {
    if (!ok)
        std::abort();
}

// The first byte chooses how far the input is repeated, so that images may reach past a block.
inline std::vector<uint8_t> makeImage(const uint8_t* data, size_t size, uint32_t repeatStep) {
    std::vector<uint8_t> image(data, data + size);
    if (size > 1 && (data[0] & 0x80)) {
        const size_t target = static_cast<size_t>(data[0] & 0x3F) * repeatStep + size;
        while (image.size() < target)
            image.push_back(image[image.size() - size + 1]);
    }
    return image;
}

inline int roundTrip(const Format& f, const uint8_t* data, size_t size) {
    const Bytes raw(data, size);
    (void)f.decodeBlock(raw);
    (void)f.decodeStream(raw);

    if (size >= 1 && size <= f.blockSize) {
        std::vector<uint8_t> block(size + f.trialSlack);
        const uint32_t length = f.encodeBlock(data, static_cast<uint32_t>(size), block.data());
        check(length >= f.minBlockLength && length <= size + f.storedOverhead);
        if (f.neverLongerThan) {
            std::vector<uint8_t> other(size + f.trialSlack);
            check(length <= f.neverLongerThan(data, static_cast<uint32_t>(size), other.data()));
        }
        if (f.predictedLength)
            check(length == f.predictedLength(data, static_cast<uint32_t>(size)));
        block.resize(length);
        auto decoded = f.decodeBlock(block);
        check(decoded && decoded->size() == size &&
              std::equal(decoded->begin(), decoded->end(), data));
    }

    const std::vector<uint8_t> image = makeImage(data, size, f.repeatStep);
    // Reused between runs: the output area is always larger than a block.
    static std::vector<uint8_t> output, threaded;
    output.assign(f.capacity(image.size()), 0);
    const codec::StreamResult result = f.compressImage(image, output, 1);
    check(result.compressedSize <= output.size());
    const Bytes stream(output.data(), result.compressedSize);
    auto decoded = f.decodeStream(stream);
    check(decoded.has_value());
    if (result.complete) {
        check(*decoded == image);
    } else {
        check(result.compressedSize >= image.size());
        check(decoded->size() < image.size() &&
              std::equal(decoded->begin(), decoded->end(), image.begin()));
    }
    if (image.size() > f.blockSize) {
        threaded.assign(output.size(), 0);
        const codec::StreamResult again = f.compressImage(image, threaded, 3);
        check(again.compressedSize == result.compressedSize && again.complete == result.complete);
        check(threaded == output);
    }
    return 0;
}

}  // namespace zimlo::fuzz
