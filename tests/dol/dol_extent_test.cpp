/*
 * Checks how computeExtent turns the load addresses and sizes of a DOL header into the bounds of a
 * memory image: its base, its size and its highest placed piece. The table rows go through
 * makeHeader into a fresh DolJob, computeExtent runs on that job, and the fields of job.image or
 * the captured error are compared with the row. No DOL file is opened, because the calculation
 * works from the header and two options. A second test takes overlapping sections and holds them
 * one by one against the resulting bounds.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/messages.h"
#include "dol/dol_image.h"

namespace zimlo {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct Placement {
    uint32_t address;
    uint32_t size;
};

// A header described by its sections' addresses and sizes; file offsets do not matter here.
struct HeaderSpec {
    // The int is the slot in the header, so a row can leave gaps, such as text 0 and text 3.
    // makeHeader uses it as an index without a range check.
    std::vector<std::pair<int, Placement>> text;
    std::vector<std::pair<int, Placement>> data;
    // Address 0 stands for no BSS: rows that keep this default pass, whereas a BSS at 0x1000 is
    // refused as outside main memory.
    Placement bss{0, 0};
};

DolHeader makeHeader(const HeaderSpec& spec) {
    DolHeader h;
    // The offsets start above 0 so that listed sections look present in the file. They advance by
    // 0x100 whatever the section size, which is harmless as nothing is read through them.
    uint32_t offset = 0x100;
    for (const auto& [i, p] : spec.text) {
        h.textOffset[static_cast<size_t>(i)] = offset;
        h.textAddress[static_cast<size_t>(i)] = p.address;
        h.textSize[static_cast<size_t>(i)] = p.size;
        offset += 0x100;
    }
    for (const auto& [i, p] : spec.data) {
        h.dataOffset[static_cast<size_t>(i)] = offset;
        h.dataAddress[static_cast<size_t>(i)] = p.address;
        h.dataSize[static_cast<size_t>(i)] = p.size;
        offset += 0x100;
    }
    h.bssAddress = spec.bss.address;
    h.bssSize = spec.bss.size;
    return h;
}

// One row of the table, filled by position, so the order of the fields has to match the rows.
// Refusal rows put 0 in the five numbers, which the test then does not compare.
struct ExtentCase {
    const char* name;
    HeaderSpec header;
    bool viper;
    bool dolFix;
    // Expected on success:
    uint32_t base;
    uint32_t imageSize;
    // The highest start address, not the end of the image.
    uint32_t top;
    // Counts from top to the end of the image, so it can exceed the size of the section at top.
    // With text 0 at 0x80003100 size 0x8000 and data 0 at 0x80004000 size 0x100, top is 0x80004000
    // and topSize is 0x8000B100 - 0x80004000 = 0x7100.
    uint32_t topSize;
    // Compared just for rows with viper set. An end already on a 256-byte boundary still moves up
    // a whole step: 0x80004100 gives 0x80004200, and 0x80004334 gives 0x80004400. DOLfix adds
    // another 0x20000 below the patch.
    uint32_t viperBase;
    // Expected refusal message, or empty on success.
    std::string error;
};

// The rows fix main memory as 0x80000000 up to, but not including, 0x81800000. A section of
// 0x01800000 bytes at 0x80000000 just fits, while 0x817FFF00 + 0x101 = 0x81800001 is one byte too
// far. In the wrapping row, 0x80003100 + 0xFFFFFFFF gives 0x800030FF in 32 bits, which looks like
// a valid address, so a bounds check on the wrapped sum would let it through.
const ExtentCase kExtentCases[] = {
    {"text and data",
     {{{0, {0x80003100, 0x1000}}}, {{0, {0x80004100, 0x200}}}},
     false,
     false,
     0x80003100,
     0x1200,
     0x80004100,
     0x200,
     0,
     ""},
    {"lowest address is the base whatever the order",
     {{{0, {0x80005000, 0x100}}, {3, {0x80003000, 0x100}}}, {{0, {0x80004000, 0x100}}}},
     false,
     false,
     0x80003000,
     0x2100,
     0x80005000,
     0x100,
     0,
     ""},
    {"same highest address: the first visited sets topSize",
     {{{0, {0x80003100, 0x100}}}, {{0, {0x80004000, 0x400}}, {1, {0x80004000, 0x200}}}},
     false,
     false,
     0x80003100,
     0xF00 + 0x400,
     0x80004000,
     0x400,
     0,
     ""},
    {"BSS at the highest address replaces it",
     {{{0, {0x80003100, 0x100}}}, {{0, {0x80004000, 0x400}}}, {0x80004000, 0x800}},
     false,
     false,
     0x80003100,
     0xF00 + 0x800,
     0x80004000,
     0x800,
     0,
     ""},
    {"BSS above the sections extends the image",
     {{{0, {0x80003100, 0x100}}}, {}, {0x80010000, 0x1000}},
     false,
     false,
     0x80003100,
     0x80011000 - 0x80003100,
     0x80010000,
     0x1000,
     0,
     ""},
    {"BSS below the highest section changes nothing",
     {{{0, {0x80003100, 0x1000}}}, {{0, {0x80008000, 0x200}}}, {0x80005000, 0x100}},
     false,
     false,
     0x80003100,
     0x80008200 - 0x80003100,
     0x80008000,
     0x200,
     0,
     ""},
    {"BSS below every section becomes the base",
     {{{0, {0x80003100, 0x1000}}}, {}, {0x80001000, 0x100}},
     false,
     false,
     0x80001000,
     0x80004100 - 0x80001000,
     0x80003100,
     0x1000,
     0,
     ""},
    {"a section at address 0 is ignored",
     {{{0, {0x80003100, 0x1000}}, {1, {0, 0x7FFFFFFF}}}, {{0, {0, 0x100}}}},
     false,
     false,
     0x80003100,
     0x1000,
     0x80003100,
     0x1000,
     0,
     ""},
    {"a section reaching past the top grows the image",
     {{{0, {0x80003100, 0x8000}}}, {{0, {0x80004000, 0x100}}}},
     false,
     false,
     0x80003100,
     0x8000,
     0x80004000,
     0x8000B100 - 0x80004000,
     0,
     ""},
    {"Viper: rounded up, twice the patch length above it",
     {{{0, {0x80003100, 0x1000}}}, {}},
     true,
     false,
     0x80003100,
     0x1100 + 2 * kViperPatchLength,
     0x80004200 + kViperPatchLength,
     kViperPatchLength,
     0x80004200,
     ""},
    {"Viper and DOLfix",
     {{{0, {0x80003100, 0x1000}}}, {}},
     true,
     true,
     0x80003100,
     0x21100 + 2 * kViperPatchLength,
     0x80024200 + kViperPatchLength,
     kViperPatchLength,
     0x80024200,
     ""},
    {"Viper on a size that is no multiple of 256",
     {{{0, {0x80003100, 0x1234}}}, {}},
     true,
     false,
     0x80003100,
     0x1300 + 2 * kViperPatchLength,
     0x80004400 + kViperPatchLength,
     kViperPatchLength,
     0x80004400,
     ""},
    {"DOLfix alone changes nothing",
     {{{0, {0x80003100, 0x1000}}}, {}},
     false,
     true,
     0x80003100,
     0x1000,
     0x80003100,
     0x1000,
     0,
     ""},
    {"a section that fills main memory exactly",
     {{{0, {0x80000000, 0x01800000}}}, {}},
     false,
     false,
     0x80000000,
     0x01800000,
     0x80000000,
     0x01800000,
     0,
     ""},
    {"BSS alone",
     {{}, {}, {0x80100000, 0x40}},
     false,
     false,
     0x80100000,
     0x40,
     0x80100000,
     0x40,
     0,
     ""},
    // Refusals.
    {"no load address anywhere",
     {{{0, {0, 0x1000}}}, {{2, {0, 0x10}}}},
     false,
     false,
     0,
     0,
     0,
     0,
     0,
     "No section of the DOL has a load address"},
    {"section below main memory",
     {{{0, {0x80003100, 0x100}}, {1, {0x7FFFFF00, 0x200}}}, {}},
     false,
     false,
     0,
     0,
     0,
     0,
     0,
     "TEXT section 1 outside main memory 0x7fffff00 size 0x00000200"},
    {"section ending above main memory",
     {{{0, {0x80003100, 0x100}}}, {{4, {0x817FFF00, 0x101}}}},
     false,
     false,
     0,
     0,
     0,
     0,
     0,
     "DATA section 4 outside main memory 0x817fff00 size 0x00000101"},
    {"size that wraps 32 bits",
     {{{0, {0x80003100, 0xFFFFFFFF}}}, {}},
     false,
     false,
     0,
     0,
     0,
     0,
     0,
     "TEXT section 0 outside main memory 0x80003100 size 0xffffffff"},
    {"address far above main memory",
     {{{0, {0xFFFFFF00, 0x10}}}, {}},
     false,
     false,
     0,
     0,
     0,
     0,
     0,
     "TEXT section 0 outside main memory 0xffffff00 size 0x00000010"},
    {"BSS below main memory",
     {{{0, {0x80003100, 0x100}}}, {}, {0x00001000, 0x10}},
     false,
     false,
     0,
     0,
     0,
     0,
     0,
     "BSS outside main memory 0x00001000 size 0x00000010"},
    {"BSS past the end of main memory",
     {{{0, {0x80003100, 0x100}}}, {}, {0x81000000, 0x00800001}},
     false,
     false,
     0,
     0,
     0,
     0,
     0,
     "BSS outside main memory 0x81000000 size 0x00800001"},
};

TEST(ComputeExtentTest, Table) {
    for (const ExtentCase& c : kExtentCases) {
        SCOPED_TRACE(c.name);
        // Has to exist before computeExtent runs, and is new for each row so that messages of an
        // earlier row cannot count here.
        MessageCapture capture;
        DolJob job;
        job.image.header = makeHeader(c.header);
        job.options.addViperPatch = c.viper;
        job.options.roomBeforePatch = c.dolFix;
        const int result = computeExtent(job);
        if (c.error.empty()) {
            // An ASSERT leaves the whole test, so the rows after a wrongly refused one are not
            // run.
            ASSERT_EQ(result, 0);
            EXPECT_THAT(capture.errors(), IsEmpty());
            EXPECT_EQ(job.image.base, c.base);
            EXPECT_EQ(job.image.imageSize, c.imageSize);
            EXPECT_EQ(job.image.top, c.top);
            EXPECT_EQ(job.image.topSize, c.topSize);
            // Ties the fields together whatever the row says: the image ends where the top piece
            // ends. For the first row that is 0x80004100 + 0x200 - 0x80003100 = 0x1200.
            EXPECT_EQ(job.image.imageSize, job.image.top + job.image.topSize - job.image.base);
            if (c.viper) {
                EXPECT_EQ(job.image.viperBase, c.viperBase);
            }
        } else {
            EXPECT_NE(result, 0);
            // Exactly one message is allowed, with the address and size as eight hex digits.
            EXPECT_THAT(capture.errors(), ElementsAre(c.error));
            EXPECT_EQ(job.image.imageSize, 0u);
        }
    }
}

// Every section that is not refused lies inside the image, whatever order and overlap.
TEST(ComputeExtentTest, EverySectionLiesInsideTheImage) {
    // The highest start is text 2 at 0x80004000, but the highest end belongs to data 0: 0x80003800
    // + 0x4000 = 0x80007800. Taking the end from the top section alone would cut data 0 off.
    const HeaderSpec overlapping = {
        {{0, {0x80003100, 0x3000}}, {1, {0x80003000, 0x200}}, {2, {0x80004000, 0x10}}},
        {{0, {0x80003800, 0x4000}}, {7, {0x80003900, 0x100}}},
        {0x80003900, 0x20}};
    DolJob job;
    job.image.header = makeHeader(overlapping);
    ASSERT_EQ(computeExtent(job), 0);
    const DolHeader& h = job.image.header;
    for (int i = 0; i < kTextSections; ++i) {
        // Address 0 marks an unused slot, which would otherwise fail the comparison with base.
        if (h.textAddress[i] == 0)
            continue;
        EXPECT_GE(h.textAddress[i], job.image.base);
        // The sum cannot wrap here, because computeExtent has already accepted the section as
        // inside main memory.
        EXPECT_LE(h.textAddress[i] + h.textSize[i], job.image.base + job.image.imageSize)
            << "text " << i;
    }
    for (int i = 0; i < kDataSections; ++i) {
        if (h.dataAddress[i] == 0)
            continue;
        EXPECT_GE(h.dataAddress[i], job.image.base);
        EXPECT_LE(h.dataAddress[i] + h.dataSize[i], job.image.base + job.image.imageSize)
            << "data " << i;
    }
    // Text 1 starts lowest although it is listed second, so the base does not depend on slot
    // order.
    EXPECT_EQ(job.image.base, 0x80003000u);
    EXPECT_EQ(job.image.imageSize, 0x80007800u - 0x80003000u);
}

}  // namespace
}  // namespace zimlo
