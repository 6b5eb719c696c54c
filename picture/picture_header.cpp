/*
 * Matches the head of a picture file against known signatures and hands it to a reader for that
 * format, which walks to the size fields and no further. The readers share the small helpers at
 * the top: a field that lies past the end of the head becomes an empty optional, and both turns
 * that into no size at all. Nothing is kept between calls. In checkDeclaredSize no size means no
 * objection, so such a file still goes on to the decoder.
 */
#include "picture/picture_header.h"

#include <cctype>
#include <cstring>

namespace zimlo {

namespace {

bool startsWith(Bytes head, std::string_view magic) {
    // The length is tested first, so memcmp never reads past a short head.
    return head.size() >= magic.size() && std::memcmp(head.data(), magic.data(), magic.size()) == 0;
}

std::optional<uint32_t> readLe32(Bytes bytes, size_t offset) {
    if (!fitsWithin(offset, 4, bytes.size()))
        return std::nullopt;
    const uint8_t* p = bytes.data() + offset;
    // Each byte is widened before its shift: as a promoted int, a top byte of 0x80 or more would
    // not fit when shifted by 24. Bytes 80 02 00 00 give 640.
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

std::optional<uint16_t> readLe16(Bytes bytes, size_t offset) {
    if (!fitsWithin(offset, 2, bytes.size()))
        return std::nullopt;
    return loadLe16(bytes.data() + offset);
}

std::optional<DeclaredSize> both(std::optional<int64_t> w, std::optional<int64_t> h) {
    if (!w || !h)
        return std::nullopt;
    return DeclaredSize{*w, *h};
}

template <typename T>
std::optional<int64_t> widen(std::optional<T> v) {
    if (!v)
        return std::nullopt;
    return static_cast<int64_t>(*v);
}

// Width and height of the IHDR chunk, which must come first.
std::optional<DeclaredSize> pngSize(Bytes head) {
    // Eight signature bytes and four of chunk length come before the type. The start is capped
    // because subspan may not begin beyond the head.
    if (!startsWith(head.subspan(std::min<size_t>(12, head.size())), "IHDR"))
        return std::nullopt;
    return both(widen(readBe32(head, 16)), widen(readBe32(head, 20)));
}

// The first image descriptor: the decoder makes its surface that size, whatever the logical
// screen says.
std::optional<DeclaredSize> gifSize(Bytes head) {
    const auto flags = head.size() > 10 ? std::optional<uint8_t>(head[10]) : std::nullopt;
    if (!flags)
        return std::nullopt;
    // Six signature bytes and seven of screen descriptor. A global colour table follows when bit 7
    // of the flags is set, three bytes an entry: flags 0xF7 give 3 << 8 = 768, so the blocks start
    // at 781.
    size_t at = 13;
    if (*flags & 0x80)
        at += 3u << ((*flags & 7) + 1);
    while (at < head.size()) {
        const uint8_t block = head[at];
        if (block == 0x2C)
            return both(widen(readLe16(head, at + 5)), widen(readLe16(head, at + 7)));
        if (block != 0x21)
            return std::nullopt;
        at += 2;  // introducer and label, then sub-blocks up to an empty one
        for (;;) {
            if (at >= head.size())
                return std::nullopt;
            const uint8_t length = head[at];
            // Moves on by at least one byte each time, so the loop ends whatever the lengths say.
            at += 1 + length;
            if (length == 0)
                break;
        }
    }
    return std::nullopt;
}

// The info header: OS/2's of 12 bytes holds 16-bit sizes, the others 32-bit ones, the height
// negative for rows stored top to bottom.
std::optional<DeclaredSize> bmpSize(Bytes head) {
    const auto infoSize = readLe32(head, 14);
    if (!infoSize)
        return std::nullopt;
    if (*infoSize == 12)
        return both(widen(readLe16(head, 18)), widen(readLe16(head, 20)));
    const auto w = readLe32(head, 18);
    const auto h = readLe32(head, 22);
    if (!w || !h)
        return std::nullopt;
    const auto sw = static_cast<int32_t>(*w);
    const auto sh = static_cast<int32_t>(*h);
    // Widened before the sign changes, since -2^31 has no positive counterpart in 32 bits.
    return DeclaredSize{sw < 0 ? -int64_t{sw} : sw, sh < 0 ? -int64_t{sh} : sh};
}

// C4, C8 and CC lie inside the range but start no frame: Huffman tables, a reserved code and
// arithmetic conditioning.
bool isFrameMarker(uint8_t marker) {
    return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The segments up to the first frame header, which holds height, then width.
std::optional<DeclaredSize> jpegSize(Bytes head) {
    size_t at = 2;
    for (;;) {
        while (at < head.size() && head[at] == 0xFF && at + 1 < head.size() && head[at + 1] == 0xFF)
            ++at;  // fill bytes
        if (!fitsWithin(at, 2, head.size()) || head[at] != 0xFF)
            return std::nullopt;
        const uint8_t marker = head[at + 1];
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            at += 2;  // no length
            continue;
        }
        if (marker == 0xD9 || marker == 0xDA)
            return std::nullopt;  // the end, or the scan, before any frame header
        const auto length = readBe16(head, at + 2);
        if (!length || *length < 2)
            return std::nullopt;
        if (isFrameMarker(marker))
            return both(widen(readBe16(head, at + 7)), widen(readBe16(head, at + 5)));
        // The length counts its own two bytes but not the marker: a segment at 2 with length 16
        // puts the next marker at 20.
        at += 2 + size_t{*length};
    }
}

std::optional<DeclaredSize> pcxSize(Bytes head) {
    const auto xMin = readLe16(head, 4);
    const auto yMin = readLe16(head, 6);
    const auto xMax = readLe16(head, 8);
    const auto yMax = readLe16(head, 10);
    if (!xMin || !yMin || !xMax || !yMax)
        return std::nullopt;
    // Both edges of the window are inclusive: columns 0 to 639 make a width of 640.
    return DeclaredSize{int64_t{*xMax} - *xMin + 1, int64_t{*yMax} - *yMin + 1};
}

// A decimal number after blanks (and, for PNM, '#' comments to the end of the line).
std::optional<int64_t> textNumber(Bytes head, size_t& at, bool comments) {
    for (;;) {
        while (at < head.size() && std::isspace(head[at]))
            ++at;
        if (!comments || at >= head.size() || head[at] != '#')
            break;
        while (at < head.size() && head[at] != '\n')
            ++at;
    }
    if (at >= head.size() || !std::isdigit(head[at]))
        return std::nullopt;
    int64_t value = 0;
    while (at < head.size() && std::isdigit(head[at])) {
        value = value * 10 + (head[at] - '0');
        // Stopping here also keeps value * 10 within int64_t, however many digits follow.
        if (value > (int64_t{1} << 40))
            return value;  // far beyond any limit; the rest does not matter
        ++at;
    }
    return value;
}

std::optional<DeclaredSize> pnmSize(Bytes head) {
    size_t at = 2;
    // The call leaves at just behind the width, where the search for the height takes up.
    const auto w = textNumber(head, at, true);
    const auto h = textNumber(head, at, true);
    return both(w, h);
}

// The first string of the array: "width height colours characters-per-pixel".
std::optional<DeclaredSize> xpmSize(Bytes head) {
    size_t at = 9;
    while (at < head.size() && head[at] != '"')
        ++at;
    // Steps over the quote. When there was none, at now lies beyond the head and textNumber gives
    // nothing.
    ++at;
    const auto w = textNumber(head, at, false);
    const auto h = textNumber(head, at, false);
    return both(w, h);
}

std::optional<DeclaredSize> tgaSize(Bytes head) {
    return both(widen(readLe16(head, 12)), widen(readLe16(head, 14)));
}

bool sameLetters(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

std::optional<DeclaredSize> declaredSize(Bytes head, std::string_view extension) {
    if (startsWith(head, "\x89PNG\r\n\x1a\n"))
        return pngSize(head);
    if (startsWith(head, "GIF87a") || startsWith(head, "GIF89a"))
        return gifSize(head);
    if (startsWith(head, "BM"))
        return bmpSize(head);
    if (startsWith(head, "\xFF\xD8"))
        return jpegSize(head);
    if (head.size() >= 3 && head[0] == 0x0A && head[1] <= 5 && head[2] == 1)
        return pcxSize(head);
    if (head.size() >= 3 && head[0] == 'P' && head[1] >= '1' && head[1] <= '6' &&
        std::isspace(head[2]))
        return pnmSize(head);
    if (startsWith(head, "/* XPM */"))
        return xpmSize(head);
    // Tried last, because the name proves nothing about the content: a PNG named .tga has already
    // been measured as a PNG.
    if (sameLetters(extension, "tga"))
        return tgaSize(head);
    return std::nullopt;
}

}  // namespace zimlo
