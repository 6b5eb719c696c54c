// Byte patterns the codec tests run over: each kind exercises a different part of the coders.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zimlo::codec::testing {

// Each kind names a recipe in makeData, and kAllPatterns is the list the tests loop over; a new
// enumerator needs an entry in both as well as a name.
enum class Pattern { Random, Zeros, FewSymbols, Repeats, CodeLike, Mixed };

// The last return is reached only for a value outside the enumerators.
inline std::string patternName(Pattern p) {
    switch (p) {
        case Pattern::Random:
            return "random";
        case Pattern::Zeros:
            return "zeros";
        case Pattern::FewSymbols:
            return "few-symbols";
        case Pattern::Repeats:
            return "repeats";
        case Pattern::CodeLike:
            return "code-like";
        case Pattern::Mixed:
            return "mixed";
    }
    return "?";
}

// Mixed must stay last: makeData draws an index below 5 from this array for each chunk, so a chunk
// is never Mixed itself and the recursion is one level deep.
inline const Pattern kAllPatterns[] = {Pattern::Random,  Pattern::Zeros,    Pattern::FewSymbols,
                                       Pattern::Repeats, Pattern::CodeLike, Pattern::Mixed};

// Draws everything from one generator started with seed, so a failing case can be rebuilt from its
// pattern, size and seed. The buffer starts zero-filled, which is why Zeros writes nothing; size 0
// gives an empty buffer.
inline std::vector<uint8_t> makeData(Pattern pattern, size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> data(size);
    auto byte = [&] { return static_cast<uint8_t>(rng()); };
    switch (pattern) {
        case Pattern::Random:
            for (auto& b : data)
                b = byte();
            break;
        case Pattern::Zeros:
            break;
        case Pattern::FewSymbols:
            for (auto& b : data)
                b = static_cast<uint8_t>("ABCD"[rng() % 4]);
            break;
        case Pattern::Repeats:
            // Copies of earlier stretches at all distances, with short runs and noise between.
            for (size_t i = 0; i < size;) {
                // A stretch of 1 to 40 bytes has one kind: 0 fresh bytes, 1 a run, 2 copies from
                // at most 64 back, 3 from at most 8000 back.
                size_t len = 1 + rng() % 40;
                uint32_t kind = rng() % 4;
                for (size_t k = 0; k < len && i < size; ++k, ++i) {
                    // The first byte must be fresh: there is nothing to copy yet, and min(i, ...)
                    // below would make the modulus zero.
                    if (kind == 0 || i == 0) {
                        data[i] = byte();
                    } else if (kind == 1) {
                        data[i] = data[i - 1];
                    } else {
                        // The limit i keeps the source inside the data: at i = 10 with kind 2,
                        // back is 1 to 10, not up to 64.
                        size_t back = 1 + rng() % std::min<size_t>(i, kind == 2 ? 64 : 8000);
                        data[i] = data[i - back];
                    }
                }
            }
            break;
        case Pattern::CodeLike: {
            // Big-endian 32-bit instruction words: mostly from a small vocabulary (the same
            // loads, stores and branches again and again), some with a fresh immediate.
            static const uint32_t ops[] = {0x38000000, 0x3C000000, 0x7C000378, 0x80010000,
                                           0x90010000, 0x94210000, 0x48000001, 0x4E800020};
            std::vector<uint32_t> vocabulary(64);
            // ORs a 5-bit register field at bit 21 and a 9-bit low value into an opcode. Bits the
            // opcode already has stay set, so 0x94210000 gives only odd register fields.
            for (auto& w : vocabulary)
                w = ops[rng() % 8] | ((rng() % 32) << 21) | (rng() % 512);
            // Whole words only: with size 15 the loop writes 12 bytes and the last 3 stay zero.
            for (size_t i = 0; i + 4 <= size; i += 4) {
                uint32_t w = vocabulary[rng() % vocabulary.size()];
                if (rng() % 8 == 0)
                    w = (w & 0xFFFF0000) | (rng() & 0xFFFF);
                data[i] = static_cast<uint8_t>(w >> 24);
                data[i + 1] = static_cast<uint8_t>(w >> 16);
                data[i + 2] = static_cast<uint8_t>(w >> 8);
                data[i + 3] = static_cast<uint8_t>(w);
            }
            break;
        }
        case Pattern::Mixed:
            for (size_t i = 0; i < size;) {
                Pattern part = kAllPatterns[rng() % 5];
                size_t len = std::min<size_t>(size - i, 1 + rng() % 3000);
                auto chunk = makeData(part, len, static_cast<uint32_t>(rng()));
                std::copy(chunk.begin(), chunk.end(), data.begin() + static_cast<ptrdiff_t>(i));
                i += len;
            }
            break;
    }
    return data;
}

}  // namespace zimlo::codec::testing
