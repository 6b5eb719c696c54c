// The DOL streamer: one file, unchanged, over TCP to the loader on the console.
//
// The stream is the file's bytes in file order and nothing else; closing the connection marks
// the end. The file goes in pieces of 1024 bytes with an optional pause after each one, and the
// progress bar moves one step per piece. A transfer counts as done only when every byte of the
// file was read, sent, and acknowledged by the console's TCP.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace zimlo::net {

inline constexpr uint16_t kConsolePort = 4000;
inline constexpr uint32_t kPieceSize = 1024;

// Socket options of the stream: each piece goes out at once. A send call gives up after the
// send time-out, but the transfer goes on while the connection makes progress; it fails only
// when no byte has been taken for the stall limit (the linger time). Closing waits up to the
// linger time for the rest to be acknowledged.
inline constexpr int kSendBufferSize = 2048;
inline constexpr int kSendTimeoutMs = 50;
inline constexpr int kLingerSeconds = 20;
inline constexpr std::chrono::milliseconds kStallLimit{kLingerSeconds * 1000};
inline constexpr std::chrono::milliseconds kDeliveryLimit{kLingerSeconds * 1000};
// Once every byte is acknowledged, how long a reset (a loader that closed without reading
// everything) is still waited for when the console does not close its side first.
inline constexpr std::chrono::milliseconds kResetGrace{300};

// The pause after each piece is held to at most this many milliseconds.
inline constexpr int kMaxPause = 10000;
// connect gives up after this long (the "Connectms" setting).
inline constexpr int kDefaultConnectTimeoutMs = 5000;

// sendFileToConsole results. Every failure has shown its own message.
inline constexpr int kSendDone = 0;
inline constexpr int kSendCannotOpen = 2;  // the file cannot be opened or is not a regular file
inline constexpr int kSendBadAddress = 3;
inline constexpr int kSendNoConnection = 4;  // refused, unreachable, or no answer in time
inline constexpr int kSendStalled = 5;       // the console took no data for the stall limit
inline constexpr int kSendFailed = 6;        // a send failed with an error number
inline constexpr int kSendReadFailed = 7;    // the file could not be read whole, or changed size
inline constexpr int kSendNotDelivered = 8;  // reset, or not every byte acknowledged in time

// The caller asked to stop (the application's Back while a send runs); no message is shown.
// zimlo-cli never asks, so its send never ends with this result.
inline constexpr int kSendCancelled = 9;

// Asked before each piece, while a send waits and while the connect waits: true stops the
// transfer. Empty: never.
using CancelCheck = std::function<bool()>;

// What the streamer tells a progress bar. The application's bar and the terminal's both
// implement it; an empty member is skipped.
struct SendProgress {
    std::function<void(uint64_t low, uint64_t high)> setRange;
    std::function<void(uint32_t step)> setStep;
    std::function<void(uint64_t position)> setPosition;
    std::function<void()> stepIt;  // advance by one step
};

struct SendOptions {
    int pause = 0;  // milliseconds after every piece, the last one included; held to kMaxPause
    uint16_t port = kConsolePort;
    int connectTimeoutMs = kDefaultConnectTimeoutMs;
    std::chrono::milliseconds stallLimit = kStallLimit;
    std::chrono::milliseconds deliveryLimit = kDeliveryLimit;
    std::chrono::milliseconds resetGrace = kResetGrace;
    // For tests: opens the file in place of the regular-file check and fopen. Its length is
    // what fstat says of the stream's descriptor (0 when it has none).
    std::function<std::FILE*(const std::string& path)> openFile;
    // Stops the transfer at the next piece, or gives up the connect; the connection is reset.
    CancelCheck cancelled;
};

// Streams the file at path to address (dotted notation). The progress range, 0 to the file's
// length rounded up to a whole piece, is set before any network step. Every failure shows its
// own message: "Unable to open %s for reading", "%s is not a regular file", "IP %s is invalid",
// "Unable to connect to %s port %u ...", "Error During Send : %d" (with errno), and the stall,
// read and delivery messages of the results above.
int sendFileToConsole(const SendProgress& progress, const std::string& address,
                      const std::string& path, const SendOptions& options);
inline int sendFileToConsole(const SendProgress& progress, const std::string& address,
                             const std::string& path, int pause, uint16_t port = kConsolePort) {
    SendOptions options;
    options.pause = pause;
    options.port = port;
    return sendFileToConsole(progress, address, path, options);
}

// One send call: the number of bytes taken (at least 1), or -1 with errno set. EAGAIN (or
// EWOULDBLOCK, EINTR) means the call timed out without taking anything.
using SendFunction = std::function<ssize_t(const uint8_t* data, size_t length)>;

// What the piece loop needs besides the file and the sender.
struct PieceLoopSettings {
    uint64_t length = 0;  // the file's size when the transfer started
    int pause = 0;
    std::chrono::milliseconds stallLimit = kStallLimit;
    std::string shownName;  // the file as messages name it (HTML-escaped)
    CancelCheck cancelled;
};

// The piece loop of sendFileToConsole, from the file's current position, over any sender.
// Every piece is handed on in full, over as many calls as the sender needs, before the next one
// is read; calls that time out are repeated until the stall limit passes without progress.
// kSendDone when exactly length bytes were read and sent; kSendStalled, kSendFailed or
// kSendReadFailed after their message; kSendCancelled, without one, when cancelled says so
// before a piece or while a send or a pause waits.
int streamPieces(std::FILE* file, const SendFunction& send, const SendProgress& progress,
                 const PieceLoopSettings& settings);

}  // namespace zimlo::net
