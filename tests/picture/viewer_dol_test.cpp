// The picture job: the synthetic header, the image that viewer and record make, the output name,
// the options, and what a failed picture leaves behind (nothing).
#include "picture/viewer_dol.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "common/messages.h"
#include "dol/verify.h"
#include "picture/picture_library.h"
#include "tests/dol/inspect.h"
#include "tests/picture/fixtures.h"
#include "tests/picture/viewer_frame.h"

namespace zimlo {
namespace {

namespace fs = std::filesystem;
using testing::expectedRecord;
using testing::gradientAt;
using testing::readFile;
using testing::TempDir;
using testing::writeBmp;

// The picture library is started once before the first of these tests and stopped after the last,
// so the tests share one running library and must not stop it themselves.
class ViewerDol : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(startPictureLibrary(), 0); }
    static void TearDownTestSuite() { stopPictureLibrary(); }
};

// Bare names in a set, so the order in which the directory is read does not matter and two
// listings can be compared directly. Subdirectories are listed by name too, but not entered.
std::set<std::string> filesIn(const fs::path& dir) {
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir))
        names.insert(entry.path().filename().string());
    return names;
}

// A job as an earlier file left it: sizes set and buffers held, so that the picture job is seen
// to overwrite or keep them.
DolJob usedJob() {
    DolJob job;
    // The two sizes are arbitrary but recognisable: the failure test looks for 1234 and 567 again
    // afterwards.
    job.image.imageSize = 1234;
    job.compressedSize = 567;
    // Both buffers are longer than the largest image made here (667400 bytes), and their fill is
    // not zero, so a stale byte showing through in a gap of the new image fails the zero check.
    job.image.bytes.assign(700000, 0xAA);
    job.output.assign(700000, 0xBB);
    return job;
}

// A small but filled record, so that a later capacity or word count of 0 proves that the job let
// go of it.
PictureRecord usedRecord() {
    return expectedRecord(6, 2, gradientAt);
}

// Looks at capacity, not size: a vector that was merely cleared has size 0 but still holds its
// memory.
void expectReleased(const DolJob& job, const PictureRecord& record) {
    EXPECT_EQ(job.image.bytes.capacity(), 0u);
    EXPECT_EQ(job.output.capacity(), 0u);
    EXPECT_EQ(record.bytes.capacity(), 0u);
    EXPECT_EQ(record.wordCount, 0u);
}

std::optional<CompressedDolInfo> inspect(const fs::path& dol) {
    return test::inspectOutput(dol);
}

// Checks the half-open range [from, to). Nothing is bounds-checked, so callers first assert that
// the vector reaches to; an empty range counts as zero.
bool allZero(const std::vector<uint8_t>& bytes, size_t from, size_t to) {
    return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from),
                       bytes.begin() + static_cast<std::ptrdiff_t>(to),
                       [](uint8_t b) { return b == 0; });
}

TEST_F(ViewerDol, SyntheticHeaderOnDisk) {
    // A record is 8 bytes plus 4 for each pair of pixels: 8 has no pairs, 20 has three, and 614408
    // is the full screen, 8 + 4 * 320 * 480.
    for (uint32_t recordBytes : {8u, 20u, 614408u}) {
        SCOPED_TRACE(recordBytes);
        // Every field is a big-endian word; only these five and the entry point are set.
        std::array<uint8_t, kDolHeaderSize> expected{};
        storeBe32(&expected[0x00], 0x100);        // text 0 file offset: after the header
        storeBe32(&expected[0x1C], 0x100 + 564);  // data 0 file offset: after the viewer
        storeBe32(&expected[0x48], 0x80003100);   // text 0 address: the viewer
        storeBe32(&expected[0x64], 0x80010000);   // data 0 address: the record
        storeBe32(&expected[0x90], 564);          // text 0 size: the viewer's length
        storeBe32(&expected[0xAC], recordBytes);  // data 0 size: the record's
        storeBe32(&expected[0xE0], 0x80003100);   // entry point: the viewer
        EXPECT_EQ(serializeDolHeader(viewerDolHeader(recordBytes)), expected);
    }
    // Ties the constant to the real program: a viewer of another length would no longer match the
    // sizes and offsets in the header.
    EXPECT_EQ(console::pictureViewer().length, kViewerLength);
}

struct LayoutCase {
    const char* name;
    int w, h;
    uint32_t imageSize;
};

// The unpacked image of the output, byte by byte: the viewer at 0, zeros, the record at 52992,
// zeros after, from buffers an earlier job left full.
TEST_F(ViewerDol, ImageHoldsViewerThenRecordAt52992) {
    // The record sits at 0x80010000 - 0x80003100 = 52992. Each line holds w / 2 pairs, rounded
    // down: 640x480 gives 52992 + 8 + 4 * 320 * 480 = 667400, 7x3 loses its seventh column, and
    // 1x5 keeps just the 8 leading bytes, 53000.
    const LayoutCase cases[] = {
        {"640x480", 640, 480, 667400},
        {"320x240", 320, 240, 52992 + 8 + 4 * 160 * 240},
        {"odd 7x3", 7, 3, 52992 + 8 + 4 * 3 * 3},
        {"no pairs 1x5", 1, 5, 53000},
    };
    TempDir dir;
    for (const LayoutCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path picture =
            dir.path() / (std::to_string(c.w) + "x" + std::to_string(c.h) + ".bmp");
        writeBmp(picture, c.w, c.h, 24, gradientAt);
        DolJob job = usedJob();
        PictureRecord record = usedRecord();
        MessageCapture capture;
        // Fatal on failure, since everything below reads the job's results or the file it wrote.
        ASSERT_EQ(convertPictureFile(job, record, JobOptions{}, picture.string(), 2),
                  JobResult::Written);
        EXPECT_TRUE(capture.errors().empty());
        const std::string output = picture.string() + "-kVX.dol";
        EXPECT_EQ(capture.statuses(),
                  std::vector<std::string>{"<B>Output written to " + output + "</B>"});
        // Only the buffers go; the sizes, header and base name checked below must outlive them.
        expectReleased(job, record);

        const std::vector<uint8_t> expected = expectedRecord(c.w, c.h, gradientAt).bytes;
        EXPECT_EQ(job.image.imageSize, c.imageSize);
        EXPECT_EQ(job.image.base, 0x80003100u);
        EXPECT_EQ(job.image.header.dataSize[0], expected.size());
        EXPECT_EQ(job.image.header.bssAddress, 0u);
        EXPECT_EQ(job.image.header.bssSize, 0u);
        // The base name is the whole path with its extension, before the -kVX.dol is added.
        EXPECT_EQ(job.baseName, picture.string());

        // The job's own buffers are gone by now, so the image is taken from the file on disk.
        const std::optional<CompressedDolInfo> info = inspect(output);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->dest, 0x80003100u);
        EXPECT_EQ(info->entry, 0x80003100u);
        EXPECT_TRUE(info->driveStopped);
        const std::vector<uint8_t>& image = info->image;
        // Must come before the comparisons: they step through the image by iterator and would run
        // past the end of a shorter one.
        ASSERT_EQ(image.size(), c.imageSize);
        const console::Program& viewer = console::pictureViewer();
        EXPECT_TRUE(std::equal(viewer.bytes.begin(), viewer.bytes.end(), image.begin()));
        // The gap between viewer and record is where the 0xAA of the earlier job would show.
        EXPECT_TRUE(allZero(image, viewer.bytes.size(), 52992));
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), image.begin() + 52992));
        // The record ends exactly where the image ends, with no tail behind it.
        EXPECT_EQ(52992 + expected.size(), image.size());
    }
}

TEST_F(ViewerDol, OutputKeepsThePicturesExtension) {
    TempDir dir;
    // The decoders go by content; the names only differ in their extension.
    writeBmp(dir.path() / "cat.jpg", 4, 2, 24, gradientAt);
    writeBmp(dir.path() / "cat.png", 6, 2, 24, gradientAt);
    writeBmp(dir.path() / "cat", 8, 2, 24, gradientAt);
    // The working directory belongs to the whole process. It is changed so that bare names can be
    // passed, and put back before the listing is checked.
    const fs::path before = fs::current_path();
    fs::current_path(dir.path());
    PictureRecord record;
    // "./cat.png" names the same file as "cat.png", so it writes the same output again, but the
    // message keeps the name as it was given.
    for (const char* name : {"cat.jpg", "cat.png", "cat", "./cat.png"}) {
        SCOPED_TRACE(name);
        DolJob job;
        MessageCapture capture;
        EXPECT_EQ(convertPictureFile(job, record, JobOptions{}, name, 2), JobResult::Written);
        EXPECT_EQ(capture.statuses().at(0),
                  std::string("<B>Output written to ") + name + "-kVX.dol</B>");
    }
    fs::current_path(before);
    // Four conversions leave three outputs beside the three pictures, and nothing else, such as a
    // temporary file.
    EXPECT_EQ(filesIn(dir.path()),
              (std::set<std::string>{"cat", "cat.jpg", "cat.png", "cat-kVX.dol", "cat.jpg-kVX.dol",
                                     "cat.png-kVX.dol"}));
    // Each output is its own picture's.
    for (auto [name, width] : {std::pair{"cat.jpg", 4u}, {"cat.png", 6u}, {"cat", 8u}}) {
        const std::optional<CompressedDolInfo> info =
            inspect(dir.path() / (std::string(name) + "-kVX.dol"));
        ASSERT_TRUE(info);
        EXPECT_EQ(loadBe32(&info->image[52992]), width) << name;
    }
}

TEST_F(ViewerDol, FailedPictureWritesNothingAndKeepsTheSizes) {
    TempDir dir;
    const std::vector<uint8_t> card = readFile(fs::path(ZIMLO_SAMPLES_DIR) / "testcard.png");
    // Makes sure the sample was really read, as half.png is cut from it.
    ASSERT_GT(card.size(), 1000u);
    testing::writeFile(dir.path() / "notes.txt", {'h', 'e', 'l', 'l', 'o', '\n'});
    testing::writeFile(dir.path() / "empty.png", {});
    testing::writeFile(dir.path() / "half.png",
                       std::vector<uint8_t>(card.begin(), card.begin() + card.size() / 2));
    writeBmp(dir.path() / "zero.bmp", 0, 0, 24, gradientAt);
    // One pair of columns over the 640 that fit; tall.bmp is one line over the 480.
    writeBmp(dir.path() / "wide.bmp", 642, 2, 24, gradientAt);
    writeBmp(dir.path() / "tall.bmp", 2, 481, 24, gradientAt);
    // Taken after the inputs are written, so any name added later comes from a job.
    const std::set<std::string> before = filesIn(dir.path());

    struct Case {
        const char* name;
        bool resize;
        const char* message;
    };
    // missing.png is not created above. zero.bmp runs with and without the resize option, which
    // does not rescue a picture without pixels.
    const Case cases[] = {
        {"notes.txt", false, "Unable to load image"},
        {"empty.png", true, "Unable to load image"},
        {"half.png", false, "Unable to load image"},
        {"zero.bmp", false, "Unable to load image"},
        {"zero.bmp", true, "Unable to load image"},
        {"missing.png", false, "Unable to load image"},
        {"wide.bmp", false, "Width exceeds screen size"},
        {"tall.bmp", false, "Height exceeds screen height"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.resize ? " resized" : ""));
        DolJob job = usedJob();
        PictureRecord record = usedRecord();
        JobOptions options;
        options.resizeToScreen = c.resize;
        MessageCapture capture;
        EXPECT_EQ(convertPictureFile(job, record, options, (dir.path() / c.name).string(), 2),
                  JobResult::NoOutput);
        // Compares the whole list, so a second message would fail as well as a wrong one.
        EXPECT_EQ(capture.errors(), std::vector<std::string>{c.message});
        EXPECT_TRUE(capture.statuses().empty());
        // Still the values of usedJob: a failed picture leaves the sizes alone, while the record's
        // buffer is released.
        EXPECT_EQ(job.image.imageSize, 1234u);
        EXPECT_EQ(job.compressedSize, 567u);
        EXPECT_EQ(record.bytes.capacity(), 0u);
        EXPECT_EQ(filesIn(dir.path()), before);
    }

    // With the resize option the pictures that were too large go through.
    for (const char* name : {"wide.bmp", "tall.bmp"}) {
        DolJob job;
        PictureRecord record;
        JobOptions options;
        options.resizeToScreen = true;
        MessageCapture capture;
        EXPECT_EQ(convertPictureFile(job, record, options, (dir.path() / name).string(), 2),
                  JobResult::Written)
            << name;
        EXPECT_TRUE(fs::exists(dir.path() / (std::string(name) + "-kVX.dol"))) << name;
    }
}

TEST_F(ViewerDol, WriteFailureReleasesEverything) {
    TempDir dir;
    const fs::path picture = dir.path() / "blocked.bmp";
    writeBmp(picture, 8, 8, 24, gradientAt);
    // A directory under the output's name makes opening it for writing fail, whatever rights the
    // user running the test has.
    fs::create_directory(dir.path() / "blocked.bmp-kVX.dol");
    const std::set<std::string> before = filesIn(dir.path());
    DolJob job = usedJob();
    PictureRecord record = usedRecord();
    MessageCapture capture;
    EXPECT_EQ(convertPictureFile(job, record, JobOptions{}, picture.string(), 2),
              JobResult::NoOutput);
    EXPECT_EQ(capture.errors(), std::vector<std::string>{"Unable to write output dol!"});
    // By this point the picture has been decoded and the image built, so the job's buffers have to
    // go along with the record's.
    expectReleased(job, record);
    EXPECT_EQ(filesIn(dir.path()), before);
    // The listing holds only names, so it would not notice the directory being replaced by a file
    // of the same name.
    EXPECT_TRUE(fs::is_directory(dir.path() / "blocked.bmp-kVX.dol"));
}

// Calls buildViewerDol directly, past the decoder, with an empty record and one whose word count
// disagrees with its bytes. Both get the message of an unreadable picture, and no image is
// started.
TEST_F(ViewerDol, RecordThatIsNoPictureIsRefused) {
    TempDir dir;
    PictureRecord broken = expectedRecord(4, 4, gradientAt);
    broken.wordCount += 1;  // one word more than it holds
    for (const PictureRecord& record : {PictureRecord{}, broken}) {
        DolJob job;
        MessageCapture capture;
        EXPECT_EQ(buildViewerDol(job, JobOptions{}, record, (dir.path() / "x.bmp").string(), 2),
                  JobResult::NoOutput);
        EXPECT_EQ(capture.errors(), std::vector<std::string>{"Unable to load image"});
        EXPECT_TRUE(job.image.bytes.empty());
    }
    EXPECT_TRUE(filesIn(dir.path()).empty());
}

// DriveSave OFF reaches the stub; Viper only grows the extent: the stub still starts the viewer
// and the reserved room holds no patch. DOLfix without Viper changes nothing.
TEST_F(ViewerDol, OptionsInThePictureJob) {
    TempDir dir;
    const fs::path picture = dir.path() / "p.bmp";
    writeBmp(picture, 320, 240, 24, gradientAt);
    const std::string output = picture.string() + "-kVX.dol";
    struct Result {
        uint32_t imageSize = 0;
        std::vector<uint8_t> file;
        std::optional<CompressedDolInfo> info;
    };
    // Every run writes the same output path, so the file is read and inspected before the next run
    // replaces it. The lambda returns a value, so it can use EXPECT but not ASSERT, which returns
    // without one.
    auto make = [&](uint32_t viper, uint32_t dolFix, uint32_t driveSave) {
        JobOptions options;
        options.addViperPatch = viper;
        options.roomBeforePatch = dolFix;
        options.keepDriveRunning = driveSave;
        DolJob job;
        PictureRecord record;
        MessageCapture quiet;
        EXPECT_EQ(convertPictureFile(job, record, options, picture.string(), 2),
                  JobResult::Written);
        EXPECT_EQ(job.image.header.entryPoint, 0x80003100u);
        return Result{job.image.imageSize, readFile(output), inspect(output)};
    };
    const Result plain = make(0, 0, 0);
    const Result driveSaveOff = make(0, 0, 1);
    const Result dolFixAlone = make(0, 1, 0);
    const Result viper = make(1, 0, 0);
    const Result viperDolFix = make(1, 1, 0);
    // dolFixAlone is left out because only its file bytes are compared; the info of the others is
    // dereferenced below.
    ASSERT_TRUE(plain.info && driveSaveOff.info && viper.info && viperDolFix.info);

    // 320x240 gives 52992 + 8 + 153600 = 206600, the end of the image without options.
    const uint32_t recordEnd = 52992 + 8 + 4 * 160 * 240;
    EXPECT_EQ(plain.imageSize, recordEnd);
    EXPECT_TRUE(plain.info->driveStopped);
    EXPECT_FALSE(driveSaveOff.info->driveStopped);
    // The unpacked image is the same either way; the option changes only what happens to the
    // drive.
    EXPECT_EQ(driveSaveOff.info->image, plain.info->image);
    EXPECT_EQ(dolFixAlone.file, plain.file);

    EXPECT_GT(viper.imageSize, plain.imageSize);
    // The extra room, 0x20000 = 131072 bytes, counts only together with Viper.
    EXPECT_EQ(viperDolFix.imageSize, viper.imageSize + 0x20000);
    for (const Result* r : {&viper, &viperDolFix}) {
        EXPECT_EQ(r->info->entry, 0x80003100u);
        // The larger image must really be that long before its start is compared with the plain
        // one and its tail is scanned for zeros.
        ASSERT_EQ(r->info->image.size(), r->imageSize);
        EXPECT_TRUE(
            std::equal(plain.info->image.begin(), plain.info->image.end(), r->info->image.begin()));
        EXPECT_TRUE(allZero(r->info->image, recordEnd, r->imageSize)) << "no patch in the image";
    }
}

}  // namespace
}  // namespace zimlo
