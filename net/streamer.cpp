// The DOL streamer: connect with a time-out, the piece loop with its pause and stall rules, and
// the end of a transfer (half-close, every byte acknowledged). Kept together: each step decides
// the result code the next one reports.
#include "net/streamer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <thread>

#include "common/messages.h"
#include "net/address.h"

namespace zimlo::net {

namespace {

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Closes the socket when the transfer ends, on every path.
class Socket {
public:
    explicit Socket(int fd) : fd_(fd) {}
    ~Socket() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// Options are set in this order and their failures are ignored: the system may round the
// buffer size or lack an option, and the stream works without any of them.
void setStreamOptions(int fd) {
    const int sendBuffer = kSendBufferSize;
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    const int noDelay = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    timeval timeout{};
    timeout.tv_sec = kSendTimeoutMs / 1000;
    timeout.tv_usec = (kSendTimeoutMs % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    linger lingerOption{};
    lingerOption.l_onoff = 1;
    lingerOption.l_linger = kLingerSeconds;
    setsockopt(fd, SOL_SOCKET, SO_LINGER, &lingerOption, sizeof lingerOption);
}

// A send that gives no signal: a peer that has gone away is an error number, never SIGPIPE.
ssize_t sendNoSignal(int fd, const uint8_t* data, size_t length) {
    return ::send(fd, data, length, MSG_NOSIGNAL);
}

void stepProgress(const SendProgress& progress) {
    if (progress.stepIt)
        progress.stepIt();
}

bool timedOut(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

using Clock = std::chrono::steady_clock;

int waitMs(Clock::time_point deadline, int most) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, most));
}

// Opens path for reading without ever blocking on it (a FIFO's open waits for a writer), and
// only when it is a regular file. Shows the message and gives nothing otherwise.
File openRegularFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        if (fd >= 0)
            ::close(fd);
        showError(formatMessage("Unable to open %s for reading", htmlEscape(path).c_str()));
        return nullptr;
    }
    if (!S_ISREG(info.st_mode)) {
        ::close(fd);
        // A folder is a file that cannot be opened for reading, as on other systems.
        showError(formatMessage(
            S_ISDIR(info.st_mode) ? "Unable to open %s for reading" : "%s is not a regular file",
            htmlEscape(path).c_str()));
        return nullptr;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    File file(::fdopen(fd, "rb"));
    if (!file) {
        ::close(fd);
        showError(formatMessage("Unable to open %s for reading", htmlEscape(path).c_str()));
    }
    return file;
}

bool isCancelled(const CancelCheck& cancelled) {
    return cancelled && cancelled();
}

// How often a wait looks whether it has been cancelled.
constexpr int kCancelPollMs = 50;

// connect with a time-out: 0, or the error number (ETIMEDOUT when no answer came in time,
// ECANCELED when cancelled said so first).
int connectWithin(int fd, const sockaddr_in& peer, int timeoutMs, const CancelCheck& cancelled) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0)
        return errno;
    int error = 0;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        error = errno;
        if (error == EINPROGRESS || error == EINTR) {
            const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
            error = ETIMEDOUT;
            while (true) {
                pollfd entry{fd, POLLOUT, 0};
                if (isCancelled(cancelled)) {
                    error = ECANCELED;
                    break;
                }
                const int ready = ::poll(&entry, 1, waitMs(deadline, kCancelPollMs));
                if (ready > 0) {
                    socklen_t size = sizeof error;
                    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
                        error = errno;
                    break;
                }
                if ((ready < 0 && errno != EINTR) || Clock::now() >= deadline)
                    break;
            }
        }
    }
    if (error == 0 && ::fcntl(fd, F_SETFL, flags) != 0)
        error = errno;
    return error;
}

// The bytes the socket still holds that the peer's TCP has not acknowledged (sent or not).
int unacknowledged(int fd) {
    int pending = 0;
    if (::ioctl(fd, SIOCOUTQ, &pending) != 0)
        return -1;
    return pending;
}

// A reset came: the error number, else 0.
int connectionError(int fd) {
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0)
        return errno;
    return error;
}

// After the last piece: our side is closed for sending; waits until the console's TCP has
// acknowledged every byte and no reset came. The console normally closes its side once it has
// the whole stream; when it does not, a reset is still waited for a short grace time.
int awaitDelivery(int fd, const SendOptions& options) {
    const auto deadline = Clock::now() + options.deliveryLimit;
    if (::shutdown(fd, SHUT_WR) != 0) {
        const int error = errno;
        showError(formatMessage(
            "The console closed the connection before it had taken every byte : %d", error));
        return kSendNotDelivered;
    }
    bool peerClosed = false;
    std::optional<Clock::time_point> drainedAt;
    int pending = 0;
    while (true) {
        if (isCancelled(options.cancelled))
            return kSendCancelled;
        pollfd entry{fd, static_cast<short>(peerClosed ? 0 : POLLIN), 0};
        ::poll(&entry, 1, waitMs(deadline, 5));
        if (!peerClosed && (entry.revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            // The stream has no reply; whatever the console sends is read and dropped.
            std::array<uint8_t, 256> ignored;
            const ssize_t got = ::recv(fd, ignored.data(), ignored.size(), MSG_DONTWAIT);
            if (got == 0)
                peerClosed = true;
            if (got < 0 && !timedOut(errno)) {
                const int error = errno;
                showError(formatMessage(
                    "The console closed the connection before it had taken every byte : %d",
                    error));
                return kSendNotDelivered;
            }
        }
        // The count first, then the error: a reset empties the queue, and is seen after it.
        pending = unacknowledged(fd);
        if (const int error = connectionError(fd); error != 0) {
            showError(formatMessage(
                "The console closed the connection before it had taken every byte : %d", error));
            return kSendNotDelivered;
        }
        if (pending <= 0) {
            const auto now = Clock::now();
            if (!drainedAt)
                drainedAt = now;
            if (peerClosed || now - *drainedAt >= options.resetGrace)
                return kSendDone;
        }
        if (Clock::now() >= deadline) {
            if (pending == 0)
                return kSendDone;  // all acknowledged, and no reset within the limit
            break;
        }
    }
    showError(formatMessage("The console did not take the last %d bytes within %g s", pending,
                            static_cast<double>(options.deliveryLimit.count()) / 1000.0));
    return kSendNotDelivered;
}

}  // namespace

int streamPieces(std::FILE* file, const SendFunction& send, const SendProgress& progress,
                 const PieceLoopSettings& settings) {
    const int pause = std::clamp(settings.pause, 0, kMaxPause);
    std::array<uint8_t, kPieceSize> piece;
    uint64_t total = 0;
    int readError = 0;
    auto lastProgress = Clock::now();
    while (true) {
        if (isCancelled(settings.cancelled))
            return kSendCancelled;
        const size_t got = std::fread(piece.data(), 1, piece.size(), file);
        if (got < piece.size() && std::ferror(file))
            readError = errno != 0 ? errno : EIO;
        if (got > 0) {
            // A send may take only part of the piece, or time out without taking anything; the
            // rest follows before the next read for as long as the connection makes progress.
            int result = kSendDone;
            int sendError = 0;
            size_t done = 0;
            while (done < got) {
                const ssize_t sent = send(piece.data() + done, got - done);
                if (sent > 0) {
                    done += std::min(static_cast<size_t>(sent), got - done);
                    lastProgress = Clock::now();
                    continue;
                }
                if (sent < 0 && timedOut(errno)) {
                    if (isCancelled(settings.cancelled)) {
                        result = kSendCancelled;
                        break;
                    }
                    if (Clock::now() - lastProgress < settings.stallLimit)
                        continue;
                    result = kSendStalled;
                    break;
                }
                // A call that takes nothing without an error number cannot go on either.
                sendError = sent < 0 && errno != 0 ? errno : EIO;
                result = kSendFailed;
                break;
            }
            total += done;
            if (result == kSendCancelled)
                return kSendCancelled;
            stepProgress(progress);
            // The pause, in slices short enough that a cancel is not kept waiting.
            const auto pauseEnd = Clock::now() + std::chrono::milliseconds(pause);
            while (pause > 0 && Clock::now() < pauseEnd) {
                if (isCancelled(settings.cancelled))
                    return kSendCancelled;
                std::this_thread::sleep_for(std::min<Clock::duration>(
                    pauseEnd - Clock::now(), std::chrono::milliseconds(kCancelPollMs)));
            }
            if (result == kSendStalled) {
                showError(formatMessage(
                    "The console stopped taking data: nothing was taken for %g s, %llu of %llu "
                    "bytes sent",
                    static_cast<double>(settings.stallLimit.count()) / 1000.0,
                    static_cast<unsigned long long>(total),
                    static_cast<unsigned long long>(settings.length)));
                return kSendStalled;
            }
            if (result == kSendFailed) {
                showError(formatMessage("Error During Send : %d", sendError));
                return kSendFailed;
            }
        }
        if (got < piece.size())
            break;
    }
    if (readError != 0) {
        showError(formatMessage("Error reading %s : %d", settings.shownName.c_str(), readError));
        return kSendReadFailed;
    }
    if (total != settings.length) {
        showError(formatMessage("%s changed during the send: %llu bytes read, %llu expected",
                                settings.shownName.c_str(), static_cast<unsigned long long>(total),
                                static_cast<unsigned long long>(settings.length)));
        return kSendReadFailed;
    }
    return kSendDone;
}

int sendFileToConsole(const SendProgress& progress, const std::string& address,
                      const std::string& path, const SendOptions& options) {
    File file;
    if (options.openFile) {
        file.reset(options.openFile(path));
        if (!file) {
            showError(formatMessage("Unable to open %s for reading", htmlEscape(path).c_str()));
            return kSendCannotOpen;
        }
    } else {
        file = openRegularFile(path);
        if (!file)
            return kSendCannotOpen;
    }
    struct stat info {};
    const int fd = fileno(file.get());
    const uint64_t length = fd >= 0 && ::fstat(fd, &info) == 0 && info.st_size > 0
                                ? static_cast<uint64_t>(info.st_size)
                                : 0;
    const uint64_t range = (length + kPieceSize - 1) / kPieceSize * kPieceSize;
    if (progress.setRange)
        progress.setRange(0, range);
    if (progress.setStep)
        progress.setStep(kPieceSize);
    if (progress.setPosition)
        progress.setPosition(0);

    // POSIX sockets need no library start, so that failure cannot happen here.
    const std::optional<uint32_t> target = parseIpv4(address);
    if (!target) {
        showError(formatMessage("IP %s is invalid", htmlEscape(address).c_str()));
        return kSendBadAddress;
    }

    Socket socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(options.port);
    peer.sin_addr.s_addr = htonl(*target);
    const int connectTimeout = std::max(1, options.connectTimeoutMs);
    const int connectError =
        socket.fd() < 0 ? errno
                        : connectWithin(socket.fd(), peer, connectTimeout, options.cancelled);
    if (connectError == ECANCELED)
        return kSendCancelled;
    if (connectError != 0) {
        const std::string where =
            formatMessage("Unable to connect to %s port %u", formatIpv4(*target).c_str(),
                          static_cast<unsigned>(options.port));
        if (connectError == ETIMEDOUT) {
            showError(formatMessage("%s (no answer within %d ms)", where.c_str(), connectTimeout));
        } else {
            showError(formatMessage("%s (%s)", where.c_str(), std::strerror(connectError)));
        }
        return kSendNoConnection;
    }
    setStreamOptions(socket.fd());

    PieceLoopSettings settings;
    settings.length = length;
    settings.pause = options.pause;
    settings.stallLimit = options.stallLimit;
    settings.shownName = htmlEscape(path);
    settings.cancelled = options.cancelled;
    const int sock = socket.fd();
    int result = streamPieces(
        file.get(),
        [sock](const uint8_t* data, size_t size) { return sendNoSignal(sock, data, size); },
        progress, settings);
    file.reset();
    if (result == kSendDone)
        result = awaitDelivery(sock, options);
    if (result != kSendDone) {
        // The transfer has failed and said so, or was cancelled: the close must not linger
        // another 20 s over bytes that will not be delivered, so the connection is reset.
        linger abort{};
        abort.l_onoff = 1;
        abort.l_linger = 0;
        setsockopt(sock, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
    // Then the socket; after a success every byte is acknowledged, so its close returns at once.
    return result;
}

}  // namespace zimlo::net
