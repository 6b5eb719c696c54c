#include "codec/bucket_lz_best.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "codec/bucket_lz.h"
#include "codec/framing.h"

namespace zimlo::codec {

namespace {

constexpr uint32_t kControlBits = kBucketControlBits;
constexpr int32_t kSentinelEntry = -1;
// What an item costs in bits: its bytes and its control bit (the control words come to one bit
// per item).
constexpr uint32_t kLiteralBits = 9;
constexpr uint32_t kMatchBits = 17;
// Greedy items coded after each choice when the choices are weighed.
constexpr uint32_t kLookaheadItems = 2;

uint32_t firstThree(const uint8_t* p) {
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16);
}

// The decoder's dictionary, plus beside each entry the first three bytes it names, and a log of
// the entries a trial overwrote so that the trial can be taken back.
struct Dictionary {
    std::array<int32_t, kBucketDictSize> entry;  // block position, or kSentinelEntry
    std::array<uint32_t, kBucketDictSize> head;
    uint32_t nextSlot = 0;
    uint32_t pending = 0;  // literal positions right before the current one not yet inserted
};

struct Overwritten {
    uint16_t index;
    int32_t entry;
    uint32_t head;
};

struct Trial {
    uint32_t nextSlot;
    uint32_t pending;
    size_t logSize;
};

struct Coder {
    const uint8_t* in;
    uint32_t n;
    Dictionary d;
    std::vector<Overwritten> log;
    bool logging = false;

    const uint8_t* bytesOf(int32_t e) const {
        return e == kSentinelEntry ? kDictSentinel.data() : in + e;
    }

    void insert(uint32_t bucket, uint32_t position) {
        const uint32_t index = bucket * kBucketSlots + d.nextSlot;
        if (logging)
            log.push_back({static_cast<uint16_t>(index), d.entry[index], d.head[index]});
        d.entry[index] = static_cast<int32_t>(position);
        d.head[index] = firstThree(in + position);
        d.nextSlot = (d.nextSlot + 1) % kBucketSlots;
    }

    void insertHashed(uint32_t position) {
        insert(bucketHash(in[position], in[position + 1], in[position + 2]), position);
    }

    // The insertion rules of a literal and of a match at pos.
    void literal(uint32_t pos) {
        if (d.pending == 2) {
            insertHashed(pos - 2);
        } else {
            ++d.pending;
        }
    }
    void match(uint32_t pos, uint32_t bucket) {
        if (d.pending >= 1)
            insertHashed(pos - d.pending);
        if (d.pending == 2)
            insertHashed(pos - 1);
        insert(bucket, pos);
        d.pending = 0;
    }

    Trial begin() {
        logging = true;
        return {d.nextSlot, d.pending, log.size()};
    }
    void undo(const Trial& t) {
        while (log.size() > t.logSize) {
            const Overwritten& o = log.back();
            d.entry[o.index] = o.entry;
            d.head[o.index] = o.head;
            log.pop_back();
        }
        d.nextSlot = t.nextSlot;
        d.pending = t.pending;
        logging = false;
    }

    struct Found {
        uint32_t length = 0;  // 0: no match of 3 or more
        uint32_t bucket = 0;
        uint32_t slot = 0;
    };

    // The longest match the dictionary offers at pos, at most 18 and never past the block end;
    // the lowest slot among equally long ones.
    Found search(uint32_t pos) const {
        Found f;
        if (n - pos < kBucketMinMatch)
            return f;
        const uint32_t cap = std::min(kBucketMaxMatch, n - pos);
        const uint8_t* cur = in + pos;
        f.bucket = bucketHash(cur[0], cur[1], cur[2]);
        const uint32_t key = firstThree(cur);
        const uint32_t base = f.bucket * kBucketSlots;
        for (uint32_t j = 0; j < kBucketSlots; ++j) {
            if (d.head[base + j] != key)
                continue;
            const uint8_t* src = bytesOf(d.entry[base + j]);
            uint32_t len = kBucketMinMatch;
            while (len < cap && src[len] == cur[len])
                ++len;
            if (len > f.length) {
                f.length = len;
                f.slot = j;
                if (len == cap)
                    break;
            }
        }
        return f;
    }

    // Codes `items` greedy items from pos (longest match, else a literal) into the dictionary;
    // adds their bits and bytes.
    void greedyAhead(uint32_t pos, uint32_t items, uint32_t& bits, uint32_t& bytes) {
        for (uint32_t k = 0; k < items && pos < n; ++k) {
            const Found f = search(pos);
            if (f.length >= kBucketMinMatch) {
                match(pos, f.bucket);
                pos += f.length;
                bytes += f.length;
                bits += kMatchBits;
            } else {
                literal(pos);
                pos += 1;
                bytes += 1;
                bits += kLiteralBits;
            }
        }
    }
};

// Bits per byte of a against b, as exact fractions: true when a is strictly cheaper.
bool cheaper(uint32_t bitsA, uint32_t bytesA, uint32_t bitsB, uint32_t bytesB) {
    return uint64_t{bitsA} * bytesB < uint64_t{bitsB} * bytesA;
}

struct Writer {
    uint8_t* out;
    uint32_t q = kBucketHeaderSize;
    uint32_t ctrlPos = 0;
    uint32_t bits = 0;
    uint32_t count = 0;

    void open() {
        if (count == 0) {
            ctrlPos = q;
            q += 2;
        }
    }
    void close() {
        if (++count == kControlBits) {
            storeLe16(out + ctrlPos, static_cast<uint16_t>(bits));
            bits = 0;
            count = 0;
        }
    }
    void literal(uint8_t value) {
        open();
        out[q++] = value;
        close();
    }
    void match(uint32_t ref, uint32_t length) {
        open();
        out[q] = static_cast<uint8_t>(((ref & kBucketRefHigh) >> kBucketRefShift) |
                                      (length - kBucketMinMatch));
        out[q + 1] = static_cast<uint8_t>(ref);
        q += kBucketMatchBytes;
        bits |= 1u << count;
        close();
    }
    uint32_t finish() {
        if (count != 0)
            storeLe16(out + ctrlPos, static_cast<uint16_t>(bits | (0xFFFFu << count)));
        return q;
    }
};

// The coded form of the block at out (room for n + n / 8 + 16 bytes); returns its length.
uint32_t encodeLookahead(const uint8_t* in, uint32_t n, uint8_t* out,
                         std::vector<Overwritten>& log) {
    Coder c{in, n, {}, std::move(log)};
    c.d.entry.fill(kSentinelEntry);
    c.d.head.fill(firstThree(kDictSentinel.data()));
    c.log.clear();
    std::memset(out, 0, kBucketHeaderSize);
    Writer w{out};
    uint32_t pos = 0;
    while (pos < n) {
        const Coder::Found f = c.search(pos);
        uint32_t choice = f.length;  // the match length taken, 0 for a literal
        if (f.length >= kBucketMinMatch) {
            // Every match length from the longest down, then a literal, each followed by a few
            // greedy items; the lowest bits per byte wins, the longer choice on a tie.
            uint32_t bestBits = 0;
            uint32_t bestBytes = 0;
            for (uint32_t len = f.length + 1; len-- > 0;) {
                if (len != 0 && len < kBucketMinMatch)
                    continue;
                const Trial t = c.begin();
                uint32_t bits = len == 0 ? kLiteralBits : kMatchBits;
                uint32_t bytes = len == 0 ? 1 : len;
                if (len == 0) {
                    c.literal(pos);
                } else {
                    c.match(pos, f.bucket);
                }
                c.greedyAhead(pos + bytes, kLookaheadItems, bits, bytes);
                c.undo(t);
                if (bestBytes == 0 || cheaper(bits, bytes, bestBits, bestBytes)) {
                    bestBits = bits;
                    bestBytes = bytes;
                    choice = len;
                }
            }
        }
        if (choice >= kBucketMinMatch) {
            w.match(f.bucket * kBucketSlots + f.slot, choice);
            c.match(pos, f.bucket);
            pos += choice;
        } else {
            w.literal(in[pos]);
            c.literal(pos);
            pos += 1;
        }
    }
    log = std::move(c.log);
    return w.finish();
}

struct Scratch {
    std::vector<uint8_t> block;
    std::vector<Overwritten> log;
};

Scratch& scratch() {
    thread_local Scratch s;
    return s;
}

}  // namespace

uint32_t bucketEncodeBlockBest(const uint8_t* input, uint32_t n, uint8_t* output) {
    const uint32_t greedy = bucketEncodeBlock(input, n, output);
    Scratch& s = scratch();
    s.block.resize(size_t{n} + n / 8 + 16);
    const uint32_t coded = encodeLookahead(input, n, s.block.data(), s.log);
    if (coded < greedy) {
        std::memcpy(output, s.block.data(), coded);
        return coded;
    }
    return greedy;
}

StreamResult bucketCompressImageBest(Bytes image, MutableBytes output, unsigned threads) {
    static const detail::BlockFraming kFraming = detail::bucketFraming(bucketEncodeBlockBest);
    return detail::compressFramed(kFraming, image, output, threads);
}

}  // namespace zimlo::codec
