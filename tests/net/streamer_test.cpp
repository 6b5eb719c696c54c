#include "net/streamer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "common/messages.h"
#include "tests/net/receiver.h"
#include "tests/support/temp_dir.h"

namespace zimlo::net {
namespace {

using test::TempDir;
using test::writeText;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;
using testing::Receiver;
using testing::ReceiverOptions;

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
        writeText(path, content);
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
    writeText(path, content);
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
    EXPECT_THAT(capture.errors(), ElementsAre("Unable to open " + dir.path().string() +
                                              "/&lt;b&gt;missing.dol for reading"));
    EXPECT_TRUE(progress.calls.empty());
    EXPECT_FALSE(receiver.connectionPending(std::chrono::milliseconds(100)));

    // A folder is not a file that can be sent.
    capture.clear();
    EXPECT_EQ(sendFileToConsole({}, kLoopback, dir.path(), 0, receiver.port()), kSendCannotOpen);
    EXPECT_THAT(capture.errors(),
                ElementsAre("Unable to open " + dir.path().string() + " for reading"));
    EXPECT_FALSE(receiver.connectionPending(std::chrono::milliseconds(100)));
}

TEST(Streamer, RefusedConnection) {
    TempDir dir;
    const std::string path = dir.file("program.dol");
    writeText(path, fileBytes(3000));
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
    EXPECT_THAT(capture.errors(),
                ElementsAre("Unable to connect to 127.0.0.1 port " +
                            std::to_string(ntohs(local.sin_port)) + " (Connection refused)"));
    // The bar is set up before the network steps, and does not move.
    EXPECT_THAT(progress.calls, ElementsAre("range 0 3072", "step 1024", "pos 0"));
    EXPECT_EQ(progress.steps, 0);
}

TEST(Streamer, InvalidAddress) {
    TempDir dir;
    const std::string path = dir.file("program.dol");
    writeText(path, fileBytes(10));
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
    writeText(path, fileBytes(8 << 20));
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
    ReceiverOptions early;
    early.closeAfter = 0;
    Receiver receiver(early);
    receiver.start();
    MessageCapture capture;
    int result = -1;
    SendOptions options;
    options.port = receiver.port();
    // A FIFO is refused by the regular-file check; the test opens it itself.
    options.openFile = [](const std::string& name) { return std::fopen(name.c_str(), "rb"); };
    std::thread sender([&] { result = sendFileToConsole({}, kLoopback, path, options); });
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

TEST(Streamer, UnevenReceiverGetsEveryByte) {
    // A console on a real network takes data at a healthy but uneven pace; each send call then
    // now and then times out without taking anything. That is no failure while data moves.
    TempDir dir;
    const std::string path = dir.file("program.dol");
    const std::string content = fileBytes(200000);
    writeText(path, content);
    ReceiverOptions options;
    options.readSize = 700;
    options.pauseAfterRead = std::chrono::milliseconds(2);
    Receiver receiver(options);
    receiver.start();
    MessageCapture capture;
    EXPECT_EQ(sendFileToConsole({}, kLoopback, path, 0, receiver.port()), kSendDone);
    EXPECT_TRUE(receiver.finish() == content);
    EXPECT_TRUE(capture.errors().empty()) << capture.errors().front();
}

TEST(Streamer, ReceiverThatNeverReadsIsAFailure) {
    // A large file fills every buffer and the sends stop making progress: a stall. A small one
    // to a small receive buffer goes out whole, but its last bytes are never acknowledged.
    struct Case {
        size_t size;
        int receiveBuffer;
        const char* message;
    };
    const Case cases[] = {
        {8 << 20, 0,
         "The console stopped taking data: nothing was taken for 0.3 s, [0-9]+ of 8388608 bytes "
         "sent"},
        {4000, 2048,
         "(The console did not take the last [1-9][0-9]* bytes within 0.3 s|The console stopped "
         "taking data: nothing was taken for 0.3 s, [0-9]+ of 4000 bytes sent)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        TempDir dir;
        const std::string path = dir.file("program.dol");
        writeText(path, fileBytes(c.size));
        ReceiverOptions options;
        options.neverRead = true;
        options.receiveBuffer = c.receiveBuffer;
        Receiver receiver(options);
        receiver.start();
        MessageCapture capture;
        SendOptions send;
        send.port = receiver.port();
        send.stallLimit = std::chrono::milliseconds(300);
        send.deliveryLimit = std::chrono::milliseconds(300);
        const auto start = std::chrono::steady_clock::now();
        const int result = sendFileToConsole({}, kLoopback, path, send);
        // A failed transfer resets the connection rather than lingering 20 s over it.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
        receiver.release();
        receiver.finish();
        EXPECT_TRUE(result == kSendStalled || result == kSendNotDelivered) << result;
        ASSERT_EQ(capture.errors().size(), 1u);
        EXPECT_THAT(capture.errors()[0], MatchesRegex(c.message));
    }
}

TEST(Streamer, ReceiverThatClosesOrResetsBeforeTheLastByteIsAFailure) {
    // The whole file fits in the connection's buffers, so every send succeeds; only what comes
    // back after the last piece tells whether the console took it. A generous reset grace keeps
    // the outcome independent of how fast the receiver's thread runs.
    struct Case {
        const char* name;
        bool reset;
        size_t closeAfter;
        size_t readSize;
    };
    // Each closes only once bytes have arrived, so the connection is surely up by then (a
    // receiver that resets before that fails the connect instead).
    const Case cases[] = {
        {"closes after its first byte", false, 1, 1},
        {"closes after 1000 bytes", false, 1000, 1000},
        {"resets after 1000 bytes", true, 1000, 1000},
        {"resets after its first byte", true, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir.file("program.dol");
        writeText(path, fileBytes(3000));
        ReceiverOptions options;
        options.readSize = c.readSize;
        options.closeAfter = c.closeAfter;
        options.resetOnClose = c.reset;
        Receiver receiver(options);
        receiver.start();
        MessageCapture capture;
        SendOptions send;
        send.port = receiver.port();
        send.resetGrace = std::chrono::seconds(15);
        const int result = sendFileToConsole({}, kLoopback, path, send);
        receiver.finish();
        EXPECT_TRUE(result == kSendNotDelivered || result == kSendFailed) << result;
        ASSERT_EQ(capture.errors().size(), 1u);
        EXPECT_THAT(capture.errors()[0],
                    MatchesRegex("(The console closed the connection before it had taken every "
                                 "byte|Error During Send) : [0-9]+"));
    }
}

TEST(Streamer, ReceiverThatReadsEverythingAndClosesIsDone) {
    // The same small file to a receiver that takes it all: done at once, without waiting out the
    // reset grace, since the console's own close ends the wait.
    TempDir dir;
    const std::string path = dir.file("program.dol");
    const std::string content = fileBytes(3000);
    writeText(path, content);
    Receiver receiver;
    receiver.start();
    MessageCapture capture;
    SendOptions send;
    send.port = receiver.port();
    send.resetGrace = std::chrono::seconds(15);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sendFileToConsole({}, kLoopback, path, send), kSendDone);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(14));
    EXPECT_TRUE(receiver.finish() == content);
    EXPECT_TRUE(capture.errors().empty());
}

TEST(Streamer, ConsoleThatDoesNotAnswerTimesOut) {
    // A listener whose accept queue is full drops further connection requests unanswered, as a
    // console that is off does.
    TempDir dir;
    const std::string path = dir.file("program.dol");
    writeText(path, fileBytes(10));
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local = Receiver::loopback(0);
    socklen_t size = sizeof local;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &size), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 2; ++i) {
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::connect(filler, reinterpret_cast<sockaddr*>(&local), sizeof local);
        fillers.push_back(filler);
    }
    MessageCapture capture;
    SendOptions send;
    send.port = ntohs(local.sin_port);
    send.connectTimeoutMs = 300;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(sendFileToConsole({}, kLoopback, path, send), kSendNoConnection);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    for (int filler : fillers)
        ::close(filler);
    ::close(listener);
    EXPECT_GE(elapsed, std::chrono::milliseconds(300));
    EXPECT_LT(elapsed, std::chrono::seconds(10));
    EXPECT_THAT(capture.errors(),
                ElementsAre("Unable to connect to 127.0.0.1 port " + std::to_string(send.port) +
                            " (no answer within 300 ms)"));
}

// A cancel that comes while the connect waits for an answer, or while a receiver that never
// reads holds the sends: the transfer stops at once, says nothing and does not linger.
TEST(Streamer, CancelStopsAWaitingConnectOrAStalledSend) {
    TempDir dir;
    const std::string small = dir.file("small.dol");
    writeText(small, fileBytes(10));
    const std::string large = dir.file("large.dol");
    writeText(large, fileBytes(8 << 20));

    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local = Receiver::loopback(0);
    socklen_t size = sizeof local;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &size), 0);
    std::vector<int> fillers;
    for (int i = 0; i < 2; ++i) {
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ::connect(filler, reinterpret_cast<sockaddr*>(&local), sizeof local);
        fillers.push_back(filler);
    }
    ReceiverOptions never;
    never.neverRead = true;
    Receiver receiver(never);
    receiver.start();

    struct Case {
        const char* name;
        std::string path;
        uint16_t port;
    };
    const Case cases[] = {{"connect without an answer", small, ntohs(local.sin_port)},
                          {"receiver that never reads", large, receiver.port()}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MessageCapture capture;
        SendOptions send;
        send.port = c.port;
        send.connectTimeoutMs = 20000;
        send.stallLimit = std::chrono::seconds(20);
        const auto start = std::chrono::steady_clock::now();
        send.cancelled = [start] {
            return std::chrono::steady_clock::now() - start > std::chrono::milliseconds(300);
        };
        EXPECT_EQ(sendFileToConsole({}, kLoopback, c.path, send), kSendCancelled);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_GE(elapsed, std::chrono::milliseconds(300));
        EXPECT_LT(elapsed, std::chrono::seconds(10))
            << "neither the connect time-out nor the linger";
        EXPECT_TRUE(capture.errors().empty());
    }
    receiver.release();
    receiver.finish();
    for (int filler : fillers)
        ::close(filler);
    ::close(listener);
}

TEST(Streamer, NonRegularFileIsRefusedAtOnce) {
    // Opening a FIFO for reading waits for a writer; the streamer must not wait at all. Should it
    // ever block, the test opens the FIFO itself so that it still ends.
    TempDir dir;
    const std::string fifo = dir.file("pipe.dol");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Receiver receiver;
    MessageCapture capture;
    auto sending = std::async(std::launch::async, [&] {
        return sendFileToConsole({}, kLoopback, fifo, 0, receiver.port());
    });
    if (sending.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "the send blocked on the FIFO";
        ::close(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC));
    }
    EXPECT_EQ(sending.get(), kSendCannotOpen);
    EXPECT_THAT(capture.errors(), ElementsAre(fifo + " is not a regular file"));
    EXPECT_FALSE(receiver.connectionPending(std::chrono::milliseconds(100)));
}

// The piece loop over a sender of our own.
class PieceLoop : public ::testing::Test {
protected:
    void SetUp() override {
        path = dir.file("program.dol");
        content = fileBytes(2500);
        writeText(path, content);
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

    PieceLoopSettings settings(int pause = 0) const {
        PieceLoopSettings s;
        s.length = content.size();
        s.pause = pause;
        s.shownName = "program.dol";
        return s;
    }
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
    EXPECT_EQ(streamPieces(file, takeAtMost100, progress.sink(), settings()), kSendDone);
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

TEST_F(PieceLoop, CancelStopsBeforeTheNextPieceAndDuringThePause) {
    for (const int pause : {0, 5000}) {
        SCOPED_TRACE(pause);
        std::rewind(file);
        sent.clear();
        ProgressLog progress;
        const SendFunction takeAll = [this](const uint8_t* data, size_t length) -> ssize_t {
            sent.append(reinterpret_cast<const char*>(data), length);
            return static_cast<ssize_t>(length);
        };
        PieceLoopSettings s = settings(pause);
        s.cancelled = [this] { return !sent.empty(); };  // once the first piece is out
        MessageCapture capture;
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(streamPieces(file, takeAll, progress.sink(), s), kSendCancelled);
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
        EXPECT_EQ(sent, content.substr(0, kPieceSize));
        EXPECT_TRUE(capture.errors().empty());
    }
}

TEST_F(PieceLoop, FailedSendEndsTheTransfer) {
    struct Case {
        ssize_t secondResult;
        int error;
        const char* message;
    };
    const Case cases[] = {
        {-1, ECONNRESET, "Error During Send : 104"},  // the console went away
        {-1, EPIPE, "Error During Send : 32"},
        {0, 0, "Error During Send : 5"},  // took nothing: no progress is possible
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
        EXPECT_EQ(streamPieces(file, failSecond, progress.sink(), settings()), kSendFailed);
        EXPECT_THAT(capture.errors(), ElementsAre(c.message));
        EXPECT_EQ(calls, 2);
        EXPECT_EQ(progress.steps, 2);  // the failed piece still steps the bar
    }
}

TEST_F(PieceLoop, TimedOutSendsGoOnWhileTheConnectionMakesProgress) {
    // Every other call times out without taking anything, and each one that takes a byte takes
    // only 300: the whole file still goes, in order.
    int calls = 0;
    const SendFunction uneven = [&](const uint8_t* data, size_t length) -> ssize_t {
        if (++calls % 2 == 1) {
            errno = EAGAIN;
            return -1;
        }
        const size_t taken = length < 300 ? length : 300;
        sent.append(reinterpret_cast<const char*>(data), taken);
        return static_cast<ssize_t>(taken);
    };
    MessageCapture capture;
    ProgressLog progress;
    EXPECT_EQ(streamPieces(file, uneven, progress.sink(), settings()), kSendDone);
    EXPECT_TRUE(sent == content);
    EXPECT_EQ(progress.steps, 3);
    EXPECT_TRUE(capture.errors().empty());
}

TEST_F(PieceLoop, NoProgressForTheStallLimitFails) {
    // The first piece goes; then every call times out. The loop gives up once nothing has been
    // taken for the stall limit, and says so.
    int calls = 0;
    const SendFunction stuck = [&](const uint8_t*, size_t length) -> ssize_t {
        if (++calls == 1)
            return static_cast<ssize_t>(length);
        errno = EWOULDBLOCK;
        return -1;
    };
    PieceLoopSettings limited = settings();
    limited.stallLimit = std::chrono::milliseconds(150);
    MessageCapture capture;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(streamPieces(file, stuck, {}, limited), kSendStalled);
    EXPECT_GE(std::chrono::steady_clock::now() - start, limited.stallLimit);
    EXPECT_THAT(capture.errors(),
                ElementsAre("The console stopped taking data: nothing was taken for 0.15 s, 1024 "
                            "of 2500 bytes sent"));
}

// A stream whose reads fail after a given number of bytes, as a failing disk gives them.
struct FailingReads {
    std::string content;
    size_t failAt;
    size_t position = 0;
};

std::FILE* openFailingFile(FailingReads& source) {
    cookie_io_functions_t functions{};
    functions.read = [](void* cookie, char* buffer, size_t size) -> ssize_t {
        auto* f = static_cast<FailingReads*>(cookie);
        if (f->position >= f->failAt) {
            errno = EIO;
            return -1;
        }
        const size_t n = std::min(size, f->failAt - f->position);
        std::copy_n(f->content.data() + f->position, n, buffer);
        f->position += n;
        return static_cast<ssize_t>(n);
    };
    return fopencookie(&source, "rb", functions);
}

TEST_F(PieceLoop, ReadErrorOrAChangedSizeIsAFailure) {
    const SendFunction takeAll = [this](const uint8_t* data, size_t length) -> ssize_t {
        sent.append(reinterpret_cast<const char*>(data), length);
        return static_cast<ssize_t>(length);
    };
    {
        // Reads fail in the middle of the second piece.
        FailingReads source{content, 1500};
        std::FILE* failing = openFailingFile(source);
        ASSERT_NE(failing, nullptr);
        MessageCapture capture;
        EXPECT_EQ(streamPieces(failing, takeAll, {}, settings()), kSendReadFailed);
        std::fclose(failing);
        EXPECT_THAT(capture.errors(), ElementsAre("Error reading program.dol : 5"));
    }
    struct Case {
        uint64_t length;  // what the file's size said at the start
        const char* message;
    };
    const Case cases[] = {
        {4000, "program.dol changed during the send: 2500 bytes read, 4000 expected"},
        {2000, "program.dol changed during the send: 2500 bytes read, 2000 expected"},
    };
    for (const Case& c : cases) {
        std::rewind(file);
        PieceLoopSettings changed = settings();
        changed.length = c.length;
        MessageCapture capture;
        EXPECT_EQ(streamPieces(file, takeAll, {}, changed), kSendReadFailed);
        EXPECT_THAT(capture.errors(), ElementsAre(c.message));
    }
}

TEST_F(PieceLoop, PauseFollowsEveryPieceTheLastIncluded) {
    int calls = 0;
    const SendFunction takeAll = [&](const uint8_t*, size_t length) -> ssize_t {
        ++calls;
        return static_cast<ssize_t>(length);
    };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(streamPieces(file, takeAll, {}, settings(25)), kSendDone);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(calls, 3);
    // Three pieces, three pauses: a pause missing after the last piece would give 50 ms.
    EXPECT_GE(elapsed, std::chrono::milliseconds(75));
}

}  // namespace
}  // namespace zimlo::net
