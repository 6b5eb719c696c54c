#include "net/streamer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "common/messages.h"
#include "tests/net/receiver.h"
#include "tests/net/temp_dir.h"

namespace zimlo::net {
namespace {

using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using testing::Receiver;
using testing::ReceiverOptions;
using testing::TempDir;
using testing::writeFile;

constexpr const char* kLoopback = "127.0.0.1";

// Bytes with no period near the piece size, so that a lost, doubled or reordered piece shows.
std::string fileBytes(size_t size) {
    std::string bytes(size, '\0');
    uint32_t state = 0x2545F491;
    for (size_t i = 0; i < size; ++i) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        bytes[i] = static_cast<char>(state);
    }
    return bytes;
}

// Every progress call, in order.
struct ProgressLog {
    std::vector<std::string> calls;
    int steps = 0;

    SendProgress sink() {
        return SendProgress{
            [this](uint64_t low, uint64_t high) {
                calls.push_back("range " + std::to_string(low) + " " + std::to_string(high));
            },
            [this](uint32_t step) { calls.push_back("step " + std::to_string(step)); },
            [this](uint64_t position) { calls.push_back("pos " + std::to_string(position)); },
            [this] { ++steps; }};
    }
};

TEST(Streamer, FilesArriveByteForByte) {
    struct Case {
        size_t size;
        uint64_t range;
        int steps;
    };
    const Case cases[] = {{0, 0, 0}, {1500, 2048, 2}, {2048, 2048, 2}, {1 << 20, 1 << 20, 1024}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        TempDir dir;
        const std::string path = dir.file("program.dol");
        const std::string content = fileBytes(c.size);
        writeFile(path, content);
        Receiver receiver;
        ASSERT_NE(receiver.port(), 0);
        receiver.start();
        MessageCapture capture;
        ProgressLog progress;
        EXPECT_EQ(sendFileToConsole(progress.sink(), kLoopback, path, 0, receiver.port()),
                  kSendDone);
        const std::string& received = receiver.finish();
        EXPECT_TRUE(receiver.accepted());
        EXPECT_FALSE(receiver.timedOut());
        EXPECT_EQ(received.size(), content.size());
        EXPECT_TRUE(received == content);
        EXPECT_THAT(progress.calls,
                    ElementsAre("range 0 " + std::to_string(c.range), "step 1024", "pos 0"));
        EXPECT_EQ(progress.steps, c.steps);
        EXPECT_TRUE(capture.errors().empty());
    }
}

TEST(Streamer, SlowReceiverStillGetsEveryByte) {
    TempDir dir;
    const std::string path = dir.file("program.dol");
    const std::string content = fileBytes(96 * 1024 + 300);
    writeFile(path, content);
    ReceiverOptions options;
    options.receiveBuffer = 4096;
    options.readSize = 700;
    options.pauseAfterRead = std::chrono::milliseconds(1);
    Receiver receiver(options);
    receiver.start();
    MessageCapture capture;
    EXPECT_EQ(sendFileToConsole({}, kLoopback, path, 0, receiver.port()), kSendDone);
    EXPECT_TRUE(receiver.finish() == content);
    EXPECT_TRUE(capture.errors().empty()) << capture.errors().front();
}

TEST(Streamer, MissingFileMakesNoConnection) {
    TempDir dir;
    const std::string path = dir.file("<b>missing.dol");
    Receiver receiver;
    MessageCapture capture;
    ProgressLog progress;
    EXPECT_EQ(sendFileToConsole(progress.sink(), kLoopback, path, 0, receiver.port()),
              kSendCannotOpen);
    EXPECT_THAT(capture.errors(),
                ElementsAre("Unable to open " + dir.path() + "/&lt;b&gt;missing.dol for reading"));
    EXPECT_TRUE(progress.calls.empty());
    EXPECT_FALSE(receiver.connectionPending(std::chrono::milliseconds(100)));

    // A folder is not a file that can be sent.
    capture.clear();
    EXPECT_EQ(sendFileToConsole({}, kLoopback, dir.path(), 0, receiver.port()), kSendCannotOpen);
    EXPECT_THAT(capture.errors(), ElementsAre("Unable to open " + dir.path() + " for reading"));
    EXPECT_FALSE(receiver.connectionPending(std::chrono::milliseconds(100)));
}

TEST(Streamer, RefusedConnection) {
    TempDir dir;
    const std::string path = dir.file("program.dol");
    writeFile(path, fileBytes(3000));
    // A port that is bound but not listening refuses every connection for as long as we hold it.
    const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local = Receiver::loopback(0);
    socklen_t size = sizeof local;
    ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    ASSERT_EQ(::getsockname(holder, reinterpret_cast<sockaddr*>(&local), &size), 0);
    MessageCapture capture;
    ProgressLog progress;
    EXPECT_EQ(sendFileToConsole(progress.sink(), kLoopback, path, 0, ntohs(local.sin_port)),
              kSendNoConnection);
    ::close(holder);
    EXPECT_THAT(capture.errors(), ElementsAre("Unable to connect"));
    // The bar is set up before the network steps, and does not move.
    EXPECT_THAT(progress.calls, ElementsAre("range 0 3072", "step 1024", "pos 0"));
    EXPECT_EQ(progress.steps, 0);
}

TEST(Streamer, InvalidAddress) {
    TempDir dir;
    const std::string path = dir.file("program.dol");
    writeFile(path, fileBytes(10));
    struct Case {
        const char* address;
        const char* message;
    };
    const Case cases[] = {
        {"255.255.255.255", "IP 255.255.255.255 is invalid"},
        {"999.1.1.1", "IP 999.1.1.1 is invalid"},
        {"", "IP  is invalid"},
        {"<i>console</i>", "IP &lt;i&gt;console&lt;/i&gt; is invalid"},
    };
    for (const Case& c : cases) {
        MessageCapture capture;
        ProgressLog progress;
        EXPECT_EQ(sendFileToConsole(progress.sink(), c.address, path, 0, 4000), kSendBadAddress);
        EXPECT_THAT(capture.errors(), ElementsAre(c.message));
        EXPECT_THAT(progress.calls, ElementsAre("range 0 1024", "step 1024", "pos 0"));
    }
}

TEST(Streamer, ReceiverThatGoesAwayEndsTheSendWithAnError) {
    TempDir dir;
    const std::string path = dir.file("program.dol");
    writeFile(path, fileBytes(8 << 20));
    ReceiverOptions options;
    options.closeAfter = 4096;
    options.readSize = 4096;
    Receiver receiver(options);
    receiver.start();
    MessageCapture capture;
    ProgressLog progress;
    EXPECT_EQ(sendFileToConsole(progress.sink(), kLoopback, path, 0, receiver.port()), kSendFailed);
    receiver.finish();
    ASSERT_EQ(capture.errors().size(), 1u);
    EXPECT_THAT(capture.errors()[0], MatchesRegex("Error During Send : [0-9]+"));
    EXPECT_LT(progress.steps, 8 * 1024);
}

TEST(Streamer, SendToAClosedConnectionRaisesNoSignal) {
    // The file is a pipe, so that the test decides when the bytes come: only after the receiver
    // has accepted and closed cleanly. The first piece then draws a reset from the closed end and
    // the next send fails with EPIPE, which would raise SIGPIPE and end this process.
    TempDir dir;
    const std::string path = dir.file("pipe.dol");
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    ReceiverOptions options;
    options.closeAfter = 0;
    Receiver receiver(options);
    receiver.start();
    MessageCapture capture;
    int result = -1;
    std::thread sender(
        [&] { result = sendFileToConsole({}, kLoopback, path, 0, receiver.port()); });
    const int writer = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    receiver.finish();
    EXPECT_TRUE(receiver.accepted());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const std::string bytes = fileBytes(16 * 1024);
    EXPECT_EQ(::write(writer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(writer);
    sender.join();
    EXPECT_EQ(result, kSendFailed);
    EXPECT_THAT(capture.errors(),
                ElementsAre(MatchesRegex("Error During Send : (" + std::to_string(EPIPE) + "|" +
                                         std::to_string(ECONNRESET) + ")")));
}

// The piece loop over a sender of our own.
class PieceLoop : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.file("program.dol");
        content = fileBytes(2500);
        writeFile(path, content);
        file = std::fopen(path.c_str(), "rb");
        ASSERT_NE(file, nullptr);
    }
    void TearDown() override {
        if (file)
            std::fclose(file);
    }

    TempDir dir;
    std::string path;
    std::string content;
    std::FILE* file = nullptr;
    std::string sent;
    std::vector<size_t> offered;  // length handed to each call
};

TEST_F(PieceLoop, ShortSendsAreContinuedBeforeTheNextRead) {
    ProgressLog progress;
    const SendFunction takeAtMost100 = [this](const uint8_t* data, size_t length) -> ssize_t {
        offered.push_back(length);
        const size_t taken = length < 100 ? length : 100;
        sent.append(reinterpret_cast<const char*>(data), taken);
        return static_cast<ssize_t>(taken);
    };
    MessageCapture capture;
    EXPECT_EQ(streamPieces(file, takeAtMost100, progress.sink(), 0), kSendDone);
    EXPECT_TRUE(sent == content);
    EXPECT_EQ(progress.steps, 3);
    // Each piece is offered whole, then what is left of it: 1024, 924, ... 24, then the next.
    ASSERT_GE(offered.size(), 12u);
    EXPECT_EQ(offered[0], 1024u);
    EXPECT_EQ(offered[10], 24u);
    EXPECT_EQ(offered[11], 1024u);
    EXPECT_EQ(offered.back(), 52u);
    EXPECT_TRUE(capture.errors().empty());
}

TEST_F(PieceLoop, FailedOrTimedOutSendEndsTheTransfer) {
    struct Case {
        ssize_t secondResult;
        int error;
        const char* message;
    };
    const Case cases[] = {
        {-1, EAGAIN, "Error During Send : 11"},       // the send time-out
        {-1, ECONNRESET, "Error During Send : 104"},  // the console went away
        {0, 0, "Error During Send : 5"},              // took nothing: no progress is possible
    };
    for (const Case& c : cases) {
        std::rewind(file);
        int calls = 0;
        const SendFunction failSecond = [&](const uint8_t*, size_t length) -> ssize_t {
            if (++calls == 2) {
                errno = c.error;
                return c.secondResult;
            }
            return static_cast<ssize_t>(length);
        };
        MessageCapture capture;
        ProgressLog progress;
        EXPECT_EQ(streamPieces(file, failSecond, progress.sink(), 0), kSendFailed);
        EXPECT_THAT(capture.errors(), ElementsAre(c.message));
        EXPECT_EQ(calls, 2);
        EXPECT_EQ(progress.steps, 2);  // the failed piece still steps the bar
    }
}

TEST_F(PieceLoop, PauseFollowsEveryPieceTheLastIncluded) {
    int calls = 0;
    const SendFunction takeAll = [&](const uint8_t*, size_t length) -> ssize_t {
        ++calls;
        return static_cast<ssize_t>(length);
    };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(streamPieces(file, takeAll, {}, 25), kSendDone);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(calls, 3);
    // Three pieces, three pauses: a pause missing after the last piece would give 50 ms.
    EXPECT_GE(elapsed, std::chrono::milliseconds(75));
}

}  // namespace
}  // namespace zimlo::net
