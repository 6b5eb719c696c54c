// Whole writes to descriptors and files, the way every writer of the program needs them: all the
// bytes or a failure, and a file on disk that is either the old one or the whole new one.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/bytes.h"

namespace zimlo {

// Writes all of size bytes to fd, going on after interruptions; false on any failure.
bool writeAll(int fd, const void* data, size_t size);

struct ReplaceRules {
    bool followLink = false;  // a link at path: replace the file it names, not the link
    bool keepMode = false;    // an existing file keeps its mode (else 0666 less the umask)
};

// Writes the pieces, in order, to a temporary file beside path that replaces path only once
// every byte is written and closed: a full disk or a file-size limit leaves the old file as it
// was and removes the temporary one.
bool replaceFile(const std::string& path, const std::vector<Bytes>& pieces,
                 const ReplaceRules& rules = {});

}  // namespace zimlo
