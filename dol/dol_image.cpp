// The memory image of a DOL: its extent in console memory, its buffers, and the sections read
// into place.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <new>
#include <stdexcept>

#include "common/bytes.h"
#include "common/messages.h"
#include "dol/dol_image.h"
#include "dol/formats.h"
#include "dol/viper.h"

namespace zimlo {

namespace {

// A file position the input file accepts: section offsets are signed 32-bit positions.
constexpr uint32_t kLargestFileOffset = 0x7FFFFFFF;

bool insideMainMemory(uint32_t address, uint32_t size) {
    return address >= kMainMemoryStart &&
           fitsWithin(address - kMainMemoryStart, size, kMainMemoryEnd - kMainMemoryStart);
}

struct Section {
    const char* kind;  // "TEXT" or "DATA", as the messages name it
    int index;         // within its kind
    uint32_t offset;
    uint32_t address;
    uint32_t size;
};

// Text sections 0 to 6, then data sections 0 to 10: the order every visit uses.
template <typename Visit>
bool forEachSection(const DolHeader& h, Visit visit) {
    for (int i = 0; i < kTextSections; ++i) {
        if (!visit(Section{"TEXT", i, h.textOffset[i], h.textAddress[i], h.textSize[i]})) {
            return false;
        }
    }
    for (int i = 0; i < kDataSections; ++i) {
        if (!visit(Section{"DATA", i, h.dataOffset[i], h.dataAddress[i], h.dataSize[i]})) {
            return false;
        }
    }
    return true;
}

// Step 4 of loading: the ViperPatch goes to viperBase, jumps on to the program's own entry
// point when done, and becomes the entry point itself.
void placeViperPatch(DolJob& job) {
    const uint32_t offset = job.image.viperBase - job.image.base;
    applyViperPatch(MutableBytes(job.image.bytes).subspan(offset), job.image.viperBase,
                    job.image.header.entryPoint);
    job.image.header.entryPoint = job.image.viperBase;
}

}  // namespace

int computeExtent(DolJob& job) {
    const DolHeader& h = job.image.header;
    job.image.base = 0;
    job.image.top = 0;
    job.image.topSize = 0;
    job.image.imageSize = 0;
    job.image.viperBase = 0;

    uint32_t base = kExtentSearchBase;
    uint32_t top = 0;
    uint32_t topSize = 0;
    uint32_t highestEnd = 0;  // end of the section that reaches highest
    bool placed = false;
    const bool inMemory = forEachSection(h, [&](const Section& s) {
        if (s.address == 0)
            return true;
        if (!insideMainMemory(s.address, s.size)) {
            showError(formatMessage("%s section %d outside main memory 0x%08x size 0x%08x", s.kind,
                                    s.index, s.address, s.size));
            return false;
        }
        placed = true;
        if (s.address < base)
            base = s.address;
        if (s.address > top) {
            top = s.address;
            topSize = s.size;
        }
        highestEnd = std::max(highestEnd, s.address + s.size);
        return true;
    });
    if (!inMemory)
        return 1;

    if (h.bssAddress != 0) {
        if (!insideMainMemory(h.bssAddress, h.bssSize)) {
            showError(formatMessage("BSS outside main memory 0x%08x size 0x%08x", h.bssAddress,
                                    h.bssSize));
            return 1;
        }
        placed = true;
        if (h.bssAddress >= top) {
            top = h.bssAddress;
            topSize = h.bssSize;
        }
        if (h.bssAddress < base)
            base = h.bssAddress;
    }
    if (!placed) {
        showError("No section of the DOL has a load address");
        return 1;
    }

    // The highest start defines the end only when sections do not overlap. A section that reaches
    // further still is loaded whole, so the image grows to its end.
    if (highestEnd > top + topSize)
        topSize = highestEnd - top;

    // Everything lies in main memory, so none of these sums can wrap.
    job.image.base = base;
    job.image.top = top;
    job.image.topSize = topSize;
    job.image.imageSize = top + topSize - base;

    if (job.options.addViperPatch) {
        uint32_t size = job.image.imageSize;
        if (job.options.roomBeforePatch)
            size += kDolFixRoom;
        size = (size & ~(kViperAlignment - 1)) + kViperAlignment;
        job.image.viperBase = base + size;
        // The patch fills the first kViperPatchLength bytes above viperBase; as many again stay
        // zero behind it.
        job.image.top = job.image.viperBase + kViperPatchLength;
        job.image.topSize = kViperPatchLength;
        job.image.imageSize = job.image.top + job.image.topSize - base;
    }
    return 0;
}

uint64_t outputCapacity(uint32_t imageSize) {
    uint64_t capacity = uint64_t{imageSize} + kImageSlack;
    for (const FormatRow& row : formatRows())
        capacity = std::max(capacity, row.capacity(imageSize));
    return capacity;
}

int allocateImageBuffers(DolJob& job) {
    job.image.bytes = {};
    job.output = {};
    bool allocated = true;
    try {
        job.image.bytes.assign(uint64_t{job.image.imageSize} + kImageSlack, 0);
        job.output.assign(outputCapacity(job.image.imageSize), 0);
    } catch (const std::bad_alloc&) {
        allocated = false;
    } catch (const std::length_error&) {
        allocated = false;
    }
    if (allocated)
        return 0;
    job.image.bytes = {};
    job.output = {};
    showError(kMsgNoImageMemory);
    return 1;
}

int readExact(DolJob& job, uint8_t* destination, uint32_t length) {
    const size_t got = job.inputFile ? std::fread(destination, 1, length, job.inputFile.get()) : 0;
    if (got != length) {
        showError(formatMessage("Read 0x%08x ... Needed 0x%08x", static_cast<unsigned>(got),
                                static_cast<unsigned>(length)));
        return 1;
    }
    return 0;
}

int loadSections(DolJob& job) {
    if (allocateImageBuffers(job))
        return 1;

    const bool loaded = forEachSection(job.image.header, [&](const Section& s) {
        if (s.offset == 0)
            return true;
        // A section without a load address has no place in the image; a console loader could
        // only write it to address 0.
        if (s.address == 0)
            return true;
        // computeExtent covers every section; this holds unless the header changed since.
        if (s.address < job.image.base ||
            !fitsWithin(s.address - job.image.base, s.size, job.image.imageSize)) {
            showError(
                formatMessage("%s section %d lies outside the DOL Memory Image", s.kind, s.index));
            return false;
        }
        if (!job.inputFile || s.offset > kLargestFileOffset ||
            std::fseek(job.inputFile.get(), static_cast<long>(s.offset), SEEK_SET) != 0) {
            showError(
                formatMessage("Error seeking %s section %d 0x%08x", s.kind, s.index, s.offset));
            return false;
        }
        if (readExact(job, job.image.bytes.data() + (s.address - job.image.base), s.size)) {
            showError(formatMessage("Error loading %s section %d", s.kind, s.index));
            return false;
        }
        return true;
    });
    if (!loaded)
        return 1;

    if (job.options.addViperPatch)
        placeViperPatch(job);
    return 0;
}

}  // namespace zimlo
