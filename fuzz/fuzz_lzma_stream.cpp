// The host's format 3 reader on arbitrary bytes: it checks files it did not write, so a damaged
// stream must be refused (or decoded to its header's size) without reading or writing outside
// its buffers. A stream it accepts is one the console would unpack: the LzmaStub's own decoder,
// built for the host, must give the same bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/lzma.h"
#include "console/lzma_unpack.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const zimlo::Bytes stream(data, size);
    const std::optional<std::vector<uint8_t>> image = zimlo::codec::lzmaDecodeStream(stream);
    if (!image)
        return 0;
    const std::optional<zimlo::codec::LzmaHeader> header = zimlo::codec::readLzmaHeader(stream);
    if (!header || image->size() != header->unpackedSize)
        __builtin_trap();
    // The stub reads a few bytes past the range coder's last one: give it zeros there.
    std::vector<uint8_t> padded(data, data + size);
    padded.resize(size + 16, 0);
    std::vector<uint8_t> unpacked(header->unpackedSize);
    std::vector<uint16_t> probs(zimlo::codec::lzmaWorkAreaBytes(*header) / 2);
    if (lzmaUnpack(unpacked.data(), padded.data(), probs.data()) != header->unpackedSize ||
        unpacked != *image)
        __builtin_trap();
    return 0;
}
