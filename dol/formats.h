// The stream formats a compressed DOL can carry, one row each: the number its tag names, the
// console stub that unpacks it, its encoder, its reference decoder and the room its encoder
// needs. The writer, the checker and the job read the rows; nothing else names a format's parts.
//
// A new format is a new StreamFormat value and a row in formats.cpp; an encoder of another effort
// for the same format is one more entry in the rows' `encoders`.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "codec/stream.h"
#include "common/bytes.h"

namespace zimlo {

namespace console {
struct Program;
}

enum class StreamFormat : uint8_t { WindowLz = 1, BucketLz = 2, Lzma = 3 };

// How hard an encoder searches; every format has an encoder for each. Normal is the encoder
// whose bytes never change; Smallest spends time for a smaller stream of the same format, which
// the same stub unpacks.
enum class Effort : uint8_t { Normal = 0, Smallest = 1 };
inline constexpr size_t kEffortCount = 2;

// Bytes of the image coded so far and the image size, told now and then by an encoder that
// takes long (format 3); called on the encoding thread.
using EncodeProgress = std::function<void(uint64_t done, uint64_t total)>;

// Codes a whole image into output (at least capacity(image.size()) bytes); threads > 1 spreads
// the blocks over cores without changing a byte.
using StreamEncoder = codec::StreamResult (*)(Bytes image, MutableBytes output, unsigned threads,
                                              const EncodeProgress& progress);
// Decodes a stream as the format's stub does; nothing on a malformed stream.
using StreamDecoder = std::optional<std::vector<uint8_t>> (*)(Bytes stream);

struct FormatRow {
    StreamFormat format;                // also the tag's last byte
    const console::Program& (*stub)();  // the console program that unpacks the stream
    std::array<StreamEncoder, kEffortCount> encoders;  // by Effort
    StreamDecoder decode;                              // the reference decoder
    uint64_t (*capacity)(uint64_t imageSize);          // output room the encoders need
    uint32_t workAreaBytes;  // the stub's work area in memory (the most any stream needs); 0: none
    bool onRequest;          // tried only when the job's options ask for it
};

// The 4-byte tag in front of every stream: "KVX" and the format's number.
inline constexpr std::array<uint8_t, 3> kTagLetters = {'K', 'V', 'X'};
inline constexpr uint32_t kTagSize = 4;

// Every format, in the order of their numbers.
std::span<const FormatRow> formatRows();
// The row of a StreamFormat value (every value names a row).
const FormatRow& formatRow(StreamFormat format);

// The format's stream of image, coded with the encoder of the given effort.
codec::StreamResult encodeStream(StreamFormat format, Bytes image, MutableBytes output,
                                 unsigned threads, Effort effort = Effort::Normal,
                                 const EncodeProgress& progress = {});

}  // namespace zimlo
