// The self-decompressing output DOL: where the stub and stream go in console memory, the header
// that tells a loader so, the patched stub, and the file itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "dol/dol_image.h"
#include "dol/formats.h"

namespace zimlo {

// Constants of one stub as the writer lays it out.
struct StubGeometry {
    uint32_t codeLength;     // bytes of code in the blob
    uint32_t roundedLength;  // bytes written: (codeLength + 64) with the low 6 bits cleared
    uint32_t dataDistance;   // dataAddr - loadAddr
};
// The next multiple of 256 strictly above value: an aligned value gains a whole 256.
constexpr uint64_t roundUp256(uint64_t value) {
    return (value & ~uint64_t{0xFF}) + 256;
}
StubGeometry stubGeometry(StreamFormat format);

// Where the stub goes: below the image at 0x80003100 when stub, stream and a 4 KiB margin fit
// there, else just above the image; 0 when there is no place.
uint32_t placeStub(const DolJob& job, StreamFormat format);

// A value as two big-endian instruction halves.
void patchPair(MutableBytes blob, uint32_t highOffset, uint32_t lowOffset, uint32_t value);
// The halves for a lis/addi pair, whose low half is sign-extended by the processor.
void patchPairSigned(MutableBytes blob, uint32_t highOffset, uint32_t lowOffset, uint32_t value);

namespace console {
struct Program;
struct SlotPair;
}  // namespace console
// One named slot of a console program, honouring its kind of low half.
void patchSlot(MutableBytes blob, const console::SlotPair& slot, uint32_t value);
// Patches a copy of a console program with its relocation rows for running at runAddress.
void relocate(MutableBytes blob, const console::Program& program, uint32_t runAddress);

// The values patched into a stub's slots.
struct StubValues {
    uint32_t dest = 0;    // the image base
    uint32_t source = 0;  // dataAddr
    uint32_t entry = 0;
    uint32_t workArea = 0;  // formats with a work area only
    uint32_t sentinel = 0;  // formats with a sentinel slot only
    bool driveSaveOff = false;
};
// The stub of the format as the writer writes it for these values: a fresh copy of the blob,
// zero-filled to roundedLength, with every slot patched.
std::vector<uint8_t> buildStub(StreamFormat format, const StubValues& values);

// Everything the writer decides for one output, before anything is written.
struct OutputPlan {
    StreamFormat format = StreamFormat::WindowLz;
    uint32_t loadAddr = 0;
    uint32_t dataAddr = 0;
    uint32_t workArea = 0;  // the stub's work area (the slot value), 0 when it has none
    DolHeader header;
    std::vector<uint8_t> stub;  // patched, roundedLength bytes
};

// A closed range of console memory that a running stub (or the patch after it) uses.
struct MemoryRange {
    uint32_t start;
    uint32_t length;
};

// True when both ranges are non-empty and share at least one byte; sums do not wrap.
bool overlaps(MemoryRange a, MemoryRange b);

// Plans the output for the stream now in job.output, or returns nothing after showing
// "Cannot relocate DOL ... Aborted".
std::optional<OutputPlan> planOutput(const DolJob& job, StreamFormat format);

// Writes header, stub, tag and the format's stream now in job.output to baseName + "-kVX.dol"
// through a temporary file that replaces the final name only when complete. NoOutput after a
// message.
JobResult writeCompressedDol(const DolJob& job, StreamFormat format);

// job.outputPath when set, else baseName + "-kVX.dol".
std::string outputName(const DolJob& job);

inline constexpr const char* kOutputSuffix = "-kVX.dol";

}  // namespace zimlo
