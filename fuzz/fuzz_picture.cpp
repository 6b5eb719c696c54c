// The whole picture path on arbitrary bytes, as the picture job runs it: the header check in
// this process, then the picture library and the conversion in the decoding child, then the
// record it hands back. Whatever the decoder does with the bytes, the conversion ends with a
// record that agrees with its own header, or with one message and no record.
//
// The first byte picks the file name's extension (which picks the decoder of the formats without
// a signature) and, with its top bit, the resize option; the rest is the file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/messages.h"
#include "picture/picture.h"
#include "picture/picture_library.h"

namespace {

constexpr const char* kExtensions[] = {"png", "gif", "bmp",  "jpg", "xpm", "pcx", "ppm",  "tga",
                                       "lbm", "tif", "webp", "xcf", "xv",  "pgm", "jpeg", ""};

// One folder for this process, made at the first input.
const std::string& folder() {
    static const std::string path = [] {
        std::string pattern = "/tmp/zimlo-fuzz-picture-XXXXXX";
        if (!mkdtemp(pattern.data()))
            std::abort();
        zimlo::startPictureLibrary();
        return pattern;
    }();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    static zimlo::MessageCapture messages;
    messages.clear();
    const char* extension = kExtensions[data[0] & 0x0F];
    const bool resize = (data[0] & 0x80) != 0;
    const std::string path = folder() + "/input" + (*extension ? "." : "") + extension;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        std::abort();
    if (size > 1 && std::fwrite(data + 1, 1, size - 1, file) != size - 1)
        std::abort();
    std::fclose(file);

    zimlo::ChildLimits limits;
    limits.cpuSeconds = 1;
    limits.wallTime = std::chrono::milliseconds(2000);
    limits.memoryBytes = 256ull << 20;
    zimlo::PictureRecord record;
    const int result = zimlo::convertPicture(record, path, resize, limits);
    if (result == zimlo::kPictureConverted) {
        const uint32_t width = zimlo::recordWidth(record);
        const uint32_t height = zimlo::recordHeight(record);
        const bool agrees = width % 2 == 0 && width <= 640 && height <= 480 &&
                            record.wordCount == 2 + width / 2 * height &&
                            record.bytes.size() == size_t{record.wordCount} * 4;
        if (!agrees || !messages.errors().empty())
            __builtin_trap();
    } else if (result != zimlo::kPictureFailed || !record.bytes.empty() || record.wordCount != 0 ||
               messages.errors().size() != 1) {
        __builtin_trap();
    }
    return 0;
}
