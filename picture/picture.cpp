#include "picture/picture.h"

#include <SDL.h>
#include <SDL_image.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "common/bytes.h"
#include "common/messages.h"
#include "picture/picture_header.h"

namespace zimlo {

namespace {

// The scaling weights are formed in x87 extended precision: a 64-bit significand, so that the
// sums of the weights come out as the console's pictures have always come out (a uniform grey of
// 100 can become 99 where gx + fx falls just below 1).
static_assert(std::numeric_limits<long double>::digits == 64,
              "the scaling arithmetic needs an extended-precision long double");

constexpr const char* kUnableToLoad = "Unable to load image";
constexpr const char* kWidthTooLarge = "Width exceeds screen size";
constexpr const char* kHeightTooLarge = "Height exceeds screen height";

struct SurfaceFree {
    void operator()(SDL_Surface* surface) const { SDL_FreeSurface(surface); }
};
using SurfaceHandle = std::unique_ptr<SDL_Surface, SurfaceFree>;

struct RwFree {
    void operator()(SDL_RWops* rw) const { SDL_FreeRW(rw); }
};
using RwHandle = std::unique_ptr<SDL_RWops, RwFree>;

// Bytes a read past the end of the file yields. Some decoders ignore short reads and go on with
// whatever their buffer held before: a PNG cut inside an ancillary chunk then repeats the same
// chunk forever. An all-ones chunk length is out of range, so the decoder stops with an error.
constexpr uint8_t kPastEndFill = 0xFF;

std::FILE* rwFile(SDL_RWops* context) {
    return static_cast<std::FILE*>(context->hidden.unknown.data1);
}

int SDLCALL rwSeek(SDL_RWops* context, int offset, int whence) {
    const int origin = whence == RW_SEEK_SET   ? SEEK_SET
                       : whence == RW_SEEK_CUR ? SEEK_CUR
                                               : SEEK_END;
    std::FILE* file = rwFile(context);
    if (fseeko(file, offset, origin) != 0)
        return -1;
    const off_t position = ftello(file);
    // The stream interface counts in int; a file beyond that cannot be a picture we read.
    if (position < 0 || position > std::numeric_limits<int>::max())
        return -1;
    return static_cast<int>(position);
}

int SDLCALL rwRead(SDL_RWops* context, void* buffer, int size, int count) {
    if (size <= 0 || count <= 0)
        return 0;
    const size_t wanted = size_t{static_cast<uint32_t>(size)} * static_cast<uint32_t>(count);
    const size_t got = std::fread(buffer, 1, wanted, rwFile(context));
    if (got < wanted)
        std::memset(static_cast<uint8_t*>(buffer) + got, kPastEndFill, wanted - got);
    return static_cast<int>(got / static_cast<size_t>(size));
}

int SDLCALL rwWrite(SDL_RWops*, const void*, int, int) {
    return -1;
}

// The stream is released by its owner, never by the decoder.
int SDLCALL rwClose(SDL_RWops*) {
    return 0;
}

// IMG_Load over our own file stream: the same decoders, chosen by content and, for the formats
// that carry no signature, by the file name's extension as IMG_Load does.
SDL_Surface* loadPictureStream(std::FILE* file, const std::string& extension) {
    const RwHandle rw(SDL_AllocRW());
    if (!rw)
        return nullptr;
    rw->seek = rwSeek;
    rw->read = rwRead;
    rw->write = rwWrite;
    rw->close = rwClose;
    rw->hidden.unknown.data1 = file;
    // The type is only compared, never written through.
    std::string type = extension;
    return IMG_LoadTyped_RW(rw.get(), 0, type.empty() ? nullptr : type.data());
}

std::string fileExtension(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash))
        return path.substr(dot + 1);
    return {};
}

// The first kHeaderBytes of a regular file, read without waiting: a named pipe or a device is
// left to the child, which may wait on it within its time. Empty when nothing can be read.
std::vector<uint8_t> readHead(const std::string& path) {
    std::vector<uint8_t> head;
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return head;
    struct stat status {};
    if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        head.resize(kHeaderBytes);
        size_t filled = 0;
        while (filled < head.size()) {
            const ssize_t got = read(fd, head.data() + filled, head.size() - filled);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                break;
            filled += static_cast<size_t>(got);
        }
        head.resize(filled);
    }
    close(fd);
    return head;
}

// Holds a surface's lock for one scope when SDL says its pixels may only be read locked (an RLE
// surface, for one, has no plain pixels until it is locked).
class SurfaceLock {
public:
    explicit SurfaceLock(SDL_Surface* surface)
        : surface_(SDL_MUSTLOCK(surface) ? surface : nullptr) {
        if (surface_ && SDL_LockSurface(surface_) != 0) {
            surface_ = nullptr;
            failed_ = true;
        }
    }
    ~SurfaceLock() {
        if (surface_)
            SDL_UnlockSurface(surface_);
    }
    SurfaceLock(const SurfaceLock&) = delete;
    SurfaceLock& operator=(const SurfaceLock&) = delete;

    bool failed() const { return failed_; }

private:
    SDL_Surface* surface_;
    bool failed_ = false;
};

// A failed conversion leaves no storage behind.
void releaseRecord(PictureRecord& record) {
    record.bytes.clear();
    record.bytes.shrink_to_fit();
    record.wordCount = 0;
}

int refuse(PictureRecord& record, const char* message) {
    releaseRecord(record);
    showError(message);
    return kPictureFailed;
}

}  // namespace

namespace {

PictureOutcome convertSurfaceQuietly(PictureRecord& record, SDL_Surface* surface, bool resize) {
    if (!surface || surface->w < 0 || surface->h < 0 || (surface->w == 0 && surface->h == 0)) {
        return PictureOutcome::unableToLoad;
    }
    const SurfaceLock lock(surface);
    if (lock.failed())
        return PictureOutcome::unableToLoad;
    if (resize) {
        scalePicture(record, surface);
        return PictureOutcome::converted;
    }
    if (surface->w > kScreenWidth)
        return PictureOutcome::widthTooLarge;
    if (surface->h > kScreenHeight)
        return PictureOutcome::heightTooLarge;
    packSurface(record, surface);
    return PictureOutcome::converted;
}

// The outcome as convertPicture and convertSurface report it.
int report(PictureRecord& record, PictureOutcome outcome) {
    if (outcome == PictureOutcome::converted)
        return kPictureConverted;
    return refuse(record, outcomeMessage(outcome));
}

constexpr size_t kOutcomeHeaderBytes = 8;  // outcome, word count

}  // namespace

const char* outcomeMessage(PictureOutcome outcome) {
    switch (outcome) {
        case PictureOutcome::converted:
            return "";
        case PictureOutcome::widthTooLarge:
            return kWidthTooLarge;
        case PictureOutcome::heightTooLarge:
            return kHeightTooLarge;
        case PictureOutcome::unableToLoad:
            break;
    }
    return kUnableToLoad;
}

int convertSurface(PictureRecord& record, SDL_Surface* surface, bool resize) {
    return report(record, convertSurfaceQuietly(record, surface, resize));
}

PictureOutcome checkDeclaredSize(Bytes head, std::string_view extension, bool resize) {
    const std::optional<DeclaredSize> size = declaredSize(head, extension);
    if (!size)
        return PictureOutcome::converted;
    if (!resize && size->width > kScreenWidth)
        return PictureOutcome::widthTooLarge;
    if (!resize && size->height > kScreenHeight)
        return PictureOutcome::heightTooLarge;
    if (size->width > 0 && size->height > kMaxDecodedPixels / size->width)
        return PictureOutcome::unableToLoad;
    return PictureOutcome::converted;
}

PictureOutcome decodePicture(PictureRecord& record, std::FILE* file, const std::string& extension,
                             bool resize) {
    if (!file)
        return PictureOutcome::unableToLoad;
    const SurfaceHandle surface(loadPictureStream(file, extension));
    if (!surface)
        return PictureOutcome::unableToLoad;
    return convertSurfaceQuietly(record, surface.get(), resize);
}

std::vector<uint8_t> encodeOutcome(PictureOutcome outcome, const PictureRecord& record) {
    const bool converted = outcome == PictureOutcome::converted;
    std::vector<uint8_t> message(kOutcomeHeaderBytes + (converted ? record.bytes.size() : 0));
    storeBe32(message.data(), static_cast<uint32_t>(outcome));
    storeBe32(message.data() + 4, converted ? record.wordCount : 0);
    if (converted)
        std::copy(record.bytes.begin(), record.bytes.end(), message.begin() + kOutcomeHeaderBytes);
    return message;
}

std::optional<PictureOutcome> decodeOutcome(Bytes message, PictureRecord& record) {
    const auto code = readBe32(message, 0);
    const auto words = readBe32(message, 4);
    if (!code || !words || *code > static_cast<uint32_t>(PictureOutcome::heightTooLarge))
        return std::nullopt;
    const auto outcome = static_cast<PictureOutcome>(*code);
    if (outcome != PictureOutcome::converted)
        return message.size() == kOutcomeHeaderBytes && *words == 0
                   ? std::optional<PictureOutcome>(outcome)
                   : std::nullopt;
    if (*words < kRecordHeaderWords || *words > kRecordCapacityWords ||
        message.size() != kOutcomeHeaderBytes + size_t{*words} * kPairBytes)
        return std::nullopt;
    const Bytes bytes = message.subspan(kOutcomeHeaderBytes);
    const uint32_t width = loadBe32(bytes.data() + kRecordWidthOffset);
    const uint32_t height = loadBe32(bytes.data() + kRecordHeightOffset);
    if (width % 2 != 0 || width > kScreenWidth || height > kScreenHeight ||
        *words != kRecordHeaderWords + width / 2 * height)
        return std::nullopt;
    record.bytes.assign(bytes.begin(), bytes.end());
    record.wordCount = *words;
    return outcome;
}

int convertPicture(PictureRecord& record, const std::string& path, bool resize,
                   const ChildLimits& limits) {
    const std::string extension = fileExtension(path);
    const PictureOutcome declared = checkDeclaredSize(readHead(path), extension, resize);
    if (declared != PictureOutcome::converted)
        return report(record, declared);

    std::FILE* file = nullptr;
    const ChildSetup openFile = [&] {
        file = std::fopen(path.c_str(), "rb");
        return true;  // a file that cannot be opened cannot be loaded: the work says so
    };
    const ChildWork work = [&](int out) {
        PictureRecord converted;
        const PictureOutcome outcome = decodePicture(converted, file, extension, resize);
        const std::vector<uint8_t> message = encodeOutcome(outcome, converted);
        return writeAll(out, message.data(), message.size()) ? 0 : 1;
    };
    ChildLimits bounded = limits;
    bounded.maxOutput = kOutcomeHeaderBytes + size_t{kRecordCapacityWords} * kPairBytes;
    const ChildResult child = runInChild(bounded, work, openFile);
    std::optional<PictureOutcome> outcome;
    if (child.end == ChildEnd::finished)
        outcome = decodeOutcome(child.output, record);
    return report(record, outcome.value_or(PictureOutcome::unableToLoad));
}

}  // namespace zimlo
