// A small GameCube for running the console programs in tests: a PowerPC 750CL (Unicorn), 24 MiB
// of main memory at 0x80000000 with its uncached mirror at 0xC0000000 (one backing store), and
// the hardware registers at 0xCC000000 as hooks that record every access and answer reads.
//
// What the hardware registers answer:
//   - DVD control 0xCC00601C: what was last written there with bit 0 (transfer busy) clear
//   - video line counter 0xCC00202C (16 bits): advances by one line on every read, 0..524
//   - controller 0 buttons 0xCC006404: `buttons`
//   - processor-interface revision 0xCC00302C: kFlipperRevision
//   - every other register: the value last written to it, else 0
// The page above main memory (0x81800000) reads as zero, so a cache loop that touches the first
// byte past the end does not fault; a write there counts as a write outside main memory.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"

namespace zimlo::emu {

inline constexpr uint32_t kMainMemory = 0x80000000;
inline constexpr uint32_t kUncachedMirror = 0xC0000000;
inline constexpr uint32_t kMainMemorySize = 24 * 1024 * 1024;
inline constexpr uint32_t kHardware = 0xCC000000;
inline constexpr uint32_t kHardwareSize = 0x10000;
inline constexpr uint32_t kFlipperRevision = 0x246500B1;
inline constexpr uint32_t kLineCount = 525;  // lines per NTSC frame

// One access to a hardware register, in program order.
struct HardwareAccess {
    bool write;
    uint32_t address;  // 0xCC00xxxx
    uint32_t size;     // 1, 2 or 4
    uint32_t value;    // written, or answered
    bool operator==(const HardwareAccess&) const = default;
};

// A byte range [start, start + length) of console addresses (cached view: 0x80000000...).
struct Range {
    uint32_t start;
    uint32_t length;
};

struct RunResult {
    bool reached = false;       // stopped at the requested address
    bool caught = false;        // stopped at a caught call (see catchCalls)
    uint64_t instructions = 0;  // executed in this run
    uint32_t pc = 0;            // where it stopped
    std::string error;          // empty, or Unicorn's complaint (unmapped fetch, ...)
};

struct Machine;

class GameCube {
public:
    GameCube();
    ~GameCube();
    GameCube(const GameCube&) = delete;
    GameCube& operator=(const GameCube&) = delete;

    // Main memory through cached addresses (0x80000000...); out-of-range accesses fail the test
    // harness with an exception-free false / empty result.
    bool write(uint32_t address, Bytes bytes);
    std::vector<uint8_t> read(uint32_t address, uint32_t length) const;
    uint32_t read32(uint32_t address) const;
    uint16_t read16(uint32_t address) const;
    void write32(uint32_t address, uint32_t value);
    uint8_t* memory();  // the 24 MiB backing store

    // Copies the sections of a DOL file into memory, clears its BSS and sets the program counter
    // to its entry point. Returns the entry point, or nothing when the file is malformed.
    std::optional<uint32_t> loadDol(Bytes dol);

    uint32_t reg(int n) const;  // general-purpose register n
    void setReg(int n, uint32_t value);
    uint32_t pc() const;
    void setPc(uint32_t address);
    uint32_t lr() const;
    uint32_t msr() const;

    // Runs from the program counter until it reaches stopAt (not executed), a caught call, an
    // error, or maxInstructions (counted per translated block, so it may overshoot by a block).
    RunResult run(uint32_t stopAt, uint64_t maxInstructions);

    // Execution reaching `address` stops the run (result.caught) and is counted in callCount;
    // the next run continues at `address` (put a blr there to let it return).
    void catchCalls(uint32_t address);
    uint32_t callCount() const;

    // Hardware registers.
    uint32_t buttons = 0;
    std::vector<HardwareAccess> hardwareLog;
    uint16_t lineCounter = 0;

    // Writes to main memory since the last clearWrites (both views, and the page above).
    void clearWrites();
    bool written(uint32_t address) const;
    // The written bytes that lie in none of the allowed ranges, coalesced into ranges (at most
    // `limit` of them): empty means nothing was written outside.
    std::vector<Range> writesOutside(const std::vector<Range>& allowed, size_t limit = 8) const;

private:
    std::unique_ptr<Machine> machine_;
    friend struct Machine;
};

std::string describe(const std::vector<Range>& ranges);

}  // namespace zimlo::emu
