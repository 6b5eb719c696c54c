// A DOL file as the console's loaders see it: the 256-byte header, and the flat memory image
// from the lowest load address up to the end of the highest section.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "console/generated/viper_patch.h"

namespace zimlo {

// What a job does besides compressing, named for its effect (the main form's boxes that set
// these are read in app/pages.cpp). Each job copies the ones it needs when it starts.
struct JobOptions {
    bool addViperPatch = false;     // the program is started through the ViperPatch ("Viper")
    bool keepDriveRunning = false;  // the stub leaves the drive motor running ("DriveSave OFF")
    bool roomBeforePatch = false;   // 128 KiB more zeroed room before the patch ("DOLfix")
    bool resizeToScreen = false;    // pictures are scaled to fill the screen ("Image Resize")
    bool tryLzma = false;           // format 3 is tried as well (slower, usually much smaller)
    bool smallestOutput = false;    // the encoders that spend time for the smallest output
                                    // ("Smallest output (slower)")
};

inline constexpr int kTextSections = 7;
inline constexpr int kDataSections = 11;
inline constexpr size_t kDolHeaderSize = 256;
inline constexpr size_t kDolHeaderWords = kDolHeaderSize / 4;

// Byte offsets of the header fields on disk; every field is a big-endian 32-bit word.
inline constexpr size_t kTextOffsetField = 0x00;
inline constexpr size_t kDataOffsetField = 0x1C;
inline constexpr size_t kTextAddressField = 0x48;
inline constexpr size_t kDataAddressField = 0x64;
inline constexpr size_t kTextSizeField = 0x90;
inline constexpr size_t kDataSizeField = 0xAC;
inline constexpr size_t kBssAddressField = 0xD8;
inline constexpr size_t kBssSizeField = 0xDC;
inline constexpr size_t kEntryPointField = 0xE0;
inline constexpr size_t kReservedField = 0xE4;  // 28 bytes, ignored on input, written as zero
static_assert(kDataOffsetField == kTextOffsetField + 4 * kTextSections);
static_assert(kTextAddressField == kDataOffsetField + 4 * kDataSections);
static_assert(kBssAddressField == kDataSizeField + 4 * kDataSections);
static_assert(kReservedField + 28 == kDolHeaderSize);

// Text section 0 must start right after the header; that is the one test a DOL must pass.
inline constexpr uint32_t kFirstTextOffset = 0x100;

// Cached main memory of the console: 24 MiB from 0x80000000. Every section and the BSS must lie
// inside it, which also bounds the memory image to 24 MiB.
inline constexpr uint32_t kMainMemoryStart = 0x80000000;
inline constexpr uint32_t kMainMemoryEnd = 0x81800000;

// computeExtent starts its search for the lowest address above all of main memory.
inline constexpr uint32_t kExtentSearchBase = 0x82000000;

// Length of the ViperPatch as placed in an image. The extent reserves twice this much above
// the program.
inline constexpr uint32_t kViperPatchLength = console::genViperPatch::kLength;
// Extra zeroed room that DOLfix leaves between the program and the ViperPatch (128 KiB).
inline constexpr uint32_t kDolFixRoom = 0x20000;
// The image size (with the DOLfix room) is rounded up to a whole number of these before the
// ViperPatch is placed; a size that is already a multiple still gains one.
inline constexpr uint32_t kViperAlignment = 256;
// The image buffer holds this many zero bytes past imageSize.
inline constexpr uint32_t kImageSlack = 32;

// The DOL header in host byte order. On disk every field is a big-endian 32-bit word, in this
// order; the reserved words are ignored on input and written as zero.
struct DolHeader {
    std::array<uint32_t, kTextSections> textOffset{};
    std::array<uint32_t, kDataSections> dataOffset{};
    std::array<uint32_t, kTextSections> textAddress{};
    std::array<uint32_t, kDataSections> dataAddress{};
    std::array<uint32_t, kTextSections> textSize{};
    std::array<uint32_t, kDataSections> dataSize{};
    uint32_t bssAddress = 0;
    uint32_t bssSize = 0;
    uint32_t entryPoint = 0;
};

DolHeader parseDolHeader(const std::array<uint8_t, kDolHeaderSize>& bytes);
// The reserved bytes are written as zero.
std::array<uint8_t, kDolHeaderSize> serializeDolHeader(const DolHeader& header);

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

// A DOL as loaded: its header, the extent of its memory image and the image's bytes.
struct DolImage {
    DolHeader header;
    uint32_t base = 0;
    uint32_t top = 0;
    uint32_t topSize = 0;
    uint32_t imageSize = 0;  // always top + topSize - base
    uint32_t viperBase = 0;
    std::vector<uint8_t> bytes;  // imageSize + 32 bytes; byte i is console address base + i
};

// The one job context of a worker: its options, the file being read, the image it loads, the
// output buffer and the names of the output.
struct DolJob {
    JobOptions options;
    std::string baseName;    // output path without extension
    std::string outputPath;  // where the output goes when set; else baseName + "-kVX.dol"
    FileHandle inputFile;
    DolImage image;
    std::vector<uint8_t> output;  // the compressed stream; large enough for either codec
    uint32_t compressedSize = 0;
};

// The messages of the DOL steps, each shown by the step that finds the failure.
inline constexpr const char* kMsgNoImageMemory = "Unable to allocate DOL Memory Image";
inline constexpr const char* kMsgShortHeader = "Invalid Header Length";
inline constexpr const char* kMsgUnrecognisedDol = "Unrecognised DOL format";

enum class DolOpen : uint8_t {
    Opened,
    CannotOpen,    // nothing is shown: the caller knows how to name the file
    ShortHeader,   // kMsgShortHeader has been shown
    Unrecognised,  // kMsgUnrecognisedDol has been shown
};

// What a job that may write an output file came to.
enum class JobResult : uint8_t {
    Written,   // the output file is on disk
    NoOutput,  // nothing was written; the reason has been shown
};

// Copies the job's options, opens path, reads and checks the header, derives baseName and repairs
// the one known broken build. On Opened the file stays open in job.inputFile; on the other
// results it is closed.
DolOpen openDolHeader(DolJob& job, const JobOptions& options, const std::string& path);
// The same on a stream that is already open (path only names the output); file may be null,
// which gives CannotOpen.
DolOpen readDolHeader(DolJob& job, const JobOptions& options, FileHandle file,
                      const std::string& path);

// Sets base, top, topSize, imageSize and, with addViperPatch, viperBase from job.image.header.
// Returns 0 when the header has a usable extent; otherwise 1 after a message: a section or the BSS
// outside main memory, or no section and no BSS with a load address.
int computeExtent(DolJob& job);

// Allocates image and output for imageSize and clears them. 0, or 1 after kMsgNoImageMemory
// with both buffers released.
int allocateImageBuffers(DolJob& job);
// Bytes that output gets for an image of imageSize bytes: the worst case of every format.
uint64_t outputCapacity(uint32_t imageSize);

// Allocates the buffers and reads every section into image. 0, or 1 after its messages.
int loadSections(DolJob& job);

// 1 when the header was that of the known broken emulator build and has been repaired, else 0.
int fixKnownBuild(DolJob& job);
// 0 when exactly length bytes were read from inputFile into destination, else 1 after a message.
int readExact(DolJob& job, uint8_t* destination, uint32_t length);
// path without the extension of its file name ("/" separates folders).
std::string baseName(const std::string& path);

}  // namespace zimlo
