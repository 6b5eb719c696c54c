// The width and height a picture file declares in its first bytes, read without decoding it, for
// the formats that give them cheaply. The picture job uses them to refuse a picture before its
// decoder sets out to fill gigabytes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/bytes.h"

namespace zimlo {

struct DeclaredSize {
    int64_t width = 0;
    int64_t height = 0;
    friend bool operator==(const DeclaredSize&, const DeclaredSize&) = default;
};

// How much of a file's start declaredSize looks at, at most.
inline constexpr size_t kHeaderBytes = 256 * 1024;

// The size a PNG, GIF (its first image), BMP, JPEG (its frame header), PCX, PNM or XPM declares,
// recognised by content as the decoders recognise them; a TGA (which has no signature) when the
// file name's extension says "tga". Nothing when the head is not one of these, or is cut short
// before the size.
std::optional<DeclaredSize> declaredSize(Bytes head, std::string_view extension);

}  // namespace zimlo
