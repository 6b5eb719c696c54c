/*
 * Runs PowerPC code in Unicorn over one host buffer mapped at both the cached and the uncached
 * addresses, and keeps a record of what that code does to memory and hardware registers. GameCube
 * is the face callers use, while Machine holds the engine, the buffer and the counters, and its
 * static functions are the callbacks Unicorn enters during a run. Those callbacks never return a
 * result directly: they leave flags and counts in Machine, which run turns into a RunResult once
 * the engine stops. A typical caller loads a program, sets the program counter, clears the write
 * marks, runs, and then asks for the stray writes and the hardware log.
 */
#include "tests/emu/gamecube.h"

#include <unicorn/unicorn.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace zimlo::emu {

namespace {

constexpr uint32_t kPage = 0x1000;
constexpr uint32_t kBackingSize = kMainMemorySize + kPage;  // main memory and the page above it
constexpr uint32_t kDvdControl = 0xCC00601C;
constexpr uint32_t kLineCounterRegister = 0xCC00202C;
constexpr uint32_t kButtonsRegister = 0xCC006404;
constexpr uint32_t kRevisionRegister = 0xCC00302C;

}  // namespace

// Unicorn keeps raw pointers to this object and to its memory buffer, so neither may move while
// the engine is open. GameCube therefore holds it on the heap and cannot be copied, and the vector
// is never resized.
struct Machine {
    GameCube* owner = nullptr;
    uc_engine* uc = nullptr;
    std::vector<uint8_t> memory = std::vector<uint8_t>(kBackingSize, 0);
    // One bit per byte of the backing store, 64 to a word. The backing size is a multiple of 64,
    // so the division leaves no bytes uncovered.
    std::vector<uint64_t> writtenBits = std::vector<uint64_t>(kBackingSize / 64, 0);
    // Keyed by the exact address: a byte read inside a word written earlier does not find that
    // word's value.
    std::unordered_map<uint32_t, uint32_t> registers;  // last value written per register
    uint64_t instructions = 0;
    uint64_t limit = 0;
    bool limitHit = false;
    std::optional<uint32_t> catchAddress;
    bool skipCatch = false;
    bool caught = false;
    uint32_t calls = 0;
    uc_hook blockHook{}, writeHook{}, mirrorWriteHook{}, catchHook{};

    // Dropping the top four address bits turns 0x80004000 and 0xC0004000 into the same offset,
    // 0x4000.
    static uint32_t offsetOf(uint64_t address) {
        return static_cast<uint32_t>(address & 0x0FFFFFFF);  // both views share the backing
    }

    // Marks byte by byte because a store may straddle two words of the bitmap: four bytes at
    // offset 62 set bits 62 and 63 of word 0 and bits 0 and 1 of word 1.
    void markWritten(uint64_t address, int size) {
        for (int i = 0; i < size; ++i) {
            const uint32_t o = offsetOf(address + i);
            if (o < kBackingSize)
                writtenBits[o / 64] |= uint64_t{1} << (o % 64);
        }
    }

    // Entered before a block executes, with its size in bytes; each instruction takes four. The
    // whole block is counted up front, so with 96 counted and a limit of 100, a block of 8 brings
    // the count to 104 and stops the run.
    static void onBlock(uc_engine* uc, uint64_t, uint32_t size, void* user) {
        auto* m = static_cast<Machine*>(user);
        m->instructions += size / 4;
        if (m->instructions >= m->limit) {
            m->limitHit = true;
            uc_emu_stop(uc);
        }
    }

    static void onWrite(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* user) {
        static_cast<Machine*>(user)->markWritten(address, size);
    }

    static void onCatch(uc_engine* uc, uint64_t address, uint32_t, void* user) {
        auto* m = static_cast<Machine*>(user);
        if (!m->catchAddress || address != *m->catchAddress)
            return;
        // A run that resumes at the caught address must get past it once, or it would stop again
        // without progress. The flag is spent here, so the next arrival is caught.
        if (m->skipCatch) {
            m->skipCatch = false;
            return;
        }
        ++m->calls;
        m->caught = true;
        uc_emu_stop(uc);
    }

    static uint64_t onHardwareRead(uc_engine*, uint64_t offset, unsigned size, void* user) {
        auto* m = static_cast<Machine*>(user);
        const uint32_t address = kHardware + static_cast<uint32_t>(offset);
        uint32_t value = 0;
        // Only 16-bit reads see the moving counter. The value is taken before the advance, so the
        // first read answers 0, the next 1, and 524 is followed by 0.
        if (address == kLineCounterRegister && size == 2) {
            value = m->owner->lineCounter;
            m->owner->lineCounter = static_cast<uint16_t>((m->owner->lineCounter + 1) % kLineCount);
        } else if (address == kButtonsRegister) {
            value = m->owner->buttons;
        } else if (address == kRevisionRegister) {
            value = kFlipperRevision;
        } else {
            auto it = m->registers.find(address);
            value = it == m->registers.end() ? 0 : it->second;
            if (address == kDvdControl)
                value &= ~1u;  // the command finishes at once
        }
        m->owner->hardwareLog.push_back({false, address, size, value});
        return value;
    }

    static void onHardwareWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value,
                                void* user) {
        auto* m = static_cast<Machine*>(user);
        const uint32_t address = kHardware + static_cast<uint32_t>(offset);
        m->registers[address] = static_cast<uint32_t>(value);
        m->owner->hardwareLog.push_back({true, address, size, static_cast<uint32_t>(value)});
    }
};

GameCube::GameCube() : machine_(std::make_unique<Machine>()) {
    Machine& m = *machine_;
    m.owner = this;
    if (uc_open(UC_ARCH_PPC, static_cast<uc_mode>(UC_MODE_PPC32 | UC_MODE_BIG_ENDIAN), &m.uc) !=
        UC_ERR_OK) {
        std::fprintf(stderr, "emu: cannot open the PowerPC engine\n");
        std::abort();
    }
    uc_ctl_set_cpu_model(m.uc, UC_CPU_PPC32_750CL_V2_0);
    uc_mem_map_ptr(m.uc, kMainMemory, kBackingSize, UC_PROT_ALL, m.memory.data());
    uc_mem_map_ptr(m.uc, kUncachedMirror, kBackingSize, UC_PROT_ALL, m.memory.data());
    uc_mmio_map(m.uc, kHardware, kHardwareSize, &Machine::onHardwareRead, &m,
                &Machine::onHardwareWrite, &m);
    // A begin address above the end address (1, 0) tells Unicorn to call the hook for every
    // address.
    uc_hook_add(m.uc, &m.blockHook, UC_HOOK_BLOCK, reinterpret_cast<void*>(&Machine::onBlock), &m,
                1, 0);
    // Only stores made by emulated code come through here. Data placed by write, loadDol or
    // memory() leaves no mark, so loading a program does not show up as its own writes.
    uc_hook_add(m.uc, &m.writeHook, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&Machine::onWrite),
                &m, kMainMemory, kMainMemory + kBackingSize - 1);
    uc_hook_add(m.uc, &m.mirrorWriteHook, UC_HOOK_MEM_WRITE,
                reinterpret_cast<void*>(&Machine::onWrite), &m, kUncachedMirror,
                kUncachedMirror + kBackingSize - 1);
    // Floating point available, as a loader leaves it.
    uint32_t msr = 0;
    uc_reg_read(m.uc, UC_PPC_REG_MSR, &msr);
    msr |= 0x2000;
    uc_reg_write(m.uc, UC_PPC_REG_MSR, &msr);
}

GameCube::~GameCube() {
    // Closes the engine before the machine_ member is destroyed, while the buffer it maps still
    // exists.
    uc_close(machine_->uc);
}

uint8_t* GameCube::memory() {
    return machine_->memory.data();
}

bool GameCube::write(uint32_t address, Bytes bytes) {
    // Addresses below main memory are refused first, because the unsigned subtraction would wrap
    // for them. The bound is main memory proper, whereas read also accepts the page above it.
    if (address < kMainMemory || !fitsWithin(address - kMainMemory, bytes.size(), kMainMemorySize))
        return false;
    std::copy(bytes.begin(), bytes.end(), machine_->memory.begin() + (address - kMainMemory));
    return true;
}

std::vector<uint8_t> GameCube::read(uint32_t address, uint32_t length) const {
    if (address < kMainMemory || !fitsWithin(address - kMainMemory, length, kBackingSize))
        return {};
    const auto begin = machine_->memory.begin() + (address - kMainMemory);
    return std::vector<uint8_t>(begin, begin + length);
}

uint32_t GameCube::read32(uint32_t address) const {
    const std::vector<uint8_t> b = read(address, 4);
    // An address out of range yields 0, the same as a stored zero.
    return b.size() == 4 ? loadBe32(b.data()) : 0;
}

uint16_t GameCube::read16(uint32_t address) const {
    const std::vector<uint8_t> b = read(address, 2);
    return b.size() == 2 ? loadBe16(b.data()) : 0;
}

void GameCube::write32(uint32_t address, uint32_t value) {
    uint8_t b[4];
    storeBe32(b, value);
    write(address, b);
}

// Reads three big-endian tables of 18 words each: file offsets at 0x00, load addresses at 0x48,
// sizes at 0x90. The program counter is set only after all checks pass, but sections copied before
// a failed check stay in memory.
std::optional<uint32_t> GameCube::loadDol(Bytes dol) {
    constexpr size_t kHeader = 256;
    if (dol.size() < kHeader)
        return std::nullopt;
    auto word = [&](size_t offset) { return loadBe32(dol.data() + offset); };
    for (int i = 0; i < 18; ++i) {
        const uint32_t offset = word(i * 4);
        const uint32_t address = word(0x48 + i * 4);
        const uint32_t size = word(0x90 + i * 4);
        if (offset == 0 || size == 0)
            continue;
        if (!fitsWithin(offset, size, dol.size()) || !write(address, dol.subspan(offset, size)))
            return std::nullopt;
    }
    const uint32_t bssAddress = word(0xD8), bssSize = word(0xDC);
    if (bssSize != 0) {
        if (bssAddress < kMainMemory ||
            !fitsWithin(bssAddress - kMainMemory, bssSize, kMainMemorySize))
            return std::nullopt;
        std::fill_n(machine_->memory.begin() + (bssAddress - kMainMemory), bssSize, 0);
    }
    const uint32_t entry = word(0xE0);
    setPc(entry);
    return entry;
}

uint32_t GameCube::reg(int n) const {
    uint32_t v = 0;
    uc_reg_read(machine_->uc, UC_PPC_REG_0 + n, &v);
    return v;
}

void GameCube::setReg(int n, uint32_t value) {
    uc_reg_write(machine_->uc, UC_PPC_REG_0 + n, &value);
}

uint32_t GameCube::pc() const {
    uint32_t v = 0;
    uc_reg_read(machine_->uc, UC_PPC_REG_PC, &v);
    return v;
}

void GameCube::setPc(uint32_t address) {
    uc_reg_write(machine_->uc, UC_PPC_REG_PC, &address);
}

uint32_t GameCube::lr() const {
    uint32_t v = 0;
    uc_reg_read(machine_->uc, UC_PPC_REG_LR, &v);
    return v;
}

uint32_t GameCube::msr() const {
    uint32_t v = 0;
    uc_reg_read(machine_->uc, UC_PPC_REG_MSR, &v);
    return v;
}

// Instruction count, limit and caught flag start afresh with each run; the call count, write
// marks, register values and hardware log carry over.
RunResult GameCube::run(uint32_t stopAt, uint64_t maxInstructions) {
    Machine& m = *machine_;
    const uint32_t start = pc();
    m.instructions = 0;
    m.limit = maxInstructions;
    m.limitHit = false;
    m.caught = false;
    m.skipCatch = m.catchAddress && start == *m.catchAddress;
    RunResult result;
    if (start == stopAt) {
        result.reached = true;
        result.pc = start;
        return result;
    }
    // The two zeros switch off Unicorn's own timeout and instruction count, leaving the limit to
    // onBlock.
    const uc_err err = uc_emu_start(m.uc, start, stopAt, 0, 0);
    result.pc = pc();
    result.instructions = m.instructions;
    result.caught = m.caught;
    if (err != UC_ERR_OK) {
        char text[160];
        std::snprintf(text, sizeof text, "%s at pc 0x%08X", uc_strerror(err), result.pc);
        result.error = text;
    }
    // A stop requested by a callback also returns UC_ERR_OK, so the flags must rule out a catch or
    // a spent limit before the address counts as reached.
    result.reached = err == UC_ERR_OK && !m.caught && !m.limitHit && result.pc == stopAt;
    return result;
}

// One address is watched at a time, since onCatch compares against catchAddress. The hook fires
// before the instruction runs, so the program counter still holds the caught address when the run
// ends.
void GameCube::catchCalls(uint32_t address) {
    Machine& m = *machine_;
    m.catchAddress = address;
    uc_hook_add(m.uc, &m.catchHook, UC_HOOK_CODE, reinterpret_cast<void*>(&Machine::onCatch), &m,
                address, address + 3);
}

uint32_t GameCube::callCount() const {
    return machine_->calls;
}

void GameCube::clearWrites() {
    std::fill(machine_->writtenBits.begin(), machine_->writtenBits.end(), 0);
}

bool GameCube::written(uint32_t address) const {
    const uint32_t o = Machine::offsetOf(address);
    return o < kBackingSize && ((machine_->writtenBits[o / 64] >> (o % 64)) & 1) != 0;
}

std::vector<Range> GameCube::writesOutside(const std::vector<Range>& allowed, size_t limit) const {
    std::vector<Range> out;
    const std::vector<uint64_t>& bits = machine_->writtenBits;
    // Compares the distance from the range's start rather than a computed end, which could wrap in
    // 32 bits.
    auto isAllowed = [&](uint32_t offset) {
        const uint64_t address = uint64_t{kMainMemory} + offset;
        return std::any_of(allowed.begin(), allowed.end(), [&](Range r) {
            return address >= r.start && address - r.start < r.length;
        });
    };
    for (uint32_t word = 0; word < bits.size() && out.size() <= limit; ++word) {
        if (bits[word] == 0)
            continue;
        for (uint32_t bit = 0; bit < 64; ++bit) {
            if (((bits[word] >> bit) & 1) == 0)
                continue;
            const uint32_t offset = word * 64 + bit;
            if (isAllowed(offset))
                continue;
            const uint32_t address = kMainMemory + offset;
            // Offsets are visited in rising order, so only the last range can be extended. With
            // four bytes written at 0x80004000 and the first two allowed, 0x80004002 opens a range
            // and 0x80004003 lengthens it to 2.
            if (!out.empty() && out.back().start + out.back().length == address) {
                ++out.back().length;
            } else {
                // A full list ends the scan only when another range would be needed, so the last
                // one kept still grows to its real end.
                if (out.size() == limit)
                    return out;
                out.push_back({address, 1});
            }
        }
    }
    return out;
}

std::string describe(const std::vector<Range>& ranges) {
    std::string text;
    for (Range r : ranges) {
        char line[64];
        // Prints the last byte inclusively: start 0x80004002 with length 2 ends at 0x80004003.
        // Ranges are expected to hold at least one byte.
        std::snprintf(line, sizeof line, "0x%08X..0x%08X ", r.start, r.start + r.length - 1);
        text += line;
    }
    return text.empty() ? "nothing" : text;
}

}  // namespace zimlo::emu
