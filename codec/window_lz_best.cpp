#include "codec/window_lz_best.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/framing.h"
#include "codec/window_lz.h"

namespace zimlo::codec {

namespace {

constexpr uint32_t kFlagBits = kWindowFlagBits;
constexpr int kLiteralBytes = 1;
constexpr int kMatchBytes = kWindowMatchBytes;
constexpr int kRunBytes = kWindowRunBytes;
constexpr int kFlagWordBytes = 2;
constexpr uint16_t kNoPosition = 0xFFFF;
constexpr uint32_t kPairHeads = 65536;  // one match tree per value of a position's first two bytes
// The sources of a run that ends at t lie in [t - 4095, t - 16]: this many positions.
constexpr uint32_t kRunSources = kWindowMaxRunWritten - kWindowMinRun + 1;
// Body costs stay far below this (a block is 16384 bytes), so it serves as "no parse".
constexpr int16_t kUnreachable = 0x7FFF;

// The costs of the cheapest parses of one prefix of the block, one lane per number of items
// modulo 16: lane k is the cheapest parse whose item count is k modulo 16, flag words included.
// An item added to a parse in lane 0 opens a new flag word.
#if defined(__SSE2__)
struct Lanes {
    __m128i low;   // lanes 0..7
    __m128i high;  // lanes 8..15
};

Lanes uniform(int16_t value) {
    return {_mm_set1_epi16(value), _mm_set1_epi16(value)};
}

Lanes minOf(Lanes a, Lanes b) {
    return {_mm_min_epi16(a.low, b.low), _mm_min_epi16(a.high, b.high)};
}

// Adds bytes to every lane; kUnreachable stays unreachable (the sum saturates).
Lanes plus(Lanes a, int16_t bytes) {
    const __m128i add = _mm_set1_epi16(bytes);
    return {_mm_adds_epi16(a.low, add), _mm_adds_epi16(a.high, add)};
}

// The parses one item longer, before the item's own bytes: lane k moves to lane k + 1 (15 to 0),
// and the parses from lane 0 pay for the flag word their item opens.
Lanes oneItemMore(Lanes a) {
    const __m128i low = _mm_or_si128(_mm_slli_si128(a.low, 2), _mm_srli_si128(a.high, 14));
    const __m128i high = _mm_or_si128(_mm_slli_si128(a.high, 2), _mm_srli_si128(a.low, 14));
    const __m128i word = _mm_set_epi16(0, 0, 0, 0, 0, 0, kFlagWordBytes, 0);
    return {_mm_adds_epi16(low, word), high};
}

std::array<int16_t, kFlagBits> lanesOf(Lanes a) {
    std::array<int16_t, kFlagBits> out;
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data()), a.low);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out.data() + 8), a.high);
    return out;
}
#else
struct Lanes {
    std::array<int16_t, kFlagBits> lane;
};

Lanes uniform(int16_t value) {
    Lanes out;
    out.lane.fill(value);
    return out;
}

Lanes minOf(Lanes a, Lanes b) {
    for (uint32_t k = 0; k < kFlagBits; ++k)
        a.lane[k] = std::min(a.lane[k], b.lane[k]);
    return a;
}

int16_t saturated(int value) {
    return static_cast<int16_t>(std::min<int>(value, kUnreachable));
}

Lanes plus(Lanes a, int16_t bytes) {
    for (auto& v : a.lane)
        v = saturated(v + bytes);
    return a;
}

Lanes oneItemMore(Lanes a) {
    Lanes out;
    for (uint32_t k = 0; k < kFlagBits; ++k)
        out.lane[(k + 1) % kFlagBits] = a.lane[k];
    out.lane[1] = saturated(out.lane[1] + kFlagWordBytes);
    return out;
}

std::array<int16_t, kFlagBits> lanesOf(Lanes a) {
    return a.lane;
}
#endif

enum class ItemKind : uint8_t { Literal, Match, Run };

struct Item {
    ItemKind kind;
    uint16_t length;    // bytes the item stands for
    uint16_t distance;  // matches only
};

// Everything one block needs, kept per thread so that the blocks of an image reuse it.
struct Scratch {
    std::vector<uint16_t> heads;     // kPairHeads roots of the match trees
    std::vector<uint16_t> tree;      // two children per position: smaller, larger
    std::vector<uint8_t> longest;    // longest match at each position (0: none of 3 or more)
    std::vector<uint16_t> distance;  // where that match was found
    std::vector<uint16_t> stretch;   // first position of the stretch of equal bytes holding p
    std::vector<Lanes> cost;         // cost[t]: cheapest parses of the first t bytes
    std::vector<Lanes> suffixMin;    // run sources: minima from each position to a chunk end
    std::vector<Item> items;         // the chosen parse, last item first
};

Scratch& scratch() {
    thread_local Scratch s;
    return s;
}

// The longest match of every position within the window (at most 18, never past the block
// end) and the distance it lies at, from binary match trees: one tree per value of the first two
// bytes, rooted at the newest position, every node older than its parent, ordered by the first 18
// bytes. A node whose 18 bytes equal the new position's is replaced by it (the newer one is at
// least as good for every later position); a node beyond the window ends the search, since all
// below it are older still.
void findLongestMatches(const uint8_t* in, uint32_t n, Scratch& s) {
    s.heads.assign(kPairHeads, kNoPosition);
    s.tree.resize(2 * size_t{n});
    s.longest.assign(n, 0);
    s.distance.assign(n, 0);
    for (uint32_t cur = 0; cur + kWindowMinMatch <= n; ++cur) {
        const uint32_t limit = std::min(kWindowMaxMatch, n - cur);
        uint16_t& head = s.heads[(uint32_t{in[cur]} << 8) | in[cur + 1]];
        uint32_t candidate = head;
        head = static_cast<uint16_t>(cur);
        uint16_t* smaller = &s.tree[2 * size_t{cur}];
        uint16_t* larger = &s.tree[2 * size_t{cur} + 1];
        uint32_t smallerLength = 0;
        uint32_t largerLength = 0;
        uint32_t best = 0;
        uint32_t bestDistance = 0;
        for (;;) {
            if (candidate == kNoPosition || cur - candidate > kWindowMaxDistance) {
                *smaller = kNoPosition;
                *larger = kNoPosition;
                break;
            }
            // Both neighbours on the way down share this many leading bytes with cur.
            uint32_t len = std::min(smallerLength, largerLength);
            while (len < limit && in[candidate + len] == in[cur + len])
                ++len;
            if (len > best) {
                best = len;
                bestDistance = cur - candidate;
            }
            uint16_t* children = &s.tree[2 * size_t{candidate}];
            if (len == limit) {
                *smaller = children[0];
                *larger = children[1];
                break;
            }
            if (in[candidate + len] < in[cur + len]) {
                *smaller = static_cast<uint16_t>(candidate);
                smaller = &children[1];
                candidate = *smaller;
                smallerLength = len;
            } else {
                *larger = static_cast<uint16_t>(candidate);
                larger = &children[0];
                candidate = *larger;
                largerLength = len;
            }
        }
        if (best >= kWindowMinMatch) {
            s.longest[cur] = static_cast<uint8_t>(best);
            s.distance[cur] = static_cast<uint16_t>(bestDistance);
        }
    }
}

// The cheapest parses of every prefix. A run ending at t may start anywhere in
// [max(stretch start, t - 4095), t - 16]; those windows slide by one position per target, so
// their minima come from chunks of kRunSources sources: a running minimum over the current chunk
// and the suffix minima of the chunk before it.
void computeCosts(const uint8_t* in, uint32_t n, Scratch& s) {
    s.stretch.resize(n);
    for (uint32_t p = 0; p < n; ++p)
        s.stretch[p] = static_cast<uint16_t>(p > 0 && in[p] == in[p - 1] ? s.stretch[p - 1] : p);
    s.cost.assign(size_t{n} + 1, uniform(kUnreachable));
    {
        std::array<int16_t, kFlagBits> start;
        start.fill(kUnreachable);
        start[0] = 0;
#if defined(__SSE2__)
        s.cost[0] = {_mm_loadu_si128(reinterpret_cast<const __m128i*>(start.data())),
                     _mm_loadu_si128(reinterpret_cast<const __m128i*>(start.data() + 8))};
#else
        s.cost[0].lane = start;
#endif
    }
    s.suffixMin.resize(kRunSources);
    bool runOpen = false;
    uint32_t runStretch = 0;  // stretch whose run sources are being gathered
    uint32_t chunk = 0;       // first source of the current chunk
    uint32_t previousChunk = 0;
    Lanes chunkMin = uniform(kUnreachable);
    for (uint32_t t = 0;; ++t) {
        if (t >= kWindowMinRun) {
            const uint32_t hi = t - kWindowMinRun;  // the newest source of a run ending at t
            const uint32_t a = s.stretch[t - 1];
            if (hi >= a) {
                if (!runOpen || runStretch != a) {
                    runOpen = true;
                    runStretch = a;
                    chunk = hi;
                    chunkMin = s.cost[hi];
                } else if (hi - chunk == kRunSources) {
                    Lanes m = uniform(kUnreachable);
                    for (uint32_t i = kRunSources; i-- > 0;) {
                        m = minOf(m, s.cost[chunk + i]);
                        s.suffixMin[i] = m;
                    }
                    previousChunk = chunk;
                    chunk = hi;
                    chunkMin = s.cost[hi];
                } else {
                    chunkMin = minOf(chunkMin, s.cost[hi]);
                }
                const uint32_t lo = std::max(a, hi + 1 >= kRunSources ? hi + 1 - kRunSources : 0);
                const Lanes best =
                    lo >= chunk ? chunkMin : minOf(chunkMin, s.suffixMin[lo - previousChunk]);
                s.cost[t] = minOf(s.cost[t], plus(oneItemMore(best), kRunBytes));
            }
        }
        if (t == n)
            break;
        const Lanes next = oneItemMore(s.cost[t]);
        s.cost[t + 1] = minOf(s.cost[t + 1], plus(next, kLiteralBytes));
        const uint32_t longest = s.longest[t];
        if (longest >= kWindowMinMatch) {
            const Lanes match = plus(next, kMatchBytes);
            for (uint32_t len = kWindowMinMatch; len <= longest; ++len)
                s.cost[t + len] = minOf(s.cost[t + len], match);
        }
    }
}

// The lane of least cost at the end of the block (the lowest such lane).
uint32_t cheapestLane(const Scratch& s, uint32_t n) {
    const auto lanes = lanesOf(s.cost[n]);
    return static_cast<uint32_t>(std::min_element(lanes.begin(), lanes.end()) - lanes.begin());
}

// 1 for the mark byte, then the cheapest parse.
uint32_t codedLength(const Scratch& s, uint32_t n) {
    return 1 + static_cast<uint32_t>(lanesOf(s.cost[n])[cheapestLane(s, n)]);
}

// Walks the costs back from the end: at each step some item leads from an earlier prefix to the
// current one at exactly the cost difference. The items come out last first.
void chooseItems(uint32_t n, Scratch& s) {
    s.items.clear();
    uint32_t t = n;
    uint32_t lane = cheapestLane(s, n);
    while (t > 0) {
        const uint32_t before = (lane + kFlagBits - 1) % kFlagBits;
        const int target = lanesOf(s.cost[t])[lane] - (before == 0 ? kFlagWordBytes : 0);
        auto costAt = [&](uint32_t p) { return int{lanesOf(s.cost[p])[before]}; };
        Item item{ItemKind::Literal, 1, 0};
        bool found = costAt(t - 1) + kLiteralBytes == target;
        for (uint32_t len = kWindowMinMatch; !found && len <= std::min(kWindowMaxMatch, t); ++len) {
            const uint32_t p = t - len;
            if (s.longest[p] >= len && costAt(p) + kMatchBytes == target) {
                item = {ItemKind::Match, static_cast<uint16_t>(len), s.distance[p]};
                found = true;
            }
        }
        if (!found && t >= kWindowMinRun && t - kWindowMinRun >= s.stretch[t - 1]) {
            const uint32_t lo = std::max<uint32_t>(
                s.stretch[t - 1], t > kWindowMaxRunWritten ? t - kWindowMaxRunWritten : 0);
            for (uint32_t p = t - kWindowMinRun + 1; !found && p-- > lo;) {
                if (costAt(p) + kRunBytes == target) {
                    item = {ItemKind::Run, static_cast<uint16_t>(t - p), 0};
                    found = true;
                }
            }
        }
        // The costs were built from exactly these items, so one of them always fits; should
        // none, a literal still gives a body that decodes to the block.
        s.items.push_back(item);
        t -= item.length;
        lane = before;
    }
}

uint32_t writeBody(const uint8_t* in, const Scratch& s, uint8_t* out) {
    out[0] = kWindowCodedMark;
    uint32_t flagPos = 1;
    uint32_t outPos = 3;
    uint32_t flags = 0;
    uint32_t count = 0;
    uint32_t pos = 0;
    for (auto it = s.items.rbegin(); it != s.items.rend(); ++it) {
        if (count == kFlagBits) {
            storeBe16(out + flagPos, static_cast<uint16_t>(flags));
            flagPos = outPos;
            outPos += kFlagWordBytes;
            flags = 0;
            count = 0;
        }
        ++count;
        switch (it->kind) {
            case ItemKind::Literal:
                out[outPos++] = in[pos];
                flags <<= 1;
                break;
            case ItemKind::Match:
                storeBe16(out + outPos,
                          static_cast<uint16_t>((it->distance << kWindowDistanceShift) +
                                                (it->length - kWindowMinMatch)));
                outPos += kMatchBytes;
                flags = (flags << 1) | 1;
                break;
            case ItemKind::Run:
                out[outPos] = 0;
                storeBe16(out + outPos + 1, static_cast<uint16_t>(it->length - kWindowMinRun));
                out[outPos + 3] = in[pos];
                outPos += kRunBytes;
                flags = (flags << 1) | 1;
                break;
        }
        pos += it->length;
    }
    storeBe16(out + flagPos, static_cast<uint16_t>(flags << (kFlagBits - count)));
    return outPos;
}

}  // namespace

uint32_t windowOptimalBodyLength(const uint8_t* input, uint32_t n) {
    Scratch& s = scratch();
    findLongestMatches(input, n, s);
    computeCosts(input, n, s);
    return std::min(codedLength(s, n), n + 1);
}

uint32_t windowEncodeBlockBest(const uint8_t* input, uint32_t n, uint8_t* output) {
    Scratch& s = scratch();
    findLongestMatches(input, n, s);
    computeCosts(input, n, s);
    if (codedLength(s, n) > n) {
        output[0] = kWindowStoredMark;
        std::memcpy(output + 1, input, n);
        return n + 1;
    }
    chooseItems(n, s);
    return writeBody(input, s, output);
}

StreamResult windowCompressImageBest(Bytes image, MutableBytes output, unsigned threads) {
    static const detail::BlockFraming kFraming = detail::windowFraming(windowEncodeBlockBest);
    return detail::compressFramed(kFraming, image, output, threads);
}

}  // namespace zimlo::codec
