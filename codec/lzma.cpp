/*
 * Turns a whole image into a format 3 stream and back through liblzma's raw coders, using the same
 * filter chain on both sides. A raw stream carries no settings, so the 8-byte header in front of
 * it supplies the size, lc, lp and pb from which the decoder rebuilds the chain. The encoder
 * writes that header last, once coding has ended well; the decoder reads and checks it first.
 * powerpcBranchFilter does the branch step on its own and takes no part in either path.
 */
#include "codec/lzma.h"

#include <lzma.h>

#include <algorithm>

namespace zimlo::codec {

namespace {

constexpr uint32_t kMinDictSize = 4096;  // the smallest dictionary liblzma takes
constexpr uint32_t kBaseProbabilities = 1846;
constexpr uint32_t kLiteralCoderProbabilities = 0x300;

// With 0 requested, the dictionary spans the image, so a match can reach back to the first byte; a
// 1000-byte image still gets 4096.
uint32_t dictionaryFor(uint32_t imageSize, uint32_t requested) {
    return std::max(kMinDictSize, requested != 0 ? requested : imageSize);
}

// The filter chain of format 3: the branch filter from offset 0, then LZMA1 without an end
// marker (the header carries the size instead).
struct Chain {
    lzma_options_bcj branch{};
    lzma_options_lzma lzma{};
    lzma_filter filters[3]{};

    Chain() {
        branch.start_offset = 0;
        filters[0] = {LZMA_FILTER_POWERPC, &branch};
        filters[1] = {LZMA_FILTER_LZMA1EXT, &lzma};
        filters[2] = {LZMA_VLI_UNKNOWN, nullptr};
    }
    // filters holds pointers to this object's own branch and lzma, so a copied chain would still
    // point into the original.
    Chain(const Chain&) = delete;
    Chain& operator=(const Chain&) = delete;
};

struct StreamGuard {
    // This initial value lets lzma_end run even when setting up the coder failed and the function
    // returned early.
    lzma_stream stream = LZMA_STREAM_INIT;
    ~StreamGuard() { lzma_end(&stream); }
};

}  // namespace

uint8_t lzmaPropertyByte(uint32_t lc, uint32_t lp, uint32_t pb) {
    // The defaults lc 0, lp 2, pb 2 give 0 + 9 * (2 + 5 * 2) = 108; readLzmaHeader gets them back
    // as 108 % 9, 108 / 9 % 5 and 108 / 45.
    return static_cast<uint8_t>(lc + 9 * (lp + 5 * pb));
}

std::optional<LzmaHeader> readLzmaHeader(Bytes stream) {
    if (stream.size() < kLzmaHeaderSize)
        return std::nullopt;
    LzmaHeader h;
    h.unpackedSize = loadBe32(stream.data());
    const uint32_t properties = stream[4];
    if (properties >= 9 * 5 * 5 || stream[5] != 0 || stream[6] != 0 || stream[7] != 0)
        return std::nullopt;
    h.lc = properties % 9;
    h.lp = properties / 9 % 5;
    h.pb = properties / 45;
    if (h.unpackedSize == 0 || h.unpackedSize > kLzmaMaxUnpacked ||
        h.lc + h.lp > kLzmaMaxLcPlusLp || h.pb > kLzmaMaxPb)
        return std::nullopt;
    return h;
}

uint32_t lzmaProbabilityCount(uint32_t lc, uint32_t lp) {
    // Each step of lc + lp doubles the literal part: a sum of 2 gives 1846 + 3072 = 4918
    // probabilities, or 9836 bytes of work area.
    return kBaseProbabilities + (kLiteralCoderProbabilities << (lc + lp));
}

uint32_t lzmaWorkAreaBytes(const LzmaHeader& header) {
    return 2 * lzmaProbabilityCount(header.lc, header.lp);
}

uint64_t lzmaOutputCapacity(uint64_t imageSize) {
    // Incompressible bytes cost a little more than 8 bits each: the literal and its match flag.
    return kLzmaHeaderSize + imageSize + imageSize / 16 + 4096;
}

std::vector<uint8_t> powerpcBranchFilter(Bytes image, bool encode) {
    std::vector<uint8_t> out(image.begin(), image.end());
    // A tail of one to three bytes is copied unchanged.
    for (size_t i = 0; i + 4 <= out.size(); i += 4) {
        uint8_t* p = out.data() + i;
        // "bl": primary opcode 18 with AA = 0 and LK = 1.
        if ((p[0] >> 2) != 0x12 || (p[3] & 3) != 1)
            continue;
        const uint32_t field = loadBe32(p) & 0x03FFFFFC;
        const uint32_t offset = static_cast<uint32_t>(i);
        // The sum wraps within the 26-bit field, so subtracting the same offset restores it: field
        // 0x20 at offset 0x100 becomes 0x120 and back. Opcode and low bits stay the same, so
        // decoding picks the same words.
        const uint32_t value = (encode ? field + offset : field - offset) & 0x03FFFFFC;
        storeBe32(p, 0x48000001 | value);
    }
    return out;
}

StreamResult lzmaCompressImage(Bytes image, MutableBytes output, const LzmaSettings& settings,
                               const LzmaProgress& progress) {
    if (image.empty() || image.size() > kLzmaMaxUnpacked || output.size() < kLzmaHeaderSize ||
        settings.lc + settings.lp > kLzmaMaxLcPlusLp || settings.pb > kLzmaMaxPb)
        return {};
    Chain chain;
    // The preset fills in every option and returns true on failure, so it has to come before the
    // overrides below.
    if (lzma_lzma_preset(&chain.lzma, 9 | (settings.extreme ? LZMA_PRESET_EXTREME : 0)))
        return {};
    const uint32_t size = static_cast<uint32_t>(image.size());
    chain.lzma.dict_size = dictionaryFor(size, settings.dictSize);
    chain.lzma.lc = settings.lc;
    chain.lzma.lp = settings.lp;
    chain.lzma.pb = settings.pb;
    chain.lzma.ext_flags = 0;  // no end marker

    StreamGuard guard;
    lzma_stream& s = guard.stream;
    if (lzma_raw_encoder(&s, chain.filters) != LZMA_OK)
        return {};
    s.next_in = image.data();
    s.next_out = output.data() + kLzmaHeaderSize;
    s.avail_out = output.size() - kLzmaHeaderSize;
    // The image goes in piece by piece so that progress can be told; the stream is the same.
    constexpr size_t kPiece = 256 * 1024;
    size_t fed = 0;
    lzma_ret ret = LZMA_OK;
    while (ret == LZMA_OK && s.avail_out > 0) {
        if (s.avail_in == 0 && fed < image.size()) {
            s.avail_in = std::min(kPiece, image.size() - fed);
            fed += s.avail_in;
            // total_in is read before the new piece is coded, so the first report is 0.
            if (progress)
                progress(s.total_in, image.size());
        }
        // Once the last piece is handed over, every call must keep passing LZMA_FINISH. If the
        // output fills up first, ret stays LZMA_OK and the check below rejects the result.
        ret = lzma_code(&s, fed == image.size() ? LZMA_FINISH : LZMA_RUN);
    }
    if (ret != LZMA_STREAM_END)
        return {};
    if (progress)
        progress(image.size(), image.size());
    storeBe32(output.data(), size);
    output[4] = lzmaPropertyByte(settings.lc, settings.lp, settings.pb);
    output[5] = output[6] = output[7] = 0;
    return {static_cast<uint32_t>(kLzmaHeaderSize + s.total_out), true};
}

std::optional<std::vector<uint8_t>> lzmaDecodeStream(Bytes stream) {
    const std::optional<LzmaHeader> header = readLzmaHeader(stream);
    if (!header)
        return std::nullopt;
    Chain chain;
    if (lzma_lzma_preset(&chain.lzma, 0))
        return std::nullopt;
    // The header doesn't record the encoder's dictionary size; the image size suffices because no
    // match reaches back past the start of the output.
    chain.lzma.dict_size = dictionaryFor(header->unpackedSize, 0);
    chain.lzma.lc = header->lc;
    chain.lzma.lp = header->lp;
    chain.lzma.pb = header->pb;
    chain.lzma.ext_flags = 0;
    // Without an end marker, the decoder knows where to stop only from this size.
    lzma_set_ext_size(chain.lzma, header->unpackedSize);

    StreamGuard guard;
    lzma_stream& s = guard.stream;
    if (lzma_raw_decoder(&s, chain.filters) != LZMA_OK)
        return std::nullopt;
    std::vector<uint8_t> image(header->unpackedSize);
    s.next_in = stream.data() + kLzmaHeaderSize;
    s.avail_in = stream.size() - kLzmaHeaderSize;
    s.next_out = image.data();
    s.avail_out = image.size();
    lzma_ret ret = LZMA_OK;
    // All input is there from the start; if it ends too soon, calls that make no progress soon
    // return LZMA_BUF_ERROR, which ends the loop.
    while (ret == LZMA_OK)
        ret = lzma_code(&s, LZMA_FINISH);
    if (ret != LZMA_STREAM_END || s.total_out != image.size())
        return std::nullopt;
    return image;
}

}  // namespace zimlo::codec
