// A compressed DOL of ours back to a plain DOL: the memory image its stub unpacks, as one text
// section up to the image's last non-zero byte and BSS for the rest, started at the program's
// own entry point. A Viper output gives the program without the patch.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dol/verify.h"

namespace zimlo {

// The program a compressed DOL holds, as a plain DOL would describe it.
struct UnpackedProgram {
    uint32_t base = 0;       // load address of the text section
    uint32_t textSize = 0;   // up to the last non-zero byte of the program
    uint32_t imageSize = 0;  // text and BSS together
    uint32_t entry = 0;      // the program's own entry point
    bool viper = false;      // the image ended in the Viper patch, which is left out
};

// What inspectCompressedDol found, as a program. dolFix: the output was made with --viper
// --dolfix, so the 128 KiB room before the patch is not part of the program. Nothing, with the
// reason in why, when the image does not fit that description.
std::optional<UnpackedProgram> unpackedProgram(const CompressedDolInfo& info, bool dolFix,
                                               std::string& why);

// The plain DOL file for the program: the header, then the text section.
std::vector<uint8_t> plainDolFile(const UnpackedProgram& program, Bytes image);

// The default name of the unpacked DOL: "name-kVX.dol" gives "name-unpacked.dol", any other
// "name.ext" gives "name-unpacked.dol" too.
std::string unpackedName(const std::string& compressedPath);

// Unpacks the file at compressedPath to plainPath (the default name when empty). 0 when written
// (a status line says so), 1 after a message.
int unpackCompressedDol(const std::string& compressedPath, const std::string& plainPath,
                        bool dolFix);

}  // namespace zimlo
