/*
 * Turns a compressed DOL back into a plain one. unpackCompressedDol reads the file, has
 * inspectCompressedDol check and decode it, and gives the result to unpackedProgram, which decides
 * how long the program is and where it starts. plainDolFile then builds the file from that
 * description and the same decoded image, so the two must belong together. An image that ends in
 * the Viper patch is recognised by building the patch again and comparing bytes. A failed
 * inspection or description leaves its reason in why for the error message.
 */
#include "dol/unpack.h"

#include <algorithm>

#include "common/files.h"
#include "common/messages.h"
#include "console/blobs.h"
#include "dol/viper.h"
#include "dol/writer.h"

namespace zimlo {

namespace {

// True for an empty range too, so a room of 0 bytes passes the check in unpackedProgram.
bool allZero(Bytes bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; });
}

// Bytes up to and including the last non-zero one.
uint32_t usedLength(Bytes bytes) {
    // Searches from the back: 05 00 07 00 00 gives 3, and an empty or all-zero range gives 0.
    const auto last = std::find_if(bytes.rbegin(), bytes.rend(), [](uint8_t b) { return b != 0; });
    return static_cast<uint32_t>(bytes.rend() - last);
}

// Undoes patchSlot. For a signed low half of 0x8000 or more the writer stores a high half one
// larger, and adding the sign-extended low half takes that back: 0x80018000 is stored as 0x8002
// and 0x8000, and 0x80020000 + 0xFFFF8000 wraps to 0x80018000.
uint32_t slotValue(Bytes bytes, const console::SlotPair& slot) {
    const uint32_t high = readBe16(bytes, slot.high).value_or(0);
    const uint32_t low = readBe16(bytes, slot.low).value_or(0);
    if (slot.signedLow)
        return (high << 16) + static_cast<uint32_t>(static_cast<int16_t>(low));
    return (high << 16) | low;
}

// The program's entry point when the image ends in the Viper patch that the stub starts: the
// patch at the entry, relocated there, with as many zero bytes behind it as the image reserves.
std::optional<uint32_t> viperJumpTarget(const CompressedDolInfo& info) {
    const uint32_t length = viperPatchLength();
    const Bytes image(info.image);
    // With the entry at dest no program lies before the patch; with a lower one the subtraction
    // below would wrap.
    if (info.entry <= info.dest)
        return std::nullopt;
    const uint32_t offset = info.entry - info.dest;
    // The image must end exactly two patch lengths after the entry. This equality also keeps both
    // subspans below within the image.
    if (offset % kViperAlignment != 0 || uint64_t{offset} + 2 * length != image.size())
        return std::nullopt;
    const Bytes placed = image.subspan(offset, length);
    // The jump address comes from the bytes under test and goes into the fresh patch, so the
    // comparison covers everything but that address.
    const uint32_t target = slotValue(placed, console::viperPatch().slots.jump);
    std::vector<uint8_t> expected(length);
    if (!applyViperPatch(expected, info.entry, target) ||
        !std::equal(expected.begin(), expected.end(), placed.begin()) ||
        !allZero(image.subspan(offset + length)))
        return std::nullopt;
    return target;
}

}  // namespace

std::optional<UnpackedProgram> unpackedProgram(const CompressedDolInfo& info, bool dolFix,
                                               std::string& why) {
    const Bytes image(info.image);
    UnpackedProgram program;
    program.base = info.dest;
    program.entry = info.entry;
    program.imageSize = static_cast<uint32_t>(image.size());
    if (const std::optional<uint32_t> target = viperJumpTarget(info)) {
        program.viper = true;
        program.entry = *target;
        // The patch sits a whole number of alignment units above the program (and the DOLfix
        // room); any program size from one unit below it up gives the same place again.
        const uint32_t room = dolFix ? kDolFixRoom : 0;
        const uint32_t patchOffset = info.entry - info.dest;
        // Guarantees end >= kViperAlignment, so that neither subtraction below can wrap.
        if (patchOffset < room + kViperAlignment) {
            why = "no DOLfix room before the Viper patch";
            return std::nullopt;
        }
        const uint32_t end = patchOffset - room;
        if (!allZero(image.subspan(end, room))) {
            why = "the room before the Viper patch is not empty: not made with --dolfix";
            return std::nullopt;
        }
        program.textSize = usedLength(image.first(end));
        // The exact size is lost, so the smallest that fits is taken. If end is 3 units, text
        // ending at 1 unit gives a size of 2 units, while text ending at 2.5 units gives 2.5 and
        // no BSS.
        program.imageSize = std::max(end - kViperAlignment, program.textSize);
    } else {
        if (dolFix) {
            why = "no Viper patch in the image: --dolfix does not apply";
            return std::nullopt;
        }
        // imageSize keeps the full decoded length here, so trailing zero bytes become BSS.
        program.textSize = usedLength(image);
    }
    return program;
}

std::vector<uint8_t> plainDolFile(const UnpackedProgram& program, Bytes image) {
    DolHeader h;
    h.textOffset[0] = kFirstTextOffset;
    h.textAddress[0] = program.base;
    h.textSize[0] = program.textSize;
    // The zero tail is described, not stored: base 0x80004000 with 0x4800 bytes of text in a
    // 0x5000 byte image gives 0x800 bytes of BSS at 0x80008800. Without a tail the BSS fields keep
    // their defaults.
    if (program.imageSize > program.textSize) {
        h.bssAddress = program.base + program.textSize;
        h.bssSize = program.imageSize - program.textSize;
    }
    h.entryPoint = program.entry;
    const std::array<uint8_t, kDolHeaderSize> header = serializeDolHeader(h);
    const Bytes text = image.first(program.textSize);
    std::vector<uint8_t> file(kDolHeaderSize + text.size());
    std::copy(header.begin(), header.end(), file.begin());
    std::copy(text.begin(), text.end(), file.begin() + kDolHeaderSize);
    return file;
}

std::string unpackedName(const std::string& compressedPath) {
    std::string base = baseName(compressedPath);
    const std::string suffix = std::string(kOutputSuffix).substr(0, 4);  // "-kVX"
    // The suffix goes only when a name is left before it: a file called just "-kVX", with or
    // without a directory in front, keeps it.
    if (base.size() > suffix.size() && base.ends_with(suffix) &&
        base[base.size() - suffix.size() - 1] != '/')
        base.resize(base.size() - suffix.size());
    return base + "-unpacked.dol";
}

int unpackCompressedDol(const std::string& compressedPath, const std::string& plainPath,
                        bool dolFix) {
    const std::string shownIn = htmlEscape(compressedPath);
    const std::vector<uint8_t> file = readCompressedDolFile(compressedPath);
    if (file.empty()) {
        showError(formatMessage("Unpack %s: cannot read the file", shownIn.c_str()));
        return 1;
    }
    std::string why;
    std::optional<CompressedDolInfo> info = inspectCompressedDol(file, why);
    std::optional<UnpackedProgram> program;
    if (info)
        program = unpackedProgram(*info, dolFix, why);
    if (!program) {
        showError(formatMessage("Unpack %s: %s", shownIn.c_str(), why.c_str()));
        return 1;
    }
    const std::string path = plainPath.empty() ? unpackedName(compressedPath) : plainPath;
    const std::string shownOut = htmlEscape(path);
    const std::vector<uint8_t> plain = plainDolFile(*program, info->image);
    // The input was read completely and closed before this point, so nothing is read from it while
    // the output is written.
    if (!replaceFile(path, {plain})) {
        showError(formatMessage("Unpack %s: cannot write %s", shownIn.c_str(), shownOut.c_str()));
        return 1;
    }
    // The BSS figure cannot wrap, as unpackedProgram never returns an imageSize below textSize.
    showStatus(formatMessage(
        "Unpacked %s to %s: %u bytes at 0x%08x (%u of them BSS), entry 0x%08x%s", shownIn.c_str(),
        shownOut.c_str(), program->imageSize, program->base, program->imageSize - program->textSize,
        program->entry, program->viper ? ", without the Viper patch" : ""));
    return 0;
}

}  // namespace zimlo
