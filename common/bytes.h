// Explicit byte-order reads and writes, and the one checked range test that every offset and
// length taken from a file goes through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace zimlo {

using Bytes = std::span<const uint8_t>;
using MutableBytes = std::span<uint8_t>;

// True when [offset, offset + length) lies inside a buffer of `size` bytes. Computed without
// forming offset + length, so no pair of values can wrap around.
constexpr bool fitsWithin(uint64_t offset, uint64_t length, uint64_t size) {
    return offset <= size && length <= size - offset;
}

// Unchecked forms for loops whose bounds are already established by the caller.
constexpr uint16_t loadBe16(const uint8_t* p) {
    return static_cast<uint16_t>((p[0] << 8) | p[1]);
}
constexpr uint16_t loadLe16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
constexpr uint32_t loadBe32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
constexpr void storeBe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
}
constexpr void storeLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
constexpr void storeBe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

// Checked forms: nothing is read or written unless the whole field lies inside the buffer.
inline std::optional<uint16_t> readBe16(Bytes bytes, size_t offset) {
    if (!fitsWithin(offset, 2, bytes.size()))
        return std::nullopt;
    return loadBe16(bytes.data() + offset);
}
inline std::optional<uint32_t> readBe32(Bytes bytes, size_t offset) {
    if (!fitsWithin(offset, 4, bytes.size()))
        return std::nullopt;
    return loadBe32(bytes.data() + offset);
}
inline bool writeBe16(MutableBytes bytes, size_t offset, uint16_t value) {
    if (!fitsWithin(offset, 2, bytes.size()))
        return false;
    storeBe16(bytes.data() + offset, value);
    return true;
}
inline bool writeBe32(MutableBytes bytes, size_t offset, uint32_t value) {
    if (!fitsWithin(offset, 4, bytes.size()))
        return false;
    storeBe32(bytes.data() + offset, value);
    return true;
}

}  // namespace zimlo
