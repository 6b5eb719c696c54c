// DOL layouts that the end-to-end tests compress, boot and compare, and the steps they share:
// compress with a chosen format, and read what the original would put in memory.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/messages.h"
#include "dol/dol_builder.h"
#include "dol/dol_image.h"
#include "dol/formats.h"
#include "dol/job.h"
#include "dol/writer.h"
#include "tests/support/files.h"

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

// Compresses the DOL at input with the given format (or the one the job picks), with the
// smallest-output encoder when options.smallestOutput is set, and returns the output's path; the
// job's image is left in `job` for comparison.
inline std::filesystem::path compressAs(const std::filesystem::path& input,
                                        const JobOptions& options,
                                        std::optional<StreamFormat> format, DolJob& job) {
    MessageCapture capture;
    EXPECT_EQ(openDolHeader(job, options, input.string()), DolOpen::Opened);
    EXPECT_EQ(computeExtent(job), 0);
    EXPECT_EQ(loadSections(job), 0);
    job.inputFile.reset();
    const Bytes image(job.image.bytes.data(), job.image.imageSize);
    const StreamFormat chosen = format.value_or(StreamFormat::BucketLz);
    const Effort effort = options.smallestOutput ? Effort::Smallest : Effort::Normal;
    const codec::StreamResult result = encodeStream(chosen, image, job.output, 4, effort);
    EXPECT_TRUE(result.complete);
    job.compressedSize = result.compressedSize;
    const JobResult written = writeCompressedDol(job, chosen);
    EXPECT_EQ(written, JobResult::Written)
        << (capture.errors().empty() ? "" : capture.errors().front());
    return outputName(job);
}

// The memory image a DOL loads to with these options (with the patch when addViperPatch is set).
inline DolJob loadImage(const std::filesystem::path& input, const JobOptions& options) {
    DolJob job;
    MessageCapture quiet;
    EXPECT_EQ(openDolHeader(job, options, input.string()), DolOpen::Opened);
    EXPECT_EQ(computeExtent(job), 0);
    EXPECT_EQ(loadSections(job), 0);
    job.inputFile.reset();
    return job;
}

// Compresses the DOL at input as the job does (both formats, the smaller one written) and
// returns the output's path.
inline std::filesystem::path compressWithJob(const std::filesystem::path& input,
                                             const JobOptions& options) {
    MessageCapture capture;
    DolJob job;
    EXPECT_EQ(compressDolFile(job, options, input.string(), 4), JobResult::Written)
        << (capture.errors().empty() ? "" : capture.errors().front());
    return outputName(job);
}

// The same options with the smallest-output encoders.
inline JobOptions smallestOutput(JobOptions options = {}) {
    options.smallestOutput = true;
    return options;
}

// True when the smallest-output encoder of the format gives other bytes than the default one on
// the image: a boot of its output then tests bytes of its own.
inline bool smallestDiffers(StreamFormat format, const DolJob& job) {
    const Bytes image(job.image.bytes.data(), job.image.imageSize);
    std::vector<uint8_t> normal(outputCapacity(job.image.imageSize));
    std::vector<uint8_t> smallest(normal.size());
    const codec::StreamResult a = encodeStream(format, image, normal, 2, Effort::Normal);
    const codec::StreamResult b = encodeStream(format, image, smallest, 2, Effort::Smallest);
    return a.compressedSize != b.compressedSize ||
           !std::equal(normal.begin(), normal.begin() + a.compressedSize, smallest.begin());
}

// A program entry that shows it has been reached without touching its own image: it stores
// kEntryMark at kEntryMarkAddress (outside every test image, stub, stream and work area) and
// spins there. Its words replace the first bytes of a test program's text at the entry point.
inline constexpr uint32_t kEntryMarkAddress = 0x81000000;
inline constexpr uint32_t kEntryMark = 0x5A4D4B21;
inline std::vector<uint8_t> entryRoutine() {
    const uint32_t words[] = {
        0x3C600000 | (kEntryMarkAddress >> 16),  // lis r3, kEntryMarkAddress@h
        0x3C800000 | (kEntryMark >> 16),         // lis r4, kEntryMark@h
        0x60840000 | (kEntryMark & 0xFFFF),      // ori r4, r4, kEntryMark@l
        0x90830000,                              // stw r4, 0(r3)
        0x7C00186C,                              // dcbst 0, r3
        0x7C0004AC,                              // sync
        0x48000000,                              // b .
    };
    std::vector<uint8_t> bytes(sizeof words);
    for (size_t i = 0; i < std::size(words); ++i)
        storeBe32(&bytes[4 * i], words[i]);
    return bytes;
}
// Code-like text whose bytes at offset start with the entry routine.
inline std::vector<uint8_t> textWithEntry(uint32_t size, uint32_t seed, uint32_t offset) {
    std::vector<uint8_t> text = codeLike(size, seed);
    const std::vector<uint8_t> routine = entryRoutine();
    std::copy(routine.begin(), routine.end(), text.begin() + offset);
    return text;
}

// A program at the usual place: the stub must go above it.
inline DolBuilder lowProgram() {
    return DolBuilder()
        .text(0, 0x80003100, textWithEntry(0x6000, 1, 0))
        .data(0, 0x8000A000, pattern(0x1800, 3))
        .bss(0x8000B800, 0x2000)
        .entry(0x80003100);
}
// A program high in memory: the stub goes to 0x80003100 below it.
inline DolBuilder highProgram() {
    return DolBuilder()
        .text(0, 0x80200000, textWithEntry(0x8000, 2, 0x100))
        .text(1, 0x80208000, codeLike(0x2000, 5))
        .data(0, 0x80240000, pattern(0x3000, 4))
        .entry(0x80200100);
}

}  // namespace zimlo::test
