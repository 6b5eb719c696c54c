// The console programs as the host carries them: WindowLzStub, BucketLzStub, LzmaStub,
// ViperPatch and PictureViewer. Each is a constant blob of PowerPC code linked to run at
// kLinkAddress, with the byte offsets of the instruction fields (slots) that a writer patches in
// its own copy.
//
// Everything here comes from console/generated/, which tools/gen-console writes from the assembly
// sources in console/*.S and the C they link (slot offsets and relocation rows are read from their
// symbol tables). What the decompression stubs share (entry, cache flush, drive stop) is written
// once, as macros in console/stub_common.inc.
//
// How a copy is patched:
//   - A SlotPair names the 16-bit immediate fields of a load-upper-immediate and its partner:
//     patchPair(copy, pair.high, pair.low, value) stores value >> 16 big-endian at pair.high and
//     value & 0xFFFF at pair.low. The partner is an or-immediate, so the low half is used as it
//     is, except where a slot is marked `signedLow` (an add-immediate): there the high half must be
//     that of value + 0x10000 when the low half is 0x8000 or more.
//   - driveStop names the two halves of one whole instruction word (high = the instruction's
//     offset, low = offset + 2); patchPair(copy, high, low, kNop) replaces the call of
//     stopDriveMotor by a no-op.
//   - A Relocation row is an address inside the program as linked; when the program runs at
//     `at`, the value is v = at + linkedAddress - kLinkAddress, stored with patchPair at
//     (highOffset, lowOffset), high half raised for type kRelocAdd as above.
//   - A slot the program does not have is {0, 0}; `has(pair)` tells.
#pragma once

#include <cstdint>
#include <span>

namespace zimlo::console {

inline constexpr uint32_t kLinkAddress = 0x80003100;  // where every program is linked
inline constexpr uint32_t kNop = 0x60000000;          // PowerPC no-op (ori r0,r0,0)

// Byte offsets of the two 16-bit immediate fields that hold one 32-bit value.
struct SlotPair {
    uint32_t high = 0;
    uint32_t low = 0;
    bool signedLow = false;  // the low half is sign-extended by the instruction (addi)
};
constexpr bool has(SlotPair pair) {
    return pair.high != 0 || pair.low != 0;
}

enum RelocationType : uint32_t {
    kRelocOr = 0,   // lis + ori: the low half is used unchanged
    kRelocAdd = 1,  // lis + addi: the low half is sign-extended
};

struct Relocation {
    uint32_t type;           // RelocationType
    uint32_t linkedAddress;  // the address as linked at kLinkAddress
    uint32_t highOffset;     // byte offset of the high-half immediate
    uint32_t lowOffset;      // byte offset of the low-half immediate
};

// The named slots. Not every program has every slot (see the comment at each program below).
struct Slots {
    SlotPair entry;      // stubs: the image's entry point, jumped to at the end
    SlotPair dest;       // stubs: where the first block's bytes go (the image base)
    SlotPair source;     // stubs: dataAddr, the address of the 4-byte tag before the stream
    SlotPair driveStop;  // stubs: the whole instruction word that calls stopDriveMotor
    SlotPair workArea;   // BucketLzStub: start of the 16 KiB Dictionary; LzmaStub: start of its
                         // probabilities (both raised to a multiple of 4)
    SlotPair sentinel;   // BucketLzStub: address of its own dictSentinel copy (signedLow)
    SlotPair jump;       // ViperPatch: the address it jumps to when done (placeholder 0x88887777)
};

// A range of console memory a running program uses besides its own image.
struct Area {
    uint32_t start = 0;  // console address (for the ViperPatch: offset from its start, see below)
    uint32_t length = 0;
};

struct Program {
    const char* name;
    std::span<const uint8_t> bytes;  // `length` bytes: code, then the zero fill
    uint32_t length;
    Slots slots;
    std::span<const Relocation> relocations;
    // Stack: the program sets r1 to stackTop and uses the bytes [stack.start, stack.start +
    // stack.length), which include the link-register save word just above stackTop.
    uint32_t stackTop;
    Area stack;
    // ViperPatch only: its zero area as an offset from the patch's start and a length (it runs at
    // viperBase + zeroArea.start). zeroArea.start is `length`: the area lies at the start of the
    // zeroed room of `length` bytes that the image reserves behind the patch, so it belongs to the
    // image extent by design and must only stay clear of [base, viperBase + length), the program
    // and the patch. Zero for the other programs.
    Area zeroArea;
};

const Program& windowLzStub();   // format 1; relocations empty (its variables live in registers)
const Program& bucketLzStub();   // format 2; dictSentinel copy at sentinelOffset(bucketLzStub())
const Program& lzmaStub();       // format 3; relocations empty, work area sized by the stream
const Program& viperPatch();     // relocated with its rows; slots.jump only
const Program& pictureViewer();  // placed unchanged at kLinkAddress; no slots

// Byte offset of the BucketLzStub's dictSentinel copy (18 bytes, then two zero bytes).
uint32_t sentinelOffset(const Program& program);

// Bytes of the BucketLzStub's Dictionary work area (4096 32-bit addresses).
inline constexpr uint32_t kDictionaryBytes = 16384;

}  // namespace zimlo::console
