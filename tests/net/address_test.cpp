/*
 * Checks the conversion between IPv4 text and a 32-bit number whose highest byte is the first
 * part. Tables of accepted and rejected spellings go through parseIpv4, which gives an empty
 * optional on failure; formatIpv4 is then checked by itself and by parsing its output again.
 */
#include "net/address.h"

#include <gtest/gtest.h>

#include <optional>

namespace zimlo::net {
namespace {

TEST(Address, DottedNotationForms) {
    struct Case {
        const char* text;
        uint32_t address;
    };
    // The last part fills all bytes the earlier ones leave. In "192.168.288" it has 16 bits, and
    // 288 is 0x0120, which gives the final 1.32. Zero is a valid address, so it must not be taken
    // for a failure.
    const Case cases[] = {
        {"192.168.1.32", 0xC0A80120},
        {"0300.0250.01.040", 0xC0A80120},    // octal parts
        {"0xC0.0xa8.0X1.0x20", 0xC0A80120},  // hexadecimal parts
        {"192.168.288", 0xC0A80120},         // a.b.c, c 16 bits
        {"192.11010336", 0xC0A80120},        // a.b, b 24 bits
        {"3232235808", 0xC0A80120},          // a, 32 bits
        {"0XC0A80120", 0xC0A80120},
        {"127.1", 0x7F000001},
        {"10.0.65535", 0x0A00FFFF},
        {"10.16777215", 0x0AFFFFFF},
        {"0", 0},
        {"00", 0},
        {"0.0.0.0", 0},
        {"255.255.255.254", 0xFFFFFFFE},
        {"4294967294", 0xFFFFFFFE},
        {"1.2.3.0377", 0x010203FF},
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseIpv4(c.text), c.address) << c.text;
}

TEST(Address, InvalidTextAndTheFailureValue) {
    // The range of the last part depends on the number of parts: 65535 fits after two others,
    // 65536 does not. Cut to 32 bits, 0x100000001 would pass as 0.0.0.1. A leading 0 means octal,
    // so "08" has a digit outside its base.
    const char* const cases[] = {
        // The failure value itself, however it is spelled.
        "255.255.255.255",
        "0xFFFFFFFF",
        "4294967295",
        "255.16777215",
        "0377.0377.0377.0377",
        // Shapes that are not addresses.
        "",
        ".",
        "1.",
        ".1",
        "1..2",
        "1.2.3.4.5",
        "1.2.3.4.",
        " 1.2.3.4",
        "1.2.3.4 ",
        "1.2.3.4x",
        "-1",
        "+1",
        "a.b.c.d",
        "192.168.1.32:4000",
        "localhost",
        // Parts out of range, with no wrap-around on long spellings.
        "256.1.1.1",
        "1.256.1.1",
        "1.2.256.1",
        "1.2.3.256",
        "1.2.65536",
        "1.16777216",
        "4294967296",
        "0x100000001",
        "99999999999999999999",
        "1.2.3.0x100000000000000001",
        // Digits outside their base.
        "08",
        "019.1.1.1",
        "0x",
        "0xg",
        "1.0x.3.4",
    };
    for (const char* text : cases)
        EXPECT_EQ(parseIpv4(text), std::nullopt) << text;
}

TEST(Address, FormatsTheFourPartsInDecimal) {
    EXPECT_EQ(formatIpv4(0xC0A80120), "192.168.1.32");
    EXPECT_EQ(formatIpv4(0), "0.0.0.0");
    EXPECT_EQ(formatIpv4(0xFFFFFFFE), "255.255.255.254");
    // Only this direction gives back its input, since many spellings share one address.
    for (uint32_t address : {0x7F000001u, 0x0A00FFFFu, 0x80808080u}) {
        EXPECT_EQ(parseIpv4(formatIpv4(address)), address);
    }
}

}  // namespace
}  // namespace zimlo::net
