// The picture job: one picture file in, one self-decompressing DOL beside it that shows the
// picture on the console. The DOL's image is the one a DOL made of the picture viewer and the
// PictureRecord would load; it is compressed and written exactly like a DOL file's image.
#pragma once

#include <cstdint>
#include <string>

#include "console/blobs.h"
#include "console/generated/picture_viewer.h"
#include "dol/dol_image.h"
#include "picture/picture.h"

namespace zimlo {

// Where the viewer runs (its entry point) and where it reads the record.
inline constexpr uint32_t kViewerAddress = console::kLinkAddress;  // 0x80003100
inline constexpr uint32_t kViewerRecordAddress = 0x80010000;
// The viewer's length comes from its code; it follows the 256-byte header in the DOL the image
// stands for.
inline constexpr uint32_t kViewerLength = console::genPictureViewer::kLength;
inline constexpr uint32_t kViewerFileOffset = kDolHeaderSize;
inline constexpr uint32_t kRecordFileOffset = kViewerFileOffset + kViewerLength;
// Image offset of the record: everything between the viewer's end and here stays zero.
inline constexpr uint32_t kRecordImageOffset = kViewerRecordAddress - kViewerAddress;
static_assert(kRecordImageOffset == 52992);
static_assert(kViewerLength <= kRecordImageOffset, "the viewer must end below its record");

// The header of the DOL that viewer and record would form, for a record of recordBytes bytes.
// Only text section 0 (the viewer), data section 0 (the record) and the entry point are set.
DolHeader viewerDolHeader(uint32_t recordBytes);

// Converts the picture at path (SDL_image decodes it; with resizeToScreen it is scaled to the
// screen) and writes path + "-kVX.dol". NoOutput when the job ended without output, every
// message already shown. A picture that cannot be converted leaves
// job.image.imageSize and job.compressedSize as they were. On every path the image buffers and the
// record are released when the job returns. threads: 0 = one per core.
JobResult convertPictureFile(DolJob& job, PictureRecord& record, const JobOptions& options,
                             const std::string& path, unsigned threads = 0);

// The steps after a successful conversion: options, output name, header, extent, image, and
// compressAndWrite. The output name is path itself followed by "-kVX.dol", so the picture keeps
// its extension (cat.jpg gives cat.jpg-kVX.dol). NoOutput after a message.
// Both buffers are released before it returns; the record is left to the caller.
JobResult buildViewerDol(DolJob& job, const JobOptions& options, const PictureRecord& record,
                         const std::string& path, unsigned threads = 0);

}  // namespace zimlo
