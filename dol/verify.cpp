/*
 * Decides whether a file is a compressed DOL that the writer could have produced, and what it
 * unpacks to. inspectCompressedDol does the main work: it finds the format from the header, reads
 * the addresses back out of the stub, rebuilds the stub from them to compare it byte for byte,
 * decodes the stream and checks that the memory ranges do not collide. The other functions build
 * on its result: viperPatchJump looks for the patch in the decoded image, and verifyCompressedDol
 * compares that image with a freshly loaded input DOL. Inspection stops at the first failed check,
 * and later steps rely on the earlier ones for their bounds.
 */
#include "dol/verify.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iterator>

#include "common/messages.h"
#include "console/blobs.h"

namespace zimlo {

namespace {

// No output DOL can be larger than main memory plus its headers.
constexpr uint64_t kLargestOutput = kMainMemoryEnd - kMainMemoryStart + 0x10000;

// Joins the two 16-bit halves that patchSlot wrote. A signed low half is sign-extended and added,
// because the stored high half already makes up for it: 0x8002 and 0x8000 give 0x80018000.
uint32_t slotValue(Bytes stub, const console::SlotPair& slot) {
    const uint32_t high = readBe16(stub, slot.high).value_or(0);
    const uint32_t low = readBe16(stub, slot.low).value_or(0);
    if (slot.signedLow)
        return (high << 16) + static_cast<uint32_t>(static_cast<int16_t>(low));
    return (high << 16) | low;
}

}  // namespace

std::optional<CompressedDolInfo> inspectCompressedDol(Bytes file, std::string& why) {
    // Must come first: the copy below takes kDolHeaderSize bytes without looking at the file's
    // length.
    if (file.size() < kDolHeaderSize) {
        why = "shorter than a DOL header";
        return std::nullopt;
    }
    std::array<uint8_t, kDolHeaderSize> headerBytes;
    std::copy_n(file.begin(), kDolHeaderSize, headerBytes.begin());
    const DolHeader h = parseDolHeader(headerBytes);

    CompressedDolInfo info;
    const uint32_t textSize = h.textSize[0];
    if (h.textOffset[0] != kDolHeaderSize) {
        why = "text section 0 does not follow the header";
        return std::nullopt;
    }
    const std::span<const FormatRow> rows = formatRows();
    // The format is guessed from the stub's rounded length alone, and the first row that matches
    // wins. The tag's format byte confirms the guess further down.
    const auto found = std::find_if(rows.begin(), rows.end(), [&](const FormatRow& row) {
        return stubGeometry(row.format).roundedLength == textSize;
    });
    if (found == rows.end()) {
        why = formatMessage("text section of %u bytes is no stub", textSize);
        return std::nullopt;
    }
    const FormatRow& row = *found;
    info.format = row.format;
    const StubGeometry g = stubGeometry(info.format);
    info.loadAddr = h.textAddress[0];
    info.dataAddr = h.dataAddress[0];
    // planOutput fills only text section 0 and data section 0 and sets no BSS, so a non-zero
    // offset elsewhere means another kind of DOL.
    const bool otherSections =
        std::any_of(h.textOffset.begin() + 1, h.textOffset.end(), [](uint32_t v) { return v; }) ||
        std::any_of(h.dataOffset.begin() + 1, h.dataOffset.end(), [](uint32_t v) { return v; }) ||
        h.bssAddress != 0 || h.bssSize != 0;
    // The stub starts at its own load address, and the stream follows it directly in the file but
    // at dataDistance in memory. The minimum data size lets the tag be read below.
    if (otherSections || h.entryPoint != info.loadAddr ||
        h.dataOffset[0] != kDolHeaderSize + textSize ||
        info.dataAddr != info.loadAddr + g.dataDistance || h.dataSize[0] < kTagSize) {
        why = "header does not describe a stub and a stream";
        return std::nullopt;
    }
    // Summed in 64 bits, since the two header fields could wrap in 32. Equality puts the stub and
    // the data section inside the file, which the two subspan calls depend on.
    if (uint64_t{h.dataOffset[0]} + h.dataSize[0] != file.size()) {
        why = formatMessage(
            "file holds %zu bytes, header describes %llu", file.size(),
            static_cast<unsigned long long>(uint64_t{h.dataOffset[0]} + h.dataSize[0]));
        return std::nullopt;
    }
    const Bytes stub = file.subspan(kDolHeaderSize, textSize);
    const Bytes data = file.subspan(h.dataOffset[0], h.dataSize[0]);
    // The tag is the letters followed by the format number. A stub of one format with a stream of
    // another is turned away here, before its slots are read.
    if (!std::equal(kTagLetters.begin(), kTagLetters.end(), data.begin()) ||
        data[kTagLetters.size()] != static_cast<uint8_t>(info.format)) {
        why = "tag does not match the stub";
        return std::nullopt;
    }

    const console::Program& program = row.stub();
    const console::Slots& slots = program.slots;
    info.dest = slotValue(stub, slots.dest);
    info.entry = slotValue(stub, slots.entry);
    // buildStub overwrites the driveStop slot with kNop when the drive is to keep running; any
    // other value counts as a call that is still in place.
    info.driveStopped = slotValue(stub, slots.driveStop) != console::kNop;
    if (slotValue(stub, slots.source) != info.dataAddr) {
        why = "stub reads its stream from the wrong address";
        return std::nullopt;
    }
    // Formats without a work area have no such slot to read, and workArea stays 0.
    if (row.workAreaBytes != 0)
        info.workArea = slotValue(stub, slots.workArea);
    if (console::has(slots.sentinel) &&
        slotValue(stub, slots.sentinel) != info.loadAddr + console::sentinelOffset(program)) {
        why = "stub's sentinel address is wrong";
        return std::nullopt;
    }

    // Every byte of the stub must be the writer's own for these slot values: a single changed
    // instruction elsewhere could unpack a wrong image or never reach the entry.
    StubValues values;
    // The slot values just read go back in, so a difference found below lies outside those slots.
    // With the drive call present buildStub leaves that slot as the blob has it, so an altered
    // call shows up as well.
    values.dest = info.dest;
    values.source = info.dataAddr;
    values.entry = info.entry;
    values.workArea = info.workArea;
    values.sentinel = info.loadAddr + console::sentinelOffset(program);
    values.driveSaveOff = !info.driveStopped;
    const std::vector<uint8_t> expected = buildStub(info.format, values);
    // Both sides hold roundedLength bytes, because the format was chosen by that length. The zero
    // padding behind the code is therefore compared too.
    const auto differs = std::mismatch(expected.begin(), expected.end(), stub.begin());
    if (differs.first != expected.end()) {
        why = formatMessage("stub code differs from the writer's at byte 0x%x",
                            static_cast<unsigned>(differs.first - expected.begin()));
        return std::nullopt;
    }

    // The decoder gets the stream without the tag in front of it.
    std::optional<std::vector<uint8_t>> decoded = row.decode(data.subspan(kTagSize));
    if (!decoded) {
        why = "stream does not decode";
        return std::nullopt;
    }
    info.image = std::move(*decoded);
    const uint32_t imageLength = static_cast<uint32_t>(info.image.size());
    // The stub writes the image while it runs and still reads the stream, so neither may lie under
    // it. Ranges that only touch are allowed: an image of 0x1000 bytes at 0x80010000 may be
    // followed by a stub at 0x80011000.
    if (overlaps({info.dest, imageLength}, {info.loadAddr, textSize}) ||
        overlaps({info.dest, imageLength}, {info.dataAddr, h.dataSize[0]})) {
        why = "unpacked image would overwrite the stub or the stream";
        return std::nullopt;
    }
    if (row.workAreaBytes != 0) {
        // The stub rounds the slot value up to a multiple of 4, so the check uses the rounded
        // start: 0x80500001 becomes 0x80500004.
        const MemoryRange area{(info.workArea + 3) & ~3u, row.workAreaBytes};
        if (area.start < kMainMemoryStart || uint64_t{area.start} + area.length > kMainMemoryEnd) {
            why = "dictionary work area lies outside main memory";
            return std::nullopt;
        }
        // The area is in use during unpacking, together with all four of these ranges.
        if (overlaps(area, {info.dest, imageLength}) || overlaps(area, {info.loadAddr, textSize}) ||
            overlaps(area, {info.dataAddr, h.dataSize[0]}) ||
            overlaps(area, {program.stack.start, program.stack.length})) {
            why = "dictionary work area overlaps the image, the stub, the stream or the stack";
            return std::nullopt;
        }
    }
    // Applies to every format, with or without a work area: unpacking over its own stack would
    // destroy the stub's saved state.
    if (overlaps({program.stack.start, program.stack.length}, {info.dest, imageLength})) {
        why = "stub's stack lies inside the image";
        return std::nullopt;
    }
    return info;
}

std::vector<uint8_t> readCompressedDolFile(const std::string& path) {
    // Only a regular file: a FIFO would block (its open as well), a device never end.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::vector<uint8_t> file;
    struct stat info {};
    // The open descriptor is examined, not the path, so the answer concerns the very file that is
    // read. The size limit comes before the resize and bounds the allocation.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0 &&
        static_cast<uint64_t>(info.st_size) <= kLargestOutput) {
        file.resize(static_cast<size_t>(info.st_size));
        size_t done = 0;
        // A read may return fewer bytes than asked for, so the loop goes on from done. An
        // interrupted call is repeated; end of file or another error ends the loop.
        while (done < file.size()) {
            const ssize_t got = ::read(fd, file.data() + done, file.size() - done);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            done += static_cast<size_t>(got);
        }
        // A file that shrank or failed midway gives an empty result like every other failure, so
        // callers need to test only for empty.
        if (done != file.size())
            file.clear();
    }
    ::close(fd);
    return file;
}

// Costs a full read and decode of the file, and the reason for a refusal is dropped.
bool isCompressedDolFile(const std::string& path) {
    const std::vector<uint8_t> file = readCompressedDolFile(path);
    if (file.empty())
        return false;
    std::string why;
    return inspectCompressedDol(file, why).has_value();
}

std::optional<uint32_t> viperPatchJump(const CompressedDolInfo& info) {
    const console::Program& patch = console::viperPatch();
    // The order matters: the first test keeps entry - dest from wrapping, the second keeps the
    // remaining length from wrapping, and the third makes sure a whole patch fits there.
    if (info.entry < info.dest || info.entry - info.dest > info.image.size() ||
        info.image.size() - (info.entry - info.dest) < patch.length) {
        return std::nullopt;
    }
    const Bytes placed = Bytes(info.image).subspan(info.entry - info.dest, patch.length);
    const uint32_t jump = slotValue(placed, patch.slots.jump);
    // Builds the patch as applyViperPatch does, with the jump address found in the image. Only the
    // patch itself is compared; what follows it in the image plays no part.
    std::vector<uint8_t> expected(patch.bytes.begin(), patch.bytes.end());
    relocate(expected, patch, info.entry);
    patchSlot(expected, patch.slots.jump, jump);
    if (!std::equal(expected.begin(), expected.end(), placed.begin()))
        return std::nullopt;
    return jump;
}

namespace {

// Loads the input into a job of its own, so a guess at the options leaves the caller's job alone.
// The loading steps run in this order and stop at the first that fails.
bool unpacksTo(const CompressedDolInfo& info, const std::string& inPath,
               const JobOptions& options) {
    DolJob job;
    MessageCapture quiet;  // a load that fails here is only one of the guesses
    if (openDolHeader(job, options, inPath) != DolOpen::Opened || computeExtent(job) != 0 ||
        loadSections(job) != 0) {
        return false;
    }
    // The sizes are compared before the bytes, since std::equal takes its length from the first
    // range only.
    return info.dest == job.image.base && info.entry == job.image.header.entryPoint &&
           info.image.size() == job.image.imageSize &&
           std::equal(info.image.begin(), info.image.end(), job.image.bytes.begin());
}

}  // namespace

int verifyCompressedDol(const std::string& outPath, const std::string& inPath,
                        const JobOptions& options) {
    const std::vector<uint8_t> file = readCompressedDolFile(outPath);
    const std::string shownOut = htmlEscape(outPath);
    if (file.empty()) {
        showError("cannot read the file");
        return 1;
    }
    std::string why;
    std::optional<CompressedDolInfo> info = inspectCompressedDol(file, why);
    if (!info) {
        showError(why);
        return 1;
    }
    // Looked up before the comparison because both the explanation of a mismatch and the final
    // status line use it.
    const std::optional<uint32_t> viperJump = viperPatchJump(*info);
    if (!inPath.empty()) {
        const std::string shownIn = htmlEscape(inPath);
        DolJob job;
        const bool loaded = openDolHeader(job, options, inPath) == DolOpen::Opened &&
                            computeExtent(job) == 0 && loadSections(job) == 0;
        if (!loaded) {
            showError(formatMessage("cannot load %s", shownIn.c_str()));
            return 1;
        }
        if (info->dest != job.image.base || info->entry != job.image.header.entryPoint ||
            info->image.size() != job.image.imageSize ||
            !std::equal(info->image.begin(), info->image.end(), job.image.bytes.begin())) {
            // Made with other options? A Viper output carries its patch; try what it found.
            if (viperJump) {
                // Tries both Viper variants but skips the one equal to the given options, which
                // has just failed. With --viper given, for example, only --viper --dolfix is
                // tried.
                for (const bool dolFix : {false, true}) {
                    JobOptions other = options;
                    other.addViperPatch = true;
                    other.roomBeforePatch = dolFix;
                    if ((other.addViperPatch != options.addViperPatch ||
                         other.roomBeforePatch != options.roomBeforePatch) &&
                        unpacksTo(*info, inPath, other)) {
                        showError(formatMessage(
                            "made with --viper%s: it unpacks to the image of %s with that "
                            "option; verify it with %s",
                            dolFix ? " --dolfix" : "", shownIn.c_str(),
                            dolFix ? "--viper --dolfix" : "--viper"));
                        return 1;
                    }
                }
                // The patch is there but neither variant matched, so the input is a different
                // program and not just loaded with different options.
                if (!options.addViperPatch) {
                    showError(formatMessage(
                        "holds the Viper patch (made with --viper) and does not unpack to the "
                        "image of %s, with or without --dolfix",
                        shownIn.c_str()));
                    return 1;
                }
            }
            // The opposite case: --viper was asked for, but no patch stands at the stub's entry.
            if (options.addViperPatch && !viperJump) {
                showError(formatMessage(
                    "holds no Viper patch (made without --viper) and does not unpack to the "
                    "image of %s with --viper",
                    shownIn.c_str()));
                return 1;
            }
            // Reached when the options and the file agree on whether there is a patch, so the
            // options offer no explanation.
            showError(formatMessage("does not unpack to the image of %s", shownIn.c_str()));
            return 1;
        }
    }
    std::string viperNote;
    // With a patch in the image the stub's entry is the patch's address, and the program's own
    // entry is the address the patch jumps to.
    if (viperJump) {
        viperNote =
            formatMessage(", Viper patch at 0x%08x, program entry 0x%08x", info->entry, *viperJump);
    }
    showStatus(formatMessage("Verified %s: format %d, %zu bytes unpacked at 0x%08x, entry 0x%08x%s",
                             shownOut.c_str(), static_cast<int>(info->format), info->image.size(),
                             info->dest, info->entry, viperNote.c_str()));
    return 0;
}

}  // namespace zimlo
