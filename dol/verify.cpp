#include "dol/verify.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "common/messages.h"
#include "console/blobs.h"

namespace zimlo {

namespace {

// No output DOL can be larger than main memory plus its headers.
constexpr uint64_t kLargestOutput = kMainMemoryEnd - kMainMemoryStart + 0x10000;

uint32_t slotValue(Bytes stub, const console::SlotPair& slot) {
    const uint32_t high = readBe16(stub, slot.high).value_or(0);
    const uint32_t low = readBe16(stub, slot.low).value_or(0);
    if (slot.signedLow)
        return (high << 16) + static_cast<uint32_t>(static_cast<int16_t>(low));
    return (high << 16) | low;
}

}  // namespace

std::optional<CompressedDolInfo> inspectCompressedDol(Bytes file, std::string& why) {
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
    const bool otherSections =
        std::any_of(h.textOffset.begin() + 1, h.textOffset.end(), [](uint32_t v) { return v; }) ||
        std::any_of(h.dataOffset.begin() + 1, h.dataOffset.end(), [](uint32_t v) { return v; }) ||
        h.bssAddress != 0 || h.bssSize != 0;
    if (otherSections || h.entryPoint != info.loadAddr ||
        h.dataOffset[0] != kDolHeaderSize + textSize ||
        info.dataAddr != info.loadAddr + g.dataDistance || h.dataSize[0] < kTagSize) {
        why = "header does not describe a stub and a stream";
        return std::nullopt;
    }
    if (uint64_t{h.dataOffset[0]} + h.dataSize[0] != file.size()) {
        why = formatMessage(
            "file holds %zu bytes, header describes %llu", file.size(),
            static_cast<unsigned long long>(uint64_t{h.dataOffset[0]} + h.dataSize[0]));
        return std::nullopt;
    }
    const Bytes stub = file.subspan(kDolHeaderSize, textSize);
    const Bytes data = file.subspan(h.dataOffset[0], h.dataSize[0]);
    if (!std::equal(kTagLetters.begin(), kTagLetters.end(), data.begin()) ||
        data[kTagLetters.size()] != static_cast<uint8_t>(info.format)) {
        why = "tag does not match the stub";
        return std::nullopt;
    }

    const console::Program& program = row.stub();
    const console::Slots& slots = program.slots;
    info.dest = slotValue(stub, slots.dest);
    info.entry = slotValue(stub, slots.entry);
    info.driveStopped = slotValue(stub, slots.driveStop) != console::kNop;
    if (slotValue(stub, slots.source) != info.dataAddr) {
        why = "stub reads its stream from the wrong address";
        return std::nullopt;
    }
    if (row.workAreaBytes != 0)
        info.workArea = slotValue(stub, slots.workArea);
    if (console::has(slots.sentinel) &&
        slotValue(stub, slots.sentinel) != info.loadAddr + console::sentinelOffset(program)) {
        why = "stub's sentinel address is wrong";
        return std::nullopt;
    }

    std::optional<std::vector<uint8_t>> decoded = row.decode(data.subspan(kTagSize));
    if (!decoded) {
        why = "stream does not decode";
        return std::nullopt;
    }
    info.image = std::move(*decoded);
    const uint32_t imageLength = static_cast<uint32_t>(info.image.size());
    if (overlaps({info.dest, imageLength}, {info.loadAddr, textSize}) ||
        overlaps({info.dest, imageLength}, {info.dataAddr, h.dataSize[0]})) {
        why = "unpacked image would overwrite the stub or the stream";
        return std::nullopt;
    }
    if (row.workAreaBytes != 0) {
        const MemoryRange area{(info.workArea + 3) & ~3u, row.workAreaBytes};
        if (overlaps(area, {info.dest, imageLength}) || overlaps(area, {info.loadAddr, textSize}) ||
            overlaps(area, {info.dataAddr, h.dataSize[0]})) {
            why = "dictionary work area overlaps the image, the stub or the stream";
            return std::nullopt;
        }
    }
    if (overlaps({program.stack.start, program.stack.length}, {info.dest, imageLength})) {
        why = "stub's stack lies inside the image";
        return std::nullopt;
    }
    return info;
}

std::vector<uint8_t> readCompressedDolFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<uint8_t> file;
    if (in) {
        in.seekg(0, std::ios::end);
        const std::streamoff size = in.tellg();
        in.seekg(0);
        if (size >= 0 && static_cast<uint64_t>(size) <= kLargestOutput) {
            file.resize(static_cast<size_t>(size));
            in.read(reinterpret_cast<char*>(file.data()), size);
            if (!in)
                file.clear();
        }
    }
    return file;
}

int verifyCompressedDol(const std::string& outPath, const std::string& inPath,
                        const JobOptions& options) {
    const std::vector<uint8_t> file = readCompressedDolFile(outPath);
    const std::string shownOut = htmlEscape(outPath);
    if (file.empty()) {
        showError(formatMessage("Verify %s: cannot read the file", shownOut.c_str()));
        return 1;
    }
    std::string why;
    std::optional<CompressedDolInfo> info = inspectCompressedDol(file, why);
    if (!info) {
        showError(formatMessage("Verify %s: %s", shownOut.c_str(), why.c_str()));
        return 1;
    }
    if (!inPath.empty()) {
        DolImage job;
        const bool loaded = openDolHeader(job, options, inPath) == DolOpen::Opened &&
                            computeExtent(job) == 0 && loadSections(job) == 0;
        if (!loaded) {
            showError(formatMessage("Verify %s: cannot load %s", shownOut.c_str(),
                                    htmlEscape(inPath).c_str()));
            return 1;
        }
        if (info->dest != job.base || info->entry != job.header.entryPoint ||
            info->image.size() != job.imageSize ||
            !std::equal(info->image.begin(), info->image.end(), job.image.begin())) {
            showError(formatMessage("Verify %s: does not unpack to the image of %s",
                                    shownOut.c_str(), htmlEscape(inPath).c_str()));
            return 1;
        }
    }
    showStatus(formatMessage("Verified %s: format %d, %zu bytes unpacked at 0x%08x, entry 0x%08x",
                             shownOut.c_str(), static_cast<int>(info->format), info->image.size(),
                             info->dest, info->entry));
    return 0;
}

}  // namespace zimlo
