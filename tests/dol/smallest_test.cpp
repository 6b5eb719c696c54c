// The compression job with the smallest-output encoders (smallestOutput): the smaller of the two
// smallest streams is written, never larger than what the default job writes, as ordinary
// format 1 or format 2 output that the checker verifies with nothing new; the same bytes for any
// number of threads; and the option reaches only its own job.
#include <gtest/gtest.h>

#include "boot_fixtures.h"
#include "dol/job.h"
#include "dol/verify.h"

namespace zimlo::test {
namespace {

namespace fs = std::filesystem;

JobOptions smallest() {
    JobOptions o;
    o.smallestOutput = true;
    return o;
}

struct Written {
    std::vector<uint8_t> file;
    uint32_t compressedSize = 0;
    std::optional<CompressedDolInfo> info;
};

Written compress(const fs::path& input, const JobOptions& options, unsigned threads = 4) {
    MessageCapture capture;
    DolJob job;
    EXPECT_EQ(compressDolFile(job, options, input.string(), threads), JobResult::Written);
    Written w;
    w.file = readFile(input.parent_path() / (input.stem().string() + "-kVX.dol"));
    w.compressedSize = job.compressedSize;
    std::string why;
    w.info = inspectCompressedDol(w.file, why);
    EXPECT_TRUE(w.info) << why;
    return w;
}

TEST(SmallestJob, WritesTheSmallerSmallestStreamAndItVerifies) {
    std::vector<uint8_t> runs(0x20000, 0);
    for (size_t i = 0; i < runs.size(); i += 4096)
        runs[i] = static_cast<uint8_t>(i >> 12);
    struct Case {
        const char* name;
        std::vector<uint8_t> text;
        bool smaller;  // the default streams are not the least ones already
    };
    std::vector<uint8_t> mixed = codeLike(0x9000, 5);
    mixed.resize(0x12000, 0);
    // Runs alone: the default format 1 stream is already the least one.
    const Case cases[] = {
        {"runs", runs, false}, {"code", codeLike(0x30000, 3), true}, {"mixed", mixed, true}};
    for (const Case& c : cases) {
        TempDir dir;
        const fs::path input =
            dir.write("p.dol", DolBuilder().text(0, 0x80003100, c.text).entry(0x80003100).bytes());
        const Written normal = compress(input, JobOptions{});
        const Written best = compress(input, smallest());
        ASSERT_TRUE(normal.info && best.info) << c.name;
        EXPECT_LE(best.compressedSize, normal.compressedSize) << c.name;
        EXPECT_EQ(best.compressedSize < normal.compressedSize, c.smaller) << c.name;
        EXPECT_EQ(best.file.size(), kDolHeaderSize + stubGeometry(best.info->format).roundedLength +
                                        kTagSize + best.compressedSize)
            << c.name;

        // The smaller of the two smallest streams, a tie going to format 2, as by default.
        const DolJob loaded = loadImage(input, JobOptions{});
        const Bytes image(loaded.image.bytes.data(), loaded.image.imageSize);
        std::vector<uint8_t> scratch(outputCapacity(loaded.image.imageSize));
        const codec::StreamResult window =
            encodeStream(StreamFormat::WindowLz, image, scratch, 2, Effort::Smallest);
        const codec::StreamResult bucket =
            encodeStream(StreamFormat::BucketLz, image, scratch, 2, Effort::Smallest);
        ASSERT_TRUE(window.complete && bucket.complete) << c.name;
        const bool windowWins = window.compressedSize < bucket.compressedSize;
        EXPECT_EQ(best.info->format, windowWins ? StreamFormat::WindowLz : StreamFormat::BucketLz)
            << c.name;
        EXPECT_EQ(best.compressedSize, windowWins ? window.compressedSize : bucket.compressedSize)
            << c.name;

        // An ordinary output: the checker needs nothing new to verify it against its input.
        MessageCapture capture;
        EXPECT_EQ(
            verifyCompressedDol((dir.path() / "p-kVX.dol").string(), input.string(), JobOptions{}),
            0)
            << c.name;
        EXPECT_TRUE(std::equal(best.info->image.begin(), best.info->image.end(),
                               loaded.image.bytes.begin()) &&
                    best.info->image.size() == loaded.image.imageSize)
            << c.name;
    }
}

TEST(SmallestJob, ThreadsDoNotChangeTheOutput) {
    TempDir dir;
    const fs::path input = dir.write(
        "game.dol",
        DolBuilder().text(0, 0x80003100, codeLike(2 * 524288 + 77, 4)).entry(0x80003100).bytes());
    const Written first = compress(input, smallest(), 1);
    for (unsigned threads : {3u, 16u}) {
        const Written again = compress(input, smallest(), threads);
        EXPECT_TRUE(again.file == first.file) << threads << " threads";
    }
}

TEST(SmallestJob, TheOptionReachesOnlyItsOwnJob) {
    TempDir dir;
    const fs::path input = dir.write(
        "p.dol", DolBuilder().text(0, 0x80003100, codeLike(0x8000, 9)).entry(0x80003100).bytes());
    const Written before = compress(input, JobOptions{});
    const Written best = compress(input, smallest());
    const Written after = compress(input, JobOptions{});
    EXPECT_NE(best.file, before.file);
    EXPECT_EQ(after.file, before.file);
}

}  // namespace
}  // namespace zimlo::test
