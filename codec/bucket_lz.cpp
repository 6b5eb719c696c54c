#include "codec/bucket_lz.h"

#include <algorithm>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/framing.h"

namespace zimlo::codec {

namespace {

constexpr uint32_t kHashMultiplier = 40543;  // 0x9E5F, shared with the format 1 hash
constexpr uint32_t kControlBits = 16;        // items governed by one control word
// While this many bytes are left, 16 items in a row all have 18 bytes to search in, so a whole
// control word can be coded without the per-item end and abandon tests.
constexpr uint32_t kFastStepInput = kControlBits * kBucketMaxMatch;
static_assert(kBucketTrialSlack == kControlBits * 2, "a fast step writes at most 32 bytes");

// The sentinel, padded so that word-wide compares may read past its 18 bytes; a match count
// never exceeds 18, so the padding is never counted.
constexpr std::array<uint8_t, 32> kSentinelPadded = [] {
    std::array<uint8_t, 32> bytes{};
    std::copy(kDictSentinel.begin(), kDictSentinel.end(), bytes.begin());
    return bytes;
}();

uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

uint32_t load32(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The first three bytes of a load32() value, whatever the host byte order.
constexpr uint32_t kFirst3 = std::endian::native == std::endian::little ? 0x00FFFFFF : 0xFFFFFF00;

uint32_t equalLeadingBytes(uint64_t a, uint64_t b) {
    uint64_t x = a ^ b;
    if constexpr (std::endian::native == std::endian::little) {
        return static_cast<uint32_t>(std::countr_zero(x)) / 8;
    } else {
        return static_cast<uint32_t>(std::countl_zero(x)) / 8;
    }
}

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

class BlockEncoder {
public:
    BlockEncoder(const uint8_t* in, uint32_t n, uint8_t* out) : in_(in), n_(n), out_(out) {}

    uint32_t run() {
        std::memset(out_, 0, kBucketHeaderSize);
        dict_.fill(kSentinelPadded.data());
        heads_.fill(load32(kSentinelPadded.data()) & kFirst3);
        uint32_t ctrlPos = kBucketHeaderSize;
        uint32_t q = ctrlPos + 2;
        uint32_t pos = 0;
        // Whole control words while every item of the word has 18 bytes to search in. The
        // abandon test runs between words only; q never shrinks, so a word that passed n is
        // still caught before the next word or item, as the item-by-item loop would catch it.
        while (n_ - pos >= kFastStepInput) {
            if (q > n_)
                return store();
            uint32_t bits = 0;
            for (uint32_t k = 0; k < kControlBits; ++k) {
                if (codeItem(pos, q))
                    bits |= 1u << k;
            }
            storeLe16(out_ + ctrlPos, static_cast<uint16_t>(bits));
            ctrlPos = q;
            q += 2;
        }
        uint32_t bits = 0;
        uint32_t items = 0;
        for (;;) {
            if (q > n_)
                return store();
            if (pos == n_) {
                if (items == 0)
                    return q - 2;  // the reserved word governs nothing: drop it
                storeLe16(out_ + ctrlPos, static_cast<uint16_t>(bits | (0xFFFFu << items)));
                return q;
            }
            if (n_ - pos >= kBucketMaxMatch) {
                if (codeItem(pos, q))
                    bits |= 1u << items;
            } else {
                // Too close to the end for a match; what would be inserted no longer matters.
                out_[q++] = in_[pos++];
            }
            if (++items == kControlBits) {
                storeLe16(out_ + ctrlPos, static_cast<uint16_t>(bits));
                ctrlPos = q;
                q += 2;
                items = 0;
                bits = 0;
            }
        }
    }

private:
    void insert(uint32_t bucket, const uint8_t* position) {
        dict_[bucket * kBucketSlots + nextSlot_] = position;
        heads_[bucket * kBucketSlots + nextSlot_] = load32(position) & kFirst3;
        nextSlot_ = (nextSlot_ + 1) & (kBucketSlots - 1);
    }
    void insertHashed(uint32_t pos) { insert(hashAt(in_ + pos), in_ + pos); }

    // Codes the item at pos (at least 18 bytes left); true for a match.
    [[gnu::always_inline]] bool codeItem(uint32_t& pos, uint32_t& q) {
        const uint8_t* cur = in_ + pos;
        const uint32_t bucket = hashAt(cur);
        const uint8_t* const* slots = &dict_[bucket * kBucketSlots];
        // Only a slot whose first three bytes equal the input's can give a match; the copies of
        // those bytes kept beside the entries rule out most slots without touching the block.
        const uint32_t first3 = load32(cur) & kFirst3;
        uint32_t candidates = slotsStartingWith(&heads_[bucket * kBucketSlots], first3);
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
            out_[q] = static_cast<uint8_t>(((ref & 0xF00) >> 4) | (best - kBucketMinMatch));
            out_[q + 1] = static_cast<uint8_t>(ref);
            q += 2;
            if (pending_ >= 1)
                insertHashed(pos - pending_);
            if (pending_ == 2)
                insertHashed(pos - 1);
            insert(bucket, cur);
            pending_ = 0;
            pos += best;
            return true;
        }
        out_[q++] = *cur;
        if (pending_ == 2) {
            insertHashed(pos - 2);
        } else {
            ++pending_;
        }
        pos += 1;
        return false;
    }

    uint32_t store() {
        out_[0] = kBucketStoredMark;
        std::memset(out_ + 1, 0, kBucketHeaderSize - 1);
        std::memcpy(out_ + kBucketHeaderSize, in_, n_);
        return n_ + kBucketHeaderSize;
    }

    const uint8_t* in_;
    uint32_t n_;
    uint8_t* out_;
    std::array<const uint8_t*, kBucketDictSize> dict_;
    std::array<uint32_t, kBucketDictSize>
        heads_;  // the first 3 bytes each entry names (load32 & kFirst3)
    uint32_t nextSlot_ = 0;
    uint32_t pending_ = 0;  // literal positions right before the current one not yet inserted
};

class BlockDecoder {
public:
    BlockDecoder(uint8_t* out, uint32_t cap) : out_(out), cap_(cap) {}

    std::optional<uint32_t> run(Bytes block) {
        const size_t L = block.size();
        const uint8_t* b = block.data();
        if (L < kBucketHeaderSize)
            return std::nullopt;
        if (b[0] == kBucketStoredMark) {
            if (L - kBucketHeaderSize > cap_)
                return std::nullopt;
            std::memcpy(out_, b + kBucketHeaderSize, L - kBucketHeaderSize);
            return static_cast<uint32_t>(L - kBucketHeaderSize);
        }
        dict_.fill(kSentinelRef);
        size_t i = kBucketHeaderSize;
        uint32_t bits = 0;
        uint32_t bitsLeft = 0;
        uint32_t o = 0;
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
                if (L - i < 2)
                    return std::nullopt;
                const uint32_t c = b[i];
                const uint32_t ref = ((c & 0xF0) << 4) | b[i + 1];
                const uint32_t length = (c & 0x0F) + kBucketMinMatch;
                i += 2;
                if (length > cap_ - o)
                    return std::nullopt;
                const uint32_t entry = dict_[ref];
                const uint8_t* src = entry == kSentinelRef ? kDictSentinel.data() : out_ + entry;
                for (uint32_t k = 0; k < length; ++k)
                    out_[o + k] = src[k];
                if (pending_ >= 1)
                    insertHashed(o - pending_);
                if (pending_ == 2)
                    insertHashed(o - 1);
                insert(ref / kBucketSlots, o);
                pending_ = 0;
                o += length;
            } else {
                if (o == cap_)
                    return std::nullopt;
                out_[o] = b[i++];
                if (pending_ == 2) {
                    insertHashed(o - 2);
                } else {
                    ++pending_;
                }
                ++o;
            }
            bits >>= 1;
            --bitsLeft;
        }
        return o;
    }

private:
    static constexpr uint32_t kSentinelRef = 0xFFFFFFFF;

    void insert(uint32_t bucket, uint32_t position) {
        dict_[bucket * kBucketSlots + nextSlot_] = position;
        nextSlot_ = (nextSlot_ + 1) & (kBucketSlots - 1);
    }
    void insertHashed(uint32_t pos) { insert(hashAt(out_ + pos), pos); }

    uint8_t* out_;
    uint32_t cap_;
    std::array<uint32_t, kBucketDictSize> dict_;
    uint32_t nextSlot_ = 0;
    uint32_t pending_ = 0;
};

std::optional<uint32_t> decodeBlockInto(Bytes block, uint8_t* out, uint32_t cap) {
    BlockDecoder decoder(out, cap);
    return decoder.run(block);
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
constexpr std::array<uint8_t, 8> kEmptyRecord = {0, 0, 0, 4, kBucketStoredMark, 0, 0, 0};

}  // namespace

uint8_t bucketHash(uint8_t b0, uint8_t b1, uint8_t b2) {
    const uint32_t h = (uint32_t{b0} << 8) ^ (uint32_t{b1} << 4) ^ b2;
    return static_cast<uint8_t>((h * kHashMultiplier) >> 4);
}

uint32_t bucketEncodeBlock(const uint8_t* input, uint32_t n, uint8_t* output) {
    BlockEncoder encoder(input, n, output);
    return encoder.run();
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

StreamResult bucketCompressImage(Bytes image, MutableBytes output, unsigned threads) {
    static constexpr detail::BlockFraming kFraming = {
        .blockSize = kBucketBlockSize,
        .lengthBytes = 4,
        .trialSlack = kBucketTrialSlack,
        .writeLength = writeBe32Length,
        .encodeBlock = bucketEncodeBlock,
        .emptyRecord = Bytes(kEmptyRecord),
        .capacity = bucketOutputCapacity,
        .blocksPerBatch = 2,
    };
    return detail::compressFramed(kFraming, image, output, threads);
}

std::optional<std::vector<uint8_t>> bucketDecodeStream(Bytes stream) {
    std::vector<uint8_t> out;
    size_t offset = 0;
    while (offset < stream.size()) {
        if (stream.size() - offset < 4)
            return std::nullopt;
        const uint32_t L = loadBe32(stream.data() + offset);
        offset += 4;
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
