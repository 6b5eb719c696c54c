// The smallest-output encoder of format 1 under arbitrary bytes: every block decodes back to
// itself with the reference decoder, its length is the optimum the parse predicts and never more
// than the default encoder's, and a whole image decodes back the same whatever the threads.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/window_lz.h"
#include "codec/window_lz_best.h"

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
    if (size >= 1 && size <= kWindowBlockSize) {
        const uint32_t n = static_cast<uint32_t>(size);
        std::vector<uint8_t> body(size + 1);
        const uint32_t length = windowEncodeBlockBest(data, n, body.data());
        check(length == windowOptimalBodyLength(data, n));
        std::vector<uint8_t> normal(size + kWindowTrialSlack);
        check(length <= windowEncodeBlock(data, n, normal.data()));
        body.resize(length);
        auto decoded = windowDecodeBlock(body);
        check(decoded && decoded->size() == size &&
              std::equal(decoded->begin(), decoded->end(), data));
    }

    const std::vector<uint8_t> image = makeImage(data, size);
    static std::vector<uint8_t> output, threaded;
    output.assign(windowOutputCapacity(image.size()), 0);
    const StreamResult result = windowCompressImageBest(image, output);
    check(result.compressedSize <= output.size());
    auto decoded = windowDecodeStream(zimlo::Bytes(output.data(), result.compressedSize));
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
        const StreamResult again = windowCompressImageBest(image, threaded, 3);
        check(again.compressedSize == result.compressedSize && again.complete == result.complete);
        check(threaded == output);
    }
    return 0;
}
