// The DOL streamer: one file, unchanged, over TCP to the loader on the console.
//
// The stream is the file's bytes in file order and nothing else; closing the connection marks
// the end. The file goes in pieces of 1024 bytes with an optional pause after each one, and the
// progress bar moves one step per piece.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>

namespace zimlo::net {

inline constexpr uint16_t kConsolePort = 4000;
inline constexpr uint32_t kPieceSize = 1024;

// Socket options of the stream: each piece goes out at once, and a send that cannot complete
// within the time-out fails. Closing the socket waits up to the linger time for the rest to be
// delivered.
inline constexpr int kSendBufferSize = 2048;
inline constexpr int kSendTimeoutMs = 50;
inline constexpr int kLingerSeconds = 20;

// sendFileToConsole results.
inline constexpr int kSendDone = 0;
inline constexpr int kSendCannotOpen = 2;  // the file cannot be opened (or sockets cannot start)
inline constexpr int kSendBadAddress = 3;
inline constexpr int kSendNoConnection = 4;
inline constexpr int kSendFailed = 6;

// What the streamer tells a progress bar. The application's bar and the terminal's both
// implement it; an empty member is skipped.
struct SendProgress {
    std::function<void(uint64_t low, uint64_t high)> setRange;
    std::function<void(uint32_t step)> setStep;
    std::function<void(uint64_t position)> setPosition;
    std::function<void()> stepIt;  // advance by one step
};

// Streams the file at path to address (dotted notation), port. The progress range, 0 to the
// file's length rounded up to a whole piece, is set before any network step. pause (in
// milliseconds) follows every piece, the last one included; 0 means none. Every failure shows
// its own message: "Unable to open %s for reading", "IP %s is invalid", "Unable to connect",
// "Error During Send : %d" (with errno).
int sendFileToConsole(const SendProgress& progress, const std::string& address,
                      const std::string& path, int pause, uint16_t port = kConsolePort);

// One send call: the number of bytes taken (at least 1), or -1 with errno set.
using SendFunction = std::function<ssize_t(const uint8_t* data, size_t length)>;

// The piece loop of sendFileToConsole, from the file's current position, over any sender.
// Every piece is handed on in full, over as many calls as the sender needs, before the next one
// is read. kSendDone at the end of the file; kSendFailed after "Error During Send : %d" when a
// call fails.
int streamPieces(std::FILE* file, const SendFunction& send, const SendProgress& progress,
                 int pause);

}  // namespace zimlo::net
