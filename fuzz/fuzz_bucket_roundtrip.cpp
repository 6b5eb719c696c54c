// Format 2 under arbitrary bytes: the input coded as a block and as a whole image must decode back
// to itself exactly, and the decoders must take the raw input as a block and as a stream without
// crashing.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/bucket_lz.h"

namespace {

using zimlo::codec::kBucketBlockSize;

void check(bool ok) {
    if (!ok)
        std::abort();
}

// The first byte chooses how far the input is repeated, up to 16 KiB. Streams of more than one
// block (and so the threaded framing) are left to the unit tests: a 512 KiB image takes too long
// under the sanitizers for a useful number of runs.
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
    const zimlo::Bytes raw(data, size);
    (void)bucketDecodeBlock(raw);
    (void)bucketDecodeStream(raw);

    if (size >= 1 && size <= kBucketBlockSize) {
        std::vector<uint8_t> block(size + kBucketTrialSlack);
        const uint32_t length = bucketEncodeBlock(data, static_cast<uint32_t>(size), block.data());
        check(length <= size + kBucketHeaderSize);
        block.resize(length);
        auto decoded = bucketDecodeBlock(block);
        check(decoded && decoded->size() == size &&
              std::equal(decoded->begin(), decoded->end(), data));
    }

    const std::vector<uint8_t> image = makeImage(data, size);
    // Reused between runs: the output area is always larger than a block.
    static std::vector<uint8_t> output;
    output.assign(bucketOutputCapacity(image.size()), 0);
    const StreamResult result = bucketCompressImage(image, output);
    check(result.compressedSize <= output.size());
    const zimlo::Bytes stream(output.data(), result.compressedSize);
    auto decoded = bucketDecodeStream(stream);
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
