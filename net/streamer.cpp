#include "net/streamer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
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
    while (true) {
        const ssize_t sent = ::send(fd, data, length, MSG_NOSIGNAL);
        if (sent >= 0 || errno != EINTR)
            return sent;
    }
}

void stepProgress(const SendProgress& progress) {
    if (progress.stepIt)
        progress.stepIt();
}

}  // namespace

int streamPieces(std::FILE* file, const SendFunction& send, const SendProgress& progress,
                 int pause) {
    std::array<uint8_t, kPieceSize> piece;
    while (true) {
        const size_t got = std::fread(piece.data(), 1, piece.size(), file);
        if (got > 0) {
            // A send may take only part of the piece; the rest follows before the next read.
            int sendError = 0;
            size_t done = 0;
            while (done < got) {
                const ssize_t sent = send(piece.data() + done, got - done);
                if (sent <= 0) {
                    // A call that takes nothing without an error number cannot go on either.
                    sendError = sent < 0 && errno != 0 ? errno : EIO;
                    break;
                }
                done += std::min(static_cast<size_t>(sent), got - done);
            }
            stepProgress(progress);
            if (pause > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(pause));
            if (sendError != 0) {
                showError(formatMessage("Error During Send : %d", sendError));
                return kSendFailed;
            }
        }
        if (got < piece.size())
            return kSendDone;
    }
}

int sendFileToConsole(const SendProgress& progress, const std::string& address,
                      const std::string& path, int pause, uint16_t port) {
    File file(std::fopen(path.c_str(), "rb"));
    struct stat info {};
    // A folder opens for reading on this system but holds no bytes to send.
    if (!file || fstat(fileno(file.get()), &info) != 0 || S_ISDIR(info.st_mode)) {
        showError(formatMessage("Unable to open %s for reading", htmlEscape(path).c_str()));
        return kSendCannotOpen;
    }

    const uint64_t length = info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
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
    peer.sin_port = htons(port);
    peer.sin_addr.s_addr = htonl(*target);
    if (socket.fd() < 0 ||
        ::connect(socket.fd(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
        showError("Unable to connect");
        return kSendNoConnection;
    }
    setStreamOptions(socket.fd());

    const int fd = socket.fd();
    const int result = streamPieces(
        file.get(), [fd](const uint8_t* data, size_t size) { return sendNoSignal(fd, data, size); },
        progress, pause);
    // The file first; then the socket, whose close lingers while the rest is delivered.
    file.reset();
    return result;
}

}  // namespace zimlo::net
