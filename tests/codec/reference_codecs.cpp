/*
 * Encodes one block in each of the two formats with plain item-by-item loops, giving the tests
 * bytes to compare the real encoders with. Both functions reserve room for a 16-item flag word,
 * write the items behind it and fill the word in later. Both give up once the coded form outgrows
 * the input and return a stored copy instead. Tie-breaks, insertion order and the moment of giving
 * up all shape the output, so changing any of them changes the expected bytes.
 */
#include "codec/reference_codecs.h"

#include <array>

#include "codec/bucket_lz.h"
#include "codec/window_lz.h"

namespace zimlo::codec::testing {

// The input must hold two readable bytes beyond n, because the hash at the last position reads
// them. Positions are 16-bit and 0xFFFF marks an empty table entry, so n has to stay below that.
std::vector<uint8_t> referenceWindowBody(const std::vector<uint8_t>& in, uint32_t n) {
    std::vector<uint8_t> out(n + kWindowTrialSlack, 0xCC);
    std::array<uint16_t, 4096> lastSeen;
    lastSeen.fill(0xFFFF);
    out[0] = 0x40;
    uint16_t flagPos = 1, outPos = 3, pos = 0, flags = 0, items = 0;
    while (pos < n && outPos <= n) {
        // Written only when a 17th item follows, so a block of exactly 16 items gets no empty flag
        // word at its end. Old flags need no clearing: sixteen more shifts push them out.
        if (items == 16) {
            out[flagPos] = static_cast<uint8_t>(flags >> 8);
            out[flagPos + 1] = static_cast<uint8_t>(flags);
            flagPos = outPos;
            outPos += 2;
            items = 0;
        }
        uint32_t k = 0;
        while (k < 4095 && pos + k < n && in[pos + k] == in[pos])
            ++k;
        // A run reads as a match with distance 0, which no real match has. 300 equal bytes give
        // 300 - 16 = 0x11C, stored as 00 01 1C and the byte.
        if (k >= 16) {
            out[outPos++] = 0;
            out[outPos++] = static_cast<uint8_t>((k - 16) >> 8);
            out[outPos++] = static_cast<uint8_t>((k - 16) & 0xFF);
            out[outPos++] = in[pos];
            pos = static_cast<uint16_t>(pos + k);
            flags = static_cast<uint16_t>((flags << 1) + 1);
        } else {
            // The match finder, reading the two bytes after the block as the format allows.
            uint32_t h = (((uint32_t{in[pos]} << 4) ^ in[pos + 1]) << 4) ^ in[pos + 2];
            uint32_t index = ((h * 40543) >> 4) & 0xFFF;
            uint16_t candidate = lastSeen[index];
            lastSeen[index] = pos;
            uint32_t length = 0;
            bool found = false;
            // The distance must fit 12 bits. Different bytes can share an index, so the comparison
            // below decides whether there is a match.
            if (candidate != 0xFFFF && pos - candidate <= 4095) {
                while (length <= 17 && pos + length < n &&
                       in[pos + length] == in[candidate + length]) {
                    ++length;
                }
                found = length >= 3;
            }
            if (found) {
                // Distance 8 and length 18 give (8 << 4) + 15 = 0x8F; length stops at 18 so that
                // length - 3 fits 4 bits.
                uint16_t value = static_cast<uint16_t>(((pos - candidate) << 4) + (length - 3));
                out[outPos++] = static_cast<uint8_t>(value >> 8);
                out[outPos++] = static_cast<uint8_t>(value);
                pos = static_cast<uint16_t>(pos + length);
                flags = static_cast<uint16_t>((flags << 1) + 1);
            } else {
                out[outPos++] = in[pos++];
                flags = static_cast<uint16_t>(flags << 1);
            }
        }
        ++items;
    }
    flags = static_cast<uint16_t>(flags << (16 - items));
    out[flagPos] = static_cast<uint8_t>(flags >> 8);
    out[flagPos + 1] = static_cast<uint8_t>(flags);
    if (outPos > n) {
        std::vector<uint8_t> stored{0x80};
        stored.insert(stored.end(), in.begin(), in.begin() + n);
        return stored;
    }
    out.resize(outPos);
    return out;
}

std::vector<uint8_t> referenceBucketBlock(const std::vector<uint8_t>& in) {
    const uint32_t n = static_cast<uint32_t>(in.size());
    std::vector<uint8_t> out(n + 32, 0xCC);
    constexpr int kSentinel = -1;
    std::array<int, 4096> dict;
    dict.fill(kSentinel);
    // nextSlot is shared by all buckets, so a slot depends on every earlier insertion. pending
    // counts the latest literals, at most two, not yet in the dictionary.
    uint32_t nextSlot = 0, pending = 0, pos = 0, q = 6, ctrlPos = 4, bits = 0, items = 0;
    out[0] = out[1] = out[2] = out[3] = 0;
    auto byteAt = [&](int entry, uint32_t k) {
        return entry == kSentinel ? kDictSentinel[k] : in[static_cast<uint32_t>(entry) + k];
    };
    auto insert = [&](uint32_t bucket, uint32_t p) {
        dict[bucket * 16 + nextSlot] = static_cast<int>(p);
        nextSlot = (nextSlot + 1) % 16;
    };
    auto insertHashed = [&](uint32_t p) { insert(bucketHash(in[p], in[p + 1], in[p + 2]), p); };
    for (;;) {
        // Tested before the unused control word is dropped below, so that word's two bytes still
        // count against n.
        if (q > n) {
            std::vector<uint8_t> stored{1, 0, 0, 0};
            stored.insert(stored.end(), in.begin(), in.end());
            return stored;
        }
        if (pos == n) {
            // Unused flag bits are set to 1: six items with bits 0x18 become 0xFFD8.
            bits |= (0xFFFFu << items) & 0xFFFF;
            out[ctrlPos] = static_cast<uint8_t>(bits);
            out[ctrlPos + 1] = static_cast<uint8_t>(bits >> 8);
            if (items == 0)
                q -= 2;
            out.resize(q);
            return out;
        }
        uint32_t best = 0, bestSlot = 0, bucket = 0;
        // The last 17 bytes always become literals, which also keeps the hash and the 18-byte
        // comparison inside the input.
        if (n - pos >= 18) {
            bucket = bucketHash(in[pos], in[pos + 1], in[pos + 2]);
            for (uint32_t j = 0; j < 16; ++j) {
                uint32_t count = 0;
                while (count < 18 && byteAt(dict[bucket * 16 + j], count) == in[pos + count]) {
                    ++count;
                }
                if (count > best) {
                    best = count;
                    bestSlot = j;
                }
            }
        }
        if (best >= 3) {
            uint32_t ref = bucket * 16 + bestSlot;
            // Bucket 189 slot 0 is 0xBD0; with length 18 the bytes are BF D0.
            out[q++] = static_cast<uint8_t>(((ref & 0xF00) >> 4) | (best - 3));
            out[q++] = static_cast<uint8_t>(ref & 0xFF);
            // Waiting literals go in oldest first, then the match start; another order would give
            // them different slots.
            if (pending >= 1)
                insertHashed(pos - pending);
            if (pending == 2)
                insertHashed(pos - 1);
            insert(bucket, pos);
            pending = 0;
            pos += best;
            bits |= 1u << items;
        } else {
            out[q++] = in[pos];
            // The literal just written completes the three bytes hashed at pos - 2, so that
            // position can go in now.
            if (pending == 2) {
                insertHashed(pos - 2);
            } else {
                ++pending;
            }
            pos += 1;
        }
        if (++items == 16) {
            out[ctrlPos] = static_cast<uint8_t>(bits);
            out[ctrlPos + 1] = static_cast<uint8_t>(bits >> 8);
            ctrlPos = q;
            q += 2;
            items = 0;
            bits = 0;
        }
    }
}

}  // namespace zimlo::codec::testing
