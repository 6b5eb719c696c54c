// Format 1 under arbitrary bytes: the input coded as a block and as a whole image must decode back
// to itself exactly, threads must not change the stream, and the decoders must take the raw input
// as a body and as a stream without crashing.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/window_lz.h"

namespace {

using zimlo::codec::kWindowBlockSize;

void check(bool ok) {
    if (!ok)
        std::abort();
}

// The first byte chooses how far the input is repeated, so that images reach past one block.
std::vector<uint8_t> makeImage(const uint8_t* data, size_t size) {
    std::vector<uint8_t> image(data, data + size);
    if (size > 1 && (data[0] & 0x80)) {
        const size_t target = static_cast<size_t>(data[0] & 0x3F) * 640 + size;
        while (image.size() < target)
            image.push_back(image[image.size() - size + 1]);
    }
    return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zimlo::codec;
    const zimlo::Bytes raw(data, size);
    (void)windowDecodeBlock(raw);
    (void)windowDecodeStream(raw);

    if (size >= 1 && size <= kWindowBlockSize) {
        std::vector<uint8_t> body(size + kWindowTrialSlack);
        const uint32_t length = windowEncodeBlock(data, static_cast<uint32_t>(size), body.data());
        check(length >= 2 && length <= size + 1);
        body.resize(length);
        auto decoded = windowDecodeBlock(body);
        check(decoded && decoded->size() == size &&
              std::equal(decoded->begin(), decoded->end(), data));
    }

    const std::vector<uint8_t> image = makeImage(data, size);
    // Reused between runs: the output area is always larger than a block.
    static std::vector<uint8_t> output, threaded;
    output.assign(windowOutputCapacity(image.size()), 0);
    const StreamResult result = windowCompressImage(image, output);
    check(result.compressedSize <= output.size());
    const zimlo::Bytes stream(output.data(), result.compressedSize);
    auto decoded = windowDecodeStream(stream);
    check(decoded.has_value());
    if (result.complete) {
        check(*decoded == image);
    } else {
        check(result.compressedSize >= image.size());
        check(decoded->size() < image.size() &&
              std::equal(decoded->begin(), decoded->end(), image.begin()));
    }
    if (image.size() > kWindowBlockSize) {
        threaded.assign(output.size(), 0);
        const StreamResult again = windowCompressImage(image, threaded, 3);
        check(again.compressedSize == result.compressedSize && again.complete == result.complete);
        check(threaded == output);
    }
    return 0;
}
