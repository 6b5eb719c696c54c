/*
 * Runs whole DOL files through opening, sizing and loading, and compares the resulting memory
 * image byte by byte with one built independently. DolBuilder makes the file, TempDir stores it,
 * and runUpToLoad calls openDolHeader, computeExtent and loadSections in that order, since loading
 * relies on the open file and on the bounds computed before it. Other tests bend the header so
 * that it disagrees with the file or with main memory, and check which step refuses it and with
 * which messages. The last test calls readExact alone.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "codec/bucket_lz.h"
#include "codec/window_lz.h"
#include "common/messages.h"
#include "dol/dol_image.h"
#include "tests/dol/dol_builder.h"

namespace zimlo {
namespace {

using test::DolBuilder;
using test::pattern;
using test::TempDir;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// What the job does up to the compression: open, size, load. Returns the first nonzero result
// (open results as they are, 10 + result for the extent, 20 + result for loading), or 0.
int runUpToLoad(DolJob& job, const std::string& path, JobOptions options = {}) {
    // Each step uses what the one before left in the job, so the first failure ends the run. The
    // added 10 and 20 keep the steps apart: a 1 from computeExtent comes back as 11, a 1 from
    // loadSections as 21.
    if (DolOpen r = openDolHeader(job, options, path); r != DolOpen::Opened)
        return static_cast<int>(r);
    if (int r = computeExtent(job); r != 0)
        return 10 + r;
    if (int r = loadSections(job); r != 0)
        return 20 + r;
    return 0;
}

// The image a console loader would leave: every loaded section at address - base, in header
// order, zeros everywhere else including the 32 bytes behind the image.
std::vector<uint8_t> expectedImage(const DolBuilder& builder, const std::vector<uint8_t>& file,
                                   uint32_t base, uint32_t imageSize) {
    // Starting from zeros covers gaps, BSS and the slack, so just the loaded sections need
    // copying.
    std::vector<uint8_t> image(imageSize + kImageSlack, 0);
    // Taken from the builder and not from the job, so a parsing mistake cannot slip into the
    // expectation as well.
    const DolHeader h = builder.header();
    auto place = [&](uint32_t offset, uint32_t address, uint32_t size) {
        // A section needs both a file offset and a load address to be copied.
        if (offset == 0 || address == 0)
            return;
        // Nothing is checked against the end of the file or of the image, so use this helper just
        // with headers whose sections lie inside both.
        std::copy_n(file.begin() + offset, size, image.begin() + (address - base));
    };
    // Text before data, in rising slot order: where sections overlap, the later copy has to win.
    for (int i = 0; i < kTextSections; ++i)
        place(h.textOffset[i], h.textAddress[i], h.textSize[i]);
    for (int i = 0; i < kDataSections; ++i)
        place(h.dataOffset[i], h.dataAddress[i], h.dataSize[i]);
    return image;
}

TEST(LoadSectionsTest, SectionsArePlacedAtTheirAddressesWithZerosBetween) {
    const DolBuilder builder = DolBuilder()
                                   .text(0, 0x80003100, pattern(0x1000, 1))
                                   .text(2, 0x80005000, pattern(0x33, 2))
                                   .data(0, 0x80004100, pattern(0x200, 3))
                                   .data(10, 0x80006000, pattern(0x101, 4))
                                   .bss(0x80007000, 0x80)
                                   .entry(0x80003100);
    // Declared before the job, so the job and the file it holds open are destroyed before the
    // folder object.
    TempDir dir;
    const auto file = builder.bytes();
    MessageCapture capture;
    DolJob job;
    ASSERT_EQ(runUpToLoad(job, dir.write("demo.dol", file)), 0);
    EXPECT_THAT(capture.errors(), IsEmpty());
    EXPECT_EQ(job.image.base, 0x80003100u);
    // The BSS sets the end, 0x80007000 + 0x80, although it has no bytes in the file. The image
    // must reserve that room and leave it zero.
    EXPECT_EQ(job.image.imageSize, 0x80007080u - 0x80003100u);
    // An ASSERT, because the lines below index into the buffer and must not run on one of the
    // wrong size.
    ASSERT_EQ(job.image.bytes.size(), job.image.imageSize + kImageSlack);
    EXPECT_EQ(job.image.bytes, expectedImage(builder, file, job.image.base, job.image.imageSize));
    // Text 0 ends exactly where data 0 begins, so index 0xFFF must still hold its last byte.
    EXPECT_EQ(job.image.bytes[0x80004100 - 0x80003100 - 1], pattern(0x1000, 1).back());
    // Data 0 ends at 0x80004300 and text 2 starts at 0x80005000, so this is the first byte of a
    // gap.
    EXPECT_EQ(job.image.bytes[0x80004100 - 0x80003100 + 0x200], 0);  // the gap after data 0

    // The output buffer holds the worst case of either codec, zeroed.
    EXPECT_GE(job.output.size(), codec::windowOutputCapacity(job.image.imageSize));
    EXPECT_GE(job.output.size(), codec::bucketOutputCapacity(job.image.imageSize));
    EXPECT_GE(job.output.size(), job.image.imageSize + kImageSlack);
    EXPECT_TRUE(
        std::all_of(job.output.begin(), job.output.end(), [](uint8_t b) { return b == 0; }));
    EXPECT_EQ(job.image.header.entryPoint, 0x80003100u);
}

TEST(LoadSectionsTest, ShortSectionGivesTwoMessagesInOrder) {
    const DolBuilder builder = DolBuilder()
                                   .text(0, 0x80003100, pattern(0x100, 1))
                                   .data(0, 0x80004000, pattern(0x100, 2))
                                   .cut(1);  // the last byte of data 0 lies one past the end
    TempDir dir;
    MessageCapture capture;
    DolJob job;
    EXPECT_EQ(runUpToLoad(job, dir.write("short.dol", builder.bytes())), 21);
    // The count comes first, from the read itself; the line naming the section follows once
    // loadSections sees the failure.
    EXPECT_THAT(capture.errors(), ElementsAre("Read 0x000000ff ... Needed 0x00000100",
                                              "Error loading DATA section 0"));
}

TEST(LoadSectionsTest, FirstFailureEndsLoading) {
    // Text 1 is cut short; data 0 would fail too but is never reached.
    const DolBuilder builder = DolBuilder()
                                   .text(0, 0x80003100, pattern(0x10, 1))
                                   .text(1, 0x80003200, pattern(0x10, 2))
                                   .data(0, 0x80003300, pattern(0x10, 3))
                                   .edit([](DolHeader& h) {
                                       // The file is 0x100 + 3 * 0x10 = 0x130 bytes long and text
                                       // 1 starts at 0x110, so 0x20 bytes are left to read,
                                       // including those of data 0. That is the count in the
                                       // expected message.
                                       h.textSize[1] = 0x1000;
                                       // The unsigned 1 makes the sum unsigned, giving 0x80000000
                                       // instead of overflowing a signed int.
                                       h.dataOffset[0] = 0x7FFFFFFF + 1u;
                                   });
    TempDir dir;
    MessageCapture capture;
    DolJob job;
    EXPECT_EQ(runUpToLoad(job, dir.write("first.dol", builder.bytes())), 21);
    EXPECT_THAT(capture.errors(), ElementsAre("Read 0x00000020 ... Needed 0x00001000",
                                              "Error loading TEXT section 1"));
}

// Headers that lie about the file. Each one gives its messages and writes nothing outside image
// (the sanitizer build runs this).
struct HostileCase {
    const char* name;
    DolBuilder builder;
    // As runUpToLoad returns it: 11 when computeExtent refuses the header, 21 when loadSections
    // fails.
    int result;
    // In the order they are shown, and complete: an extra message fails the case.
    std::vector<std::string> errors;
};

TEST(LoadSectionsTest, HostileHeaders) {
    // A function and not a shared object, so the edits of one case cannot reach the next.
    const auto text0 = [] { return DolBuilder().text(0, 0x80003100, pattern(0x40, 1)); };
    const HostileCase cases[] = {
        {"offset beyond a signed file position",
         text0().data(0, 0x80004000, pattern(0x10, 2)).edit([](DolHeader& h) {
             // As a signed 32-bit number this is -256, a position before the start of the file.
             h.dataOffset[0] = 0xFFFFFF00;
         }),
         21,
         {"Error seeking DATA section 0 0xffffff00"}},
        {"offset just past the largest file position",
         text0().edit([](DolHeader& h) {
             // Fills an unused slot by hand, without any section bytes behind it.
             h.textOffset[3] = 0x80000000;
             h.textAddress[3] = 0x80004000;
             h.textSize[3] = 4;
         }),
         21,
         {"Error seeking TEXT section 3 0x80000000"}},
        {"offset past the end of the file",
         text0().data(1, 0x80004000, pattern(0x10, 2)).edit([](DolHeader& h) {
             // The file is just 0x150 bytes long, but seeking past the end is allowed by fseek.
             // The failure therefore shows up in the read, as 0 bytes received, and not as a seek
             // error.
             h.dataOffset[1] = 0x10000;
         }),
         21,
         {"Read 0x00000000 ... Needed 0x00000010", "Error loading DATA section 1"}},
        {"huge size within main memory but not in the file",
         text0().edit([](DolHeader& h) { h.textSize[0] = 0x00100000; }),
         21,
         {"Read 0x00000040 ... Needed 0x00100000", "Error loading TEXT section 0"}},
        {"size that wraps the address space",
         text0().data(0, 0x80004000, pattern(0x10, 2)).edit([](DolHeader& h) {
             // In 32 bits 0x80004000 + 0xFFFFFFF0 wraps to 0x80003FF0, an end that lies before the
             // start. The extent check has to catch it, so loading is not reached.
             h.dataSize[0] = 0xFFFFFFF0;
         }),
         11,
         {"DATA section 0 outside main memory 0x80004000 size 0xfffffff0"}},
        {"address below main memory",
         text0().data(0, 0x00004000, pattern(0x10, 2)),
         11,
         {"DATA section 0 outside main memory 0x00004000 size 0x00000010"}},
        {"section ending past main memory",
         text0().data(5, 0x817FFFF8, pattern(0x10, 2)),
         11,
         {"DATA section 5 outside main memory 0x817ffff8 size 0x00000010"}},
        {"BSS far below the program",
         text0().bss(0x10, 0x20),
         11,
         {"BSS outside main memory 0x00000010 size 0x00000020"}},
        {"nothing has a load address",
         DolBuilder().text(0, 0, pattern(0x40, 1)),
         11,
         {"No section of the DOL has a load address"}},
    };
    TempDir dir;
    for (const HostileCase& c : cases) {
        SCOPED_TRACE(c.name);
        MessageCapture capture;
        DolJob job;
        EXPECT_EQ(runUpToLoad(job, dir.write("hostile.dol", c.builder.bytes())), c.result);
        EXPECT_THAT(capture.errors(), ElementsAreArray(c.errors));
        // By the time a seek or read fails, the image buffer already has its full size. With 11
        // loadSections never ran, so the buffer is not looked at.
        if (c.result == 21) {
            EXPECT_EQ(job.image.bytes.size(), job.image.imageSize + kImageSlack);
        }
    }
}

TEST(LoadSectionsTest, SectionWithFileOffsetButNoAddressIsSkipped) {
    // Data 0 is in the file but has no load address: it must not land at 0 - base.
    const DolBuilder builder =
        DolBuilder().text(0, 0x80003100, pattern(0x40, 1)).data(0, 0, pattern(0x1000, 2));
    TempDir dir;
    const auto file = builder.bytes();
    MessageCapture capture;
    DolJob job;
    ASSERT_EQ(runUpToLoad(job, dir.write("noaddr.dol", file)), 0);
    EXPECT_THAT(capture.errors(), IsEmpty());
    // Just text 0 counts towards the size; the 0x1000 bytes of data 0 neither move the base nor
    // extend the image.
    EXPECT_EQ(job.image.imageSize, 0x40u);
    EXPECT_EQ(job.image.bytes, expectedImage(builder, file, job.image.base, job.image.imageSize));
}

TEST(LoadSectionsTest, SectionWithAddressButNoFileOffsetStaysZero) {
    const DolBuilder builder =
        DolBuilder().text(0, 0x80003100, pattern(0x40, 1)).edit([](DolHeader& h) {
            // The file offset of slot 2 stays 0, so there is nothing to load, much like a BSS.
            h.dataAddress[2] = 0x80004000;
            h.dataSize[2] = 0x100;
        });
    TempDir dir;
    DolJob job;
    ASSERT_EQ(runUpToLoad(job, dir.write("nooffset.dol", builder.bytes())), 0);
    // computeExtent goes by the address alone, so the section still reserves its 0x100 bytes and
    // moves the end to 0x80004100.
    EXPECT_EQ(job.image.imageSize, 0x80004100u - 0x80003100u);
    // Starts right behind text 0 and runs to the end of the buffer, so the slack is covered too.
    EXPECT_TRUE(std::all_of(job.image.bytes.begin() + 0x40, job.image.bytes.end(),
                            [](uint8_t b) { return b == 0; }));
}

TEST(LoadSectionsTest, OverlappingSectionsLaterOnesWinAndAllFit) {
    // Data 0 starts inside text 0 and reaches past the top (data 1); data 1 overlaps both.
    const DolBuilder builder = DolBuilder()
                                   .text(0, 0x80003100, pattern(0x200, 1))
                                   .data(0, 0x80003200, pattern(0x800, 2))
                                   .data(1, 0x80003300, pattern(0x10, 3));
    TempDir dir;
    const auto file = builder.bytes();
    MessageCapture capture;
    DolJob job;
    ASSERT_EQ(runUpToLoad(job, dir.write("overlap.dol", file)), 0);
    EXPECT_THAT(capture.errors(), IsEmpty());
    // The top is the section with the highest start, data 1, while the end comes from data 0:
    // 0x80003200 + 0x800 = 0x80003A00.
    EXPECT_EQ(job.image.top, 0x80003300u);
    EXPECT_EQ(job.image.imageSize, 0x80003A00u - 0x80003100u);
    EXPECT_EQ(job.image.bytes, expectedImage(builder, file, job.image.base, job.image.imageSize));
    EXPECT_EQ(job.image.bytes[0x100],
              pattern(0x800, 2)[0]);  // data 0 over the second half of text 0
    EXPECT_EQ(job.image.bytes[0x200], pattern(0x10, 3)[0]);       // data 1 over data 0
    // Index 0x210 is address 0x80003310, which is 0x110 bytes into data 0. Data 1 covers just the
    // 0x10 bytes before it.
    EXPECT_EQ(job.image.bytes[0x210], pattern(0x800, 2)[0x110]);  // data 0 again behind data 1
}

TEST(LoadSectionsTest, HeaderChangedAfterTheExtentIsRefusedNotWritten) {
    const DolBuilder builder =
        DolBuilder().text(0, 0x80003100, pattern(0x40, 1)).data(0, 0x80003200, pattern(0x40, 2));
    TempDir dir;
    MessageCapture capture;
    DolJob job;
    ASSERT_EQ(openDolHeader(job, JobOptions{}, dir.write("changed.dol", builder.bytes())),
              DolOpen::Opened);
    ASSERT_EQ(computeExtent(job), 0);
    // The image ends at 0x80003200 + 0x40 = 0x80003240. loadSections must compare with these
    // bounds itself, as it cannot assume the header is still the one computeExtent saw.
    job.image.header.dataSize[0] = 0x41;  // now one byte past the image
    EXPECT_EQ(loadSections(job), 1);
    EXPECT_THAT(capture.errors(), ElementsAre("DATA section 0 lies outside the DOL Memory Image"));
    // The size is put back so that the address is the sole thing wrong in the second attempt.
    job.image.header.dataSize[0] = 0x40;
    // As an unsigned difference, 0x80003000 - 0x80003100 becomes 0xFFFFFF00, a huge index instead
    // of a negative one.
    job.image.header.dataAddress[0] = 0x80003000;  // below base
    // Without this the message of the first attempt would still be in the list and ElementsAre
    // would fail.
    capture.clear();
    EXPECT_EQ(loadSections(job), 1);
    EXPECT_THAT(capture.errors(), ElementsAre("DATA section 0 lies outside the DOL Memory Image"));
}

TEST(ReadExactTest, CountsWhatArrived) {
    TempDir dir;
    DolJob job;
    // The job takes over the file handle. The path returned by write lives until the end of this
    // statement, long enough for fopen to use its characters.
    job.inputFile.reset(std::fopen(dir.write("eight", pattern(8, 9)).c_str(), "rb"));
    ASSERT_NE(job.inputFile, nullptr);
    MessageCapture capture;
    // The filler shows which bytes were written, since an untouched one still reads 0xEE.
    std::vector<uint8_t> buffer(16, 0xEE);
    EXPECT_EQ(readExact(job, buffer.data(), 5), 0);
    // Five of the eight bytes are gone, so 3 arrive where 4 are wanted. The result is 1 and the
    // message gives both counts.
    EXPECT_EQ(readExact(job, buffer.data() + 5, 4), 1);
    EXPECT_THAT(capture.errors(), ElementsAre("Read 0x00000003 ... Needed 0x00000004"));
    const auto eight = pattern(8, 9);
    // The three bytes of the short read are kept in the buffer, right behind the first five.
    EXPECT_TRUE(std::equal(eight.begin(), eight.end(), buffer.begin()));
    // The fourth byte that was asked for never arrived, so its place must be untouched.
    EXPECT_EQ(buffer[8], 0xEE);
}

}  // namespace
}  // namespace zimlo
