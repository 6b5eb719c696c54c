// What the two LZ coders share below their formats: word loads for fast compares, the count of
// equal leading bytes, and the 3-byte hash both formats derive their table index from. Internal
// to codec/.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace zimlo::codec::detail {

// The multiplier of the 3-byte hash; the console stubs use the same number.
inline constexpr uint32_t kHashMultiplier = 40543;  // 0x9E5F

// ((b0 << 8) ^ (b1 << 4) ^ b2) * 0x9E5F >> 4: each format keeps the low bits it needs (format 1
// twelve, format 2 eight).
inline uint32_t hash3(uint8_t b0, uint8_t b1, uint8_t b2) {
    const uint32_t h = (uint32_t{b0} << 8) ^ (uint32_t{b1} << 4) ^ b2;
    return (h * kHashMultiplier) >> 4;
}

// Eight bytes from memory in host order, for compares only (never as a value of the format).
inline uint64_t load64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Number of equal leading bytes of two 8-byte words loaded with load64.
inline uint32_t equalLeadingBytes(uint64_t a, uint64_t b) {
    const uint64_t x = a ^ b;
    if constexpr (std::endian::native == std::endian::little) {
        return static_cast<uint32_t>(std::countr_zero(x)) / 8;
    } else {
        return static_cast<uint32_t>(std::countl_zero(x)) / 8;
    }
}

}  // namespace zimlo::codec::detail
