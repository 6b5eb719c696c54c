// What the codec tests share: byte buffers put together, a whole-image encode that keeps the
// whole output buffer, and the random seed each randomised test prints.
#pragma once

#include <cstdint>
#include <cstdio>
#include <initializer_list>
#include <random>
#include <vector>

#include "codec/stream.h"
#include "common/bytes.h"

namespace zimlo::codec::testing {

using Buffer = std::vector<uint8_t>;

inline Buffer concat(std::initializer_list<Buffer> parts) {
    Buffer all;
    for (const auto& p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

using ImageEncoder = StreamResult (*)(Bytes image, MutableBytes output, unsigned threads);
using StreamDecoder = std::optional<std::vector<uint8_t>> (*)(Bytes stream);
using Capacity = uint64_t (*)(uint64_t imageSize);

struct Encoded {
    StreamResult result;
    Buffer output;  // the whole output buffer, which starts filled with 0xEE
    Buffer stream() const { return Buffer(output.begin(), output.begin() + result.compressedSize); }
};

inline Encoded encodeImage(ImageEncoder encode, Capacity capacity, const Buffer& image,
                           unsigned threads) {
    Encoded e;
    e.output.assign(capacity(image.size()), 0xEE);
    e.result = encode(image, e.output, threads);
    return e;
}

inline uint32_t randomSeed() {
    uint32_t seed = std::random_device{}();
    std::printf("random seed: %u\n", seed);
    return seed;
}

}  // namespace zimlo::codec::testing
