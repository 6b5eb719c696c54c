/*
 * Codes a block into literals, matches and runs in one greedy pass, and decodes single bodies and
 * whole streams. At each position the encoder takes a run if there is one, else a match with the
 * latest position in the same hash slot, else a literal. Once the coded form outgrows the input,
 * it falls back to a stored copy. The hash table starts empty for each block, so no block depends
 * on another. Decoding checks lengths against the body bytes and output room left before it
 * copies.
 */
#include "codec/window_lz.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "codec/framing.h"
#include "codec/lz_common.h"

namespace zimlo::codec {

namespace {

using detail::equalLeadingBytes;
using detail::load64;

// Equal leading bytes of a and b, at most `limit`.
[[gnu::always_inline]] inline uint32_t matchLength(const uint8_t* a, const uint8_t* b,
                                                   uint32_t limit) {
    // At least 18 bytes lie ahead here, so two 8-byte loads stay inside the block and leave at
    // most two bytes to compare singly. Nearer the block end a wide load could read past it, hence
    // the plain loop below.
    if (limit >= kWindowMaxMatch) {
        uint32_t len = equalLeadingBytes(load64(a), load64(b));
        if (len < 8)
            return len;
        len = 8 + equalLeadingBytes(load64(a + 8), load64(b + 8));
        if (len < 16)
            return len;
        while (len < kWindowMaxMatch && a[len] == b[len])
            ++len;
        return len;
    }
    uint32_t len = 0;
    while (len < limit && a[len] == b[len])
        ++len;
    return len;
}

// Length of the run of bytes equal to p[0], when it is at least kWindowMinRun; otherwise 0.
// At most `limit` bytes are looked at.
[[gnu::always_inline]] inline uint32_t runLength(const uint8_t* p, uint32_t limit) {
    // The limit is tested first, so p[1] and the two 8-byte loads below are read only when 16
    // bytes are there.
    if (limit < kWindowMinRun || p[1] != p[0])
        return 0;
    const uint64_t pattern = uint64_t{p[0]} * 0x0101010101010101u;
    if (load64(p) != pattern || load64(p + 8) != pattern)
        return 0;
    uint32_t k = 16;
    // A word is loaded only if it fits within limit. With a limit of 4095 the words end at 4088
    // and the loop below checks the last seven bytes.
    while (k + 8 <= limit) {
        uint64_t word = load64(p + k);
        if (word != pattern)
            return k + equalLeadingBytes(word, pattern);
        k += 8;
    }
    while (k < limit && p[k] == p[0])
        ++k;
    return k;
}

// The match finder; see windowFindMatch.
[[gnu::always_inline]] inline WindowMatch findMatch(const uint8_t* block, uint32_t pos, uint32_t n,
                                                    uint16_t* lastSeen) {
    WindowMatch result;
    if (pos >= n || n - pos < kWindowMinMatch)
        return result;
    uint16_t& slot = lastSeen[windowHashIndex(block[pos], block[pos + 1], block[pos + 2])];
    const uint32_t candidate = slot;
    // Entering pos before the candidate is judged means the early return below still leaves it for
    // later positions to find.
    slot = static_cast<uint16_t>(pos);
    // An empty slot (0xFFFF) is always farther back than the window reaches.
    if (candidate == kWindowEmptySlot || pos - candidate > kWindowMaxDistance)
        return result;
    const uint32_t length =
        matchLength(block + pos, block + candidate, std::min(n - pos, kWindowMaxMatch));
    result.candidate = static_cast<uint16_t>(candidate);
    result.length = static_cast<uint16_t>(length);
    // Different byte triples can share a slot, so the counted length decides. candidate and length
    // are filled in even when found is false.
    result.found = length >= kWindowMinMatch;
    return result;
}

uint32_t encodeBlock(const uint8_t* in, uint32_t n, uint8_t* out) {
    std::array<uint16_t, kWindowHashSize> lastSeen;
    lastSeen.fill(kWindowEmptySlot);
    out[0] = kWindowCodedMark;
    // Bytes 1 and 2 stay free for the first flag word, which is complete only after its items;
    // flagPos remembers the gap.
    uint32_t flagPos = 1;
    uint32_t outPos = 3;
    uint32_t pos = 0;
    uint32_t flags = 0;
    uint32_t items = 0;
    // A coded body longer than n cannot beat the stored one of n + 1 bytes, so the trial stops
    // there. An item begun at outPos = n can still add a flag word and a run, ending at n + 6.
    while (pos < n && outPos <= n) {
        // A flag word is opened only when another item follows, because decodeBody refuses one
        // that governs nothing. flags needs no clearing: by the time the next word is stored, the
        // old bits have moved above bit 15 and the cast drops them.
        if (items == kWindowFlagBits) {
            storeBe16(out + flagPos, static_cast<uint16_t>(flags));
            flagPos = outPos;
            outPos += 2;
            items = 0;
        }
        ++items;
        const uint32_t left = n - pos;
        const uint32_t run = runLength(in + pos, std::min(left, kWindowMaxRunWritten));
        // Positions covered by a run are not entered in lastSeen; of a match, only the first one
        // is.
        if (run != 0) {
            uint8_t* t = out + outPos;
            // The decoder knows a run by a distance of 0. A run of 300 stores 284 as 01 1C after
            // this zero, so its first 16 bits are 0x0001 and the distance above the low four bits
            // is 0. The 4095 limit keeps the count field within 12 bits, as this needs.
            t[0] = 0;
            storeBe16(t + 1, static_cast<uint16_t>(run - kWindowMinRun));
            t[3] = in[pos];
            outPos += kWindowRunBytes;
            pos += run;
            flags = (flags << 1) | 1;
            continue;
        }
        const WindowMatch match = findMatch(in, pos, n, lastSeen.data());
        if (match.found) {
            // Distance 5 and length 7 give (5 << 4) + 4 = 0x0054. The candidate is always earlier
            // than pos, so the distance is never 0 and cannot read as a run.
            storeBe16(out + outPos,
                      static_cast<uint16_t>(((pos - match.candidate) << kWindowDistanceShift) +
                                            (match.length - kWindowMinMatch)));
            outPos += kWindowMatchBytes;
            pos += match.length;
            flags = (flags << 1) | 1;
            continue;
        }
        out[outPos++] = in[pos++];
        flags <<= 1;
    }
    // Moves the flags of a partly filled word up to bit 15, where decoding starts: three items
    // flagged 1, 0, 1 become 0xA000.
    storeBe16(out + flagPos, static_cast<uint16_t>(flags << (kWindowFlagBits - items)));
    if (outPos > n) {
        out[0] = kWindowStoredMark;
        std::memcpy(out + 1, in, n);
        return n + 1;
    }
    return outPos;
}

// Decodes one body into out[0, cap). Nothing when the body is malformed or would produce more
// than cap bytes.
std::optional<uint32_t> decodeBody(Bytes body, uint8_t* out, uint32_t cap) {
    const size_t L = body.size();
    if (L == 0)
        return std::nullopt;
    const uint8_t* b = body.data();
    if (b[0] == kWindowStoredMark) {
        if (L - 1 > cap)
            return std::nullopt;
        std::memcpy(out, b + 1, L - 1);
        return static_cast<uint32_t>(L - 1);
    }
    if (L < 3)
        return std::nullopt;
    uint32_t flags = loadBe16(b + 1);
    uint32_t bitsLeft = kWindowFlagBits;
    size_t i = 3;
    uint32_t o = 0;
    // The body length ends the loop, not the flags, so leftover bits in the last flag word are
    // ignored.
    while (i < L) {
        if (bitsLeft == 0) {
            if (L - i < 2)
                return std::nullopt;
            flags = loadBe16(b + i);
            i += 2;
            bitsLeft = kWindowFlagBits;
            if (i == L)
                return std::nullopt;  // a flag word that governs nothing
        }
        if (flags & kWindowFlagTopBit) {
            if (L - i < kWindowMatchBytes)
                return std::nullopt;
            const uint32_t field = loadBe16(b + i);
            const uint32_t distance = field >> kWindowDistanceShift;
            if (distance != 0) {
                const uint32_t length = (field & kWindowLengthField) + kWindowMinMatch;
                // o never exceeds cap, so cap - o cannot wrap. A distance beyond o would reach
                // before this body's own output.
                if (distance > o || length > cap - o)
                    return std::nullopt;
                // memcpy needs separate ranges. When they overlap, copying upwards byte by byte
                // extends the pattern: distance 2 and length 5 after "ab" give "ababa".
                if (distance >= length) {
                    std::memcpy(out + o, out + o - distance, length);
                } else {
                    for (uint32_t k = 0; k < length; ++k)
                        out[o + k] = out[o - distance + k];  // repeats its own bytes
                }
                o += length;
                i += kWindowMatchBytes;
            } else {
                // Only two bytes were checked above; a run needs four.
                if (L - i < kWindowRunBytes)
                    return std::nullopt;
                const uint32_t count = ((uint32_t{b[i + 1]} << 8) | b[i + 2]) + kWindowMinRun;
                if (count > cap - o)
                    return std::nullopt;
                std::memset(out + o, b[i + 3], count);
                o += count;
                i += kWindowRunBytes;
            }
        } else {
            if (o == cap)
                return std::nullopt;
            out[o++] = b[i++];
        }
        flags = (flags << 1) & (2 * kWindowFlagTopBit - 1);
        --bitsLeft;
    }
    return o;
}

// The most a body of L bytes can decode to, or cap when that is less: every item takes at least
// one body byte, and none gives more than a run's 4111 bytes per 4 body bytes.
uint32_t decodeRoom(size_t L, uint32_t cap) {
    // 4111 / 4 is 1027.75, rounded up to 1028, so this smaller room never turns down a body that
    // cap would allow. From 16 body bytes on, a cap of 16384 applies.
    return static_cast<uint32_t>(std::min<uint64_t>(cap, uint64_t{L} * 1028));
}

void writeLe16Length(uint8_t* at, uint32_t length) {
    storeLe16(at, static_cast<uint16_t>(length));
}

// Body length 1, body 0x80: a stored block of no bytes.
constexpr std::array<uint8_t, kWindowEmptyRecordBytes> kEmptyRecord = {0x01, 0x00,
                                                                       kWindowStoredMark};

}  // namespace

uint16_t windowHashIndex(uint8_t b0, uint8_t b1, uint8_t b2) {
    return static_cast<uint16_t>(detail::hash3(b0, b1, b2) & (kWindowHashSize - 1));
}

WindowMatch windowFindMatch(const uint8_t* block, uint16_t pos, uint16_t n, uint16_t* lastSeen) {
    return findMatch(block, pos, n, lastSeen);
}

uint32_t windowEncodeBlock(const uint8_t* input, uint32_t n, uint8_t* output) {
    return encodeBlock(input, n, output);
}

std::optional<std::vector<uint8_t>> windowDecodeBlock(Bytes body) {
    // Allows 20495 bytes, so a last run may overshoot the block here, while windowDecodeStream
    // holds each body to 16384.
    const uint32_t room = decodeRoom(body.size(), kWindowMaxDecoded);
    std::vector<uint8_t> out(room);
    auto length = decodeBody(body, out.data(), room);
    if (!length)
        return std::nullopt;
    out.resize(*length);
    return out;
}

// The block encoder is the only part that varies, so streams from different encoders share the
// same framing.
detail::BlockFraming detail::windowFraming(BlockEncoder encodeBlock) {
    return {
        .blockSize = kWindowBlockSize,
        .lengthBytes = kWindowLengthBytes,
        .trialSlack = kWindowTrialSlack,
        .writeLength = writeLe16Length,
        .encodeBlock = encodeBlock,
        .emptyRecord = Bytes(kEmptyRecord),
        .capacity = windowOutputCapacity,
        .blocksPerBatch = 64,
    };
}

StreamResult windowCompressImage(Bytes image, MutableBytes output, unsigned threads) {
    static const detail::BlockFraming kFraming = detail::windowFraming(windowEncodeBlock);
    return detail::compressFramed(kFraming, image, output, threads);
}

std::optional<std::vector<uint8_t>> windowDecodeStream(Bytes stream) {
    std::vector<uint8_t> out;
    size_t offset = 0;
    uint32_t lastOutLen = 0;  // the console keeps it in a register that starts at 0
    while (offset < stream.size()) {
        if (stream.size() - offset < kWindowLengthBytes)
            return std::nullopt;
        const uint32_t L = loadLe16(stream.data() + offset);
        offset += kWindowLengthBytes;
        if (L > kWindowMaxBody || L > stream.size() - offset)
            return std::nullopt;
        // A zero length leaves lastOutLen alone: after a full block decoding goes on, but at the
        // very start it stops with an empty result.
        if (L != 0) {
            const size_t start = out.size();
            const uint32_t room = decodeRoom(L, kWindowBlockSize);
            out.resize(start + room);
            // The pointer is taken after the resize, which may have moved the buffer.
            auto length = decodeBody(stream.subspan(offset, L), out.data() + start, room);
            if (!length)
                return std::nullopt;
            out.resize(start + *length);
            lastOutLen = *length;
            offset += L;
        }
        // Anything after a short block is left unread. After two full blocks, the record 01 00 80
        // decodes to 0 bytes and stops the loop here.
        if (lastOutLen != kWindowBlockSize)
            break;
    }
    return out;
}

}  // namespace zimlo::codec
