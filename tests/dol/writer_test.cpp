// Where the writer puts stub, stream and work area, and what it patches.
#include "dol/writer.h"

#include <gtest/gtest.h>

#include "common/messages.h"
#include "console/blobs.h"

namespace zimlo {
namespace {

DolJob imageAt(uint32_t base, uint32_t imageSize, uint32_t compressedSize) {
    DolJob job;
    job.image.base = base;
    job.image.imageSize = imageSize;
    job.compressedSize = compressedSize;
    job.image.header.entryPoint = base;
    job.output.assign(compressedSize, 0);
    return job;
}

TEST(Writer, StubGeometryFollowsTheBlobLengths) {
    const StubGeometry w = stubGeometry(StreamFormat::WindowLz);
    const StubGeometry b = stubGeometry(StreamFormat::BucketLz);
    EXPECT_EQ(w.codeLength, 1020u);
    EXPECT_EQ(w.roundedLength, 1024u);
    EXPECT_EQ(w.dataDistance, 0x400u);
    EXPECT_EQ(b.codeLength, 1328u);
    EXPECT_EQ(b.roundedLength, 1344u);
    EXPECT_EQ(b.dataDistance, 0x600u);
}

TEST(Writer, PlacementTable) {
    struct Case {
        uint32_t base, imageSize, compressedSize;
        StreamFormat format;
        uint32_t loadAddr;
    };
    const Case cases[] = {
        // No room below an image at 0x80003100: just above it, 256-aligned.
        {0x80003100, 0x1200, 0x800, StreamFormat::WindowLz, 0x80005400},
        {0x80003100, 0x1200, 0x800, StreamFormat::BucketLz, 0x80005400},
        // Room below: the stub goes to 0x80003100.
        {0x80100000, 0x100000, 0x40000, StreamFormat::WindowLz, 0x80003100},
        {0x80100000, 0x100000, 0x40000, StreamFormat::BucketLz, 0x80003100},
        // An image ending at 0x80CF3100 with a 4 MiB stream fits nowhere.
        {0x80003100, 0x80CF3100 - 0x80003100, 0x400000, StreamFormat::WindowLz, 0},
        // Just enough room below: stub, stream and margin (span 0x700) must end strictly below
        // base; otherwise the stub goes 4097 to 4352 bytes above the image end.
        {0x80004100 + 0x700 + 1, 0x100, 0x100, StreamFormat::WindowLz, 0x80003100},
        {0x80004100 + 0x700, 0x100, 0x100, StreamFormat::WindowLz, 0x80005A00},
        // An image ending at the top of memory still has room below it.
        {0x81700000, 0x100000, 0x1000, StreamFormat::BucketLz, 0x80003100},
        // A size that would wrap a 32-bit end address around finds no place.
        {0x80003100, 0xFFFF0000, 0x100, StreamFormat::WindowLz, 0},
    };
    for (const Case& c : cases) {
        const DolJob job = imageAt(c.base, c.imageSize, c.compressedSize);
        EXPECT_EQ(placeStub(job, c.format), c.loadAddr)
            << std::hex << c.base << " " << c.imageSize << " " << c.compressedSize;
    }
}

TEST(Writer, SpanGainsAWholePageEvenWhenAligned) {
    // 0x3FF + 1344 + 260 = 0xA43, rounded to 0xB00; the stub then lands just below base when
    // base = 0x80004100 + 0xB00 + 1.
    DolJob job = imageAt(0x80004100 + 0xB00 + 1, 0x100, 0x3FF);
    EXPECT_EQ(placeStub(job, StreamFormat::BucketLz), 0x80003100u);
    job.image.base -= 1;
    EXPECT_NE(placeStub(job, StreamFormat::BucketLz), 0x80003100u);
    // compressedSize 0x25C: 0x25C + 1344 + 260 = 0x800 exactly, which still gains 256.
    job = imageAt(0x80004100 + 0x900, 0x100, 0x25C);
    EXPECT_NE(placeStub(job, StreamFormat::BucketLz), 0x80003100u);
    job.image.base += 1;
    EXPECT_EQ(placeStub(job, StreamFormat::BucketLz), 0x80003100u);
}

TEST(Writer, HeaderDescribesStubAndStream) {
    MessageCapture capture;
    const DolJob job = imageAt(0x80003100, 0x1200, 0x800);
    std::optional<OutputPlan> w = planOutput(job, StreamFormat::WindowLz);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->loadAddr, 0x80005400u);
    EXPECT_EQ(w->dataAddr, 0x80005800u);
    EXPECT_EQ(w->header.textOffset[0], 256u);
    EXPECT_EQ(w->header.textAddress[0], 0x80005400u);
    EXPECT_EQ(w->header.textSize[0], 1024u);
    EXPECT_EQ(w->header.dataOffset[0], 1280u);
    EXPECT_EQ(w->header.dataAddress[0], 0x80005800u);
    EXPECT_EQ(w->header.dataSize[0], 0x804u);
    EXPECT_EQ(w->header.entryPoint, 0x80005400u);
    EXPECT_EQ(w->stub.size(), 1024u);

    std::optional<OutputPlan> b = planOutput(job, StreamFormat::BucketLz);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->dataAddr, 0x80005A00u);
    EXPECT_EQ(b->header.dataOffset[0], 1600u);
    EXPECT_EQ(b->stub.size(), 1344u);
    // The work area stays where the slot value puts it: 32 KiB past the end of the stream.
    EXPECT_EQ(b->workArea, 0x80005A00u + 0x800 + 0x8000);
    EXPECT_TRUE(capture.errors().empty());
}

uint32_t readSlot(const std::vector<uint8_t>& stub, const console::SlotPair& slot) {
    const uint32_t high = loadBe16(&stub[slot.high]);
    const uint32_t low = loadBe16(&stub[slot.low]);
    return slot.signedLow ? (high << 16) + static_cast<uint32_t>(static_cast<int16_t>(low))
                          : (high << 16) | low;
}

TEST(Writer, SlotsCarryTheJobsAddresses) {
    DolJob job = imageAt(0x80003100, 0x1200, 0x800);
    job.image.header.entryPoint = 0x80003400;
    for (StreamFormat format : {StreamFormat::WindowLz, StreamFormat::BucketLz}) {
        for (uint32_t driveSaveOff : {0u, 1u}) {
            job.options.keepDriveRunning = driveSaveOff;
            std::optional<OutputPlan> plan = planOutput(job, format);
            ASSERT_TRUE(plan);
            const console::Program& program = formatRow(format).stub();
            EXPECT_EQ(readSlot(plan->stub, program.slots.dest), job.image.base);
            EXPECT_EQ(readSlot(plan->stub, program.slots.source), plan->dataAddr);
            EXPECT_EQ(readSlot(plan->stub, program.slots.entry), 0x80003400u);
            EXPECT_EQ(readSlot(plan->stub, program.slots.driveStop) == console::kNop,
                      driveSaveOff == 1);
            if (formatRow(format).workAreaBytes != 0) {
                EXPECT_EQ(readSlot(plan->stub, program.slots.workArea), plan->workArea);
                EXPECT_EQ(readSlot(plan->stub, program.slots.sentinel),
                          plan->loadAddr + console::sentinelOffset(program));
            }
            // Nothing outside the slots differs from the blob.
            size_t differing = 0;
            for (size_t i = 0; i < program.length; ++i)
                differing += plan->stub[i] != program.bytes[i];
            const size_t pairs = formatRow(format).workAreaBytes != 0 ? 5 : 3;
            EXPECT_LE(differing, 4 * (pairs + driveSaveOff));
        }
    }
}

TEST(Writer, SignedLowHalfRaisesTheHighHalf) {
    struct Case {
        uint32_t value;
        uint16_t high, low;
    };
    const Case cases[] = {
        {0x80037FFF, 0x8003, 0x7FFF}, {0x80038000, 0x8004, 0x8000}, {0x80038001, 0x8004, 0x8001},
        {0x8003FFFF, 0x8004, 0xFFFF}, {0x80030000, 0x8003, 0x0000},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> blob(8, 0);
        patchPairSigned(blob, 2, 6, c.value);
        EXPECT_EQ(loadBe16(&blob[2]), c.high) << std::hex << c.value;
        EXPECT_EQ(loadBe16(&blob[6]), c.low) << std::hex << c.value;
        // What lis + addi computes from the halves is the value again.
        EXPECT_EQ((uint32_t{c.high} << 16) + static_cast<uint32_t>(static_cast<int16_t>(c.low)),
                  c.value);
        patchPair(blob, 2, 6, c.value);
        EXPECT_EQ(loadBe16(&blob[2]), c.value >> 16);
    }
}

TEST(Writer, WorkAreaMovesBelowTheStackWhenTheImageIsInTheWay) {
    MessageCapture capture;
    // Stub below the image, and the preferred work area (32 KiB past the stream) falls inside it.
    DolJob job = imageAt(0x80008000, 0x200000, 0x1000);
    std::optional<OutputPlan> plan = planOutput(job, StreamFormat::BucketLz);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->loadAddr, 0x80003100u);
    const uint32_t preferred = plan->dataAddr + 0x1000 + 0x8000;
    EXPECT_NE(plan->workArea, preferred);
    const console::Program& stub = console::bucketLzStub();
    EXPECT_LE(uint64_t{(plan->workArea + 3) & ~3u} + console::kDictionaryBytes, stub.stack.start);
    EXPECT_GE(plan->workArea, job.image.base + job.image.imageSize);
    EXPECT_TRUE(capture.errors().empty());
}

TEST(Writer, RefusesWhenTheStackWouldBeOverwritten) {
    MessageCapture capture;
    // An image reaching over both stubs' stacks near the top of memory.
    DolJob job = imageAt(0x80100000, 0x817F1000 - 0x80100000, 0x1000);
    for (StreamFormat format : {StreamFormat::WindowLz, StreamFormat::BucketLz}) {
        capture.clear();
        EXPECT_FALSE(planOutput(job, format));
        EXPECT_EQ(capture.errors(), std::vector<std::string>{"Cannot relocate DOL ... Aborted"});
    }
}

}  // namespace
}  // namespace zimlo
