// IPv4 addresses in the classic dotted notation.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zimlo::net {

// The address with its first part in the most significant byte, or nothing when the text is not
// an address. One to four parts separated by dots, each decimal, octal with a leading 0 or
// hexadecimal with 0x or 0X: a.b.c.d (8 bits each), a.b.c (c 16 bits), a.b (b 24 bits) or a
// (32 bits). Nothing may come before or after the parts. 255.255.255.255 (in any spelling) is
// the parser's failure value and counts as not parsing.
std::optional<uint32_t> parseIpv4(std::string_view text);

// "%d.%d.%d.%d" of the four parts, first part first.
std::string formatIpv4(uint32_t address);

}  // namespace zimlo::net
