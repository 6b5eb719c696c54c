// What the formats have in common at their surface: the shape of a block encoder, and what a
// framing reports about the stream it wrote. Which formats there are, and what belongs to each
// (stub, encoders, decoder, capacity), is dol/formats.h's table.
#pragma once

#include <cstdint>

namespace zimlo::codec {

// Codes n bytes of input into one block at output and returns its length (the format's block
// header included, its length field not). output has room for n plus the format's trial slack,
// the bytes an encoder may write past n while it tries the coded form before it falls back to
// the stored one. Nothing past the n input bytes is read.
using BlockEncoder = uint32_t (*)(const uint8_t* input, uint32_t n, uint8_t* output);

struct StreamResult {
    uint32_t compressedSize = 0;  // bytes of the stream, block headers included
    bool complete = false;        // the stream decodes to the whole image (false: stopped early)
};

}  // namespace zimlo::codec
