// The DOL reader on arbitrary bytes: header, extent and loading must stay inside their buffers
// and end in a result code, whatever the header claims.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/messages.h"
#include "dol/dol_image.h"

namespace {

// Images above this are sized but not loaded, so each run stays fast; the reader itself accepts
// up to the 24 MiB of main memory.
constexpr uint32_t kLargestLoadedImage = 1u << 20;

void require(bool condition) {
    if (!condition)
        __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace zimlo;
    static const bool quiet = [] {
        setMessageSink(MessageSink{[](std::string_view) {}, [](std::string_view) {}});
        return true;
    }();
    (void)quiet;

    // The reserved header words are ignored by the reader, so one of their bytes picks the options.
    JobOptions options;
    if (size > kReservedField) {
        options.addViperPatch = data[kReservedField] & 1;
        options.roomBeforePatch = (data[kReservedField] >> 1) & 1;
    }

    std::vector<uint8_t> bytes(data, data + size);
    bytes.push_back(0);  // fmemopen wants a buffer of at least one byte
    FileHandle file(fmemopen(bytes.data(), size == 0 ? 1 : size, "rb"));
    if (size == 0)
        file.reset();

    DolJob job;
    const DolOpen opened = readDolHeader(job, options, std::move(file), "fuzz.dol");
    if (opened != DolOpen::Opened) {
        require(job.inputFile == nullptr);
        return 0;
    }
    if (computeExtent(job) != 0)
        return 0;
    require(job.image.imageSize == job.image.top + job.image.topSize - job.image.base);
    require(job.image.base >= kMainMemoryStart);
    if (job.image.imageSize > kLargestLoadedImage)
        return 0;

    const int loaded = loadSections(job);
    require(loaded == 0 || loaded == 1);
    require(job.image.bytes.size() == uint64_t{job.image.imageSize} + kImageSlack);
    require(job.output.size() >= uint64_t{job.image.imageSize} + kImageSlack);
    // The slack behind the image is never written.
    for (uint32_t i = 0; i < kImageSlack; ++i)
        require(job.image.bytes[job.image.imageSize + i] == 0);
    return 0;
}
