#include "dol/job.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <system_error>
#include <thread>

#include "common/messages.h"
#include "dol/formats.h"
#include "dol/writer.h"

namespace zimlo {

namespace {

unsigned resolveThreads(unsigned threads) {
    if (threads != 0)
        return threads;
    return std::max(1u, std::thread::hardware_concurrency());
}

void releaseBuffers(DolJob& job) {
    std::vector<uint8_t>().swap(job.image.bytes);
    std::vector<uint8_t>().swap(job.output);
}

}  // namespace

JobResult compressAndWrite(DolJob& job, unsigned threads, const EncodeProgress& progress) {
    // An image without a byte would give an output that jumps into nothing.
    if (job.image.imageSize == 0) {
        showError("The DOL holds no bytes to load ... Aborted");
        return JobResult::NoOutput;
    }
    const unsigned all = resolveThreads(threads);
    const Bytes image(job.image.bytes.data(), job.image.imageSize);

    // Both formats at once, each into a buffer of its own; the blocks of each are spread over
    // the cores as well. The streams are the same bytes a one-at-a-time run gives.
    const FormatRow& windowRow = formatRow(StreamFormat::WindowLz);
    const FormatRow& bucketRow = formatRow(StreamFormat::BucketLz);
    const bool tryLzma = !formatRow(StreamFormat::Lzma).onRequest || job.options.tryLzma;
    std::vector<uint8_t> bucketOut;
    std::vector<uint8_t> lzmaOut;
    try {
        bucketOut.resize(bucketRow.capacity(job.image.imageSize));
        if (tryLzma)
            lzmaOut.resize(formatRow(StreamFormat::Lzma).capacity(job.image.imageSize));
        if (job.output.size() < windowRow.capacity(job.image.imageSize)) {
            job.output.resize(windowRow.capacity(job.image.imageSize));
        }
    } catch (const std::bad_alloc&) {
        showError(kMsgNoImageMemory);
        return JobResult::NoOutput;
    }
    const unsigned bucketThreads = std::max(1u, all - all / 4);
    const unsigned windowThreads = std::max(1u, all / 4);
    const Effort effort = job.options.smallestOutput ? Effort::Smallest : Effort::Normal;
    codec::StreamResult bucket;
    auto runBucket = [&] {
        bucket = encodeStream(StreamFormat::BucketLz, image, bucketOut, bucketThreads, effort);
    };
    // Format 3 codes on one thread of its own beside the others, telling its progress.
    codec::StreamResult lzma;
    auto runLzma = [&] {
        if (tryLzma)
            lzma = encodeStream(StreamFormat::Lzma, image, lzmaOut, 1, Effort::Normal, progress);
    };
    std::thread bucketWorker;
    std::thread lzmaWorker;
    try {
        bucketWorker = std::thread(runBucket);
    } catch (const std::system_error&) {
        runBucket();  // no thread to be had: one format after the other
    }
    try {
        lzmaWorker = std::thread(runLzma);
    } catch (const std::system_error&) {
        runLzma();
    }
    const codec::StreamResult window =
        encodeStream(StreamFormat::WindowLz, image, job.output, windowThreads, effort);
    if (bucketWorker.joinable())
        bucketWorker.join();
    if (lzmaWorker.joinable())
        lzmaWorker.join();

    // A stream that stopped before the end of the image would unpack a truncated program.
    const bool useWindow =
        window.complete && (!bucket.complete || window.compressedSize < bucket.compressedSize);
    if (!window.complete && !bucket.complete && !lzma.complete) {
        showError("Image does not compress ... Aborted");
        return JobResult::NoOutput;
    }
    // Format 3's stub is larger: it wins only when the whole file comes out smaller.
    const StreamFormat classic = useWindow ? StreamFormat::WindowLz : StreamFormat::BucketLz;
    const uint64_t classicFile =
        (window.complete || bucket.complete)
            ? uint64_t{useWindow ? window.compressedSize : bucket.compressedSize} +
                  stubGeometry(classic).roundedLength
            : UINT64_MAX;
    const bool lzmaFirst = lzma.complete && uint64_t{lzma.compressedSize} +
                                                    stubGeometry(StreamFormat::Lzma).roundedLength <
                                                classicFile;

    // The chosen stream first; when its stub finds no place (its stack or work area would fall
    // inside the image), the other complete streams, smallest file first, whose stubs may fit.
    struct Candidate {
        StreamFormat format;
        uint32_t size;
        std::vector<uint8_t>* stream;
    };
    std::vector<uint8_t> windowOut;
    windowOut.swap(job.output);
    std::vector<Candidate> candidates;
    if (window.complete)
        candidates.push_back({StreamFormat::WindowLz, window.compressedSize, &windowOut});
    if (bucket.complete)
        candidates.push_back({StreamFormat::BucketLz, bucket.compressedSize, &bucketOut});
    if (lzma.complete)
        candidates.push_back({StreamFormat::Lzma, lzma.compressedSize, &lzmaOut});
    const StreamFormat first = lzmaFirst ? StreamFormat::Lzma : classic;
    auto fileSize = [](const Candidate& c) {
        return uint64_t{c.size} + stubGeometry(c.format).roundedLength;
    };
    std::stable_sort(candidates.begin(), candidates.end(),
                     [&](const Candidate& a, const Candidate& b) {
                         if ((a.format == first) != (b.format == first))
                             return a.format == first;
                         return fileSize(a) < fileSize(b);
                     });
    for (size_t i = 0; i < candidates.size(); ++i) {
        const Candidate& c = candidates[i];
        job.output.swap(*c.stream);  // the writer takes the stream from job.output
        job.compressedSize = c.size;
        bool placeable = true;
        if (i + 1 < candidates.size()) {
            // Only asked here; the writer plans again, and the last candidate's writer shows the
            // message when nothing fits.
            const MessageCapture quiet;
            placeable = planOutput(job, c.format).has_value();
        }
        if (placeable)
            return writeCompressedDol(job, c.format);
        job.output.swap(*c.stream);
    }
    return JobResult::NoOutput;
}

JobResult compressDolFile(DolJob& job, const JobOptions& options, const std::string& path,
                          unsigned threads, const EncodeProgress& progress) {
    if (openDolHeader(job, options, path) != DolOpen::Opened)
        return JobResult::NoOutput;
    if (computeExtent(job) != 0 || loadSections(job) != 0) {
        job.inputFile.reset();
        releaseBuffers(job);
        return JobResult::NoOutput;
    }
    job.inputFile.reset();
    const JobResult result = compressAndWrite(job, threads, progress);
    releaseBuffers(job);
    return result;
}

void addToBatch(BatchTotals& totals, bool written, uint32_t imageSize, uint32_t compressedSize) {
    if (!written)
        return;
    totals.fileCount += 1;
    totals.imageTotal += imageSize;
    totals.compressedTotal += compressedSize;
}

BatchTotals runBatch(const std::vector<std::string>& paths, const BatchJob& job) {
    BatchTotals totals;
    DolJob context;  // the one job context, owned by this run
    for (const std::string& path : paths) {
        // A job that fails may leave the sizes of an earlier file in the context; only a
        // written output adds its own.
        context.image.imageSize = 0;
        context.compressedSize = 0;
        const bool written = job(context, path) == JobResult::Written;
        addToBatch(totals, written, context.image.imageSize, context.compressedSize);
    }
    const std::string summary = batchSummary(totals);
    if (!summary.empty())
        showStatus(summary);
    return totals;
}

std::string batchSummary(const BatchTotals& totals) {
    if (totals.compressedTotal == 0 || totals.imageTotal == 0)
        return {};
    const double saved =
        100.0 - (static_cast<double>(totals.compressedTotal) / totals.imageTotal) * 100.0;
    return formatMessage(
        "Compressed %d files<BR>Binary Image Size %d<BR>Compressed Image Size %d<BR>Percentage "
        "Saved %3.2f%%",
        static_cast<int>(totals.fileCount), static_cast<int>(totals.imageTotal),
        static_cast<int>(totals.compressedTotal), saved);
}

}  // namespace zimlo
