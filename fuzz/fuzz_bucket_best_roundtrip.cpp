// The smaller-output encoder of format 2 under arbitrary bytes: every block decodes back to
// itself with the reference decoder and is never longer than the default encoder's, and a whole
// image decodes back to itself.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/bucket_lz.h"
#include "codec/bucket_lz_best.h"

namespace {

using zimlo::codec::kBucketBlockSize;

void check(bool ok) {
    if (!ok)
        std::abort();
}

// The first byte chooses how far the input is repeated, up to 16 KiB (longer images are left to
// the unit tests, as for the default encoder).
std::vector<uint8_t> makeImage(const uint8_t* data, size_t size) {
    std::vector<uint8_t> image(data, data + size);
    if (size > 1 && (data[0] & 0x80)) {
        const size_t target = static_cast<size_t>(data[0] & 0x3F) * 256 + size;
        while (image.size() < target)
            image.push_back(image[image.size() - size + 1]);
    }
    return image;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zimlo::codec;
    if (size >= 1 && size <= kBucketBlockSize) {
        const uint32_t n = static_cast<uint32_t>(size);
        std::vector<uint8_t> block(size + kBucketTrialSlack);
        const uint32_t length = bucketEncodeBlockBest(data, n, block.data());
        std::vector<uint8_t> normal(size + kBucketTrialSlack);
        check(length <= bucketEncodeBlock(data, n, normal.data()));
        block.resize(length);
        auto decoded = bucketDecodeBlock(block);
        check(decoded && decoded->size() == size &&
              std::equal(decoded->begin(), decoded->end(), data));
    }

    const std::vector<uint8_t> image = makeImage(data, size);
    static std::vector<uint8_t> output;
    output.assign(bucketOutputCapacity(image.size()), 0);
    const StreamResult result = bucketCompressImageBest(image, output);
    check(result.compressedSize <= output.size());
    auto decoded = bucketDecodeStream(zimlo::Bytes(output.data(), result.compressedSize));
    check(decoded.has_value());
    if (result.complete) {
        check(*decoded == image);
    } else {
        check(result.compressedSize >= image.size());
        check(decoded->size() < image.size() &&
              std::equal(decoded->begin(), decoded->end(), image.begin()));
    }
    return 0;
}
