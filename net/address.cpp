#include "net/address.h"

#include <array>

#include "common/messages.h"

namespace zimlo::net {

namespace {

// The failure value of the classic parser; the one address it cannot return.
constexpr uint32_t kNoAddress = 0xFFFFFFFF;
constexpr size_t kMaxParts = 4;

int digitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 99;
}

// One part at the front of text: its value (capped just above 32 bits so that no spelling can
// wrap), with text advanced past it. Nothing when text does not start with a number.
std::optional<uint64_t> takePart(std::string_view& text) {
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    int base = 10;
    if (text.front() == '0') {
        base = 8;
        text.remove_prefix(1);
        if (!text.empty() && (text.front() == 'x' || text.front() == 'X')) {
            base = 16;
            text.remove_prefix(1);
            // "0x" needs at least one hexadecimal digit.
            if (text.empty() || digitValue(text.front()) >= 16)
                return std::nullopt;
        }
    }
    constexpr uint64_t kCap = uint64_t{1} << 33;
    uint64_t value = 0;
    while (!text.empty() && text.front() != '.') {
        const int digit = digitValue(text.front());
        if (digit >= base)
            return std::nullopt;
        value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
        if (value > kCap)
            value = kCap;
        text.remove_prefix(1);
    }
    return value;
}

}  // namespace

std::optional<uint32_t> parseIpv4(std::string_view text) {
    std::array<uint64_t, kMaxParts> parts{};
    size_t count = 0;
    while (true) {
        if (count == kMaxParts)
            return std::nullopt;
        const std::optional<uint64_t> part = takePart(text);
        if (!part)
            return std::nullopt;
        parts[count++] = *part;
        if (text.empty())
            break;
        text.remove_prefix(1);  // the dot; a part must follow it
    }
    // Every part but the last is one byte; the last fills the bytes that are left.
    uint64_t address = 0;
    for (size_t i = 0; i + 1 < count; ++i) {
        if (parts[i] > 0xFF)
            return std::nullopt;
        address |= parts[i] << (24 - 8 * i);
    }
    const unsigned lastBits = 32 - 8 * static_cast<unsigned>(count - 1);
    const uint64_t last = parts[count - 1];
    if (last >= (uint64_t{1} << lastBits))
        return std::nullopt;
    address |= last;
    if (address == kNoAddress)
        return std::nullopt;
    return static_cast<uint32_t>(address);
}

std::string formatIpv4(uint32_t address) {
    return formatMessage("%d.%d.%d.%d", static_cast<int>(address >> 24),
                         static_cast<int>((address >> 16) & 0xFF),
                         static_cast<int>((address >> 8) & 0xFF), static_cast<int>(address & 0xFF));
}

}  // namespace zimlo::net
