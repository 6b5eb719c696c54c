// zimlo-cli send and ip, run as a user would run them, in a folder of their own.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/net/receiver.h"
#include "tests/support/cli.h"
#include "tests/support/temp_dir.h"

namespace zimlo::net {
namespace {

using test::readText;
using test::TempDir;
using test::writeText;
using testing::Receiver;

using test::CliRun;

CliRun runCli(const TempDir& dir, const std::string& arguments) {
    return test::runCli(dir.path(), arguments, 60);
}

TEST(CliIp, ShowsAndStoresTheAddress) {
    TempDir dir;
    const std::string settings = dir.file("Zimlo.ini");

    CliRun run = runCli(dir, "ip");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "192.168.1.32\n");
    EXPECT_FALSE(readText(settings).has_value());

    // Stored in the four-part decimal form; other lines of the file stay.
    writeText(settings, "; mine\n[IPCONFIG]\nDelayms=15\n");
    run = runCli(dir, "ip 0x7f.1");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "127.0.0.1\n");
    EXPECT_EQ(readText(settings), "; mine\n[IPCONFIG]\nDelayms=15\nGCIP=127.0.0.1\n");
    EXPECT_EQ(runCli(dir, "ip").out, "127.0.0.1\n");

    // Nothing that is not an address is stored.
    for (const char* bad : {"255.255.255.255", "'1.2.3.4 x'", "'<b>'"}) {
        run = runCli(dir, std::string("ip ") + bad);
        EXPECT_EQ(run.exitCode, 1) << bad;
        EXPECT_NE(run.err.find(" is invalid"), std::string::npos) << run.err;
        EXPECT_EQ(readText(settings), "; mine\n[IPCONFIG]\nDelayms=15\nGCIP=127.0.0.1\n");
    }
    EXPECT_NE(runCli(dir, "ip '<b>'").err.find("IP <b> is invalid"), std::string::npos);

    // A stored value that is not an address is shown, and the command fails.
    writeText(settings, "[IPCONFIG]\nGCIP=console\n");
    run = runCli(dir, "ip");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "console\n");
    EXPECT_EQ(run.err, "error: IP console is invalid\n");
}

TEST(CliSend, TakesItsDefaultsFromTheSettingsFile) {
    TempDir dir;
    const std::string content(5000, 'z');
    writeText(dir.file("program.dol"), content);
    // A negative pause from the file counts as no pause.
    writeText(dir.file("Zimlo.ini"), "[IPCONFIG]\nGCIP=127.0.0.1\nDelayms=-40\n");
    Receiver receiver;
    receiver.start();
    const CliRun run = runCli(dir, "send program.dol --port " + std::to_string(receiver.port()));
    EXPECT_EQ(receiver.finish(), content);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
}

TEST(CliSend, FailuresGiveTheirMessageAndExitCode) {
    TempDir dir;
    writeText(dir.file("program.dol"), "abc");
    struct Case {
        std::string arguments;
        int exitCode;
        std::string err;
    };
    const Case cases[] = {
        {"send missing.dol --ip 127.0.0.1", 2, "error: Unable to open missing.dol for reading\n"},
        {"send program.dol --ip 127.0.0.256", 3, "error: IP 127.0.0.256 is invalid\n"},
    };
    for (const Case& c : cases) {
        const CliRun run = runCli(dir, c.arguments);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.arguments;
        EXPECT_EQ(run.err, c.err) << c.arguments;
    }
    // The address from the settings file, checked like any other.
    writeText(dir.file("Zimlo.ini"), "[IPCONFIG]\nGCIP=255.255.255.255\n");
    const CliRun run = runCli(dir, "send program.dol");
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.err, "error: IP 255.255.255.255 is invalid\n");
}

}  // namespace
}  // namespace zimlo::net
