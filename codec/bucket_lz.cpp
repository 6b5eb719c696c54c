#include "codec/bucket_lz.h"

#include <algorithm>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/framing.h"
#include "codec/lz_common.h"

namespace zimlo::codec {

namespace {

using detail::equalLeadingBytes;
using detail::load64;

constexpr uint32_t kControlBits = kBucketControlBits;
// While this many bytes are left, 16 items in a row all have 18 bytes to search in, so a whole
// control word can be coded without the per-item end and abandon tests.
constexpr uint32_t kFastStepInput = kControlBits * kBucketMaxMatch;

// The sentinel, padded so that word-wide compares may read past its 18 bytes; a match count
// never exceeds 18, so the padding is never counted.
constexpr std::array<uint8_t, 32> kSentinelPadded = [] {
    std::array<uint8_t, 32> bytes{};
    std::copy(kDictSentinel.begin(), kDictSentinel.end(), bytes.begin());
    return bytes;
}();

uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The first three bytes of a load32() value, whatever the host byte order.
constexpr uint32_t kFirst3 = std::endian::native == std::endian::little ? 0x00FFFFFF : 0xFFFFFF00;

// Equal leading bytes of cur and c, at most 18, when their first 8 bytes are known to be equal;
// `second` holds cur's bytes 8 to 15.
uint32_t longCount(const uint8_t* cur, const uint8_t* c, uint64_t second) {
    uint32_t len = 8 + equalLeadingBytes(second, load64(c + 8));
    if (len == 16 && cur[16] == c[16])
        len += cur[17] == c[17] ? 2 : 1;
    return len;
}

uint32_t hashAt(const uint8_t* p) {
    return bucketHash(p[0], p[1], p[2]);
}

// Bit j set when heads[j] equals key, for the 16 slots of one bucket.
uint32_t slotsStartingWith(const uint32_t* heads, uint32_t key) {
#if defined(__SSE2__)
    const __m128i k = _mm_set1_epi32(static_cast<int>(key));
    uint32_t mask = 0;
    for (uint32_t q = 0; q < kBucketSlots / 4; ++q) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(heads + 4 * q));
        const int eq = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(v, k)));
        mask |= static_cast<uint32_t>(eq) << (4 * q);
    }
    return mask;
#else
    uint32_t mask = 0;
    for (uint32_t j = 0; j < kBucketSlots; ++j)
        mask |= uint32_t{heads[j] == key} << j;
    return mask;
#endif
}

// The Dictionary as the encoder keeps it: entries point into the block or at the sentinel, and
// beside each entry the first three bytes it names (load32 & kFirst3) for a quick first test.
struct EncoderDictionary {
    std::array<const uint8_t*, kBucketDictSize> entries;
    std::array<uint32_t, kBucketDictSize> heads;
    uint32_t nextSlot = 0;
    uint32_t pending = 0;  // literal positions right before the current one not yet inserted
};

void insert(EncoderDictionary& d, uint32_t bucket, const uint8_t* position) {
    d.entries[bucket * kBucketSlots + d.nextSlot] = position;
    d.heads[bucket * kBucketSlots + d.nextSlot] = load32(position) & kFirst3;
    d.nextSlot = (d.nextSlot + 1) & (kBucketSlots - 1);
}

void insertHashed(EncoderDictionary& d, const uint8_t* position) {
    insert(d, hashAt(position), position);
}

// Codes the item at in + pos (at least 18 bytes left) at out + q; true for a match.
[[gnu::always_inline]] inline bool codeItem(EncoderDictionary& d, const uint8_t* in, uint32_t& pos,
                                            uint8_t* out, uint32_t& q) {
    const uint8_t* cur = in + pos;
    const uint32_t bucket = hashAt(cur);
    const uint8_t* const* slots = &d.entries[bucket * kBucketSlots];
    // Only a slot whose first three bytes equal the input's can give a match; the copies of
    // those bytes kept beside the entries rule out most slots without touching the block.
    uint32_t candidates = slotsStartingWith(&d.heads[bucket * kBucketSlots], load32(cur) & kFirst3);
    uint32_t best = 0;
    uint32_t bestSlot = 0;
    if (candidates != 0) {
        // Lowest slot first; a later slot replaces the best only when strictly longer.
        const uint64_t head = load64(cur);
        const uint64_t second = load64(cur + 8);
        do {
            const uint32_t j = static_cast<uint32_t>(std::countr_zero(candidates));
            candidates &= candidates - 1;
            const uint8_t* c = slots[j];
            uint32_t len = equalLeadingBytes(head, load64(c));
            if (len == 8)
                len = longCount(cur, c, second);
            if (len > best) {
                best = len;
                bestSlot = j;
            }
        } while (candidates != 0 && best < kBucketMaxMatch);
    }
    if (best >= kBucketMinMatch) {
        const uint32_t ref = bucket * kBucketSlots + bestSlot;
        out[q] = static_cast<uint8_t>(((ref & kBucketRefHigh) >> kBucketRefShift) |
                                      (best - kBucketMinMatch));
        out[q + 1] = static_cast<uint8_t>(ref);
        q += kBucketMatchBytes;
        if (d.pending >= 1)
            insertHashed(d, cur - d.pending);
        if (d.pending == 2)
            insertHashed(d, cur - 1);
        insert(d, bucket, cur);
        d.pending = 0;
        pos += best;
        return true;
    }
    out[q++] = *cur;
    if (d.pending == 2) {
        insertHashed(d, cur - 2);
    } else {
        ++d.pending;
    }
    pos += 1;
    return false;
}

uint32_t storeBlock(const uint8_t* in, uint32_t n, uint8_t* out) {
    out[0] = kBucketStoredMark;
    std::memset(out + 1, 0, kBucketHeaderSize - 1);
    std::memcpy(out + kBucketHeaderSize, in, n);
    return n + kBucketHeaderSize;
}

uint32_t encodeBlock(const uint8_t* in, uint32_t n, uint8_t* out) {
    EncoderDictionary d;
    d.entries.fill(kSentinelPadded.data());
    d.heads.fill(load32(kSentinelPadded.data()) & kFirst3);
    std::memset(out, 0, kBucketHeaderSize);
    uint32_t ctrlPos = kBucketHeaderSize;
    uint32_t q = ctrlPos + 2;
    uint32_t pos = 0;
    // Whole control words while every item of the word has 18 bytes to search in. The abandon
    // test runs between words only; q never shrinks, so a word that passed n is still caught
    // before the next word or item, as the item-by-item loop would catch it.
    while (n - pos >= kFastStepInput) {
        if (q > n)
            return storeBlock(in, n, out);
        uint32_t bits = 0;
        for (uint32_t k = 0; k < kControlBits; ++k) {
            if (codeItem(d, in, pos, out, q))
                bits |= 1u << k;
        }
        storeLe16(out + ctrlPos, static_cast<uint16_t>(bits));
        ctrlPos = q;
        q += 2;
    }
    uint32_t bits = 0;
    uint32_t items = 0;
    for (;;) {
        if (q > n)
            return storeBlock(in, n, out);
        if (pos == n) {
            if (items == 0)
                return q - 2;  // the reserved word governs nothing: drop it
            storeLe16(out + ctrlPos, static_cast<uint16_t>(bits | (0xFFFFu << items)));
            return q;
        }
        if (n - pos >= kBucketMaxMatch) {
            if (codeItem(d, in, pos, out, q))
                bits |= 1u << items;
        } else {
            // Too close to the end for a match; what would be inserted no longer matters.
            out[q++] = in[pos++];
        }
        if (++items == kControlBits) {
            storeLe16(out + ctrlPos, static_cast<uint16_t>(bits));
            ctrlPos = q;
            q += 2;
            items = 0;
            bits = 0;
        }
    }
}

// The Dictionary as the decoder keeps it: output positions, or kSentinelRef.
constexpr uint32_t kSentinelRef = 0xFFFFFFFF;

struct DecoderDictionary {
    std::array<uint32_t, kBucketDictSize> entries;
    uint32_t nextSlot = 0;
    uint32_t pending = 0;
};

void insert(DecoderDictionary& d, uint32_t bucket, uint32_t position) {
    d.entries[bucket * kBucketSlots + d.nextSlot] = position;
    d.nextSlot = (d.nextSlot + 1) & (kBucketSlots - 1);
}

// Decodes one block into out[0, cap). Nothing when the block is malformed or would produce more
// than cap bytes.
std::optional<uint32_t> decodeBlockInto(Bytes block, uint8_t* out, uint32_t cap) {
    const size_t L = block.size();
    const uint8_t* b = block.data();
    if (L < kBucketHeaderSize)
        return std::nullopt;
    if (b[0] == kBucketStoredMark) {
        if (L - kBucketHeaderSize > cap)
            return std::nullopt;
        std::memcpy(out, b + kBucketHeaderSize, L - kBucketHeaderSize);
        return static_cast<uint32_t>(L - kBucketHeaderSize);
    }
    DecoderDictionary d;
    d.entries.fill(kSentinelRef);
    auto insertHashedAt = [&](uint32_t p) { insert(d, hashAt(out + p), p); };
    size_t i = kBucketHeaderSize;
    uint32_t bits = 0;
    uint32_t bitsLeft = 0;
    uint32_t o = 0;
    auto copyMatch = [&](uint32_t c, uint32_t d1) {
        const uint32_t ref = ((c << kBucketRefShift) & kBucketRefHigh) | d1;
        const uint32_t length = (c & kBucketLengthField) + kBucketMinMatch;
        const uint32_t entry = d.entries[ref];
        const uint8_t* src = entry == kSentinelRef ? kDictSentinel.data() : out + entry;
        if (entry == kSentinelRef || o - entry >= length) {
            std::memcpy(out + o, src, length);
        } else {
            for (uint32_t k = 0; k < length; ++k)
                out[o + k] = src[k];  // one at a time: the copy repeats its own bytes
        }
        if (d.pending >= 1)
            insertHashedAt(o - d.pending);
        if (d.pending == 2)
            insertHashedAt(o - 1);
        insert(d, ref / kBucketSlots, o);
        d.pending = 0;
        o += length;
    };
    auto copyLiteral = [&](uint8_t value) {
        out[o] = value;
        if (d.pending == 2) {
            insertHashedAt(o - 2);
        } else {
            ++d.pending;
        }
        ++o;
    };
    // Whole control words without end tests while the block holds the 32 bytes 16 items can
    // take after the word, and the output has room for 16 matches.
    constexpr uint32_t kStepOutput = kControlBits * kBucketMaxMatch;
    while (L - i >= 2 + 2 * kControlBits && cap - o >= kStepOutput) {
        bits = loadLe16(b + i);
        i += 2;
        for (uint32_t k = 0; k < kControlBits; ++k, bits >>= 1) {
            if (bits & 1) {
                copyMatch(b[i], b[i + 1]);
                i += 2;
            } else {
                copyLiteral(b[i++]);
            }
        }
    }
    while (i != L) {
        if (bitsLeft == 0) {
            if (L - i < 2)
                return std::nullopt;
            bits = loadLe16(b + i);
            i += 2;
            bitsLeft = kControlBits;
            if (i == L)
                return std::nullopt;  // a control word that governs nothing
        }
        if (bits & 1) {
            if (L - i < kBucketMatchBytes ||
                (b[i] & kBucketLengthField) + kBucketMinMatch > cap - o)
                return std::nullopt;
            copyMatch(b[i], b[i + 1]);
            i += 2;
        } else {
            if (o == cap)
                return std::nullopt;
            copyLiteral(b[i++]);
        }
        bits >>= 1;
        --bitsLeft;
    }
    return o;
}

// The most a block of L bytes can decode to, and never more than a block: no item gives more
// than 9 bytes per block byte (a 2-byte match of 18).
uint32_t decodeRoom(size_t L) {
    return static_cast<uint32_t>(std::min<uint64_t>(kBucketBlockSize, uint64_t{L} * 9));
}

void writeBe32Length(uint8_t* at, uint32_t length) {
    storeBe32(at, length);
}

// L = 4: a stored block of no bytes.
constexpr std::array<uint8_t, kBucketEmptyRecordBytes> kEmptyRecord = {
    0, 0, 0, 4, kBucketStoredMark, 0, 0, 0};

}  // namespace

uint8_t bucketHash(uint8_t b0, uint8_t b1, uint8_t b2) {
    return static_cast<uint8_t>(detail::hash3(b0, b1, b2));
}

uint32_t bucketEncodeBlock(const uint8_t* input, uint32_t n, uint8_t* output) {
    return encodeBlock(input, n, output);
}

std::optional<std::vector<uint8_t>> bucketDecodeBlock(Bytes block) {
    const uint32_t room = decodeRoom(block.size());
    std::vector<uint8_t> out(room);
    auto length = decodeBlockInto(block, out.data(), room);
    if (!length)
        return std::nullopt;
    out.resize(*length);
    return out;
}

detail::BlockFraming detail::bucketFraming(BlockEncoder encodeBlock) {
    return {
        .blockSize = kBucketBlockSize,
        .lengthBytes = kBucketLengthBytes,
        .trialSlack = kBucketTrialSlack,
        .writeLength = writeBe32Length,
        .encodeBlock = encodeBlock,
        .emptyRecord = Bytes(kEmptyRecord),
        .capacity = bucketOutputCapacity,
        .blocksPerBatch = 2,
    };
}

StreamResult bucketCompressImage(Bytes image, MutableBytes output, unsigned threads) {
    static const detail::BlockFraming kFraming = detail::bucketFraming(bucketEncodeBlock);
    return detail::compressFramed(kFraming, image, output, threads);
}

std::optional<std::vector<uint8_t>> bucketDecodeStream(Bytes stream) {
    std::vector<uint8_t> out;
    size_t offset = 0;
    while (offset < stream.size()) {
        if (stream.size() - offset < kBucketLengthBytes)
            return std::nullopt;
        const uint32_t L = loadBe32(stream.data() + offset);
        offset += kBucketLengthBytes;
        if (L > stream.size() - offset)
            return std::nullopt;
        const size_t start = out.size();
        const uint32_t room = decodeRoom(L);
        out.resize(start + room);
        auto length = decodeBlockInto(stream.subspan(offset, L), out.data() + start, room);
        if (!length)
            return std::nullopt;
        out.resize(start + *length);
        offset += L;
        if (*length != kBucketBlockSize)
            break;
    }
    return out;
}

}  // namespace zimlo::codec
