// The compression job: one DOL file in, one self-decompressing DOL beside it.
#pragma once

#include <cstdint>
#include <string>

#include "dol/dol_image.h"

namespace zimlo {

// 0 when the output file was written, 1 when the job ended without output (its messages have
// been shown, except for a file that cannot be opened). threads: 0 = one per core.
int compressDolFile(DolImage& job, const JobOptions& options, const std::string& path,
                    unsigned threads = 0);

// Both formats over the filled image, the smaller complete stream written by its writer (ties go
// to format 2). 1 when the file was written, 0 after a message.
int compressAndWrite(DolImage& job, unsigned threads = 0);

// The sizes a batch adds up over its files, and the summary it shows at the end.
struct BatchTotals {
    uint32_t fileCount = 0;
    uint32_t imageTotal = 0;
    uint32_t compressedTotal = 0;
};
// A file counts only when its job wrote an output; a failed file adds nothing.
void addToBatch(BatchTotals& totals, bool written, uint32_t imageSize, uint32_t compressedSize);
// The summary line, or an empty string when no file left compressed data.
std::string batchSummary(const BatchTotals& totals);

}  // namespace zimlo
