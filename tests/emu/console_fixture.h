// Shared by the console program tests and bench/stub_bench: test images, the placement of a
// compressed DOL as the writer lays it out, and a run of a patched stub in the emulator.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "console/blobs.h"
#include "tests/emu/gamecube.h"

namespace zimlo::consoletest {

enum class Format { WindowLz = 1, BucketLz = 2, Lzma = 3 };
inline constexpr Format kAllFormats[] = {Format::WindowLz, Format::BucketLz, Format::Lzma};
const char* formatName(Format format);
enum class Placement { Below, Above };  // the stub below the destination (0x80003100) or above

// Images that look like program code (instruction words, string tables, small zero gaps), and
// images that are mostly zero (large BSS-like areas with a few words). Deterministic per seed.
std::vector<uint8_t> codeLikeImage(uint32_t size, uint32_t seed);
std::vector<uint8_t> zeroHeavyImage(uint32_t size, uint32_t seed);

// The format's stream for an image, as the codecs write it.
std::vector<uint8_t> compressImage(Format format, const std::vector<uint8_t>& image);

// Where the writer's rules put stub, stream and work area for this image and stream.
struct Layout {
    uint32_t base = 0;
    uint32_t loadAddr = 0;
    uint32_t dataAddr = 0;
    uint32_t workArea = 0;  // BucketLz, Lzma: the workAreaSlot value
    uint32_t entry = 0;
};
Layout placeStub(Format format, uint32_t base, uint32_t imageSize, uint32_t compressedSize);
// The bytes of the work area the stub uses from (workAreaSlot + 3) & ~3 for this stream.
uint32_t workAreaBytes(Format format, const std::vector<uint8_t>& stream);
// A destination base for which the stub goes below the image and its work area stays clear.
uint32_t baseForBelow(Format format, uint32_t compressedSize);

const console::Program& stubFor(Format format);

// The stub patched with the layout's slot values; driveSaveOff puts the no-op in driveStopSlot.
std::vector<uint8_t> patchedStub(Format format, const Layout& layout, bool driveSaveOff);
// The whole output DOL: header, stub (rounded length), tag and stream.
std::vector<uint8_t> buildDol(Format format, const Layout& layout,
                              const std::vector<uint8_t>& stream, bool driveSaveOff);

// The DVD register sequence of stopDriveMotor, the poll answered at once.
std::vector<emu::HardwareAccess> driveStopSequence();

struct StubRun {
    emu::RunResult result;
    bool imageMatches = false;
    std::vector<emu::Range> strayWrites;  // writes outside destination, stack and work area
    std::vector<emu::HardwareAccess> hardware;
    uint32_t stackPointer = 0;
};

// Loads the DOL for image into a fresh GameCube (destination pre-filled with 0xCD) and runs the
// stub until it reaches the image's entry point.
StubRun runStub(emu::GameCube& gc, Format format, const std::vector<uint8_t>& image,
                Placement placement, bool driveSaveOff, uint64_t maxInstructions = 400'000'000);
// The same with a stream of the caller's making (other coder settings).
StubRun runStubOnStream(emu::GameCube& gc, Format format, const std::vector<uint8_t>& image,
                        const std::vector<uint8_t>& stream, Placement placement, bool driveSaveOff,
                        uint64_t maxInstructions = 400'000'000);

void patchPair(std::vector<uint8_t>& blob, console::SlotPair slot, uint32_t value);

std::string hex(uint32_t value);

}  // namespace zimlo::consoletest
