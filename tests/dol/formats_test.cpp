// The format table: every row is whole and consistent with its stub, and what its encoder writes
// its decoder reads back.
#include "dol/formats.h"

#include <gtest/gtest.h>

#include "codec/lzma.h"
#include "console/blobs.h"
#include "dol/writer.h"
#include "tests/codec/sample_data.h"

namespace zimlo {
namespace {

TEST(Formats, EveryRowIsWholeAndMatchesItsStub) {
    ASSERT_EQ(formatRows().size(), 3u);
    for (const FormatRow& row : formatRows()) {
        const int number = static_cast<int>(row.format);
        EXPECT_EQ(&formatRow(row.format), &row) << number;
        ASSERT_NE(row.stub, nullptr) << number;
        ASSERT_NE(row.decode, nullptr) << number;
        ASSERT_NE(row.capacity, nullptr) << number;
        for (StreamEncoder encoder : row.encoders)
            EXPECT_NE(encoder, nullptr) << number;
        const console::Slots& slots = row.stub().slots;
        // A work area is patched through the stub's slot, and only a stub with one has that slot.
        EXPECT_EQ(console::has(slots.workArea), row.workAreaBytes != 0) << number;
        EXPECT_TRUE(console::has(slots.dest) && console::has(slots.source) &&
                    console::has(slots.entry) && console::has(slots.driveStop))
            << number;
        EXPECT_TRUE(row.stub().relocations.empty()) << number;
    }
    // The checker tells the formats apart by their stubs' lengths alone.
    for (const FormatRow& a : formatRows()) {
        for (const FormatRow& b : formatRows()) {
            if (&a != &b) {
                EXPECT_NE(stubGeometry(a.format).roundedLength,
                          stubGeometry(b.format).roundedLength)
                    << static_cast<int>(a.format) << " " << static_cast<int>(b.format);
            }
        }
    }
    EXPECT_EQ(formatRow(StreamFormat::BucketLz).workAreaBytes, console::kDictionaryBytes);
    // Format 3's area holds the probabilities of any stream its header rules allow.
    EXPECT_EQ(formatRow(StreamFormat::Lzma).workAreaBytes, codec::lzmaWorkAreaBytes({1, 4, 0, 4}));
    // The default job writes what it always wrote: only format 3 waits to be asked for.
    EXPECT_FALSE(formatRow(StreamFormat::WindowLz).onRequest);
    EXPECT_FALSE(formatRow(StreamFormat::BucketLz).onRequest);
    EXPECT_TRUE(formatRow(StreamFormat::Lzma).onRequest);
}

TEST(Formats, EachDecoderReadsWhatItsEncoderWrote) {
    using codec::testing::makeData;
    using codec::testing::Pattern;
    const std::vector<uint8_t> image = makeData(Pattern::Mixed, 600000, 5);
    for (const FormatRow& row : formatRows()) {
        std::vector<uint8_t> out(row.capacity(image.size()));
        const codec::StreamResult r = encodeStream(row.format, image, out, 2);
        ASSERT_TRUE(r.complete) << static_cast<int>(row.format);
        const auto decoded = row.decode(Bytes(out.data(), r.compressedSize));
        ASSERT_TRUE(decoded) << static_cast<int>(row.format);
        EXPECT_TRUE(*decoded == image) << static_cast<int>(row.format);
    }
}

}  // namespace
}  // namespace zimlo
