// verify on outputs that are damaged or were made with other options: every changed byte of a
// stub is caught, and a Viper output is recognised by its patch.
#include <gtest/gtest.h>

#include "boot_fixtures.h"
#include "console/blobs.h"
#include "dol/verify.h"

namespace zimlo::test {
namespace {

namespace fs = std::filesystem;

std::string writeProgram(const TempDir& dir) {
    return dir.write("game.dol", DolBuilder()
                                     .text(0, 0x80004000, codeLike(0x6000, 3))
                                     .data(0, 0x8000A000, pattern(0x800, 2))
                                     .bss(0x8000A800, 0x1000)
                                     .entry(0x80004100)
                                     .bytes());
}

TEST(Verify, EveryChangedStubByteIsCaught) {
    // A loader runs the stub as it is: a byte changed anywhere in it may unpack a wrong image or
    // never reach the entry, so no output with a changed stub may check out as this program's.
    for (const StreamFormat format : {StreamFormat::WindowLz, StreamFormat::BucketLz}) {
        SCOPED_TRACE(static_cast<int>(format));
        TempDir dir;
        const std::string input = writeProgram(dir);
        DolJob job;
        const fs::path output = compressAs(input, JobOptions{}, format, job);
        const std::vector<uint8_t> file = readFile(output);
        std::string why;
        ASSERT_TRUE(inspectCompressedDol(file, why)) << why;
        const uint32_t stubLength = stubGeometry(format).roundedLength;
        // The work area slot may name any other clear 16 KiB of main memory; the stub works
        // there as well. Those moves are checked below.
        const console::SlotPair area = formatRow(format).stub().slots.workArea;
        auto inWorkAreaSlot = [&](uint32_t offset) {
            return console::has(area) && ((offset >= area.high && offset < area.high + 2) ||
                                          (offset >= area.low && offset < area.low + 2));
        };
        int acceptedAsTheProgram = 0;
        int tried = 0;
        for (uint32_t offset = 0; offset < stubLength; ++offset) {
            if (inWorkAreaSlot(offset))
                continue;
            for (const uint8_t mask : {0x01, 0x10, 0x80}) {
                std::vector<uint8_t> mutant = file;
                mutant[kDolHeaderSize + offset] ^= mask;
                ++tried;
                const std::optional<CompressedDolInfo> info = inspectCompressedDol(mutant, why);
                // A changed slot gives other addresses, which verify compares with the input.
                if (info && info->dest == job.image.base &&
                    info->entry == job.image.header.entryPoint &&
                    info->image.size() == job.image.imageSize &&
                    std::equal(info->image.begin(), info->image.end(), job.image.bytes.begin())) {
                    ++acceptedAsTheProgram;
                    ADD_FAILURE() << "stub byte 0x" << std::hex << offset << " ^ 0x" << int(mask)
                                  << " accepted";
                }
            }
        }
        EXPECT_EQ(acceptedAsTheProgram, 0) << "of " << tried;

        if (!console::has(area))
            continue;
        // A work area moved out of main memory, onto the image or onto the stack is refused.
        struct Move {
            uint32_t address;
            const char* why;
        };
        const Move moves[] = {
            {0x00004000, "dictionary work area lies outside main memory"},
            {0x817FF000, "dictionary work area lies outside main memory"},
            {job.image.base + 0x100,
             "dictionary work area overlaps the image, the stub, the stream or the stack"},
            {formatRow(format).stub().stack.start - 0x100,
             "dictionary work area overlaps the image, the stub, the stream or the stack"},
        };
        for (const Move& m : moves) {
            std::vector<uint8_t> moved = file;
            patchSlot(MutableBytes(moved).subspan(kDolHeaderSize, stubLength), area, m.address);
            EXPECT_FALSE(inspectCompressedDol(moved, why)) << std::hex << m.address;
            EXPECT_EQ(why, m.why) << std::hex << m.address;
        }
    }
}

TEST(Verify, ADamagedStubIsReportedAsSuch) {
    TempDir dir;
    const std::string input = writeProgram(dir);
    DolJob job;
    const fs::path output = compressAs(input, JobOptions{}, StreamFormat::WindowLz, job);
    std::vector<uint8_t> file = readFile(output);
    file[kDolHeaderSize + 8] ^= 0x04;  // the stub's third instruction
    dir.write("damaged.dol", file);
    MessageCapture capture;
    EXPECT_EQ(verifyCompressedDol((dir.path() / "damaged.dol").string(), input, JobOptions{}), 1);
    EXPECT_EQ(capture.errors(),
              std::vector<std::string>{"stub code differs from the writer's at byte 0x8"});
}

JobOptions viperOptions(bool dolFix) {
    JobOptions options;
    options.addViperPatch = true;
    options.roomBeforePatch = dolFix;
    return options;
}

TEST(Verify, AViperOutputIsRecognisedByItsPatch) {
    TempDir dir;
    const std::string input = writeProgram(dir);
    struct Case {
        const char* name;
        JobOptions made;
        JobOptions checked;
        const char* message;  // nothing: it checks out
    };
    const std::string in = input;
    const Case cases[] = {
        {"viper checked without", viperOptions(false), JobOptions{},
         "made with --viper: it unpacks to the image of %s with that option; verify it with "
         "--viper"},
        {"viper dolfix checked without", viperOptions(true), JobOptions{},
         "made with --viper --dolfix: it unpacks to the image of %s with that option; verify it "
         "with --viper --dolfix"},
        {"viper dolfix checked with viper", viperOptions(true), viperOptions(false),
         "made with --viper --dolfix: it unpacks to the image of %s with that option; verify it "
         "with --viper --dolfix"},
        {"plain checked with viper", JobOptions{}, viperOptions(false),
         "holds no Viper patch (made without --viper) and does not unpack to the image of %s "
         "with --viper"},
        {"viper checked with viper", viperOptions(false), viperOptions(false), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DolJob job;
        const fs::path output = compressAs(input, c.made, StreamFormat::BucketLz, job);
        MessageCapture capture;
        const int result = verifyCompressedDol(output.string(), input, c.checked);
        if (c.message) {
            EXPECT_EQ(result, 1);
            EXPECT_EQ(capture.errors(),
                      std::vector<std::string>{formatMessage(c.message, input.c_str())});
        } else {
            EXPECT_EQ(result, 0);
            EXPECT_TRUE(capture.errors().empty());
        }
    }

    // Without the input, the status line names the patch and the program's own entry.
    DolJob job;
    const fs::path output = compressAs(input, viperOptions(false), StreamFormat::WindowLz, job);
    MessageCapture capture;
    EXPECT_EQ(verifyCompressedDol(output.string(), "", JobOptions{}), 0);
    ASSERT_EQ(capture.statuses().size(), 1u);
    EXPECT_NE(capture.statuses()[0].find(formatMessage(
                  ", Viper patch at 0x%08x, program entry 0x80004100", job.image.viperBase)),
              std::string::npos)
        << capture.statuses()[0];
}

}  // namespace
}  // namespace zimlo::test
