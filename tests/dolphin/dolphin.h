// Boots a DOL in the real emulator, headless, and talks to its GDB stub: stop at an address,
// read memory. Each session has its own user folder and socket, so sessions can run in parallel.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zimlo::dolphin {

// The emulator binary, or empty when it is not installed.
std::filesystem::path emulatorPath();

// A session that stops at a breakpoint or watchpoint mostly does, but now and then the emulator
// runs past it (seen with both kinds, at any distance from the start, on the same input that
// stops the next time). Callers that need a stop boot again: see bootAndStop.
class Session {
public:
    // Starts the emulator on dol with the GDB stub enabled; the CPU waits for the debugger.
    explicit Session(const std::filesystem::path& dol);
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool connected() const { return fd_ >= 0; }
    const std::string& failure() const { return failure_; }

    // Sets a breakpoint at address and lets the CPU run until it stops there (or anywhere else).
    // Returns the program counter of the stop, or nothing on time-out.
    std::optional<uint32_t> runTo(uint32_t address, std::chrono::seconds limit);
    // Lets the CPU run until it writes to the word at address. Returns the program counter of
    // the stop (the storing instruction or the one after it), or nothing on time-out.
    std::optional<uint32_t> runToWrite(uint32_t address, std::chrono::seconds limit);
    // Where the CPU stands now; at connection it waits at the program's first instruction.
    std::optional<uint32_t> stoppedAt();
    // Reads memory (0x80000000 and up) in pieces the stub accepts.
    std::optional<std::vector<uint8_t>> read(uint32_t address, uint32_t length);

    // Lets the CPU run until any breakpoint stops it.
    std::optional<uint32_t> continueUntilStop(std::chrono::seconds limit);

private:
    bool sendPacket(const std::string& body);
    std::optional<std::string> receivePacket(std::chrono::milliseconds limit);
    std::optional<std::string> request(const std::string& body,
                                       std::chrono::milliseconds limit = std::chrono::seconds(10));
    std::optional<uint32_t> programCounter();

    std::filesystem::path folder_;
    pid_t pid_ = -1;
    int fd_ = -1;
    std::string failure_;
    std::string pending_;
};

}  // namespace zimlo::dolphin
