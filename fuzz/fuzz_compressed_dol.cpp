// The checker of compressed DOLs, and unpack after it, on arbitrary bytes: it reads files it did
// not write, so it must refuse anything malformed without reading or writing outside its buffers.
#include <cstddef>
#include <cstdint>
#include <string>

#include "common/messages.h"
#include "dol/unpack.h"
#include "dol/verify.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static zimlo::MessageCapture quiet;
    std::string why;
    const std::optional<zimlo::CompressedDolInfo> info =
        zimlo::inspectCompressedDol(zimlo::Bytes(data, size), why);
    // Whatever it accepts unpacks to a bounded image at an address inside main memory's range.
    if (info && info->image.size() > 0x01800000 + 0x80000)
        __builtin_trap();
    if (!info && why.empty())
        __builtin_trap();
    if (!info)
        return 0;
    // Unpacking what it accepts describes a program inside that image.
    for (const bool dolFix : {false, true}) {
        const std::optional<zimlo::UnpackedProgram> program =
            zimlo::unpackedProgram(*info, dolFix, why);
        if (!program)
            continue;
        if (program->textSize > program->imageSize || program->imageSize > info->image.size())
            __builtin_trap();
        if (zimlo::plainDolFile(*program, info->image).size() != 256 + program->textSize)
            __builtin_trap();
    }
    return 0;
}
