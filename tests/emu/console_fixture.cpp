/*
 * Packs a test image behind a console decompression stub and runs the result on an emulated
 * GameCube, recording what the stub did. Seeded generators supply images, which are compressed and
 * given addresses by placeStub; patchedStub writes those addresses into the stub and buildDol puts
 * stub and stream into one DOL. The Layout ties these steps together: the patched instructions and
 * the DOL header must use the same one, computed from the real stream size. runStubOnStream does
 * the whole sequence and returns its findings in a StubRun, leaving the verdict to the caller.
 */
#include "tests/emu/console_fixture.h"

#include <algorithm>
#include <cstdio>
#include <random>

#include "codec/bucket_lz.h"
#include "codec/lzma.h"
#include "codec/window_lz.h"
#include "common/bytes.h"

namespace zimlo::consoletest {

namespace {

constexpr uint32_t kLowStub = 0x80003100;

// Rounds up to a multiple of 64 and always adds at least one byte: 100 and 127 give 128, but 128
// gives 192.
uint32_t roundedLength(uint32_t code) {
    return (code + 64) & ~63u;
}

}  // namespace

std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", value);
    return text;
}

// Mixes pieces that resemble parts of a program, so that the codecs meet both repetition and
// noise. All choices come from one generator started with seed, so a test can repeat its image.
std::vector<uint8_t> codeLikeImage(uint32_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> image;
    image.reserve(size + 64);
    // Appends the high byte first, as the console stores words: 0x7C0802A6 becomes 7C 08 02 A6.
    auto word = [&](uint32_t w) {
        for (int s = 24; s >= 0; s -= 8)
            image.push_back(static_cast<uint8_t>(w >> s));
    };
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    while (image.size() < size) {
        // Values 5 to 9 fall to the default, so half of the draws give straight-line code and each
        // other kind gets one in ten.
        switch (pick(10)) {
            case 0:  // a function prologue and epilogue
                // The frame size varies between 32, 48, 64 and 80 bytes, while other words are the
                // same in each function and give the codecs matches to find.
                word(0x9421FFE0 - 0x10 * pick(4));
                word(0x7C0802A6);
                word(0x90010024 + 0x10 * pick(3));
                word(0x93E1001C);
                // n is drawn once in the initialiser; a draw in the condition would change the
                // bound on each round. The body has 4 to 15 instructions.
                for (uint32_t i = 0, n = 4 + pick(12); i < n; ++i) {
                    const uint32_t r = 3 + pick(10);
                    switch (pick(6)) {
                        case 0:
                            word(0x38000000 | (r << 21) | pick(0x200));
                            break;  // li
                        case 1:
                            word(0x80000000 | (r << 21) | (31 << 16) | (4 * pick(64)));
                            break;
                        case 2:
                            // The offset is a multiple of 4, up to 0xFFFC, so it leaves the link
                            // bit in the lowest position intact.
                            word(0x48000001 | (4 * pick(0x4000)));
                            break;  // bl
                        case 3:
                            word(0x2C000000 | (r << 16) | pick(16));
                            break;  // cmpwi
                        case 4:
                            word(0x41820000 | (4 * pick(32)));
                            break;  // beq
                        default:
                            word(0x7C000214 | (r << 21) | (r << 16) | (pick(31) << 11));
                    }
                }
                word(0x83E1001C);
                word(0x7C0803A6);
                word(0x38210020);
                word(0x4E800020);
                break;
            case 1: {  // a string table
                static const char* words[] = {"texture",     "sound", "error: ", "player",
                                              "%d\n",        "menu",  "save",    "DVD",
                                              "memory card", "level"};
                // Strings are not padded afterwards, so later instruction words can start at any
                // byte offset.
                for (uint32_t i = 0, n = 2 + pick(6); i < n; ++i) {
                    for (const char* c = words[pick(10)]; *c; ++c)
                        image.push_back(static_cast<uint8_t>(*c));
                    image.push_back(0);
                }
                break;
            }
            case 2:  // alignment padding
                image.insert(image.end(), 4 * (1 + pick(8)), 0);
                break;
            case 3:  // a table of pointers
                // The targets lie between 0x80100000 and 0x8011FFFC, so all entries share their
                // first byte and nearly all of the second.
                for (uint32_t i = 0, n = 2 + pick(10); i < n; ++i)
                    word(0x80100000 + 4 * pick(0x8000));
                break;
            case 4:  // data that does not compress
                for (uint32_t i = 0, n = 4 + pick(24); i < n; ++i)
                    image.push_back(static_cast<uint8_t>(rng()));
                break;
            default:  // straight-line code
                for (uint32_t i = 0, n = 2 + pick(8); i < n; ++i)
                    word(0x7C000000 | (pick(32) << 21) | (pick(32) << 16) | (pick(32) << 11) |
                         (pick(4) == 0 ? 0x214 : 0x378));
        }
    }
    // The last piece usually runs past size and is cut here, possibly in the middle of a word.
    image.resize(size);
    return image;
}

// Scatters random words over zeros. The step is 4 to 2048 bytes, the first word is at offset 0,
// and a tail of fewer than 4 bytes stays zero.
std::vector<uint8_t> zeroHeavyImage(uint32_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> image(size, 0);
    for (uint32_t at = 0; at + 4 <= size; at += 4 * (1 + rng() % 512))
        storeBe32(image.data() + at, rng());
    return image;
}

const char* formatName(Format format) {
    switch (format) {
        case Format::WindowLz:
            return "Window";
        case Format::BucketLz:
            return "Bucket";
        case Format::Lzma:
            return "Lzma";
    }
    return "?";
}

// The buffer first gets the capacity the codec asks for and is then cut to the size it reports.
std::vector<uint8_t> compressImage(Format format, const std::vector<uint8_t>& image) {
    std::vector<uint8_t> out;
    codec::StreamResult r;
    if (format == Format::WindowLz) {
        out.resize(codec::windowOutputCapacity(image.size()));
        r = codec::windowCompressImage(image, out);
    } else if (format == Format::Lzma) {
        out.resize(codec::lzmaOutputCapacity(image.size()));
        r = codec::lzmaCompressImage(image, out);
    } else {
        out.resize(codec::bucketOutputCapacity(image.size()));
        r = codec::bucketCompressImage(image, out);
    }
    out.resize(r.compressedSize);
    return out;
}

const console::Program& stubFor(Format format) {
    switch (format) {
        case Format::WindowLz:
            return console::windowLzStub();
        case Format::BucketLz:
            return console::bucketLzStub();
        case Format::Lzma:
            break;
    }
    return console::lzmaStub();
}

// Zero means that no work area is granted. For Lzma the size depends on the stream's own header,
// and an unreadable header also gives 0.
uint32_t workAreaBytes(Format format, const std::vector<uint8_t>& stream) {
    if (format == Format::BucketLz)
        return console::kDictionaryBytes;
    if (format == Format::Lzma) {
        const std::optional<codec::LzmaHeader> h = codec::readLzmaHeader(stream);
        return h ? codec::lzmaWorkAreaBytes(*h) : 0;
    }
    return 0;
}

// Puts stub and stream below the image if they fit there, otherwise above its end. The entry is
// the first word of the image.
Layout placeStub(Format format, uint32_t base, uint32_t imageSize, uint32_t compressedSize) {
    const uint32_t code = stubFor(format).length;
    // Space for stub and stream, rounded up to 256. With 1000 bytes of code and 5000 of stream,
    // 5000 + 1024 + 260 = 6284 becomes 6400, or 0x1900.
    const uint32_t span = ((compressedSize + roundedLength(code) + 260) & ~0xFFu) + 256;
    Layout l;
    l.base = base;
    l.entry = base;
    // 0x80004100 is kLowStub plus 0x1000, so the low place is used only when a margin of 4 KiB
    // remains below base.
    if (0x80004100 + span < base)
        l.loadAddr = kLowStub;
    else
        l.loadAddr = ((base + imageSize + 0x1000) & ~0xFFu) + 256;
    // The next 256-byte boundary strictly above the end of the code: load address 0x80014200 with
    // 1000 bytes of code gives 0x80014600.
    l.dataAddr = ((l.loadAddr + code) & ~0xFFu) + 256;
    l.workArea = l.dataAddr + compressedSize + 0x8000;
    return l;
}

// Uses the same span formula as placeStub and must stay in step with it. The gap of 0x10000
// exceeds the margin tested there, so the low place is chosen. A span of 0x1900 gives 0x80015000.
uint32_t baseForBelow(Format format, uint32_t compressedSize) {
    const uint32_t code = stubFor(format).length;
    const uint32_t span = ((compressedSize + roundedLength(code) + 260) & ~0xFFu) + 256;
    return (kLowStub + span + 0x10000 + 0xFFF) & ~0xFFFu;
}

// Splits value over two 16-bit instruction fields. If the low half is added as a signed number,
// values from 0x8000 up subtract 0x10000, so the high half must be one larger: 0x8001D988 is
// stored as 0x8002 and 0xD988.
void patchPair(std::vector<uint8_t>& blob, console::SlotPair slot, uint32_t value) {
    uint32_t high = value;
    if (slot.signedLow && (value & 0xFFFF) >= 0x8000)
        high += 0x10000;
    storeBe16(blob.data() + slot.high, static_cast<uint16_t>(high >> 16));
    storeBe16(blob.data() + slot.low, static_cast<uint16_t>(value));
}

std::vector<uint8_t> patchedStub(Format format, const Layout& layout, bool driveSaveOff) {
    const console::Program& stub = stubFor(format);
    // Works on a copy, since stubFor returns a shared program that other runs use too.
    std::vector<uint8_t> blob(stub.bytes.begin(), stub.bytes.end());
    blob.resize(roundedLength(stub.length), 0);
    patchPair(blob, stub.slots.dest, layout.base);
    patchPair(blob, stub.slots.source, layout.dataAddr);
    patchPair(blob, stub.slots.entry, layout.entry);
    if (driveSaveOff)
        patchPair(blob, stub.slots.driveStop, console::kNop);
    if (format == Format::BucketLz) {
        patchPair(blob, stub.slots.workArea, layout.workArea);
        // This is an address inside the stub itself, so the blob is only right when loaded at
        // layout.loadAddr.
        patchPair(blob, stub.slots.sentinel, layout.loadAddr + console::sentinelOffset(stub));
    }
    if (format == Format::Lzma)
        patchPair(blob, stub.slots.workArea, layout.workArea);
    return blob;
}

// The header describes one text section, the stub, and one data section, the tag and stream, which
// follow it in that order. The DOL's entry point is the stub's load address; the image's entry is
// known only to the patched stub.
std::vector<uint8_t> buildDol(Format format, const Layout& layout,
                              const std::vector<uint8_t>& stream, bool driveSaveOff) {
    const std::vector<uint8_t> stub = patchedStub(format, layout, driveSaveOff);
    std::vector<uint8_t> dol(256, 0);
    const uint32_t stubSize = static_cast<uint32_t>(stub.size());
    storeBe32(&dol[0x00], 256);
    storeBe32(&dol[0x48], layout.loadAddr);
    storeBe32(&dol[0x90], stubSize);
    storeBe32(&dol[0x1C], 256 + stubSize);
    storeBe32(&dol[0x64], layout.dataAddr);
    // The extra 4 bytes are the tag put before the stream. The address patched into the stub is
    // that of the tag, not of the first stream byte.
    storeBe32(&dol[0xAC], static_cast<uint32_t>(stream.size()) + 4);
    storeBe32(&dol[0xE0], layout.loadAddr);
    dol.insert(dol.end(), stub.begin(), stub.end());
    dol.insert(dol.end(), {'K', 'V', 'X', static_cast<uint8_t>(format)});
    dol.insert(dol.end(), stream.begin(), stream.end());
    return dol;
}

std::vector<emu::HardwareAccess> driveStopSequence() {
    return {
        {true, 0xCC003004, 4, 0},          {true, 0xCC006000, 4, 0}, {true, 0xCC006004, 4, 0},
        {true, 0xCC006008, 4, 0xE3000000}, {true, 0xCC00600C, 4, 0}, {true, 0xCC006010, 4, 0},
        {true, 0xCC006014, 4, 0},          {true, 0xCC006018, 4, 0}, {true, 0xCC00601C, 4, 1},
        {false, 0xCC00601C, 4, 0},
    };
}

StubRun runStub(emu::GameCube& gc, Format format, const std::vector<uint8_t>& image,
                Placement placement, bool driveSaveOff, uint64_t maxInstructions) {
    return runStubOnStream(gc, format, image, compressImage(format, image), placement, driveSaveOff,
                           maxInstructions);
}

StubRun runStubOnStream(emu::GameCube& gc, Format format, const std::vector<uint8_t>& image,
                        const std::vector<uint8_t>& stream, Placement placement, bool driveSaveOff,
                        uint64_t maxInstructions) {
    const uint32_t size = static_cast<uint32_t>(image.size());
    const uint32_t streamSize = static_cast<uint32_t>(stream.size());
    // The other placement starts the image at 0x80003100, too low for anything to fit beneath it,
    // so placeStub puts the stub above.
    const uint32_t base =
        placement == Placement::Below ? baseForBelow(format, streamSize) : 0x80003100;
    const Layout layout = placeStub(format, base, size, streamSize);
    const std::vector<uint8_t> dol = buildDol(format, layout, stream, driveSaveOff);

    // Filling the target first makes bytes the stub fails to write show up as differences, even
    // where the image holds zeros.
    std::fill_n(gc.memory() + (base - emu::kMainMemory), size, 0xCD);
    gc.loadDol(dol);
    // Cleared after loading, so that only what happens during the run is counted.
    gc.clearWrites();
    gc.hardwareLog.clear();

    StubRun run;
    run.result = gc.run(layout.entry, maxInstructions);
    run.imageMatches = gc.read(base, size) == image;
    const console::Program& stub = stubFor(format);
    // The stub may write to the image's range, its own stack and, if it has one, the work area;
    // anything else is reported as stray.
    std::vector<emu::Range> allowed = {{base, size}, {stub.stack.start, stub.stack.length}};
    if (const uint32_t work = workAreaBytes(format, stream); work != 0)
        allowed.push_back({(layout.workArea + 3) & ~3u, work});
    run.strayWrites = gc.writesOutside(allowed);
    run.hardware = gc.hardwareLog;
    run.stackPointer = gc.reg(1);
    return run;
}

}  // namespace zimlo::consoletest
