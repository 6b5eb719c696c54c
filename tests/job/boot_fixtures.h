// DOL layouts that the end-to-end tests compress, boot and compare, and the steps they share:
// compress with a chosen format, and read what the original would put in memory.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "codec/bucket_lz.h"
#include "codec/window_lz.h"
#include "common/messages.h"
#include "dol/dol_builder.h"
#include "dol/dol_image.h"
#include "dol/writer.h"

namespace zimlo::test {

// Bytes that look like PowerPC code: a few instruction shapes with varying fields, repeated
// with small changes, as compiled programs are.
inline std::vector<uint8_t> codeLike(uint32_t size, uint32_t seed) {
    std::mt19937 random(seed);
    static constexpr uint32_t shapes[] = {0x38600000, 0x7C0802A6, 0x90010004, 0x9421FFF0,
                                          0x4E800020, 0x48000001, 0x80030000, 0x3C608000};
    std::vector<uint8_t> bytes(size);
    for (uint32_t i = 0; i + 4 <= size; i += 4) {
        uint32_t word = shapes[random() % 8] | (random() % 4 == 0 ? random() & 0xFFFF : (i & 0xFC));
        storeBe32(&bytes[i], word);
    }
    return bytes;
}

struct Layout {
    const char* name;
    std::vector<uint8_t> dol;  // the input file
    JobOptions options;
};

// Compresses the DOL at input with the given format (or the one the job picks) and returns
// the output's path; the job's image is left in `job` for comparison.
inline std::filesystem::path compressAs(const std::filesystem::path& input,
                                        const JobOptions& options,
                                        std::optional<StreamFormat> format, DolImage& job) {
    MessageCapture capture;
    EXPECT_EQ(openDolHeader(job, options, input.string()), kDolOpened);
    EXPECT_EQ(computeExtent(job), 0);
    EXPECT_EQ(loadSections(job), 0);
    job.inputFile.reset();
    const Bytes image(job.image.data(), job.imageSize);
    const StreamFormat chosen = format.value_or(StreamFormat::BucketLz);
    const codec::StreamResult result = chosen == StreamFormat::WindowLz
                                           ? codec::windowCompressImage(image, job.output, 4)
                                           : codec::bucketCompressImage(image, job.output, 4);
    EXPECT_TRUE(result.complete);
    job.compressedSize = result.compressedSize;
    const int written =
        chosen == StreamFormat::WindowLz ? writeWindowLzDol(job) : writeBucketLzDol(job);
    EXPECT_EQ(written, 1) << (capture.errors().empty() ? "" : capture.errors().front());
    return outputName(job);
}

}  // namespace zimlo::test
