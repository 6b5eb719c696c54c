#include "dol/formats.h"

#include <iterator>

#include "codec/bucket_lz.h"
#include "codec/bucket_lz_best.h"
#include "codec/lzma.h"
#include "codec/window_lz.h"
#include "codec/window_lz_best.h"
#include "console/blobs.h"
#include "console/generated/bucket_lz_stub.h"
#include "console/generated/lzma_stub.h"
#include "console/generated/window_lz_stub.h"

namespace zimlo {

namespace {

// The writer copies a stub and fills its slots; it patches no relocation rows. A stub that
// gains some must be relocated (console::Program, `relocate`) before this may change.
static_assert(console::genWindowLzStub::kRelocations.empty(), "the writer relocates no stub");
static_assert(console::genBucketLzStub::kRelocations.empty(), "the writer relocates no stub");
static_assert(console::genLzmaStub::kRelocations.empty(), "the writer relocates no stub");
// The BucketLzStub's work area holds the codec's whole Dictionary, one 32-bit address an entry.
static_assert(console::kDictionaryBytes == codec::kBucketDictSize * 4);

// The block formats' encoders are quick and tell no progress.
template <codec::StreamResult (*encode)(Bytes, MutableBytes, unsigned)>
codec::StreamResult quiet(Bytes image, MutableBytes output, unsigned threads,
                          const EncodeProgress&) {
    return encode(image, output, threads);
}

// Format 3 is one stream on one thread, with the settings measured best on program images.
codec::StreamResult lzmaEncode(Bytes image, MutableBytes output, unsigned,
                               const EncodeProgress& progress) {
    return codec::lzmaCompressImage(image, output, codec::LzmaSettings{}, progress);
}

constexpr FormatRow kRows[] = {
    {
        .format = StreamFormat::WindowLz,
        .stub = console::windowLzStub,
        .encoders = {quiet<codec::windowCompressImage>, quiet<codec::windowCompressImageBest>},
        .decode = codec::windowDecodeStream,
        .capacity = codec::windowOutputCapacity,
        .workAreaBytes = 0,
        .onRequest = false,
    },
    {
        .format = StreamFormat::BucketLz,
        .stub = console::bucketLzStub,
        .encoders = {quiet<codec::bucketCompressImage>, quiet<codec::bucketCompressImageBest>},
        .decode = codec::bucketDecodeStream,
        .capacity = codec::bucketOutputCapacity,
        .workAreaBytes = console::kDictionaryBytes,
        .onRequest = false,
    },
    {
        .format = StreamFormat::Lzma,
        .stub = console::lzmaStub,
        .encoders = {lzmaEncode, lzmaEncode},  // its settings are already its best
        .decode = codec::lzmaDecodeStream,
        .capacity = codec::lzmaOutputCapacity,
        .workAreaBytes = codec::kLzmaMaxWorkAreaBytes,
        .onRequest = true,
    },
};

// formatRow indexes the table by number.
constexpr bool rowsInNumberOrder() {
    for (size_t i = 0; i < std::size(kRows); ++i) {
        if (static_cast<size_t>(kRows[i].format) != i + 1)
            return false;
    }
    return true;
}
static_assert(rowsInNumberOrder(), "row i describes format i + 1");

}  // namespace

std::span<const FormatRow> formatRows() {
    return kRows;
}

const FormatRow& formatRow(StreamFormat format) {
    return kRows[static_cast<size_t>(format) - 1];
}

codec::StreamResult encodeStream(StreamFormat format, Bytes image, MutableBytes output,
                                 unsigned threads, Effort effort, const EncodeProgress& progress) {
    return formatRow(format).encoders[static_cast<size_t>(effort)](image, output, threads,
                                                                   progress);
}

}  // namespace zimlo
