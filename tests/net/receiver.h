// A stand-in for the console's loader on 127.0.0.1: it accepts one connection on a free port
// and keeps every byte until the sender closes (or, as told, closes early, resets, reads slowly
// or not at all). Every wait is bounded in time.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace zimlo::net::testing {

struct ReceiverOptions {
    int receiveBuffer = 0;  // SO_RCVBUF before accepting; 0 = the system's
    size_t readSize = 65536;
    std::chrono::milliseconds pauseAfterRead{0};
    size_t closeAfter = SIZE_MAX;  // close once this many bytes have arrived
    bool resetOnClose = false;     // close with a reset (linger 0) instead of a clean close
    bool neverRead = false;        // accept, then hold the connection unread until release()
    std::chrono::milliseconds limit{20000};
};

class Receiver {
public:
    explicit Receiver(ReceiverOptions options = {}) : options_(options) {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (options_.receiveBuffer > 0) {
            setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &options_.receiveBuffer,
                       sizeof options_.receiveBuffer);
        }
        sockaddr_in local = loopback(0);
        socklen_t size = sizeof local;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof local) == 0 &&
            ::listen(listener_, 4) == 0 &&
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &size) == 0) {
            port_ = ntohs(local.sin_port);
        }
    }
    ~Receiver() {
        if (thread_.joinable())
            thread_.join();
        if (listener_ >= 0)
            ::close(listener_);
    }
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    uint16_t port() const { return port_; }

    // Starts accepting one connection on a thread of its own.
    void start() {
        thread_ = std::thread([this] { run(); });
    }
    // Waits for the connection to end and gives what arrived.
    const std::string& finish() {
        if (thread_.joinable())
            thread_.join();
        return received_;
    }
    bool accepted() const { return accepted_; }
    // Lets a neverRead receiver close its connection.
    void release() {
        std::lock_guard<std::mutex> lock(mutex_);
        released_ = true;
        wake_.notify_all();
    }
    bool timedOut() const { return timedOut_; }

    // True when a connection waits to be accepted within the given time (the receiver must not
    // have been started).
    bool connectionPending(std::chrono::milliseconds wait) const {
        pollfd entry{listener_, POLLIN, 0};
        return ::poll(&entry, 1, static_cast<int>(wait.count())) == 1;
    }

    static sockaddr_in loopback(uint16_t port) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return address;
    }

private:
    void run() {
        const auto deadline = std::chrono::steady_clock::now() + options_.limit;
        auto remaining = [&] {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            return left.count() > 0 ? static_cast<int>(left.count()) : 0;
        };
        pollfd entry{listener_, POLLIN, 0};
        if (::poll(&entry, 1, remaining()) != 1) {
            timedOut_ = true;
            return;
        }
        const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            return;
        accepted_ = true;
        if (options_.neverRead) {
            std::unique_lock<std::mutex> lock(mutex_);
            if (!wake_.wait_until(lock, deadline, [this] { return released_; }))
                timedOut_ = true;
            options_.closeAfter = 0;
        }
        std::string buffer(options_.readSize, '\0');
        while (received_.size() < options_.closeAfter) {
            pollfd wait{connection, POLLIN, 0};
            if (::poll(&wait, 1, remaining()) != 1) {
                timedOut_ = true;
                break;
            }
            const ssize_t got = ::recv(connection, buffer.data(), buffer.size(), 0);
            if (got <= 0)
                break;
            received_.append(buffer.data(), static_cast<size_t>(got));
            if (options_.pauseAfterRead.count() > 0)
                std::this_thread::sleep_for(options_.pauseAfterRead);
        }
        if (options_.resetOnClose) {
            linger abort{1, 0};
            setsockopt(connection, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
        }
        ::close(connection);
    }

    ReceiverOptions options_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
    std::string received_;
    bool accepted_ = false;
    bool timedOut_ = false;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool released_ = false;
};

}  // namespace zimlo::net::testing
