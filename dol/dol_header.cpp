// Reading and checking the DOL header: byte order, the one validity test, the output base name
// and the repair of one known broken build.
#include <sys/stat.h>

#include <cstdio>

#include "common/bytes.h"
#include "common/messages.h"
#include "dol/dol_image.h"

namespace zimlo {

namespace {

template <size_t N>
void loadWords(const std::array<uint8_t, kDolHeaderSize>& bytes, size_t field,
               std::array<uint32_t, N>& words) {
    for (size_t i = 0; i < N; ++i)
        words[i] = loadBe32(bytes.data() + field + 4 * i);
}

template <size_t N>
void storeWords(std::array<uint8_t, kDolHeaderSize>& bytes, size_t field,
                const std::array<uint32_t, N>& words) {
    for (size_t i = 0; i < N; ++i)
        storeBe32(bytes.data() + field + 4 * i, words[i]);
}

// The header of one emulator build declares its second data section one byte longer than the
// file holds. It is recognised by these six values together.
constexpr uint32_t kKnownTextOffset0 = 0x100;
constexpr uint32_t kKnownTextAddress0 = 0x80003100;
constexpr uint32_t kKnownTextSize0 = 0xC9330;
constexpr uint32_t kKnownDataOffset1 = 0xC9430;
constexpr uint32_t kKnownDataAddress1 = 0x800CC430;
constexpr uint32_t kKnownDataSize1 = 0x623F58;

}  // namespace

DolHeader parseDolHeader(const std::array<uint8_t, kDolHeaderSize>& bytes) {
    DolHeader header;
    loadWords(bytes, kTextOffsetField, header.textOffset);
    loadWords(bytes, kDataOffsetField, header.dataOffset);
    loadWords(bytes, kTextAddressField, header.textAddress);
    loadWords(bytes, kDataAddressField, header.dataAddress);
    loadWords(bytes, kTextSizeField, header.textSize);
    loadWords(bytes, kDataSizeField, header.dataSize);
    header.bssAddress = loadBe32(bytes.data() + kBssAddressField);
    header.bssSize = loadBe32(bytes.data() + kBssSizeField);
    header.entryPoint = loadBe32(bytes.data() + kEntryPointField);
    return header;
}

std::array<uint8_t, kDolHeaderSize> serializeDolHeader(const DolHeader& header) {
    std::array<uint8_t, kDolHeaderSize> bytes{};
    storeWords(bytes, kTextOffsetField, header.textOffset);
    storeWords(bytes, kDataOffsetField, header.dataOffset);
    storeWords(bytes, kTextAddressField, header.textAddress);
    storeWords(bytes, kDataAddressField, header.dataAddress);
    storeWords(bytes, kTextSizeField, header.textSize);
    storeWords(bytes, kDataSizeField, header.dataSize);
    storeBe32(bytes.data() + kBssAddressField, header.bssAddress);
    storeBe32(bytes.data() + kBssSizeField, header.bssSize);
    storeBe32(bytes.data() + kEntryPointField, header.entryPoint);
    return bytes;
}

int fixKnownBuild(DolJob& job) {
    DolHeader& h = job.image.header;
    if (h.textOffset[0] != kKnownTextOffset0 || h.textAddress[0] != kKnownTextAddress0 ||
        h.textSize[0] != kKnownTextSize0 || h.dataOffset[1] != kKnownDataOffset1 ||
        h.dataAddress[1] != kKnownDataAddress1 || h.dataSize[1] != kKnownDataSize1) {
        return 0;
    }
    h.dataSize[1] = kKnownDataSize1 - 1;
    return 1;
}

// Only a "." in the last path component starts an extension; one in a folder name does not.
std::string baseName(const std::string& path) {
    const size_t slash = path.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    if (dot == std::string::npos || dot < nameStart)
        return path;
    return path.substr(0, dot);
}

DolOpen readDolHeader(DolJob& job, const JobOptions& options, FileHandle file,
                      const std::string& path) {
    job.options.addViperPatch = options.addViperPatch;
    job.options.keepDriveRunning = options.keepDriveRunning;
    job.options.roomBeforePatch = options.roomBeforePatch;
    job.options.tryLzma = options.tryLzma;
    job.options.smallestOutput = options.smallestOutput;
    job.inputFile.reset();
    if (!file)
        return DolOpen::CannotOpen;

    std::array<uint8_t, kDolHeaderSize> bytes{};
    if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) {
        showError(kMsgShortHeader);
        return DolOpen::ShortHeader;
    }
    job.image.header = parseDolHeader(bytes);
    if (job.image.header.textOffset[0] != kFirstTextOffset) {
        showError(kMsgUnrecognisedDol);
        return DolOpen::Unrecognised;
    }

    job.baseName = baseName(path);
    job.inputFile = std::move(file);
    if (fixKnownBuild(job))
        showStatus("<B>Vorbex Beta 2 dol detected</B>");
    return DolOpen::Opened;
}

DolOpen openDolHeader(DolJob& job, const JobOptions& options, const std::string& path) {
    // A name with a zero byte inside would open some other, shorter name.
    if (path.find('\0') != std::string::npos) {
        return readDolHeader(job, options, FileHandle(), path);
    }
    FileHandle file(std::fopen(path.c_str(), "rb"));
    // A folder opens for reading here but is no file to read a DOL from.
    struct stat info {};
    if (file && fstat(fileno(file.get()), &info) == 0 && S_ISDIR(info.st_mode))
        file.reset();
    return readDolHeader(job, options, std::move(file), path);
}

}  // namespace zimlo
