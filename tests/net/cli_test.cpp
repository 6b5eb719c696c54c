// zimlo-cli send and ip, run as a user would run them, in a folder of their own.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <string>

#include "tests/net/receiver.h"
#include "tests/net/temp_dir.h"

namespace zimlo::net {
namespace {

using testing::readFile;
using testing::Receiver;
using testing::TempDir;
using testing::writeFile;

struct CliRun {
    int exitCode = -1;
    std::string out;
    std::string err;
};

// Runs zimlo-cli with the arguments (already quoted for the shell) in the folder.
CliRun runCli(const TempDir& dir, const std::string& arguments) {
    const std::string command = "cd '" + dir.path() + "' && timeout 60 '" ZIMLO_CLI "' " +
                                arguments + " >cli.out 2>cli.err";
    const int status = std::system(command.c_str());
    CliRun run;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.out = readFile(dir.file("cli.out")).value_or("");
    run.err = readFile(dir.file("cli.err")).value_or("");
    return run;
}

TEST(CliIp, ShowsAndStoresTheAddress) {
    TempDir dir;
    const std::string settings = dir.file("Zimlo.ini");

    CliRun run = runCli(dir, "ip");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "192.168.1.32\n");
    EXPECT_FALSE(readFile(settings).has_value());

    // Stored in the four-part decimal form; other lines of the file stay.
    writeFile(settings, "; mine\n[IPCONFIG]\nDelayms=15\n");
    run = runCli(dir, "ip 0x7f.1");
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "127.0.0.1\n");
    EXPECT_EQ(readFile(settings), "; mine\n[IPCONFIG]\nDelayms=15\nGCIP=127.0.0.1\n");
    EXPECT_EQ(runCli(dir, "ip").out, "127.0.0.1\n");

    // Nothing that is not an address is stored.
    for (const char* bad : {"255.255.255.255", "'1.2.3.4 x'", "'<b>'"}) {
        run = runCli(dir, std::string("ip ") + bad);
        EXPECT_EQ(run.exitCode, 1) << bad;
        EXPECT_NE(run.err.find(" is invalid"), std::string::npos) << run.err;
        EXPECT_EQ(readFile(settings), "; mine\n[IPCONFIG]\nDelayms=15\nGCIP=127.0.0.1\n");
    }
    EXPECT_NE(runCli(dir, "ip '<b>'").err.find("IP <b> is invalid"), std::string::npos);

    // A stored value that is not an address is shown, and the command fails.
    writeFile(settings, "[IPCONFIG]\nGCIP=console\n");
    run = runCli(dir, "ip");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.out, "console\n");
    EXPECT_EQ(run.err, "error: IP console is invalid\n");
}

TEST(CliSend, TakesItsDefaultsFromTheSettingsFile) {
    TempDir dir;
    const std::string content(5000, 'z');
    writeFile(dir.file("program.dol"), content);
    // A negative pause from the file counts as no pause.
    writeFile(dir.file("Zimlo.ini"), "[IPCONFIG]\nGCIP=127.0.0.1\nDelayms=-40\n");
    Receiver receiver;
    receiver.start();
    const CliRun run = runCli(dir, "send program.dol --port " + std::to_string(receiver.port()));
    EXPECT_EQ(receiver.finish(), content);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(run.err, "");
}

TEST(CliSend, FailuresGiveTheirMessageAndExitCode) {
    TempDir dir;
    writeFile(dir.file("program.dol"), "abc");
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
    writeFile(dir.file("Zimlo.ini"), "[IPCONFIG]\nGCIP=255.255.255.255\n");
    const CliRun run = runCli(dir, "send program.dol");
    EXPECT_EQ(run.exitCode, 3);
    EXPECT_EQ(run.err, "error: IP 255.255.255.255 is invalid\n");
}

}  // namespace
}  // namespace zimlo::net
