// The compression job: one DOL file in, one self-decompressing DOL beside it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dol/dol_image.h"
#include "dol/formats.h"

namespace zimlo {

// Written, or NoOutput after the job's messages (none for a file that cannot be opened).
// threads: 0 = one per core. progress is told how far format 3 has got, when the options ask for
// it (on another thread).
JobResult compressDolFile(DolJob& job, const JobOptions& options, const std::string& path,
                          unsigned threads = 0, const EncodeProgress& progress = {});

// Both formats over the filled image, the smaller complete stream written by its writer (ties go
// to format 2); with job.options.smallestOutput the encoders of formats 1 and 2 that spend time
// for the smallest output. With tryLzma, format 3 as well, written when its whole output (stream
// and stub) is strictly smaller than that of the other two. NoOutput after a message.
JobResult compressAndWrite(DolJob& job, unsigned threads = 0, const EncodeProgress& progress = {});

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

// One file's job in a batch: context is the batch's one job context (its sizes cleared before
// each file), path the file.
using BatchJob = std::function<JobResult(DolJob& context, const std::string& path)>;
// The batch loop of the application and of zimlo-cli compress and picture: job on every path in
// turn, each written output added to the totals, and the summary shown at the end when any file
// left compressed data.
BatchTotals runBatch(const std::vector<std::string>& paths, const BatchJob& job);

}  // namespace zimlo
