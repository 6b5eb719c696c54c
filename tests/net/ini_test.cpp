/*
 * Checks how single keys are read from and written to an INI file, and how the program's settings
 * build on that with their defaults and limits. The tests put exact bytes into a temporary
 * directory, call the functions on that path and compare the returned value or the file's whole
 * text. State passes from one call to the next through the file alone, so a table loop either
 * takes a new directory or rewrites the file for each row. The last tests turn to the file system
 * itself: FIFOs, links, oversized files and a write that runs out of room.
 */
#include "net/ini.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <string>

#include "common/messages.h"
#include "net/settings.h"
#include "tests/support/temp_dir.h"

namespace zimlo::net {
namespace {

using test::readText;
using test::TempDir;
using test::writeText;
using ::testing::ElementsAre;

// One write and the file around it. The expected text is the complete file, so a change to any
// other line fails the case.
struct WriteCase {
    // Printed with a failed expectation, to tell which row it was.
    const char* what;
    std::optional<std::string> before;  // nothing = no file
    const char* section;
    const char* key;
    // Also what a read must give back after the write.
    const char* value;
    std::string after;
};

TEST(Ini, WriteChangesOnlyItsOwnLine) {
    const WriteCase cases[] = {
        {"missing file", std::nullopt, "IPCONFIG", "GCIP", "10.0.0.2",
         "[IPCONFIG]\nGCIP=10.0.0.2\n"},
        {"empty file", "", "IPCONFIG", "GCIP", "10.0.0.2", "[IPCONFIG]\nGCIP=10.0.0.2\n"},
        {"missing section after another", "[OTHER]\nx=1\n", "IPCONFIG", "GCIP", "10.0.0.2",
         "[OTHER]\nx=1\n\n[IPCONFIG]\nGCIP=10.0.0.2\n"},
        {"last line without a line break", "[OTHER]\nx=1", "IPCONFIG", "GCIP", "10.0.0.2",
         "[OTHER]\nx=1\n\n[IPCONFIG]\nGCIP=10.0.0.2\n"},
        {"existing key among sections and comments",
         "; settings\n[A]\nGCIP=7.7.7.7\n[IPCONFIG]\nDelayms=15\nGCIP = 1.2.3.4 \n; note\n"
         "[B]\nGCIP=9.9.9.9\n",
         "IPCONFIG", "GCIP", "10.0.0.2",
         "; settings\n[A]\nGCIP=7.7.7.7\n[IPCONFIG]\nDelayms=15\nGCIP=10.0.0.2\n; note\n"
         "[B]\nGCIP=9.9.9.9\n"},
        {"names in other letter case keep the file's spelling", "[ipconfig]\ngcip=1.2.3.4\n",
         "IPCONFIG", "GCIP", "10.0.0.2", "[ipconfig]\ngcip=10.0.0.2\n"},
        {"missing key goes after the section's last key",
         "[IPCONFIG]\nDelayms=0\n\n; next section\n[B]\nk=1\n", "IPCONFIG", "GCIP", "10.0.0.2",
         "[IPCONFIG]\nDelayms=0\nGCIP=10.0.0.2\n\n; next section\n[B]\nk=1\n"},
        {"section without keys", "[IPCONFIG]\n[B]\nk=1\n", "IPCONFIG", "Delayms", "0",
         "[IPCONFIG]\nDelayms=0\n[B]\nk=1\n"},
        {"header on the last line without a break", "[IPCONFIG]", "IPCONFIG", "Delayms", "0",
         "[IPCONFIG]\nDelayms=0\n"},
        {"blanks around the header", "  [ IPCONFIG ]  \nGCIP=1.2.3.4\n", "IPCONFIG", "GCIP",
         "5.6.7.8", "  [ IPCONFIG ]  \nGCIP=5.6.7.8\n"},
        {"line breaks of the file are kept", "[IPCONFIG]\r\nGCIP=1.2.3.4\r\nx=y\r\n", "IPCONFIG",
         "GCIP", "5.6.7.8", "[IPCONFIG]\r\nGCIP=5.6.7.8\r\nx=y\r\n"},
        {"added lines match the file's line breaks", "[IPCONFIG]\r\nGCIP=1.2.3.4\r\n", "IPCONFIG",
         "Delayms", "0", "[IPCONFIG]\r\nGCIP=1.2.3.4\r\nDelayms=0\r\n"},
        {"first of two sections of that name", "[IPCONFIG]\nGCIP=1\n[IPCONFIG]\nGCIP=2\n",
         "IPCONFIG", "GCIP", "3", "[IPCONFIG]\nGCIP=3\n[IPCONFIG]\nGCIP=2\n"},
        {"a commented-out key is not the key", "[IPCONFIG]\n;GCIP=1.2.3.4\n", "IPCONFIG", "GCIP",
         "5.6.7.8", "[IPCONFIG]\nGCIP=5.6.7.8\n;GCIP=1.2.3.4\n"},
        {"same value leaves the file as it is", "[IPCONFIG]\nGCIP=5.6.7.8", "IPCONFIG", "GCIP",
         "5.6.7.8", "[IPCONFIG]\nGCIP=5.6.7.8"},
        {"empty value", "[IPCONFIG]\nGCIP=1.2.3.4\n", "IPCONFIG", "GCIP", "",
         "[IPCONFIG]\nGCIP=\n"},
    };
    for (const WriteCase& c : cases) {
        // A new directory for each row, so that "missing file" really finds none.
        TempDir dir;
        const std::string path = dir.file("Zimlo.ini");
        if (c.before)
            writeText(path, *c.before);
        EXPECT_TRUE(writeProfileString(path, c.section, c.key, c.value)) << c.what;
        EXPECT_EQ(readText(path), c.after) << c.what;
        // The default "none" is not the value of any row, so the empty-value row shows that a
        // stored empty string is told apart from a missing key.
        EXPECT_EQ(readProfileString(path, c.section, c.key, "none"), c.value) << c.what;
    }
}

TEST(Ini, WritesThatWouldChangeOtherLinesAreRefused) {
    struct Case {
        const char* section;
        const char* key;
        const char* value;
    };
    // Each row would read back as something else if it were written: the line break in the first
    // value would let [OTHER] start a section, "GC=IP=1" would be the key GC with the value
    // "IP=1", and ";GCIP=1" would be a comment.
    const Case cases[] = {
        {"IPCONFIG", "GCIP", "1.2.3.4\n[OTHER]"},
        {"IPCONFIG", "GCIP", "a\rb"},
        {"IPCONFIG", "GC=IP", "1"},
        {"IPCONFIG", "", "1"},
        {"IP]CONFIG", "GCIP", "1"},
        {"", "GCIP", "1"},
        {"IPCONFIG\n", "GCIP", "1"},
        {"IPCONFIG", ";GCIP", "1"},
    };
    // One file serves all rows, since a refused write must leave it as it was; a row that did get
    // through would make the later comparisons fail too.
    TempDir dir;
    const std::string path = dir.file("Zimlo.ini");
    const std::string before = "[IPCONFIG]\nGCIP=1.2.3.4\n";
    writeText(path, before);
    for (const Case& c : cases) {
        EXPECT_FALSE(writeProfileString(path, c.section, c.key, c.value))
            << c.section << "/" << c.key << "/" << c.value;
        EXPECT_EQ(readText(path), before);
    }
    // A folder in the file's place cannot be written.
    EXPECT_FALSE(writeProfileString(dir.path(), "IPCONFIG", "GCIP", "1.2.3.4"));
    // A missing parent folder makes the write fail, whereas a missing file in an existing folder
    // is created.
    EXPECT_FALSE(writeProfileString(dir.file("no/such/folder.ini"), "IPCONFIG", "GCIP", "1"));
}

TEST(Ini, ReadsGiveTheDefaultForWhatIsMissing) {
    struct Case {
        const char* what;
        std::optional<std::string> content;
        const char* expected;
    };
    // The value begins after the first =, so "GCIP=a=b" gives "a=b", and the blanks and the
    // carriage return around it are dropped. Quotes go only as a matching pair, hence "1.2 with a
    // single opening quote keeps it. A key with nothing after the = is present and gives an empty
    // string, not the default.
    const Case cases[] = {
        {"no file", std::nullopt, "default"},
        {"empty file", "", "default"},
        {"other section", "[OTHER]\nGCIP=1.2.3.4\n", "default"},
        {"key before any section", "GCIP=1.2.3.4\n[IPCONFIG]\n", "default"},
        {"key in a later section", "[IPCONFIG]\nx=1\n[B]\nGCIP=1.2.3.4\n", "default"},
        {"commented out", "[IPCONFIG]\n; GCIP=1.2.3.4\n", "default"},
        {"line without =", "[IPCONFIG]\nGCIP\n", "default"},
        {"present", "[IPCONFIG]\nGCIP=1.2.3.4\n", "1.2.3.4"},
        {"letter case and blanks", "[ ipConfig ]\n\t gcip \t=  1.2.3.4  \r\n", "1.2.3.4"},
        {"first of two keys", "[IPCONFIG]\nGCIP=1\nGCIP=2\n", "1"},
        {"quoted", "[IPCONFIG]\nGCIP=\"1.2.3.4\"\n", "1.2.3.4"},
        {"single-quoted", "[IPCONFIG]\nGCIP='a b'\n", "a b"},
        {"unmatched quote kept", "[IPCONFIG]\nGCIP=\"1.2\n", "\"1.2"},
        {"empty value", "[IPCONFIG]\nGCIP=\n", ""},
        {"byte-order mark", "\xEF\xBB\xBF[IPCONFIG]\nGCIP=1.2.3.4\n", "1.2.3.4"},
        {"= in the value", "[IPCONFIG]\nGCIP=a=b\n", "a=b"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.file("Zimlo.ini");
        if (c.content)
            writeText(path, *c.content);
        EXPECT_EQ(readProfileString(path, "IPCONFIG", "GCIP", "default"), c.expected) << c.what;
    }
}

TEST(Ini, IntegersTakeTheLeadingDigits) {
    struct Case {
        std::optional<std::string> value;  // nothing = no key
        int expected;
    };
    // The default 42 stands for a missing key or an empty value only. Text that does not begin
    // with a number gives 0, and reading stops at the first character that is no digit: "15ms"
    // gives 15 and "0x10" gives 0. Values beyond the int range are held to INT_MAX or INT_MIN
    // instead of wrapping.
    const Case cases[] = {
        {std::nullopt, 42},
        {"", 42},
        {"15", 15},
        {"15ms", 15},
        {"  7  ", 7},
        {"abc", 0},
        {"0x10", 0},
        {"+3", 3},
        {"-5", -5},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"99999999999999999999", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-99999999999", INT_MIN},
        {"007", 7},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = dir.file("Zimlo.ini");
        writeText(path, c.value ? "[IPCONFIG]\nDelayms=" + *c.value + "\n" : "[IPCONFIG]\n");
        // The key is asked for in another letter case than it was written, so each row also relies
        // on names being matched without regard to case.
        EXPECT_EQ(readProfileInt(path, "IPCONFIG", "delayMS", 42), c.expected)
            << (c.value ? *c.value : "(no key)");
    }
    EXPECT_EQ(readProfileInt("/nonexistent/zimlo/Zimlo.ini", "IPCONFIG", "Delayms", 9), 9);
}

// A copy kept between calls would show up here as a stale value. Both contents have the same
// length, so comparing file sizes would not reveal the change either.
TEST(Ini, EveryReadOpensTheFileAnew) {
    TempDir dir;
    const std::string path = dir.file("Zimlo.ini");
    EXPECT_EQ(readProfileString(path, "IPCONFIG", "GCIP", "d"), "d");
    writeText(path, "[IPCONFIG]\nGCIP=1.1.1.1\n");
    EXPECT_EQ(readProfileString(path, "IPCONFIG", "GCIP", "d"), "1.1.1.1");
    writeText(path, "[IPCONFIG]\nGCIP=2.2.2.2\n");
    EXPECT_EQ(readProfileString(path, "IPCONFIG", "GCIP", "d"), "2.2.2.2");
    std::filesystem::remove(path);
    EXPECT_EQ(readProfileString(path, "IPCONFIG", "GCIP", "d"), "d");
}

TEST(Settings, KeysDefaultsAndLimits) {
    TempDir dir;
    const std::string path = settingsPathFor(dir.path());
    EXPECT_EQ(path, dir.path().string() + "/Zimlo.ini");
    // No file has been written yet, so these two reads give the built-in defaults.
    EXPECT_EQ(readConsoleAddress(path), "192.168.1.32");
    EXPECT_EQ(readPause(path), 0);

    // Serves both tables of this test: in the second one pause holds the expected connect time-out
    // in milliseconds, and a null delay leaves the key out of the file.
    struct Case {
        const char* delay;
        int pause;
    };
    // A pause is held to 10 s: a huge value would stall every piece for days.
    const Case cases[] = {{"15", 15},
                          {"-20", 0},
                          {"10000", 10000},
                          {"10001", 10000},
                          {"864000000", 10000},
                          {"99999999999", 10000},
                          {"x", 0},
                          {"", 0}};
    // The limits apply after the number is read: "99999999999" first becomes INT_MAX and is then
    // cut to 10000, while "-20" is raised to 0.
    for (const Case& c : cases) {
        writeText(path, std::string("[IPCONFIG]\nDelayms=") + c.delay + "\n");
        EXPECT_EQ(readPause(path), c.pause) << c.delay;
    }

    // The connect time-out beside it: 5 s unless set, held to 0.1 ... 120 s.
    const Case timeouts[] = {{nullptr, 5000}, {"2500", 2500},     {"0", 100},
                             {"-3", 100},     {"999999", 120000}, {"", 5000}};
    // Unlike the pause, 0 is not accepted here: "0" and "-3" are raised to 100. An empty value
    // counts as not set and gives 5000.
    for (const Case& c : timeouts) {
        writeText(path, c.delay ? std::string("[IPCONFIG]\nConnectms=") + c.delay + "\n"
                                : std::string("[IPCONFIG]\n"));
        EXPECT_EQ(readConnectTimeout(path), c.pause) << (c.delay ? c.delay : "(none)");
    }

    // The address is read into 260 bytes: at most 259 characters arrive.
    writeText(path, "[IPCONFIG]\nGCIP=" + std::string(300, '1') + "\n");
    EXPECT_EQ(readConsoleAddress(path), std::string(259, '1'));
}

TEST(Settings, IpPageOpensWithTheStoredAddressOrTheDefault) {
    struct Case {
        std::optional<std::string> content;
        uint32_t address;
    };
    const Case cases[] = {
        {std::nullopt, 0xC0A80120},
        {"[IPCONFIG]\nGCIP=10.0.0.7\n", 0x0A000007},
        {"[IPCONFIG]\nGCIP=10.7\n", 0x0A000007},
        {"[IPCONFIG]\nGCIP=255.255.255.255\n", 0xC0A80120},
        {"[IPCONFIG]\nGCIP=console\n", 0xC0A80120},
        {"[IPCONFIG]\nGCIP=\n", 0xC0A80120},
    };
    for (const Case& c : cases) {
        TempDir dir;
        const std::string path = settingsPathFor(dir.path());
        if (c.content)
            writeText(path, *c.content);
        EXPECT_EQ(ipPageAddress(path), c.address) << (c.content ? *c.content : "(no file)");
    }
}

TEST(Settings, LeavingTheIpPageWritesBothKeys) {
    TempDir dir;
    const std::string path = settingsPathFor(dir.path());
    // Zero is stored like any other address and does not turn into the default; the file and its
    // section are created on the way.
    saveIpSettings(path, 0, 0);
    EXPECT_EQ(readText(path), "[IPCONFIG]\nGCIP=0.0.0.0\nDelayms=0\n");

    // A pause set by hand holds for every read until the page is next left.
    writeText(path, "; by hand\n[IPCONFIG]\nGCIP=10.0.0.7\nDelayms=15\n");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(readPause(path), 15);
    // 0xC0A80121 is 192.168.1.33. The pause of 15 is overwritten with the 0 passed in, while the
    // comment line written by hand stays.
    saveIpSettings(path, 0xC0A80121, 0);
    EXPECT_EQ(readText(path), "; by hand\n[IPCONFIG]\nGCIP=192.168.1.33\nDelayms=0\n");
    EXPECT_EQ(readPause(path), 0);
}

TEST(Settings, SmallestOutputBoxIsOneKeyOfItsOwnSection) {
    TempDir dir;
    const std::string path = settingsPathFor(dir.path());
    EXPECT_FALSE(readSmallestOutput(path)) << "no file";
    writeText(path, "[IPCONFIG]\nGCIP=10.0.0.7\nDelayms=15\n");
    EXPECT_FALSE(readSmallestOutput(path)) << "no section";
    ASSERT_TRUE(writeSmallestOutput(path, true));
    EXPECT_EQ(readText(path), "[IPCONFIG]\nGCIP=10.0.0.7\nDelayms=15\n\n[OPTIONS]\nSmallest=1\n");
    EXPECT_TRUE(readSmallestOutput(path));
    // The second write must change the line in place; a second Smallest line would show in the
    // comparison below.
    ASSERT_TRUE(writeSmallestOutput(path, false));
    EXPECT_EQ(readText(path), "[IPCONFIG]\nGCIP=10.0.0.7\nDelayms=15\n\n[OPTIONS]\nSmallest=0\n");
    EXPECT_FALSE(readSmallestOutput(path));
    // Set by hand: any number but 0 ticks the box; what is no number does not.
    for (const auto& [value, ticked] : std::vector<std::pair<std::string, bool>>{
             {"1", true}, {"7", true}, {"0", false}, {"yes", false}, {"", false}}) {
        // The number rule for integers applies: "yes" has no leading digits, so it reads as 0 and
        // leaves the box unticked.
        writeText(path, "[OPTIONS]\nSmallest=" + value + "\n");
        EXPECT_EQ(readSmallestOutput(path), ticked) << value;
    }
}

TEST(Settings, FilesThatAreNoSettingsFileAreNotRead) {
    // Reading must never hang (a FIFO without writer) nor grow without bound (a link to
    // /dev/zero, a huge file): such a file reads as missing, and checkSettingsFile says so.
    TempDir dir;
    const std::string path = settingsPathFor(dir.path());
    struct Case {
        const char* name;
        // Puts the unusual file at path, which the loop has cleared just before.
        std::function<void()> make;
        // The middle part of the expected message, between the path and the note about the
        // defaults.
        const char* why;
    };
    const Case cases[] = {
        {"fifo", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "is not a regular file"},
        {"link to /dev/zero", [&] { std::filesystem::create_symlink("/dev/zero", path); },
         "is not a regular file"},
        {"folder", [&] { std::filesystem::create_directory(path); }, "is not a regular file"},
        {"64 KiB + 1",
         [&] {
             // The three lines take 11 + 14 + 11 = 36 bytes, so 65536 - 35 semicolons bring the
             // file to 65537, one byte over the limit. The settings in it are valid, so only the
             // size can be the reason for the defaults.
             writeText(path, "[IPCONFIG]\nGCIP=10.0.0.7\nDelayms=15\n" +
                                 std::string(64 * 1024 - 35, ';'));
         },
         "is larger than 64 KiB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes whatever the previous row left, a folder included; for a link it removes the
        // link and not /dev/zero.
        std::filesystem::remove_all(path);
        c.make();
        // The reads run on their own thread, so that a read that blocks can be noticed and
        // reported.
        auto reads = std::async(std::launch::async, [&] {
            return std::make_pair(readConsoleAddress(path), readPause(path));
        });
        // Getting the result waits for that thread, so a blocked reader would hang the test as
        // well. Opening the FIFO's writing end lets a reader stuck in open go on, and closing it
        // gives end of file.
        if (reads.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "the read blocked";
            ::close(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
        }
        EXPECT_EQ(reads.get(), std::make_pair(std::string("192.168.1.32"), 0));
        MessageCapture capture;
        EXPECT_FALSE(checkSettingsFile(path));
        EXPECT_THAT(capture.errors(),
                    ElementsAre(path + " " + c.why + "; the default settings are used"));
        // Nor is such a file written over.
        EXPECT_FALSE(writeConsoleAddress(path, 0x0A000001));
    }
    // Exactly 64 KiB is still a settings file.
    std::filesystem::remove_all(path);
    // The two lines take 11 + 11 = 22 bytes, and the semicolons fill up the rest to 65536.
    writeText(path, "[IPCONFIG]\nDelayms=15\n" + std::string(64 * 1024 - 22, ';'));
    EXPECT_EQ(std::filesystem::file_size(path), 64u * 1024);
    // 15 and not the default 0 proves that the file was really read.
    EXPECT_EQ(readPause(path), 15);
    MessageCapture capture;
    EXPECT_TRUE(checkSettingsFile(path));
    std::filesystem::remove(path);
    EXPECT_TRUE(checkSettingsFile(path));  // a missing file is no problem: defaults
    EXPECT_TRUE(capture.errors().empty());
}

// Runs the write in a child process whose files may grow to at most limit bytes, as a full disk
// or a quota would have it. The child's result: 1 written, 0 refused.
int writeUnderFileSizeLimit(const std::string& path, const std::string& value, rlim_t limit) {
    // A file size limit holds for the whole process, so it is set in a child and the test process
    // keeps its own.
    const pid_t child = ::fork();
    if (child == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, writing past the limit fails with EFBIG; by default the signal
        // would end the child before it could report a result.
        rlimit small{limit, limit};
        ::setrlimit(RLIMIT_FSIZE, &small);
        ::_exit(writeProfileString(path, "IPCONFIG", "GCIP", value) ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child ended by a signal gives -1, which matches neither expected result.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Ini, AFailedWriteLeavesTheFileWhole) {
    TempDir dir;
    const std::string path = dir.file("Zimlo.ini");
    // The 400 semicolons bring the file to 451 bytes, well over the limit of 100 used below.
    const std::string before =
        "; my settings\n[IPCONFIG]\nGCIP=10.0.0.7\nDelayms=15\n" + std::string(400, ';') + "\n";
    writeText(path, before);
    ::chmod(path.c_str(), 0640);
    // The new text is 451 bytes long as well, so the write runs out of room partway. Had it gone
    // straight into the settings file, no more than the first 100 bytes would be left there.
    EXPECT_EQ(writeUnderFileSizeLimit(path, "10.0.0.8", 100), 0);
    EXPECT_EQ(readText(path), before);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()),
                            std::filesystem::directory_iterator()),
              1);
    // Without the limit the same write goes through, and the file keeps its mode.
    EXPECT_EQ(writeUnderFileSizeLimit(path, "10.0.0.8", RLIM_INFINITY), 1);
    EXPECT_EQ(readProfileString(path, "IPCONFIG", "GCIP", ""), "10.0.0.8");
    // The struct keyword is needed, because stat is also the name of a function.
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // 0640 differs from 0600 and from the common 0644, so a replacement file that did not take
    // over the old mode would be noticed.
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

TEST(Ini, AWriteThroughALinkChangesTheFileItNames) {
    TempDir dir;
    const std::string real = dir.file("real.ini");
    const std::string link = dir.file("Zimlo.ini");
    writeText(real, "[IPCONFIG]\nGCIP=10.0.0.7\n");
    std::filesystem::create_symlink(real, link);
    EXPECT_TRUE(writeProfileString(link, "IPCONFIG", "GCIP", "10.0.0.9"));
    // Renaming a new file over the link's own path would turn the link into a regular file and
    // leave real.ini with the old address; this check and the next rule that out.
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(readText(real), "[IPCONFIG]\nGCIP=10.0.0.9\n");
}

}  // namespace
}  // namespace zimlo::net
