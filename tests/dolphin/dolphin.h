// Boots a DOL in the real emulator, headless, in two ways:
//   - Session: with its GDB stub; the CPU waits at the program's first instruction until told to
//     go on, and stops at breakpoints and watchpoints.
//   - Boot: without the stub; the program runs at once and its memory is read from outside
//     while it runs (the emulator's main memory is a shared mapping of its process).
// Each run has its own user folder (and socket), so runs can go in parallel; every wait is
// bounded and the emulator is killed when the object goes.
//
// Why two ways: with the GDB stub attached, a program that runs for long (a few million
// instructions, e.g. one pass of cache-block instructions over all 24 MiB of main memory) now
// and then stops making progress at a random instruction and never reaches a breakpoint; the
// emulator then sleeps and answers nothing. Without the stub the same program always runs
// through. So a Session suits what the loader leaves at the entry point, and a Boot suits
// programs that run for long before the point of interest.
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

// One emulator process with its own folder; killed and cleaned up on destruction. Settings are
// "System.Section.Key=Value" strings given with -C. With gdbStub the emulator opens its GDB
// stub on socketPath() and waits there for a debugger before the program runs.
class Emulator {
public:
    Emulator(const std::filesystem::path& dol, const std::vector<std::string>& settings,
             bool gdbStub);
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    bool running() const { return pid_ > 0; }
    bool ended();  // the process has exited (reaped)
    pid_t pid() const { return pid_; }
    std::filesystem::path socketPath() const { return folder_ / "gdb.sock"; }
    const std::string& failure() const { return failure_; }
    // What the emulator printed so far (its standard output and error).
    std::string output() const;

private:
    std::filesystem::path folder_;
    pid_t pid_ = -1;
    std::string failure_;
};

class Session {
public:
    // Starts the emulator on dol with the GDB stub enabled; the CPU waits for the debugger.
    explicit Session(const std::filesystem::path& dol,
                     const std::vector<std::string>& settings = {});
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool connected() const { return fd_ >= 0; }
    const std::string& failure() const { return failure_; }
    std::string output() const { return emulator_.output(); }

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

    Emulator emulator_;
    int fd_ = -1;
    std::string failure_;
    std::string pending_;
};

class Boot {
public:
    // Starts the emulator on dol without a debugger; the program runs at once.
    explicit Boot(const std::filesystem::path& dol, const std::vector<std::string>& settings = {});
    ~Boot();
    Boot(const Boot&) = delete;
    Boot& operator=(const Boot&) = delete;

    bool started() const { return emulator_.running(); }
    // Why the last call failed (or the start).
    const std::string& failure() const { return failure_; }
    std::string output() const { return emulator_.output(); }

    // Waits until the big-endian word at address (cached main memory, 0x80000000 and up)
    // equals value. False on time-out, or when the emulator ends or its memory cannot be read.
    bool waitForWord(uint32_t address, uint32_t value, std::chrono::milliseconds limit);
    // Reads main memory as it is now.
    std::optional<std::vector<uint8_t>> read(uint32_t address, uint32_t length);

private:
    bool findMainMemory();

    Emulator emulator_;
    int memory_ = -1;          // /proc/<pid>/mem
    uint64_t mainMemory_ = 0;  // where the emulator maps console address 0x80000000
    std::string failure_;
};

}  // namespace zimlo::dolphin
