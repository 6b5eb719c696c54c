/*
 * Checks the batch run over a chooser selection, the progress line and the send port read from the
 * environment. Most batch tests pair a hand-built selection buffer with a job that only records
 * its calls, then compare paths, totals and status lines; one runs the real compressor. The
 * working directory and the environment belong to the whole process, so these tests cannot run
 * side by side on threads.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "app/pages.h"
#include "common/messages.h"
#include "dol/dol_builder.h"

namespace zimlo::app {
namespace {

using test::DolBuilder;
using test::TempDir;

// Runs the test in the folder, as the chooser leaves the process after a choice.
class InFolder {
public:
    explicit InFolder(const std::filesystem::path& folder) {
        char here[PATH_MAX];
        // If the folder cannot be read, previous_ stays empty and the destructor leaves the
        // process where it is.
        if (getcwd(here, sizeof here))
            previous_ = here;
        EXPECT_EQ(chdir(folder.c_str()), 0);
    }
    // Tests declare this after their TempDir, so reverse destruction moves the process out of the
    // folder before the TempDir goes. A failed return aborts, since later tests would resolve
    // relative paths against the wrong folder.
    ~InFolder() {
        if (!previous_.empty() && chdir(previous_.c_str()) != 0)
            std::abort();
    }

private:
    std::string previous_;
};

// Lays the strings end to end, each ended by a zero: {"/d", "a.dol"} puts "/d" at 0 and "a.dol" at
// 3. The buffer starts as zeros, so the separators and the zero that ends the list need no
// writing. The strings with their zeros must fit kSelectionBufferSize; nothing here checks it.
std::vector<char> selection(const std::vector<std::string>& strings) {
    std::vector<char> buffer(kSelectionBufferSize, 0);
    size_t at = 0;
    for (const std::string& s : strings) {
        std::copy(s.begin(), s.end(), buffer.begin() + static_cast<std::ptrdiff_t>(at));
        at += s.size() + 1;
    }
    return buffer;
}

// A job that records its paths and leaves the sizes the table gives for each name; a name
// without sizes fails after changing the context's sizes, as a job that fails late does.
struct FakeJobs {
    std::map<std::string, std::pair<uint32_t, uint32_t>> sizes;
    std::vector<std::string> paths;
    FileJob job() {
        // The job holds a pointer to this object, so the FakeJobs must outlive every run that uses
        // it.
        return [this](DolJob& context, const std::string& path) {
            paths.push_back(path);
            const std::string name = std::filesystem::path(path).filename().string();
            auto it = sizes.find(name);
            if (it == sizes.end()) {
                // Sizes found nowhere else in the tests: a worker that added up a failed job's
                // context would show them in its totals.
                context.image.imageSize = 999;
                context.compressedSize = 111;
                return JobResult::NoOutput;
            }
            context.image.imageSize = it->second.first;
            context.compressedSize = it->second.second;
            return JobResult::Written;
        };
    }
};

TEST(BatchWorker, RunsEachChosenFileSkipsFoldersAndCountsWrittenOutputs) {
    TempDir dir;
    dir.write("a.dol", {1});
    dir.write("my.big.game.dol", {2});
    dir.write("broken.dol", {3});
    // The folder carries the file extension, so a check of the name alone would not skip it.
    std::filesystem::create_directories(dir.path() / "folder.dol");
    InFolder here(dir.path());
    MessageCapture messages;
    FakeJobs jobs;
    jobs.sizes = {{"a.dol", {600, 350}}, {"my.big.game.dol", {400, 250}}};
    const BatchTotals totals = runBatch(selection({dir.path().string(), "a.dol", "folder.dol",
                                                   "broken.dol", "gone.dol", "my.big.game.dol"}),
                                        jobs.job());
    // Bare names, relative to the chosen folder; the folder and the vanished name are skipped.
    EXPECT_EQ(jobs.paths, (std::vector<std::string>{"a.dol", "broken.dol", "my.big.game.dol"}));
    // The failed file counts for nothing, and no file's sizes come in twice.
    EXPECT_EQ(totals.fileCount, 2u);
    // 600 + 400 for the images and 350 + 250 for the outputs; 600 of 1000 bytes remain, hence the
    // 40.00% saved in the summary.
    EXPECT_EQ(totals.imageTotal, 1000u);
    EXPECT_EQ(totals.compressedTotal, 600u);
    // The failed file keeps a line of its own; the summary comes last.
    EXPECT_EQ(messages.statuses(), (std::vector<std::string>{
                                       "<font color=\"#ff9b8f\">broken.dol: failed</font>",
                                       "Compressed 2 files<BR>Binary Image Size 1000<BR>Compressed "
                                       "Image Size 600<BR>Percentage Saved 40.00%"}));
}

TEST(BatchWorker, OneFileByFullPathAndNothingForAFileThatIsGone) {
    TempDir dir;
    const std::string path = dir.write("solo.dol", {1});
    MessageCapture messages;
    FakeJobs jobs;
    jobs.sizes = {{"solo.dol", {200, 50}}};
    BatchTotals totals = runBatch(selection({path}), jobs.job());
    EXPECT_EQ(jobs.paths, std::vector<std::string>{path});
    EXPECT_EQ(totals.fileCount, 1u);
    EXPECT_EQ(messages.statuses().size(), 1u);

    // A single name that no longer exists reads as an empty list: no job, no summary.
    messages.clear();
    // The fake keeps adding to its list, so the first run's path has to go before the next check.
    jobs.paths.clear();
    totals = runBatch(selection({dir.path().string() + "/gone.dol"}), jobs.job());
    EXPECT_TRUE(jobs.paths.empty());
    EXPECT_EQ(totals.fileCount, 0u);
    EXPECT_TRUE(messages.statuses().empty());

    // Jobs that all fail leave no summary, a line per failed file with the error shown for it,
    // and the file's name while its job runs.
    std::vector<std::string> namesSeen;
    // The test does not enter the folder here, so the worker has to find solo.dol through the
    // folder string in the selection.
    totals = runBatch(selection({dir.path().string(), "solo.dol"}),
                      [&namesSeen](DolJob&, const std::string&) {
                          // The batch file is reachable while its job runs and null again after
                          // the batch. An error added to it replaces the plain "failed" in the
                          // file's status line.
                          BatchFile* file = currentBatchFile();
                          namesSeen.push_back(file ? file->name : "none");
                          if (file)
                              file->errors.push_back("Invalid Header Length");
                          return JobResult::NoOutput;
                      });
    EXPECT_EQ(totals.compressedTotal, 0u);
    EXPECT_EQ(namesSeen, std::vector<std::string>{"solo.dol"});
    EXPECT_EQ(currentBatchFile(), nullptr);
    EXPECT_EQ(messages.statuses(), std::vector<std::string>{"<font color=\"#ff9b8f\">solo.dol: "
                                                            "Invalid Header Length</font>"});
}

TEST(BatchWorker, ASelectionWithoutItsEndingZeroStopsAtTheBufferEnd) {
    TempDir dir;
    dir.write("a.dol", {1});
    InFolder here(dir.path());
    MessageCapture messages;
    const std::string folder = dir.path().string();
    // The vector ends right after the last letter of a.dol, with neither the name's zero nor the
    // list's. Parsing has to stop at the vector's size, as a search for a zero would read beyond
    // it.
    std::vector<char> buffer(folder.begin(), folder.end());
    buffer.push_back('\0');
    for (char c : std::string("a.dol"))
        buffer.push_back(c);
    FakeJobs jobs;
    jobs.sizes = {{"a.dol", {10, 5}}};
    runBatch(buffer, jobs.job());
    EXPECT_EQ(jobs.paths, std::vector<std::string>{"a.dol"});
}

TEST(BatchWorker, RealCompressJobsShowEscapedNamesInTheStatus) {
    TempDir dir;
    const auto dol = DolBuilder()
                         .text(0, 0x80003100, test::pattern(0x400, 1))
                         .data(0, 0x80004000, test::pattern(0x200, 2))
                         .entry(0x80003100)
                         .bytes();
    // The file name is valid on disk but is markup in a status line, so the status must escape it
    // while the output file keeps the raw characters.
    dir.write("<b>x</b>.dol", dol);
    dir.write("plain.dol", dol);
    InFolder here(dir.path());
    MessageCapture messages;
    const FileJob job = [](DolJob& context, const std::string& path) {
        return compressDolFile(context, JobOptions{}, path, 1);
    };
    const BatchTotals totals =
        runBatch(selection({dir.path().string(), "<b>x</b>.dol", "plain.dol"}), job);
    EXPECT_TRUE(messages.errors().empty());
    // One line for each output and then the summary. The assertion also guards the indexing below.
    ASSERT_EQ(messages.statuses().size(), 3u);
    EXPECT_EQ(messages.statuses()[0], "<B>Output written to &lt;b&gt;x&lt;/b&gt;-kVX.dol</B>");
    EXPECT_EQ(messages.statuses()[1], "<B>Output written to plain-kVX.dol</B>");
    EXPECT_EQ(totals.fileCount, 2u);
    // Each image runs from the text's start to the data's end, 0x80004000 + 0x200, gap included:
    // 0x1100 or 4352 bytes, so 8704 for both files.
    EXPECT_EQ(totals.imageTotal, 2u * (0x80004200u - 0x80003100u));
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "<b>x</b>-kVX.dol"));
}

TEST(BatchWorker, TheProgressLineNamesTheFileAndTheWholePercent) {
    struct Case {
        const char* name;
        uint64_t done;
        uint64_t total;
        const char* line;
    };
    // 40% of 4194304 is 1677721.6, so the two neighbouring counts fall on either side of the step.
    // In the last row a plain done * 100 would overflow 64 bits; half of an odd maximum, rounded
    // down, is just under 50%, hence 49.
    const Case cases[] = {
        {"game.dol", 0, 4194304, "Compressing game.dol ... 0%"},
        {"game.dol", 1677721, 4194304, "Compressing game.dol ... 39%"},  // rounded down
        {"game.dol", 1677722, 4194304, "Compressing game.dol ... 40%"},
        {"game.dol", 4194304, 4194304, "Compressing game.dol ... 100%"},
        {"a<b>&.dol", 5, 10, "Compressing a&lt;b&gt;&amp;.dol ... 50%"},
        {"x.dol", 12, 10, "Compressing x.dol ... 100%"},  // never past the end
        {"x.dol", 0, 0, "Compressing x.dol ... 100%"},    // nothing to code
        {"big.dol", UINT64_MAX / 2, UINT64_MAX, "Compressing big.dol ... 49%"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(progressLineText(c.name, c.done, c.total), c.line) << c.line;
}

// Anything but a whole decimal number from 1 to 65535 gives 4000: "12ab" is not read as 12, and
// 65536 does not wrap to 0. The null row stands for an unset variable, which is a different case
// from an empty one.
TEST(SendWorker, PortComesFromTheEnvironmentOnlyWhenItIsAPortNumber) {
    const struct {
        const char* value;
        uint16_t port;
    } cases[] = {{nullptr, 4000}, {"", 4000},      {"4100", 4100}, {"65535", 65535},
                 {"0", 4000},     {"65536", 4000}, {"12ab", 4000}, {"-5", 4000}};
    for (const auto& c : cases) {
        if (c.value) {
            setenv("ZIMLO_SEND_PORT", c.value, 1);
        } else {
            unsetenv("ZIMLO_SEND_PORT");
        }
        EXPECT_EQ(sendPort(), c.port) << (c.value ? c.value : "unset");
    }
    // The variable would outlast this test within the process and change the port for later ones.
    unsetenv("ZIMLO_SEND_PORT");
}

}  // namespace
}  // namespace zimlo::app
