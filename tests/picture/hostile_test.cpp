// Hostile pictures: decoding runs in a child under limits, so that a decoder that crashes, eats
// memory or spins costs one "Unable to load image" and nothing else; sizes declared in headers
// are checked before any decoding.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/messages.h"
#include "picture/child_process.h"
#include "picture/picture.h"
#include "picture/picture_header.h"
#include "picture/picture_library.h"
#include "tests/picture/fixtures.h"

namespace zimlo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The folder comes from the build as a macro. It holds the prepared files crash.png and wide.gif.
const fs::path kHostile = fs::path(ZIMLO_HOSTILE_DIR);

// Starts the picture library once for the whole suite and stops it after the last test. Tests that
// let a picture get as far as a decoder use this fixture; those for the child process and the
// headers do without.
class Hostile : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(startPictureLibrary(), 0); }
    static void TearDownTestSuite() { stopPictureLibrary(); }
};

// ---- the child process ----

ChildLimits quick() {
    // The limits are far enough apart that each case below meets the one it aims at: a spinning
    // child uses up its one second of processor time long before the 20 seconds of wall time are
    // over.
    ChildLimits limits;
    limits.cpuSeconds = 1;
    limits.wallTime = std::chrono::milliseconds(20000);
    limits.memoryBytes = 64ull << 20;
    limits.maxOutput = 4096;
    return limits;
}

// The result serves as the exit code of the child: 0 when everything was written, 1 when not.
int say(int out, const std::string& text) {
    return writeAll(out, text.data(), text.size()) ? 0 : 1;
}

TEST(ChildProcess, HandsBackWhatItWroteAndHowItEnded) {
    struct Case {
        const char* what;
        ChildWork work;
        ChildEnd end;
        std::string output;
    };
    // Volatile, so that the endless loop has an effect the compiler must keep.
    volatile uint64_t sink = 0;
    // Output counts only when the child finishes with exit code 0. "half" is written in full, but
    // 0 + 3 makes the exit code 3, so the parent must hand back nothing.
    const std::vector<Case> cases = {
        {"finished", [](int out) { return say(out, "record"); }, ChildEnd::finished, "record"},
        {"exit code", [](int out) { return say(out, "half") + 3; }, ChildEnd::failed, ""},
        {"fault",
         [](int out) {
             // Written before the signal, to show that output from a child that crashes later is
             // thrown away.
             say(out, "before");
             std::raise(SIGSEGV);
             return 0;
         },
         ChildEnd::crashed, ""},
        {"cpu time",
         [&sink](int) {
             // Running out of processor time is reported as crashed, not as timedOut, which is
             // kept for the wall time.
             for (;;)
                 sink = sink + 1;
             return 0;
         },
         ChildEnd::crashed, ""},
        {"too much output",
         [](int out) {
             // 100 chunks of 1000 bytes against a limit of 4096: the fifth chunk goes past it. The
             // result of say is ignored, so it is the overflow and not an exit code that decides
             // the end.
             const std::string chunk(1000, 'x');
             for (int i = 0; i < 100; ++i)
                 say(out, chunk);
             return 0;
         },
         ChildEnd::overflowed, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ChildResult result = runInChild(quick(), c.work);
        EXPECT_EQ(result.end, c.end);
        EXPECT_EQ(std::string(result.output.begin(), result.output.end()), c.output);
    }
}

TEST(ChildProcess, MemoryBeyondTheLimitEndsTheChild) {
    // Touches 512 MiB in 1 MiB steps against a limit of 64 MiB: refused allocations end it with
    // an exit code, or the watch of its resident size kills it.
    const ChildResult result = runInChild(quick(), [](int out) {
        // Keeps every block alive, so that the memory adds up instead of being used again.
        std::vector<std::vector<uint8_t>> blocks;
        for (int i = 0; i < 512; ++i) {
            try {
                // Filling the block writes to its pages. Memory that is only reserved would not
                // raise the resident size.
                blocks.emplace_back(size_t{1} << 20, static_cast<uint8_t>(i));
            } catch (const std::bad_alloc&) {
                // Any exit code but 0 will do; it makes the end failed.
                return 7;
            }
        }
        // Reached only if no limit took hold, and then the check for empty output fails too.
        return say(out, "all of it");
    });
    EXPECT_TRUE(result.end == ChildEnd::failed || result.end == ChildEnd::outOfMemory ||
                result.end == ChildEnd::crashed)
        << static_cast<int>(result.end);
    EXPECT_TRUE(result.output.empty());
}

TEST(ChildProcess, AChildThatWaitsIsKilledAtTheWallTime) {
    ChildLimits limits = quick();
    // pause uses no processor time, so only the wall time can end this child.
    limits.wallTime = std::chrono::milliseconds(300);
    const auto start = std::chrono::steady_clock::now();
    const ChildResult result = runInChild(limits, [](int) {
        pause();
        return 0;
    });
    EXPECT_EQ(result.end, ChildEnd::timedOut);
    // Wide enough for a slow machine, yet well below the 20 seconds of quick(), so it shows that
    // the shorter limit was the one applied.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));

    // Closing the pipe does not escape the wall time either.
    const ChildResult closed = runInChild(limits, [](int out) {
        // The parent now reads end of file while the child is still alive. It must go on watching
        // the deadline instead of waiting for the exit without one.
        close(out);
        pause();
        return 0;
    });
    EXPECT_EQ(closed.end, ChildEnd::timedOut);
}

TEST(ChildProcess, KeepsNoneOfTheParentsDescriptorsAndOpensNoSockets) {
    TempDir dir;
    const int parentFile = open((dir.path() / "parent").c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(parentFile, 0);
    struct stat parentStatus {};
    // Device and inode together identify the file, whatever descriptor number it has later.
    ASSERT_EQ(fstat(parentFile, &parentStatus), 0);
    int parentSocket[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, parentSocket), 0);
    // Set by the setup function and read by the work through the same reference, so the setup has
    // to run first and in the same process.
    int opened = -1;
    const ChildResult result = runInChild(
        quick(),
        [&](int out) {
            std::string report;
            // The number may have been given to another file since; the file is what counts.
            struct stat status {};
            const bool same = fstat(parentFile, &status) == 0 &&
                              status.st_ino == parentStatus.st_ino &&
                              status.st_dev == parentStatus.st_dev;
            report += same ? "file open;" : "file closed;";
            int type = 0;
            socklen_t length = sizeof type;
            // SO_TYPE can be read from sockets only, so a number that now belongs to an ordinary
            // file also counts as closed.
            const bool socketKept =
                getsockopt(parentSocket[0], SOL_SOCKET, SO_TYPE, &type, &length) == 0;
            report += socketKept ? "socket open;" : "socket closed;";
            // A read of 0 bytes is end of file: standard input is there but has nothing to give.
            report += read(0, &type, 1) == 0 ? "input empty;" : "input;";
            // F_GETFD fails on a closed descriptor, so this tells whether the one opened by the
            // setup outlived the closing of the others.
            report += fcntl(opened, F_GETFD) != -1 ? "setup kept;" : "setup lost;";
            report += socket(AF_INET, SOCK_STREAM, 0) < 0 ? "no inet;" : "inet;";
            int pair[2];
            report += socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0 ? "no pair;" : "pair;";
            // The setup opened the same path with success. That it fails here shows that the ban
            // on opening files begins after the setup.
            report += open("/dev/null", O_RDONLY) < 0 ? "no open" : "open";
            return say(out, report);
        },
        [&] {
            opened = open("/dev/null", O_RDONLY);
            return opened >= 0;
        });
    // Closed only after the child has ended, because the test means something only if they were
    // open when it started.
    close(parentFile);
    close(parentSocket[0]);
    close(parentSocket[1]);
    // The refused calls must return an error to the child. If they killed it, the end would not be
    // finished and there would be no report.
    ASSERT_EQ(result.end, ChildEnd::finished);
    EXPECT_EQ(std::string(result.output.begin(), result.output.end()),
              "file closed;socket closed;input empty;setup kept;no inet;no pair;no open");
}

TEST(ChildProcess, AFailedSetupEndsTheChildAsFailed) {
    // The work would succeed if it ran, so the end and the empty output both show that a setup
    // returning false keeps it from starting.
    const ChildResult result = runInChild(
        quick(), [](int out) { return say(out, "ran"); }, [] { return false; });
    EXPECT_EQ(result.end, ChildEnd::failed);
    EXPECT_TRUE(result.output.empty());
}

// Without a process descriptor the wait looks now and then: it sees an end without reaping the
// child, and a child that goes on is left running at the deadline.
TEST(ChildProcess, ThePollingWaitKeepsTheDeadline) {
    using Clock = std::chrono::steady_clock;
    const pid_t quick = fork();
    ASSERT_GE(quick, 0);
    // _exit leaves at once, without the exit handlers and buffers copied from the test program.
    if (quick == 0)
        _exit(3);
    EXPECT_TRUE(pollForChildEnd(quick, Clock::now() + std::chrono::seconds(30)));
    int status = 0;
    ASSERT_EQ(waitpid(quick, &status, 0), quick);  // not reaped by the wait
    EXPECT_EQ(WEXITSTATUS(status), 3);

    const pid_t slow = fork();
    ASSERT_GE(slow, 0);
    // This child never ends by itself, so the wait below can only come back because of its
    // deadline.
    if (slow == 0) {
        pause();
        _exit(0);
    }
    const Clock::time_point start = Clock::now();
    EXPECT_FALSE(pollForChildEnd(slow, start + std::chrono::milliseconds(100)));
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(100));
    // The child still belongs to the test, which has to kill and reap it so that no process stays
    // behind.
    kill(slow, SIGKILL);
    ASSERT_EQ(waitpid(slow, &status, 0), slow);
}

// ---- what the child hands back ----

TEST(PictureOutcomeMessage, RoundTripsAndRefusesWhatDoesNotAgree) {
    // A picture of 4 x 1 pixels: two header words and two pairs make 4 words, which is the 16
    // bytes given here.
    PictureRecord record;
    record.wordCount = 2 + 2 * 1;
    record.bytes = {0, 0, 0, 4, 0, 0, 0, 1, 1, 2, 3, 4, 5, 6, 7, 8};
    const std::vector<uint8_t> good = encodeOutcome(PictureOutcome::converted, record);
    PictureRecord back;
    ASSERT_EQ(decodeOutcome(good, back), PictureOutcome::converted);
    EXPECT_EQ(back.bytes, record.bytes);
    EXPECT_EQ(back.wordCount, record.wordCount);

    // A refusal carries no record even when one is passed in: the 8 bytes are the outcome and the
    // word count alone.
    const std::vector<uint8_t> refused = encodeOutcome(PictureOutcome::heightTooLarge, record);
    EXPECT_EQ(refused.size(), 8u);
    EXPECT_EQ(decodeOutcome(refused, back), PictureOutcome::heightTooLarge);

    // A copy of the good message with one byte changed, so that each case is wrong in one place
    // only.
    auto with = [&](size_t at, uint8_t value) {
        std::vector<uint8_t> bytes = good;
        bytes[at] = value;
        return bytes;
    };
    std::vector<uint8_t> shorter(good.begin(), good.end() - 1);
    std::vector<uint8_t> longer = good;
    longer.push_back(0);
    // The outcome is in bytes 0 to 3, the word count in 4 to 7 and the record starts at 8, high
    // bytes first. So 8 + 3 turns the width 4 into 3, 8 + 2 makes it 0x1004 = 4100, and 8 + 7
    // makes the height 2, which would take 6 words where 4 are given.
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> bad = {
        {"empty", {}},
        {"cut short", shorter},
        {"trailing byte", longer},
        {"unknown outcome", with(3, 9)},
        {"word count off", with(7, 5)},
        {"odd width", with(8 + 3, 3)},
        {"width beyond the screen", with(8 + 2, 0x10)},
        {"height disagrees", with(8 + 7, 2)},
        {"refusal with a record",
         [&] {
             std::vector<uint8_t> bytes = good;
             // Only the outcome changes. The word count and the record stay, and a refusal must
             // not bring them.
             bytes[3] = 1;
             return bytes;
         }()},
    };
    for (const auto& [what, bytes] : bad) {
        SCOPED_TRACE(what);
        EXPECT_FALSE(decodeOutcome(bytes, back));
    }
}

// ---- sizes from headers ----

std::vector<uint8_t> bytesOf(std::string_view text) {
    // The callers give a length with their literals where these hold zero bytes, since a plain C
    // string would end at the first one.
    return std::vector<uint8_t>(text.begin(), text.end());
}

TEST(DeclaredSize, ReadsEachFormatsHeader) {
    using Head = std::vector<uint8_t>;
    // Signature, chunk length and IHDR take 16 bytes, then come width 0x3E80 = 16000 and height 7.
    // These 24 bytes are the least that holds both; the case cut to 20 has lost the height.
    Head png =
        bytesOf(std::string_view("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x3e\x80\0\0\0\x07", 24));
    // The screen is given as 4 x 4, but the image itself as 0x4000 = 16384 x 1, and that is the
    // size to report. To find it the reader must step over 6 bytes of colour table, as flag 0x80
    // announces two colours, and an 8-byte extension.
    Head gif =
        bytesOf(std::string_view("GIF89a\x04\0\x04\0\x80\0\0"
                                 "abcdef"
                                 "\x21\xf9\x04\0\0\0\0\0"
                                 ",\0\0\0\0\x00\x40\x01\0\0",
                                 37));
    // Ends right after the height. Width and height are low byte first: 0x0280 = 640. A negative
    // height only tells the row order, so -16 must come out as 16.
    Head bmp(26, 0);
    bmp[0] = 'B';
    bmp[1] = 'M';
    bmp[14] = 40;
    storeBe32(bmp.data() + 18, 0);
    bmp[18] = 0x80;  // 640
    bmp[19] = 0x02;
    bmp[22] = 0xF0;  // -16 rows: top to bottom
    bmp[23] = 0xFF;
    bmp[24] = 0xFF;
    bmp[25] = 0xFF;
    // The header size 12 marks the older form, where width and height take two bytes each, at 18
    // and 20.
    Head os2(22, 0);
    os2[0] = 'B';
    os2[1] = 'M';
    os2[14] = 12;
    os2[18] = 3;
    os2[20] = 5;
    // The first segment has length 4, which counts its own two bytes, so "JF" is all its data. A
    // fill byte FF stands before the frame marker C0. The frame gives the height first: 0x3E80 =
    // 16000, then the width 0x3E81 = 16001.
    Head jpeg =
        bytesOf(std::string_view("\xff\xd8\xff\xe0\0\x04JF\xff\xff\xc0\0\x0b\x08\x3e\x80"
                                 "\x3e\x81\x01",
                                 19));
    // PCX stores the first and last column and row, both included: 19 - 10 + 1 = 10 wide, 4 - 0 +
    // 1 = 5 high.
    Head pcx(12, 0);
    pcx[0] = 0x0A;
    pcx[1] = 5;
    pcx[2] = 1;
    pcx[4] = 10;  // x 10..19
    pcx[8] = 19;
    pcx[10] = 4;  // y 0..4
    // A TGA file has no signature at its start, so only the extension can tell it. The same bytes
    // named png must give no size, and the upper case in the table shows that case does not
    // matter.
    Head tga(18, 0);
    tga[12] = 0x00;
    tga[13] = 0x01;  // 256
    tga[14] = 2;
    struct Case {
        const char* what;
        Head head;
        const char* extension;
        std::optional<DeclaredSize> size;
    };
    // A head that is unknown, cut short or out of order gives no value, never a guessed or
    // half-read size.
    const std::vector<Case> cases = {
        {"png", png, "png", DeclaredSize{16000, 7}},
        {"gif: the image, past an extension", gif, "gif", DeclaredSize{16384, 1}},
        {"bmp, rows top to bottom", bmp, "bmp", DeclaredSize{640, 16}},
        {"bmp of OS/2", os2, "bmp", DeclaredSize{3, 5}},
        {"jpeg, past a segment and fill", jpeg, "jpg", DeclaredSize{16001, 16000}},
        {"pcx", pcx, "pcx", DeclaredSize{10, 5}},
        {"pnm with a comment", bytesOf("P6\n# made here\n 800 600\n255\n"), "ppm",
         DeclaredSize{800, 600}},
        {"xpm", bytesOf("/* XPM */\nstatic char*x[]={\n\"30000 2 1 1\",\n"), "xpm",
         DeclaredSize{30000, 2}},
        {"tga by its extension", tga, "TGA", DeclaredSize{256, 2}},
        {"tga bytes under another name", tga, "png", std::nullopt},
        {"unknown", bytesOf("hello"), "png", std::nullopt},
        {"png cut short", Head(png.begin(), png.begin() + 20), "png", std::nullopt},
        {"gif cut inside an extension", Head(gif.begin(), gif.begin() + 22), "gif", std::nullopt},
        {"jpeg scan before a frame", bytesOf(std::string_view("\xff\xd8\xff\xda\0\x02", 6)), "jpg",
         std::nullopt},
        {"empty", Head{}, "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(declaredSize(c.head, c.extension), c.size);
    }
}

TEST(DeclaredSize, RefusesBeforeDecoding) {
    // A JPEG that declares 16000 x 16000: without resize the screen check speaks; with it the
    // picture is too large to be decoded at all.
    const std::vector<uint8_t> jpeg =
        bytesOf(std::string_view("\xff\xd8\xff\xc0\0\x0b\x08\x3e\x80\x3e\x80\x01", 12));
    // Both sides are too large here, and the width is the one reported.
    EXPECT_EQ(checkDeclaredSize(jpeg, "jpg", false), PictureOutcome::widthTooLarge);
    EXPECT_EQ(checkDeclaredSize(jpeg, "jpg", true), PictureOutcome::unableToLoad);
    // Height 0x01E1 = 481 and width 0x0280 = 640: one row more than the screen has.
    const std::vector<uint8_t> tall =
        bytesOf(std::string_view("\xff\xd8\xff\xc0\0\x0b\x08\x01\xe1\x02\x80\x01", 12));
    EXPECT_EQ(checkDeclaredSize(tall, "jpg", false), PictureOutcome::heightTooLarge);  // 640x481
    // Here converted means only that the header gives no reason to refuse; nothing has been
    // decoded yet.
    EXPECT_EQ(checkDeclaredSize(tall, "jpg", true), PictureOutcome::converted);
    // 0x01E0 = 480 rows fill the screen exactly, so the limit itself is still allowed.
    const std::vector<uint8_t> full =
        bytesOf(std::string_view("\xff\xd8\xff\xc0\0\x0b\x08\x01\xe0\x02\x80\x01", 12));
    EXPECT_EQ(checkDeclaredSize(full, "jpg", false), PictureOutcome::converted);  // 640x480

    // Through convertPicture, the same head alone: a decoder would only have said that it
    // cannot load it; the header check gives the size message.
    TempDir dir;
    testing::writeFile(dir.path() / "big.jpg", jpeg);
    PictureRecord record;
    MessageCapture capture;
    EXPECT_EQ(convertPicture(record, (dir.path() / "big.jpg").string(), false), kPictureFailed);
    EXPECT_EQ(convertPicture(record, (dir.path() / "big.jpg").string(), true), kPictureFailed);
    // One capture spans both calls, so this also checks that each gives a single message, in this
    // order.
    EXPECT_EQ(capture.errors(),
              (std::vector<std::string>{"Width exceeds screen size", "Unable to load image"}));
    EXPECT_TRUE(record.bytes.empty());
}

// ---- the picture job's conversion ----

// A PNG of w x h black pixels: little file, much picture.
std::vector<uint8_t> blackPng(uint32_t w, uint32_t h) {
    // Each row of a PNG starts with a filter byte, here 0 for none, followed by three bytes a
    // pixel. 3000 x 3000 gives 3000 * 9001, about 27 million bytes.
    std::vector<uint8_t> raw(size_t{h} * (1 + size_t{w} * 3), 0);
    // Starts as the most that compress2 can need. The call then sets it to the size really used,
    // and the buffer is cut to that.
    uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
    std::vector<uint8_t> packed(packedSize);
    EXPECT_EQ(compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9),
              Z_OK);
    packed.resize(packedSize);
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // The length word counts the data alone, while the checksum covers the type and the data. The
    // start is kept as an index because insert may move the buffer.
    auto chunk = [&png](const char* type, const std::vector<uint8_t>& data) {
        uint8_t word[4];
        storeBe32(word, static_cast<uint32_t>(data.size()));
        png.insert(png.end(), word, word + 4);
        const size_t start = png.size();
        png.insert(png.end(), type, type + 4);
        png.insert(png.end(), data.begin(), data.end());
        storeBe32(word, static_cast<uint32_t>(
                            crc32(0, png.data() + start, static_cast<uInt>(png.size() - start))));
        png.insert(png.end(), word, word + 4);
    };
    // The last three bytes stay zero: the standard compression and filter methods, and no
    // interlacing.
    std::vector<uint8_t> header(13, 0);
    storeBe32(header.data(), w);
    storeBe32(header.data() + 4, h);
    header[8] = 8;  // bits per sample
    header[9] = 2;  // RGB
    chunk("IHDR", header);
    chunk("IDAT", packed);
    chunk("IEND", {});
    return png;
}

TEST_F(Hostile, CrashingDecodersCostOnePictureAndNothingElse) {
    struct Case {
        const char* file;
        bool resize;
        const char* error;
    };
    const std::vector<Case> cases = {
        {"crash.png", false, "Unable to load image"},
        {"crash.png", true, "Unable to load image"},
        {"wide.gif", true, "Unable to load image"},
        // Without resize the header already says the picture is too wide for the screen.
        {"wide.gif", false, "Width exceeds screen size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + (c.resize ? " resized" : ""));
        PictureRecord record;
        MessageCapture capture;
        EXPECT_EQ(convertPicture(record, (kHostile / c.file).string(), c.resize), kPictureFailed);
        // Exactly one message for each picture: a decoder that dies must not add a second.
        EXPECT_EQ(capture.errors(), std::vector<std::string>{c.error});
        EXPECT_TRUE(record.bytes.empty());
        EXPECT_EQ(record.wordCount, 0u);
    }
    // And the program goes on converting.
    TempDir dir;
    // Converted in the same process after all the failures, to show that they left nothing broken
    // behind.
    testing::writeBmp(dir.path() / "after.bmp", 4, 2, 24, [](int, int) { return Rgb{255, 0, 0}; });
    PictureRecord record;
    MessageCapture capture;
    ASSERT_EQ(convertPicture(record, (dir.path() / "after.bmp").string(), false),
              kPictureConverted);
    // Two header words and two pairs in each of two rows. Byte 8, checked next, is the first after
    // the header.
    EXPECT_EQ(record.wordCount, 2u + 2 * 2);
    EXPECT_EQ(record.bytes[8], 0x4C);
}

TEST_F(Hostile, ADecoderBeyondItsMemoryCannotLoadThePicture) {
    // 3000 x 3000 takes 27 MB to decode; the child may add 8 MiB. With the usual limits the
    // same picture converts.
    TempDir dir;
    const fs::path path = dir.path() / "large.png";
    testing::writeFile(path, blackPng(3000, 3000));
    // The file itself is tiny, so the failure below must come from the decoded size and not from
    // reading the file.
    ASSERT_LT(fs::file_size(path), 100000u);
    // Only the memory limit is changed; the others keep their defaults.
    ChildLimits small;
    small.memoryBytes = 8ull << 20;
    PictureRecord record;
    {
        // In a block of its own, so that this capture is gone before the next one begins.
        MessageCapture capture;
        EXPECT_EQ(convertPicture(record, path.string(), true, small), kPictureFailed);
        EXPECT_EQ(capture.errors(), std::vector<std::string>{"Unable to load image"});
    }
    MessageCapture capture;
    ASSERT_EQ(convertPicture(record, path.string(), true), kPictureConverted);
    // A square picture is held back by the 480 rows of the screen, and its width shrinks by the
    // same factor.
    EXPECT_EQ(recordWidth(record), 480u);
    EXPECT_EQ(recordHeight(record), 480u);
    EXPECT_EQ(record.bytes[8], 0x00);
    EXPECT_EQ(record.bytes[9], 0x80);
}

TEST_F(Hostile, ADecoderThatWaitsIsStoppedAtTheWallTime) {
    // A named pipe nobody writes to: opening it waits for ever.
    TempDir dir;
    const fs::path fifo = dir.path() / "wait.png";
    // The pipe has the name of a picture but no writer. Nothing may block on opening it outside
    // the reach of the wall time, not even a look at its header, or the test would hang.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ChildLimits limits;
    limits.wallTime = std::chrono::milliseconds(300);
    PictureRecord record;
    MessageCapture capture;
    EXPECT_EQ(convertPicture(record, fifo.string(), false, limits), kPictureFailed);
    // A timeout gives the same message as a crash or a lack of memory.
    EXPECT_EQ(capture.errors(), std::vector<std::string>{"Unable to load image"});
}

}  // namespace
}  // namespace zimlo
