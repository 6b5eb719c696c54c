/*
 * Checks the range test and the byte-order helpers on small fixed values. The checked readers
 * return an empty optional and the checked writers return false when a field would leave the
 * buffer; storeLe16 and loadLe16 take a bare pointer, so their caller must know the room.
 */
#include "common/bytes.h"

#include <gtest/gtest.h>

#include <array>
#include <limits>

namespace zimlo {
namespace {

TEST(Bytes, FitsWithinNeverWraps) {
    constexpr uint64_t max = std::numeric_limits<uint64_t>::max();
    struct Case {
        uint64_t offset, length, size;
        bool fits;
    };
    // A plain sum would accept some of these: 2 + max wraps to 1, which is below 4, and 0xFFFFFFFF
    // + 2 wraps to 1 in 32 bits.
    const Case cases[] = {
        {0, 0, 0, true},
        {0, 4, 4, true},
        {1, 4, 4, false},
        {4, 0, 4, true},
        {5, 0, 4, false},
        {2, max, 4, false},
        {max, 2, 4, false},
        {0xFFFFFFFF, 2, 0x100000000, false},
        {0xFFFFFFF0, 0x20, 0xFFFFFFFF, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fitsWithin(c.offset, c.length, c.size), c.fits)
            << c.offset << " + " << c.length << " in " << c.size;
    }
}

TEST(Bytes, BigAndLittleEndianFields) {
    std::array<uint8_t, 6> buf{};
    EXPECT_TRUE(writeBe32(buf, 1, 0x80003100));
    EXPECT_EQ(buf, (std::array<uint8_t, 6>{0, 0x80, 0x00, 0x31, 0x00, 0}));
    EXPECT_EQ(readBe32(buf, 1), 0x80003100u);
    EXPECT_EQ(readBe16(buf, 2), 0x0031);
    storeLe16(buf.data(), 0x1234);
    EXPECT_EQ(buf[0], 0x34);
    EXPECT_EQ(loadLe16(buf.data()), 0x1234);
}

TEST(Bytes, CheckedFieldsStayInsideTheBuffer) {
    std::array<uint8_t, 4> buf{1, 2, 3, 4};
    EXPECT_FALSE(readBe32(buf, 1).has_value());
    EXPECT_FALSE(readBe16(buf, 3).has_value());
    EXPECT_FALSE(writeBe32(buf, 2, 0xFFFFFFFF));
    EXPECT_FALSE(writeBe16(buf, std::numeric_limits<size_t>::max(), 0));
    // A refused write changes nothing, not even the bytes that would have fitted.
    EXPECT_EQ(buf, (std::array<uint8_t, 4>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace zimlo
