// The desktop server under hostile local clients, on loopback: slow and idle connections, many
// event streams, a flood of header lines. Every loop is bounded; every wait has an end.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "ui/server.h"

namespace zimlo::ui {
namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned char kPage[] = "<html></html>";

std::optional<Resource> lookup(std::string_view name) {
    if (name == "desktop.html")
        return Resource{"desktop.html", "text/html", kPage};
    return std::nullopt;
}

// A plain TCP connection to the server, closed when it goes.
class Connection {
public:
    explicit Connection(uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ =
            fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~Connection() {
        if (fd_ >= 0)
            close(fd_);
    }
    Connection(Connection&& other) noexcept : fd_(other.fd_), connected_(other.connected_) {
        other.fd_ = -1;
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool connected() const { return connected_; }
    int fd() const { return fd_; }

    // Sends what fits within the wait; false when the server will take no more.
    bool send(std::string_view bytes, int waitMs = 2000) {
        while (!bytes.empty()) {
            pollfd wait{fd_, POLLOUT, 0};
            if (poll(&wait, 1, waitMs) <= 0 || (wait.revents & (POLLERR | POLLHUP)))
                return false;
            const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
            if (sent <= 0)
                return false;
            bytes.remove_prefix(static_cast<size_t>(sent));
        }
        return true;
    }

    // What arrives until the server closes, `until` shows up, or waitMs pass without a byte.
    std::string receive(int waitMs, std::string_view until = {}) {
        std::string text;
        for (;;) {
            pollfd wait{fd_, POLLIN, 0};
            if (poll(&wait, 1, waitMs) <= 0)
                return text;
            char buffer[4096];
            const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0)
                return text;
            text.append(buffer, static_cast<size_t>(got));
            if (!until.empty() && text.find(until) != std::string::npos)
                return text;
        }
    }

    // Whether the server has closed its end (nothing more to read, end of stream).
    bool closedByServer(int waitMs) {
        const auto end = Clock::now() + std::chrono::milliseconds(waitMs);
        while (Clock::now() < end) {
            pollfd wait{fd_, POLLIN, 0};
            if (poll(&wait, 1, 100) <= 0)
                continue;
            char buffer[4096];
            const ssize_t got = recv(fd_, buffer, sizeof buffer, 0);
            if (got <= 0)
                return true;
        }
        return false;
    }

    // Whether nothing at all has come back yet: no answer, no end of stream.
    bool nothingYet() {
        pollfd wait{fd_, POLLIN, 0};
        return poll(&wait, 1, 0) == 0;
    }

private:
    int fd_;
    bool connected_ = false;
};

// The resident size of this process, in bytes.
uint64_t residentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stoull(line.substr(6)) * 1024;
    }
    return 0;
}

class ServerLoad : public ::testing::Test {
protected:
    void SetUp() override {
        ServerOptions options;
        options.resources = lookup;
        server = startDesktopServer(options);
        ASSERT_TRUE(server);
        port = serverPort(*server);
        token = serverToken(*server);
    }
    std::string request(const std::string& path) const {
        return "GET " + path + (path.find('?') == std::string::npos ? "?t=" : "&t=") + token +
               " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
    }
    // A valid request on a fresh connection: the time until its answer came, or nothing.
    std::optional<Clock::duration> timedState() const {
        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(10, 0);
        const auto start = Clock::now();
        auto response = client.Get("/api/state", {{"X-Zimlo-Token", token}});
        if (!response || response->status != 200)
            return std::nullopt;
        return Clock::now() - start;
    }

    DesktopServerPtr server;
    uint16_t port = 0;
    std::string token;
};

double milliseconds(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

TEST_F(ServerLoad, SlowConnectionsAndManyStreamsLeaveAValidRequestAnswered) {
    constexpr int kStreams = 300;
    // 300 event streams, each served its first event; newer ones end the older.
    std::vector<Connection> streams;
    int served = 0;
    for (int i = 0; i < kStreams; ++i) {
        streams.emplace_back(port);
        ASSERT_TRUE(streams.back().connected());
        ASSERT_TRUE(streams.back().send(request("/api/events")));
        served += streams.back().receive(5000, "\n\n").find("data: ") != std::string::npos;
    }
    EXPECT_EQ(served, kStreams);
    // 50 connections that start a request and never finish it.
    std::vector<Connection> slow;
    for (int i = 0; i < 50; ++i) {
        slow.emplace_back(port);
        ASSERT_TRUE(slow.back().connected());
        ASSERT_TRUE(slow.back().send("GET /api/state HTTP/1.1\r\nHost: 127.0.0.1\r\n"));
    }
    const Clock::time_point slowSent = Clock::now();

    const auto answered = timedState();
    ASSERT_TRUE(answered);
    // The answer did not wait for the slow connections to be dropped.
    int waiting = 0;
    for (Connection& connection : slow)
        waiting += connection.nothingYet() ? 1 : 0;
    std::printf("valid request answered in %.1f ms beside %d slow connections and 300 streams\n",
                milliseconds(*answered), waiting);
    EXPECT_LT(*answered, std::chrono::seconds(1));
    // The server drops a request that is not whole after 2 s; on a machine so loaded that the
    // check came later than that, the slow ones may rightly be gone already.
    if (Clock::now() - slowSent < std::chrono::milliseconds(1500)) {
        EXPECT_EQ(waiting, 50);
    }
    // The streams beyond the newest few have been ended by the server.
    // The server ends them as it gets to them: look again until at most the newest few are left,
    // within a bound that a loaded machine keeps too.
    std::vector<bool> closed(streams.size(), false);
    int open = static_cast<int>(streams.size());
    const Clock::time_point until = Clock::now() + std::chrono::seconds(20);
    while (open > 3 && Clock::now() < until) {
        for (size_t i = 0; i < streams.size(); ++i) {
            if (!closed[i] && streams[i].closedByServer(1)) {
                closed[i] = true;
                --open;
            }
        }
    }
    EXPECT_LE(open, 3);
}

TEST_F(ServerLoad, IdleAndSlowConnectionsAreClosed) {
    Connection idle(port);
    Connection trickle(port);
    ASSERT_TRUE(idle.connected() && trickle.connected());
    // One header line now and then keeps no connection alive past its time.
    const auto start = Clock::now();
    ASSERT_TRUE(trickle.send("GET /api/state HTTP/1.1\r\n"));
    bool closed = false;
    for (int i = 0; i < 40 && !closed; ++i) {
        closed = !trickle.send("X-Slow: 1\r\n") || trickle.closedByServer(250);
    }
    EXPECT_TRUE(closed) << "a trickling client kept its connection for 10 s";
    EXPECT_TRUE(idle.closedByServer(10000));
    std::printf("idle and trickling connections closed after %.1f ms\n",
                milliseconds(Clock::now() - start));
}

TEST_F(ServerLoad, AFloodOfHeaderLinesIsRefusedAndItsMemoryReturned) {
    // Warm up: the threads and their first allocations exist before the measurement.
    ASSERT_TRUE(timedState());
    const uint64_t before = residentBytes();
    const std::string line = "X-Flood: " + std::string(1000, 'a') + "\r\n";
    std::vector<std::thread> floods;
    std::vector<std::string> answers(16);
    std::vector<size_t> sentBytes(16, 0);
    for (size_t f = 0; f < answers.size(); ++f) {
        floods.emplace_back([&, f] {
            Connection flood(port);
            if (!flood.connected())
                return;
            std::string head = request("/api/state");
            head.resize(head.size() - 2);  // the head goes on
            flood.send(head);
            // At most 64 MiB of header lines, sent while the server takes them, until it answers;
            // it stops reading long before.
            size_t offset = 0;
            while (sentBytes[f] < (size_t{64} << 20)) {
                pollfd wait{flood.fd(), POLLIN | POLLOUT, 0};
                if (poll(&wait, 1, 5000) <= 0)
                    break;
                if (wait.revents & (POLLIN | POLLERR | POLLHUP)) {
                    answers[f] = flood.receive(2000);
                    break;
                }
                const ssize_t sent = ::send(flood.fd(), line.data() + offset, line.size() - offset,
                                            MSG_NOSIGNAL | MSG_DONTWAIT);
                if (sent < 0 && errno != EAGAIN)
                    break;
                if (sent > 0) {
                    sentBytes[f] += static_cast<size_t>(sent);
                    offset = (offset + static_cast<size_t>(sent)) % line.size();
                }
            }
        });
    }
    for (std::thread& t : floods)
        t.join();
    for (size_t f = 0; f < answers.size(); ++f) {
        EXPECT_EQ(answers[f].rfind("HTTP/1.1 431", 0), 0u) << answers[f].substr(0, 80);
        EXPECT_LT(sentBytes[f], size_t{8} << 20) << "the server went on reading";
    }
    const uint64_t after = residentBytes();
    std::printf("resident size %.1f MiB before 16 floods, %.1f MiB after\n", before / 1048576.0,
                after / 1048576.0);
    EXPECT_LT(after, before + (16u << 20));
    // And the server still answers.
    EXPECT_TRUE(timedState());
}

}  // namespace
}  // namespace zimlo::ui
