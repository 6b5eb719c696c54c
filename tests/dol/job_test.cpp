// The compression job on files: what it writes, what it refuses, and that a refusal leaves
// nothing behind.
#include "dol/job.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <fstream>
#include <map>

#include "boot_fixtures.h"
#include "dol/verify.h"
#include "tests/codec/sample_data.h"

namespace zimlo::test {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> randomBytes(uint32_t size, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size);
    for (uint8_t& b : bytes)
        b = static_cast<uint8_t>(random());
    return bytes;
}

// Files in the folder besides the input: the job must leave no temporary file behind.
size_t filesIn(const fs::path& folder) {
    return static_cast<size_t>(
        std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(CompressJob, WritesBesideTheInputAndTheOutputVerifies) {
    TempDir dir;
    const std::string input =
        dir.write("my.big.game.dol", DolBuilder()
                                         .text(0, 0x80003100, codeLike(0x9000, 7))
                                         .data(0, 0x8000D000, pattern(0x800, 1))
                                         .bss(0x8000D800, 0x4000)
                                         .entry(0x80003100)
                                         .bytes());
    MessageCapture capture;
    DolJob job;
    ASSERT_EQ(compressDolFile(job, JobOptions{}, input, 2), JobResult::Written);
    const fs::path output = dir.path() / "my.big.game-kVX.dol";
    ASSERT_TRUE(fs::exists(output));
    EXPECT_EQ(capture.statuses(),
              std::vector<std::string>{"<B>Output written to " + output.string() + "</B>"});
    EXPECT_TRUE(capture.errors().empty());
    EXPECT_EQ(job.image.imageSize, 0x8000D800u + 0x4000 - 0x80003100);
    std::string why;
    const std::vector<uint8_t> file = readFile(output);
    std::optional<CompressedDolInfo> info = inspectCompressedDol(file, why);
    ASSERT_TRUE(info) << why;
    EXPECT_EQ(file.size(), 256 + stubGeometry(info->format).roundedLength + 4 + job.compressedSize);
    EXPECT_EQ(verifyCompressedDol(output.string(), input, JobOptions{}), 0);
    EXPECT_EQ(filesIn(dir.path()), 2u);
    // Buffers are released when the job ends.
    EXPECT_TRUE(job.image.bytes.empty());
    EXPECT_TRUE(job.output.empty());
}

TEST(CompressJob, TheSmallerFormatIsWritten) {
    struct Case {
        const char* name;
        std::vector<uint8_t> text;
        uint8_t tag;
        int order;           // the sign of (format 1 size - format 2 size) on this image
        bool window = true;  // the format 1 stream covers the whole image
    };
    // Long runs are a few bytes in format 1 and many two-byte matches in format 2; short
    // repeats of varied code favour format 2's cheap dictionary references.
    std::vector<uint8_t> runs(0x20000, 0);
    for (size_t i = 0; i < runs.size(); i += 4096)
        runs[i] = static_cast<uint8_t>(i >> 12);
    const Case cases[] = {
        {"runs", runs, 1, -1},
        {"code", codeLike(0x20000, 3), 2, 1},
        // Both streams 432 bytes: a tie goes to format 2.
        {"tie", codec::testing::makeData(codec::testing::Pattern::CodeLike, 480, 1), 2, 0},
        // Ten stored blocks of format 1 (163870 bytes) reach the image size 25 bytes before its
        // end; the one stored block of format 2 is 3 bytes longer but whole, and is written.
        {"format 1 stopped early", randomBytes(163865, 4), 2, -1, false},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string input =
            dir.write("p.dol", DolBuilder().text(0, 0x80003100, c.text).entry(0x80003100).bytes());
        MessageCapture capture;
        DolJob job;
        ASSERT_EQ(compressDolFile(job, JobOptions{}, input), JobResult::Written) << c.name;
        const std::vector<uint8_t> out = readFile(dir.path() / "p-kVX.dol");
        const size_t tagAt =
            kDolHeaderSize + stubGeometry(static_cast<StreamFormat>(c.tag)).roundedLength;
        ASSERT_GT(out.size(), tagAt + 4);
        EXPECT_EQ(out[tagAt + 3], c.tag) << c.name;
        EXPECT_EQ(out.size(), tagAt + kTagSize + job.compressedSize) << c.name;

        // Compare with both formats' sizes on the same image.
        DolJob again;
        ASSERT_EQ(openDolHeader(again, JobOptions{}, input), DolOpen::Opened);
        ASSERT_EQ(computeExtent(again), 0);
        ASSERT_EQ(loadSections(again), 0);
        const Bytes image(again.image.bytes.data(), again.image.imageSize);
        std::vector<uint8_t> scratch(outputCapacity(again.image.imageSize));
        const codec::StreamResult window = encodeStream(StreamFormat::WindowLz, image, scratch, 1);
        const codec::StreamResult bucket = encodeStream(StreamFormat::BucketLz, image, scratch, 1);
        const uint32_t size1 = window.compressedSize;
        const uint32_t size2 = bucket.compressedSize;
        // What the row stands for holds on this image.
        ASSERT_EQ((size1 > size2) - (size1 < size2), c.order) << c.name;
        ASSERT_EQ(window.complete, c.window) << c.name;
        ASSERT_TRUE(bucket.complete) << c.name;
        // The smaller whole stream is written, a tie going to format 2.
        EXPECT_EQ(job.compressedSize, c.tag == 1 ? size1 : size2) << c.name;
        EXPECT_EQ(window.complete && size1 < size2, c.tag == 1) << c.name;
    }
}

TEST(CompressJob, FormatThreeOnlyWhenAskedAndOnlyWhenTheFileIsSmaller) {
    struct Case {
        const char* name;
        std::vector<uint8_t> text;
        bool tryLzma;
        uint8_t tag;
    };
    // Code compresses far better with format 3; on a few hundred bytes its larger stub loses;
    // on random bytes the stored block of format 2 is smaller than what the range coder makes.
    const Case cases[] = {
        {"code, not asked", codeLike(0x30000, 7), false, 2},
        {"code, asked", codeLike(0x30000, 7), true, 3},
        {"small, asked", codec::testing::makeData(codec::testing::Pattern::CodeLike, 480, 1), true,
         2},
        {"random, asked", randomBytes(163865, 4), true, 2},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string input =
            dir.write("p.dol", DolBuilder().text(0, 0x80003100, c.text).entry(0x80003100).bytes());
        MessageCapture capture;
        JobOptions options;
        options.tryLzma = c.tryLzma;
        uint64_t lastDone = 0;
        uint64_t lastTotal = 0;
        int calls = 0;
        DolJob job;
        ASSERT_EQ(compressDolFile(job, options, input, 2,
                                  [&](uint64_t done, uint64_t total) {
                                      EXPECT_GE(done, lastDone) << c.name;
                                      lastDone = done;
                                      lastTotal = total;
                                      ++calls;
                                  }),
                  JobResult::Written)
            << c.name;
        const std::vector<uint8_t> out = readFile(dir.path() / "p-kVX.dol");
        const size_t tagAt =
            kDolHeaderSize + stubGeometry(static_cast<StreamFormat>(c.tag)).roundedLength;
        ASSERT_GT(out.size(), tagAt + 4) << c.name;
        EXPECT_EQ(out[tagAt + 3], c.tag) << c.name;
        EXPECT_EQ(out.size(), tagAt + kTagSize + job.compressedSize) << c.name;
        // Progress comes from format 3 only, and ends at the whole image.
        EXPECT_EQ(calls > 0, c.tryLzma) << c.name;
        if (c.tryLzma) {
            EXPECT_EQ(lastDone, job.image.imageSize) << c.name;
            EXPECT_EQ(lastTotal, job.image.imageSize) << c.name;
        }
        EXPECT_EQ(verifyCompressedDol(dir.path() / "p-kVX.dol", input, options), 0) << c.name;
    }
}

TEST(CompressJob, RefusalsShowTheirMessageAndWriteNothing) {
    struct Case {
        const char* name;
        std::function<std::vector<uint8_t>()> file;
        std::vector<std::string> errors;
    };
    const Case cases[] = {
        {"short", [] { return std::vector<uint8_t>(100, 0); }, {"Invalid Header Length"}},
        {"unrecognised",
         [] {
             return DolBuilder()
                 .text(0, 0x80003100, pattern(64, 1))
                 .edit([](DolHeader& h) { h.textOffset[0] = 0; })
                 .bytes();
         },
         {"Unrecognised DOL format"}},
        {"truncated",
         [] {
             return DolBuilder()
                 .text(0, 0x80003100, pattern(0x200, 1))
                 .entry(0x80003100)
                 .cut(1)
                 .bytes();
         },
         {"Read 0x000001ff ... Needed 0x00000200", "Error loading TEXT section 0"}},
        {"unplaceable",
         [] {
             // 16 MiB from 0x80003100 on: no room below, and above it would pass 0x80CFFFFF.
             return DolBuilder()
                 .text(0, 0x80003100, codeLike(0x1000, 1))
                 .bss(0x80004100, 0x01000000)
                 .entry(0x80003100)
                 .bytes();
         },
         {"Cannot relocate DOL ... Aborted"}},
        {"incompressible",
         [] {
             return DolBuilder()
                 .text(0, 0x80003100, randomBytes(2 * 524288 + 10, 11))
                 .entry(0x80003100)
                 .bytes();
         },
         {"Image does not compress ... Aborted"}},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string input = dir.write("game.dol", c.file());
        MessageCapture capture;
        DolJob job;
        EXPECT_EQ(compressDolFile(job, JobOptions{}, input), JobResult::NoOutput) << c.name;
        EXPECT_EQ(capture.errors(), c.errors) << c.name;
        EXPECT_EQ(filesIn(dir.path()), 1u) << c.name;
        EXPECT_FALSE(job.inputFile) << c.name;
        EXPECT_TRUE(job.image.bytes.empty() && job.output.empty()) << c.name;
    }
    // A file that cannot be opened is silent.
    MessageCapture capture;
    DolJob job;
    EXPECT_EQ(compressDolFile(job, JobOptions{}, "/nonexistent/game.dol"), JobResult::NoOutput);
    EXPECT_TRUE(capture.errors().empty() && capture.statuses().empty());
}

TEST(CompressJob, AFailedWriteKeepsTheOlderOutput) {
    TempDir dir;
    const std::string input =
        dir.write("game.dol",
                  DolBuilder().text(0, 0x80003100, codeLike(0x8000, 9)).entry(0x80003100).bytes());
    const std::string older = dir.write("game-kVX.dol", std::vector<uint8_t>(10, 0xAA));

    // Files may grow to 2000 bytes at most: the output's write fails part way.
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 2000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    MessageCapture capture;
    DolJob job;
    const JobResult result = compressDolFile(job, JobOptions{}, input);
    setrlimit(RLIMIT_FSIZE, &saved);

    EXPECT_EQ(result, JobResult::NoOutput);
    EXPECT_EQ(capture.errors(), std::vector<std::string>{"Unable to write output dol!"});
    EXPECT_EQ(readFile(older), std::vector<uint8_t>(10, 0xAA));
    EXPECT_EQ(filesIn(dir.path()), 2u);
}

TEST(CompressJob, AnExistingOutputIsReplaced) {
    TempDir dir;
    const std::string input = dir.write(
        "game.dol", DolBuilder().text(0, 0x80003100, codeLike(0x800, 9)).entry(0x80003100).bytes());
    dir.write("game-kVX.dol", std::vector<uint8_t>(10, 0xAA));
    MessageCapture capture;
    DolJob job;
    ASSERT_EQ(compressDolFile(job, JobOptions{}, input), JobResult::Written);
    EXPECT_EQ(verifyCompressedDol((dir.path() / "game-kVX.dol").string(), input, JobOptions{}), 0);
}

TEST(CompressJob, DriveSaveOffReachesOnlyItsOwnJob) {
    TempDir dir;
    const std::string input = dir.write(
        "game.dol", DolBuilder().text(0, 0x80003100, codeLike(0x800, 9)).entry(0x80003100).bytes());
    const fs::path output = dir.path() / "game-kVX.dol";
    for (uint32_t off : {1u, 0u}) {
        JobOptions options;
        options.keepDriveRunning = off;
        MessageCapture capture;
        DolJob job;
        ASSERT_EQ(compressDolFile(job, options, input), JobResult::Written);
        std::string why;
        const std::vector<uint8_t> file = readFile(output);
        std::optional<CompressedDolInfo> info = inspectCompressedDol(file, why);
        ASSERT_TRUE(info) << why;
        EXPECT_EQ(info->driveStopped, off == 0);
    }
}

TEST(CompressJob, ThreadsDoNotChangeTheOutput) {
    TempDir dir;
    const std::string input = dir.write(
        "game.dol",
        DolBuilder().text(0, 0x80003100, codeLike(3 * 524288 + 77, 4)).entry(0x80003100).bytes());
    std::vector<uint8_t> first;
    for (unsigned threads : {1u, 3u, 16u}) {
        MessageCapture capture;
        DolJob job;
        ASSERT_EQ(compressDolFile(job, JobOptions{}, input, threads), JobResult::Written);
        const std::vector<uint8_t> out = readFile(dir.path() / "game-kVX.dol");
        if (first.empty())
            first = out;
        EXPECT_TRUE(out == first) << threads << " threads";
    }
}

TEST(Batch, SummaryAddsWrittenFilesOnly) {
    BatchTotals totals;
    addToBatch(totals, true, 600, 350);
    addToBatch(totals, false, 999, 999);
    addToBatch(totals, true, 400, 250);
    EXPECT_EQ(batchSummary(totals),
              "Compressed 2 files<BR>Binary Image Size 1000<BR>Compressed Image Size 600<BR>"
              "Percentage Saved 40.00%");
    EXPECT_EQ(batchSummary(BatchTotals{}), "");
}

TEST(Batch, OneLoopRunsEveryFileInTurnWithClearedSizes) {
    struct Step {
        JobResult result;
        uint32_t imageSize, compressedSize;
    };
    const std::map<std::string, Step> steps = {
        {"a.dol", {JobResult::Written, 600, 350}},
        {"b.dol", {JobResult::NoOutput, 999, 999}},  // a late failure leaves sizes behind
        {"c.dol", {JobResult::Written, 400, 250}},
    };
    std::vector<std::string> seen;
    std::vector<uint32_t> sizesAtStart;
    const DolJob* context = nullptr;
    bool oneContext = true;
    MessageCapture capture;
    const BatchTotals totals =
        runBatch({"a.dol", "b.dol", "c.dol"}, [&](DolJob& job, const std::string& path) {
            oneContext = oneContext && (context == nullptr || context == &job);
            context = &job;
            seen.push_back(path);
            sizesAtStart.push_back(job.image.imageSize + job.compressedSize);
            const Step& step = steps.at(path);
            job.image.imageSize = step.imageSize;
            job.compressedSize = step.compressedSize;
            return step.result;
        });
    EXPECT_EQ(seen, (std::vector<std::string>{"a.dol", "b.dol", "c.dol"}));
    EXPECT_EQ(sizesAtStart, (std::vector<uint32_t>{0, 0, 0}));
    EXPECT_TRUE(oneContext);
    EXPECT_EQ(totals.fileCount, 2u);
    EXPECT_EQ(capture.statuses(), std::vector<std::string>{batchSummary(totals)});
    EXPECT_EQ(totals.compressedTotal, 600u);

    // Nothing written: no summary.
    capture.clear();
    runBatch({"x.dol"}, [](DolJob&, const std::string&) { return JobResult::NoOutput; });
    EXPECT_TRUE(capture.statuses().empty());
}

}  // namespace
}  // namespace zimlo::test
