/*
 * Checks the steps from the raw header bytes of a DOL to an accepted job: decoding and encoding
 * the header, deriving the base name from the path, and opening a file. openDolHeader ties these
 * together: it reads the file, decides on a result code, and on success leaves the header,
 * options, base name and open file in the DolJob. It also repairs one known header through
 * fixKnownBuild, which is called directly as well. Messages are caught by a MessageCapture, so the
 * tests can tell an error, a status and silence apart.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/messages.h"
#include "dol/dol_image.h"
#include "tests/dol/dol_builder.h"

namespace zimlo {
namespace {

using test::DolBuilder;
using test::TempDir;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Every field at its own offset: word w of the header holds 0x01000000 + w.
std::array<uint8_t, kDolHeaderSize> numberedHeader() {
    std::array<uint8_t, kDolHeaderSize> bytes{};
    for (size_t w = 0; w < kDolHeaderWords; ++w) {
        // The high byte is 0x01 and the low byte is the word number, so a value read in the wrong
        // byte order or from the wrong word does not match.
        storeBe32(bytes.data() + 4 * w, 0x01000000u + static_cast<uint32_t>(w));
    }
    return bytes;
}

TEST(DolHeaderTest, FieldsComeFromTheirBigEndianWords) {
    // The expected words follow from the layout: 7 text and 11 data offsets, then as many
    // addresses, then as many sizes. The text addresses therefore start at word 7 + 11 = 18 =
    // 0x12, the sizes at 36 = 0x24, and the BSS address follows at 54 = 0x36.
    const DolHeader h = parseDolHeader(numberedHeader());
    EXPECT_EQ(h.textOffset[0], 0x01000000u);   // word 0 at 0x00
    EXPECT_EQ(h.textOffset[6], 0x01000006u);   // 0x18
    EXPECT_EQ(h.dataOffset[0], 0x01000007u);   // 0x1C
    EXPECT_EQ(h.dataOffset[10], 0x01000011u);  // 0x44
    EXPECT_EQ(h.textAddress[0], 0x01000012u);  // 0x48
    EXPECT_EQ(h.dataAddress[0], 0x01000019u);  // 0x64
    EXPECT_EQ(h.textSize[0], 0x01000024u);     // 0x90
    EXPECT_EQ(h.dataSize[0], 0x0100002Bu);     // 0xAC
    EXPECT_EQ(h.dataSize[10], 0x01000035u);    // 0xD4
    EXPECT_EQ(h.bssAddress, 0x01000036u);      // 0xD8
    EXPECT_EQ(h.bssSize, 0x01000037u);         // 0xDC
    EXPECT_EQ(h.entryPoint, 0x01000038u);      // 0xE0

    // Four different bytes, because the two middle bytes of the numbered words are both 0 and
    // would hide a swap between them.
    const std::array<uint8_t, 4> first = {0x12, 0x34, 0x56, 0x78};
    std::array<uint8_t, kDolHeaderSize> bytes{};
    std::copy(first.begin(), first.end(), bytes.begin() + kBssSizeField);
    EXPECT_EQ(parseDolHeader(bytes).bssSize, 0x12345678u);
}

TEST(DolHeaderTest, SerializeWritesEveryFieldBackAndZeroesTheReservedWords) {
    const auto original = numberedHeader();
    const auto written = serializeDolHeader(parseDolHeader(original));
    for (size_t i = 0; i < kReservedField; ++i)
        EXPECT_EQ(written[i], original[i]) << "byte " << i;
    // The numbered header has 0x01 at the start of these words too, so a 0 here shows that they
    // are cleared and not copied through.
    for (size_t i = kReservedField; i < kDolHeaderSize; ++i)
        EXPECT_EQ(written[i], 0) << "byte " << i;
}

TEST(BaseNameTest, OnlyTheFileNameCarriesAnExtension) {
    struct Row {
        const char* path;
        const char* base;
    };
    // The cut is at the last dot, and just when that dot comes after the last slash. So
    // "game.v1.dol" loses one extension, "games.v2/demo" and "./demo" lose nothing, and
    // "dir/file." loses its bare dot.
    const Row rows[] = {
        {"game.v1.dol", "game.v1"},
        {"demo", "demo"},
        {"demo.dol", "demo"},
        {"games.v2/demo", "games.v2/demo"},
        {"/home/me/games.v2/demo.dol", "/home/me/games.v2/demo"},
        {"./demo", "./demo"},
        {"../x.y/z.dol", "../x.y/z"},
        {"dir/file.", "dir/file"},
        {"", ""},
    };
    for (const Row& row : rows)
        EXPECT_EQ(baseName(row.path), row.base) << row.path;

    // Paths of any length keep every character.
    const std::string longFolder(600, 'f');
    EXPECT_EQ(baseName(longFolder + ".d/" + longFolder + ".dol"), longFolder + ".d/" + longFolder);
}

struct OpenCase {
    const char* name;
    std::vector<uint8_t> bytes;
    DolOpen result;
};

TEST(OpenDolHeaderTest, ResultCodes) {
    // The smallest file that is accepted: 256 bytes with 0x100 in the first word. The other fields
    // are 0, so opening does not ask for a load address; computeExtent refuses such a header
    // later.
    std::vector<uint8_t> header256(256, 0);
    storeBe32(header256.data(), 0x100);
    std::vector<uint8_t> header255 = header256;
    header255.pop_back();
    std::vector<uint8_t> unusedText0(256, 0);  // textOffset[0] = 0
    std::vector<uint8_t> offset200 = header256;
    // Not 0 but still refused, so the first text offset must be exactly 0x100.
    storeBe32(offset200.data(), 0x200);

    const OpenCase cases[] = {
        {"empty.dol", {}, DolOpen::ShortHeader},
        {"short.dol", header255, DolOpen::ShortHeader},
        {"exact.dol", header256, DolOpen::Opened},
        {"unused.dol", unusedText0, DolOpen::Unrecognised},
        {"offset.dol", offset200, DolOpen::Unrecognised},
    };
    TempDir dir;
    for (const OpenCase& c : cases) {
        MessageCapture capture;
        DolJob job;
        const std::string path = dir.write(c.name, c.bytes);
        EXPECT_EQ(openDolHeader(job, JobOptions{}, path), c.result) << c.name;
        // The file stays open only when the header was accepted.
        EXPECT_EQ(job.inputFile != nullptr, c.result == DolOpen::Opened) << c.name;
        // A refused header is reported here, once, and by nobody else.
        std::vector<std::string> expected;
        // For an opened file neither condition holds, and the expected list stays empty.
        if (c.result == DolOpen::ShortHeader)
            expected = {kMsgShortHeader};
        if (c.result == DolOpen::Unrecognised)
            expected = {kMsgUnrecognisedDol};
        EXPECT_EQ(capture.errors(), expected) << c.name;
        EXPECT_THAT(capture.statuses(), IsEmpty()) << c.name;
    }
}

TEST(OpenDolHeaderTest, MissingFileOrFolderCannotBeOpenedAndNothingIsShown) {
    TempDir dir;
    MessageCapture capture;
    DolJob job;
    EXPECT_EQ(openDolHeader(job, JobOptions{}, (dir.path() / "missing.dol").string()),
              DolOpen::CannotOpen);
    // On Linux, fopen can open a folder for reading and just the read fails, so a folder could
    // otherwise come out as a short header.
    EXPECT_EQ(openDolHeader(job, JobOptions{}, dir.path().string()), DolOpen::CannotOpen);
    // The length 3 keeps the null character inside the string. As a C string this path would end
    // after "a" and name a different file.
    EXPECT_EQ(openDolHeader(job, JobOptions{}, std::string("a\0b", 3)), DolOpen::CannotOpen);
    EXPECT_EQ(job.inputFile, nullptr);
    // The result code is the sole sign of the failure, unlike a refused header, which brings its
    // own message.
    EXPECT_THAT(capture.errors(), IsEmpty());
    EXPECT_THAT(capture.statuses(), IsEmpty());
}

TEST(OpenDolHeaderTest, AcceptedHeaderIsInHostOrderWithOptionsAndBaseName) {
    TempDir dir;
    const auto bytes = DolBuilder()
                           .text(0, 0x80003100, test::pattern(0x20, 1))
                           .data(3, 0x80005000, test::pattern(0x10, 2))
                           .bss(0x80006000, 0x400)
                           .entry(0x80003140)
                           .bytes();
    // The folder name contains a dot, so the base name checked at the end shows that just the
    // file's extension is removed.
    const std::string path = dir.write("games.v2/demo.dol", bytes);
    JobOptions options;
    options.addViperPatch = true;
    options.keepDriveRunning = true;
    options.roomBeforePatch = true;
    options.resizeToScreen = true;

    DolJob job;
    ASSERT_EQ(openDolHeader(job, options, path), DolOpen::Opened);
    EXPECT_EQ(job.image.header.textOffset[0], 0x100u);
    EXPECT_EQ(job.image.header.textAddress[0], 0x80003100u);
    EXPECT_EQ(job.image.header.textSize[0], 0x20u);
    // Sections follow each other in the file: text 0 takes 0x20 bytes from 0x100, so data 3 begins
    // at 0x120.
    EXPECT_EQ(job.image.header.dataOffset[3], 0x120u);
    EXPECT_EQ(job.image.header.dataAddress[3], 0x80005000u);
    EXPECT_EQ(job.image.header.dataSize[3], 0x10u);
    EXPECT_EQ(job.image.header.bssAddress, 0x80006000u);
    EXPECT_EQ(job.image.header.bssSize, 0x400u);
    EXPECT_EQ(job.image.header.entryPoint, 0x80003140u);
    EXPECT_EQ(job.options.addViperPatch, true);
    EXPECT_EQ(job.options.keepDriveRunning, true);
    EXPECT_EQ(job.options.roomBeforePatch, true);
    EXPECT_EQ(job.options.resizeToScreen, 0u);  // the picture conversion reads it, not this job
    EXPECT_EQ(job.baseName, (dir.path() / "games.v2/demo").string());
}

// The six values that identify the broken emulator build.
DolBuilder knownBuild() {
    // Sets header fields without adding section bytes, which is enough because opening does not
    // load sections. The values fit together: 0x100 + 0xC9330 = 0xC9430 in the file and 0x80003100
    // + 0xC9330 = 0x800CC430 in memory.
    return DolBuilder().edit([](DolHeader& h) {
        h.textOffset[0] = 0x100;
        h.textAddress[0] = 0x80003100;
        h.textSize[0] = 0xC9330;
        h.dataOffset[1] = 0xC9430;
        h.dataAddress[1] = 0x800CC430;
        h.dataSize[1] = 0x623F58;
    });
}

TEST(KnownBuildTest, AllSixValuesMatchRepairsTheHeaderAndSaysSo) {
    TempDir dir;
    MessageCapture capture;
    DolJob job;
    ASSERT_EQ(openDolHeader(job, JobOptions{}, dir.write("vb2.dol", knownBuild().bytes())),
              DolOpen::Opened);
    // The repair takes one byte off the size of data 1, from 0x623F58 to 0x623F57, and happens
    // inside openDolHeader.
    EXPECT_EQ(job.image.header.dataSize[1], 0x623F57u);
    EXPECT_THAT(capture.statuses(), ElementsAre("<B>Vorbex Beta 2 dol detected</B>"));
    EXPECT_THAT(capture.errors(), IsEmpty());

    // A repaired header is no longer the broken one.
    EXPECT_EQ(fixKnownBuild(job), 0);
    EXPECT_EQ(job.image.header.dataSize[1], 0x623F57u);
}

TEST(KnownBuildTest, AnyOneValueDifferentLeavesTheHeaderAlone) {
    // Five of the six values are changed one at a time. The sixth, textOffset[0], cannot come this
    // way, as openDolHeader refuses the file first. The last change uses the repaired size itself.
    const std::function<void(DolHeader&)> changes[] = {
        [](DolHeader& h) { h.textAddress[0] = 0x80003104; },
        [](DolHeader& h) { h.textSize[0] = 0xC9331; },
        [](DolHeader& h) { h.dataOffset[1] = 0xC9434; },
        [](DolHeader& h) { h.dataAddress[1] = 0x800CC434; },
        [](DolHeader& h) { h.dataSize[1] = 0x623F57; },
    };
    TempDir dir;
    for (size_t i = 0; i < std::size(changes); ++i) {
        MessageCapture capture;
        DolJob job;
        const DolBuilder builder = knownBuild().edit(changes[i]);
        ASSERT_EQ(openDolHeader(job, JobOptions{}, dir.write("other.dol", builder.bytes())),
                  DolOpen::Opened);
        // Compared with the builder's own header, because the last change expects 0x623F57 and the
        // others 0x623F58.
        EXPECT_EQ(job.image.header.dataSize[1], builder.header().dataSize[1]) << "change " << i;
        EXPECT_THAT(capture.statuses(), IsEmpty()) << "change " << i;
    }
    // textOffset[0] other than 0x100 is no DOL at all, so it never reaches the repair.
    DolJob job;
    // The header is put into the job directly, without a file, to reach fixKnownBuild with a first
    // offset that openDolHeader would refuse.
    job.image.header = knownBuild().header();
    job.image.header.textOffset[0] = 0x104;
    EXPECT_EQ(fixKnownBuild(job), 0);
    EXPECT_EQ(job.image.header.dataSize[1], 0x623F58u);
}

}  // namespace
}  // namespace zimlo
