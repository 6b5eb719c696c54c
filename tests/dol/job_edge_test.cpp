// The job at the edges of what it can place and what it can load: the other format when the
// smaller one's stub finds no place, and an image of no bytes at all.
#include <gtest/gtest.h>

#include <cmath>

#include "boot_fixtures.h"
#include "dol/verify.h"

namespace zimlo::test {
namespace {

namespace fs = std::filesystem;

// Mostly zeros: format 1 codes them smaller than format 2 (see TheSmallerFormatIsWritten).
std::vector<uint8_t> runs(uint32_t size) {
    std::vector<uint8_t> bytes(size, 0);
    for (size_t i = 0; i < bytes.size(); i += 4096)
        bytes[i] = static_cast<uint8_t>(1 + (i >> 12));
    return bytes;
}

TEST(CompressJob, TheOtherFormatIsTriedWhenTheSmallerFindsNoPlace) {
    // A program high in memory whose BSS covers the format 1 stub's stack (at 0x815FFFE0) but
    // not the format 2 stub's (at 0x817EFFE0): format 1 is smaller, format 2 is what fits.
    TempDir dir;
    const std::string input = dir.write("high.dol", DolBuilder()
                                                        .text(0, 0x81300000, runs(0x8000))
                                                        .bss(0x81308000, 0x3F8000)
                                                        .entry(0x81300000)
                                                        .bytes());
    DolJob loaded;
    {
        MessageCapture quiet;
        ASSERT_EQ(openDolHeader(loaded, JobOptions{}, input), DolOpen::Opened);
        ASSERT_EQ(computeExtent(loaded), 0);
        ASSERT_EQ(loadSections(loaded), 0);
    }
    const Bytes image(loaded.image.bytes.data(), loaded.image.imageSize);
    std::vector<uint8_t> scratch(outputCapacity(loaded.image.imageSize));
    const uint32_t size1 = encodeStream(StreamFormat::WindowLz, image, scratch, 1).compressedSize;
    const uint32_t size2 = encodeStream(StreamFormat::BucketLz, image, scratch, 1).compressedSize;
    ASSERT_LT(size1, size2) << "the fixture must make format 1 the smaller";

    MessageCapture capture;
    DolJob job;
    ASSERT_EQ(compressDolFile(job, JobOptions{}, input), JobResult::Written)
        << (capture.errors().empty() ? "" : capture.errors().front());
    EXPECT_TRUE(capture.errors().empty());
    EXPECT_EQ(job.compressedSize, size2);
    const fs::path output = dir.path() / "high-kVX.dol";
    std::string why;
    const std::vector<uint8_t> file = readFile(output);
    const std::optional<CompressedDolInfo> info = inspectCompressedDol(file, why);
    ASSERT_TRUE(info) << why;
    EXPECT_EQ(info->format, StreamFormat::BucketLz);
    EXPECT_EQ(verifyCompressedDol(output.string(), input, JobOptions{}), 0);

    // When neither fits, the one message, and nothing written.
    const std::string nowhere = dir.write("nowhere.dol", DolBuilder()
                                                             .text(0, 0x81300000, runs(0x8000))
                                                             .bss(0x81308000, 0x4F0000)
                                                             .entry(0x81300000)
                                                             .bytes());
    capture.clear();
    DolJob refused;
    EXPECT_EQ(compressDolFile(refused, JobOptions{}, nowhere), JobResult::NoOutput);
    EXPECT_EQ(capture.errors(), std::vector<std::string>{"Cannot relocate DOL ... Aborted"});
    EXPECT_FALSE(fs::exists(dir.path() / "nowhere-kVX.dol"));
}

TEST(CompressJob, AnImageOfNoBytesIsRefused) {
    TempDir dir;
    const std::string input =
        dir.write("empty.dol", DolBuilder().text(0, 0x80003100, {}).entry(0x80003100).bytes());
    MessageCapture capture;
    DolJob job;
    EXPECT_EQ(compressDolFile(job, JobOptions{}, input), JobResult::NoOutput);
    EXPECT_EQ(capture.errors(),
              std::vector<std::string>{"The DOL holds no bytes to load ... Aborted"});
    EXPECT_FALSE(fs::exists(dir.path() / "empty-kVX.dol"));
}

TEST(Batch, NoSummaryLineDividesByZero) {
    struct Case {
        BatchTotals totals;
        bool shown;
    };
    const Case cases[] = {
        {{1, 0, 5}, false},  // compressed bytes of an image of none: nothing to compare
        {{0, 0, 0}, false},
        {{1, 100, 25}, true},
    };
    for (const Case& c : cases) {
        const std::string summary = batchSummary(c.totals);
        EXPECT_EQ(!summary.empty(), c.shown) << summary;
        EXPECT_EQ(summary.find("inf"), std::string::npos) << summary;
        EXPECT_EQ(summary.find("nan"), std::string::npos) << summary;
    }
    EXPECT_NE(batchSummary({1, 100, 25}).find("Percentage Saved 75.00%"), std::string::npos);
}

}  // namespace
}  // namespace zimlo::test
