// Checks a compressed DOL the way a console would use it: the header and tag a loader reads,
// the addresses patched into the stub, and the stream decoded by the reference decoders.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dol/dol_image.h"
#include "dol/writer.h"

namespace zimlo {

struct CompressedDolInfo {
    StreamFormat format = StreamFormat::WindowLz;
    uint32_t loadAddr = 0;
    uint32_t dataAddr = 0;
    uint32_t dest = 0;   // where the stub unpacks the image
    uint32_t entry = 0;  // where the stub jumps afterwards
    uint32_t workArea = 0;
    bool driveStopped = true;    // false: the call of stopDriveMotor is a no-op (DriveSave OFF)
    std::vector<uint8_t> image;  // what the stream unpacks to
};

// Reads and checks a compressed DOL held in memory. Nothing, with the reason in `why`, when
// anything about it would not boot or unpack.
std::optional<CompressedDolInfo> inspectCompressedDol(Bytes file, std::string& why);

// The whole file at path; empty when it cannot be read, is not a regular file or is larger than
// any compressed DOL.
std::vector<uint8_t> readCompressedDolFile(const std::string& path);

// True when the file is an output of ours: it checks out as inspectCompressedDol has it (the
// tag, the whole stub, a stream that decodes).
bool isCompressedDolFile(const std::string& path);

// When the unpacked image holds the Viper patch at the stub's entry (relocated there, byte for
// byte), the address the patch jumps to: the program's own entry.
std::optional<uint32_t> viperPatchJump(const CompressedDolInfo& info);

// Checks the file at outPath; with an input path, also that it unpacks to exactly the memory
// image of that DOL loaded with the given options. 0 when it checks out (a status line says
// so), 1 after a message. The messages do not name outPath (the caller's context does); when the
// image differs and the output was made with other Viper options than those given, the message
// says which.
int verifyCompressedDol(const std::string& outPath, const std::string& inPath,
                        const JobOptions& options);

}  // namespace zimlo
