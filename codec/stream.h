// What both framings report about the stream they wrote.
#pragma once

#include <cstdint>

namespace zimlo::codec {

struct StreamResult {
    uint32_t compressedSize = 0;  // bytes of the stream, block headers included
    bool complete = false;        // the stream decodes to the whole image (false: stopped early)
};

}  // namespace zimlo::codec
