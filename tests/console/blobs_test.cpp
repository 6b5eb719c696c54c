// The blobs as the host carries them: sizes, fixed points and the instructions behind each slot.
#include "console/blobs.h"

#include <gtest/gtest.h>

#include "codec/bucket_lz.h"
#include "common/bytes.h"

namespace zimlo::console {
namespace {

// Does no range check: offset + 4 must lie within the program's bytes.
uint32_t wordAt(const Program& p, uint32_t offset) {
    return loadBe32(p.bytes.data() + offset);
}
// The primary opcode of a PowerPC instruction is its top six bits: 0x3C60CC00 >> 26 is 15, lis.
uint32_t opcode(uint32_t word) {
    return word >> 26;
}
constexpr uint32_t kLis = 15, kOri = 24, kAddi = 14;

TEST(Blobs, SizesAndFixedPoints) {
    EXPECT_EQ(windowLzStub().length, 1020u);
    EXPECT_EQ(bucketLzStub().length, 1328u);
    ASSERT_EQ(sentinelOffset(bucketLzStub()), 1308u);
    const Program& b = bucketLzStub();
    EXPECT_TRUE(std::equal(codec::kDictSentinel.begin(), codec::kDictSentinel.end(),
                           b.bytes.begin() + 1308));
    // Two zero bytes close the program and bring it to 1328, a multiple of 4 as the loop below
    // asks.
    EXPECT_EQ(b.bytes[1326], 0);
    EXPECT_EQ(b.bytes[1327], 0);
    for (const Program* p :
         {&windowLzStub(), &bucketLzStub(), &lzmaStub(), &viperPatch(), &pictureViewer()}) {
        EXPECT_EQ(p->bytes.size(), p->length) << p->name;
        EXPECT_EQ(p->length % 4, 0u) << p->name;
    }
    EXPECT_NE(windowLzStub().bytes[0x20], 0x41);
    EXPECT_NE(bucketLzStub().bytes[0x20], 0x41);
    EXPECT_NE(lzmaStub().bytes[0x20], 0x41);
    EXPECT_TRUE(windowLzStub().relocations.empty());
    EXPECT_TRUE(bucketLzStub().relocations.empty());
    EXPECT_TRUE(lzmaStub().relocations.empty());
    EXPECT_LE(pictureViewer().length, 52992u);
}

TEST(Blobs, SlotPairsAreLisWithOriOrAddi) {
    struct Named {
        const Program* program;
        // A pointer to member lets one loop read a different slot from each program.
        SlotPair Slots::*slot;
        const char* name;
    };
    const Named pairs[] = {
        {&windowLzStub(), &Slots::entry, "entry"},   {&windowLzStub(), &Slots::dest, "dest"},
        {&windowLzStub(), &Slots::source, "source"}, {&bucketLzStub(), &Slots::entry, "entry"},
        {&bucketLzStub(), &Slots::dest, "dest"},     {&bucketLzStub(), &Slots::source, "source"},
        {&bucketLzStub(), &Slots::workArea, "work"}, {&bucketLzStub(), &Slots::sentinel, "sent"},
        {&lzmaStub(), &Slots::entry, "entry"},       {&lzmaStub(), &Slots::dest, "dest"},
        {&lzmaStub(), &Slots::source, "source"},     {&lzmaStub(), &Slots::workArea, "work"},
        {&viperPatch(), &Slots::jump, "jump"},
    };
    for (const Named& n : pairs) {
        const SlotPair s = n.program->slots.*(n.slot);
        ASSERT_TRUE(has(s)) << n.program->name << " " << n.name;
        // A slot offset points at the 16-bit immediate, the second half of its instruction, so the
        // instruction word starts two bytes earlier.
        const uint32_t hi = wordAt(*n.program, s.high - 2), lo = wordAt(*n.program, s.low - 2);
        EXPECT_EQ(opcode(hi), kLis) << n.program->name << " " << n.name;
        // The kind of low instruction decides how the high half is computed: addi sign-extends its
        // immediate, while ori takes it as it is.
        EXPECT_EQ(opcode(lo), s.signedLow ? kAddi : kOri) << n.program->name << " " << n.name;
        // Both instructions use the same register: lis rD then ori rD,rD / addi rD,rD.
        const uint32_t rd = (hi >> 21) & 31;
        // ori keeps its source register at bit 21 and its target at bit 16, addi the other way
        // round. Requiring rd in both fields covers either form.
        EXPECT_EQ((lo >> 21) & 31, rd) << n.name;
        EXPECT_EQ((lo >> 16) & 31, rd) << n.name;
    }
    EXPECT_TRUE(bucketLzStub().slots.sentinel.signedLow);
    // The linked sentinel value is the stub's own copy at 0x80003100 + 1308.
    const Program& b = bucketLzStub();
    const uint32_t hi = loadBe16(b.bytes.data() + b.slots.sentinel.high);
    const int16_t lo = static_cast<int16_t>(loadBe16(b.bytes.data() + b.slots.sentinel.low));
    // 1308 is 0x51C, so the expected address is 0x8000361C: high half 0x8000, low half 0x361C.
    EXPECT_EQ((hi << 16) + static_cast<uint32_t>(int32_t{lo}), kLinkAddress + 1308);
}

TEST(Blobs, DriveStopSlotIsACallOfStopDriveMotor) {
    for (const Program* p : {&windowLzStub(), &bucketLzStub(), &lzmaStub()}) {
        const SlotPair s = p->slots.driveStop;
        // Unlike the other slots, this pair is the two halves of one instruction, so the word is
        // read at s.high itself without stepping back.
        EXPECT_EQ(s.low, s.high + 2);
        const uint32_t word = wordAt(*p, s.high);
        // The mask keeps the opcode and the two lowest bits: a relative branch that sets the link
        // register.
        EXPECT_EQ(word & 0xFC000003, 0x48000001u) << p->name << ": bl";
        // The target starts with lis r3,0xCC00 (the hardware register base).
        const int32_t displacement = static_cast<int32_t>(word << 6) >> 6 & ~3;
        // The shifts above drop the opcode and sign-extend the 26-bit field, and & ~3 clears the
        // two flag bits: 0x48000101 gives 0x100, 0x4BFFFFF1 gives -16. The result counts from the
        // branch itself, and a negative one wraps to the right offset in unsigned arithmetic.
        const uint32_t target = s.high + static_cast<uint32_t>(displacement);
        EXPECT_EQ(wordAt(*p, target), 0x3C60CC00u) << p->name;
    }
}

TEST(Blobs, ViperRelocationRowsPointAtTheirPairs) {
    const Program& v = viperPatch();
    // Without a row the loop would pass having checked nothing.
    ASSERT_FALSE(v.relocations.empty());
    for (const Relocation& row : v.relocations) {
        const uint32_t hi = wordAt(v, row.highOffset - 2), lo = wordAt(v, row.lowOffset - 2);
        EXPECT_EQ(opcode(hi), kLis) << row.highOffset;
        EXPECT_EQ(opcode(lo), row.type == kRelocAdd ? kAddi : kOri) << row.lowOffset;
        // The pair holds the linked address as linked.
        uint32_t value = (hi << 16);
        // For an addi pair the low half is signed, so the high half is one larger when the low one
        // is 0x8000 or more: 0x8001 and 0x9000 give 0x80010000 - 0x7000 = 0x80009000.
        value = row.type == kRelocAdd
                    ? value + static_cast<uint32_t>(int32_t{static_cast<int16_t>(lo & 0xFFFF)})
                    : value | (lo & 0xFFFF);
        EXPECT_EQ(value, row.linkedAddress) << row.highOffset;
    }
    EXPECT_EQ(loadBe16(v.bytes.data() + v.slots.jump.high), 0x8888);
    EXPECT_EQ(loadBe16(v.bytes.data() + v.slots.jump.low), 0x7777);
    // The zero area begins right behind the program's last byte, so its 328 bytes are not part of
    // v.bytes.
    EXPECT_EQ(v.zeroArea.start, v.length);
    EXPECT_EQ(v.zeroArea.length, 328u);
    EXPECT_LE(v.zeroArea.length, v.length) << "the zero area fits the room reserved behind it";
}

}  // namespace
}  // namespace zimlo::console
