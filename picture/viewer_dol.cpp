#include "picture/viewer_dol.h"

#include <algorithm>
#include <vector>

#include "common/messages.h"
#include "dol/job.h"

namespace zimlo {

namespace {

void releaseBuffers(DolJob& job) {
    std::vector<uint8_t>().swap(job.image.bytes);
    std::vector<uint8_t>().swap(job.output);
}

void releaseRecord(PictureRecord& record) {
    std::vector<uint8_t>().swap(record.bytes);
    record.wordCount = 0;
}

// A record as convertPicture leaves it: the two header words and whole pairs, no more than a
// full screen. Anything else would place a wrong size in the header.
bool wellFormed(const PictureRecord& record) {
    const size_t size = record.bytes.size();
    return size >= kRecordPairsOffset && size <= size_t{kRecordCapacityWords} * kPairBytes &&
           size == size_t{record.wordCount} * kPairBytes;
}

}  // namespace

DolHeader viewerDolHeader(uint32_t recordBytes) {
    DolHeader header;
    header.textOffset[0] = kViewerFileOffset;
    header.textAddress[0] = kViewerAddress;
    header.textSize[0] = console::pictureViewer().length;
    header.dataOffset[0] = kRecordFileOffset;
    header.dataAddress[0] = kViewerRecordAddress;
    header.dataSize[0] = recordBytes;
    header.entryPoint = kViewerAddress;
    return header;
}

JobResult buildViewerDol(DolJob& job, const JobOptions& options, const PictureRecord& record,
                         const std::string& path, unsigned threads) {
    if (!wellFormed(record)) {
        showError("Unable to load image");
        return JobResult::NoOutput;
    }
    const uint32_t recordBytes = static_cast<uint32_t>(record.bytes.size());

    // The resize option was used by the conversion; the writer needs the other three, the job
    // the choice of encoders.
    job.options = JobOptions{};
    job.options.keepDriveRunning = options.keepDriveRunning;
    job.options.addViperPatch = options.addViperPatch;
    job.options.roomBeforePatch = options.roomBeforePatch;
    job.options.tryLzma = options.tryLzma;
    job.options.smallestOutput = options.smallestOutput;
    job.baseName = path;
    job.inputFile.reset();
    job.image.header = viewerDolHeader(recordBytes);
    if (computeExtent(job) != 0)
        return JobResult::NoOutput;
    // allocateImageBuffers clears both buffers, so nothing of an earlier job shows through.
    if (allocateImageBuffers(job) != 0)
        return JobResult::NoOutput;

    const console::Program& viewer = console::pictureViewer();
    // The extent covers text and data section 0, which are exactly these two copies; the check
    // only keeps a future change of the header from writing past the image.
    if (!fitsWithin(0, viewer.bytes.size(), kRecordImageOffset) ||
        !fitsWithin(kRecordImageOffset, recordBytes, job.image.imageSize)) {
        releaseBuffers(job);
        showError(kMsgNoImageMemory);
        return JobResult::NoOutput;
    }
    std::copy(viewer.bytes.begin(), viewer.bytes.end(), job.image.bytes.begin());
    std::copy(record.bytes.begin(), record.bytes.end(),
              job.image.bytes.begin() + kRecordImageOffset);

    const JobResult result = compressAndWrite(job, threads);
    releaseBuffers(job);
    return result;
}

JobResult convertPictureFile(DolJob& job, PictureRecord& record, const JobOptions& options,
                             const std::string& path, unsigned threads) {
    if (convertPicture(record, path, options.resizeToScreen) != kPictureConverted) {
        releaseRecord(record);
        return JobResult::NoOutput;
    }
    const JobResult result = buildViewerDol(job, options, record, path, threads);
    releaseRecord(record);
    return result;
}

}  // namespace zimlo
