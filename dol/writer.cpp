#include "dol/writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "common/files.h"
#include "common/messages.h"
#include "console/blobs.h"

namespace zimlo {

namespace {

constexpr uint32_t kLowStubAddress = 0x80003100;  // below the image, where loaders start programs
constexpr uint32_t kLowMargin = 0x1000;           // room kept between a low stub and the image
constexpr uint32_t kHighLimit = 0x80CFFFFF;       // a stub above the image must end below this
constexpr uint32_t kWorkAreaAfterStream = 0x8000;

bool insideMainMemory(MemoryRange r) {
    return r.start >= kMainMemoryStart && uint64_t{r.start} + r.length <= kMainMemoryEnd;
}

bool clearOf(MemoryRange r, const std::vector<MemoryRange>& busy) {
    return insideMainMemory(r) &&
           std::none_of(busy.begin(), busy.end(), [&](MemoryRange b) { return overlaps(r, b); });
}

// The work area goes where the slot value says when that is clear of everything the stub reads
// or writes; otherwise into the nearest clear room of its size below the stub's stack. 0 when
// none exists.
uint32_t chooseWorkArea(uint32_t preferred, uint32_t bytes, const std::vector<MemoryRange>& busy,
                        MemoryRange stack) {
    // The stub rounds the slot value up to a multiple of 4.
    auto areaAt = [bytes](uint32_t slot) {
        return MemoryRange{static_cast<uint32_t>((uint64_t{slot} + 3) & ~uint64_t{3}), bytes};
    };
    std::vector<MemoryRange> all = busy;
    all.push_back(stack);
    if (uint64_t{preferred} + 3 + bytes <= kMainMemoryEnd && clearOf(areaAt(preferred), all)) {
        return preferred;
    }
    uint64_t candidate = (uint64_t{stack.start} - bytes) & ~uint64_t{31};
    while (candidate >= kLowStubAddress) {
        const MemoryRange area = areaAt(static_cast<uint32_t>(candidate));
        auto hit =
            std::find_if(all.begin(), all.end(), [&](MemoryRange b) { return overlaps(area, b); });
        if (hit == all.end())
            return static_cast<uint32_t>(candidate);
        if (hit->start < bytes)
            break;
        candidate = (uint64_t{hit->start} - bytes) & ~uint64_t{31};
    }
    return 0;
}

void showNoPlace() {
    showError("Cannot relocate DOL ... Aborted");
}

}  // namespace

bool overlaps(MemoryRange a, MemoryRange b) {
    const uint64_t aEnd = uint64_t{a.start} + a.length;
    const uint64_t bEnd = uint64_t{b.start} + b.length;
    return a.length != 0 && b.length != 0 && a.start < bEnd && b.start < aEnd;
}

StubGeometry stubGeometry(StreamFormat format) {
    const uint32_t code = formatRow(format).stub().length;
    // loadAddr is always a multiple of 256, so dataAddr - loadAddr is this fixed distance.
    return StubGeometry{code, (code + 64) & ~63u, static_cast<uint32_t>(roundUp256(code))};
}

uint32_t placeStub(const DolJob& job, StreamFormat format) {
    const StubGeometry g = stubGeometry(format);
    const uint32_t span =
        static_cast<uint32_t>(roundUp256(job.compressedSize + g.roundedLength + 260));
    if (kLowStubAddress + kLowMargin + span < job.image.base)
        return kLowStubAddress;
    // Sums in 64 bits: an image near the top of memory must not wrap into a small address.
    const uint64_t imageEnd = uint64_t{job.image.base} + job.image.imageSize;
    if (imageEnd + span + kLowMargin > kHighLimit)
        return 0;
    return static_cast<uint32_t>(roundUp256(imageEnd + kLowMargin));
}

void patchPair(MutableBytes blob, uint32_t highOffset, uint32_t lowOffset, uint32_t value) {
    writeBe16(blob, highOffset, static_cast<uint16_t>(value >> 16));
    writeBe16(blob, lowOffset, static_cast<uint16_t>(value & 0xFFFF));
}

void patchPairSigned(MutableBytes blob, uint32_t highOffset, uint32_t lowOffset, uint32_t value) {
    const uint32_t high = (value & 0xFFFF) >= 0x8000 ? value + 0x10000 : value;
    writeBe16(blob, highOffset, static_cast<uint16_t>(high >> 16));
    writeBe16(blob, lowOffset, static_cast<uint16_t>(value & 0xFFFF));
}

void patchSlot(MutableBytes blob, const console::SlotPair& slot, uint32_t value) {
    if (slot.signedLow) {
        patchPairSigned(blob, slot.high, slot.low, value);
    } else {
        patchPair(blob, slot.high, slot.low, value);
    }
}

void relocate(MutableBytes blob, const console::Program& program, uint32_t runAddress) {
    for (const console::Relocation& row : program.relocations) {
        const uint32_t v = runAddress + row.linkedAddress - console::kLinkAddress;
        if (row.type == console::kRelocAdd) {
            patchPairSigned(blob, row.highOffset, row.lowOffset, v);
        } else {
            patchPair(blob, row.highOffset, row.lowOffset, v);
        }
    }
}

std::optional<OutputPlan> planOutput(const DolJob& job, StreamFormat format) {
    const StubGeometry g = stubGeometry(format);
    const FormatRow& row = formatRow(format);
    const console::Program& program = row.stub();
    OutputPlan plan;
    plan.format = format;
    plan.loadAddr = placeStub(job, format);
    if (plan.loadAddr == 0) {
        showNoPlace();
        return std::nullopt;
    }
    plan.dataAddr = plan.loadAddr + g.dataDistance;

    // What the stub reads and writes while it runs; its own stack must be clear of all of it.
    const std::vector<MemoryRange> busy = {
        {job.image.base, job.image.imageSize},
        {plan.loadAddr, g.roundedLength},
        {plan.dataAddr, job.compressedSize + kTagSize},
    };
    const MemoryRange stack{program.stack.start, program.stack.length};
    if (!insideMainMemory({job.image.base, job.image.imageSize}) || !clearOf(stack, busy)) {
        showNoPlace();
        return std::nullopt;
    }
    if (job.options.addViperPatch) {
        // The patch runs after the stub is done, so only the program and the patch itself must
        // stay clear of the patch's stack and zero area; the zeroed room behind it may be used.
        const console::Program& patch = console::viperPatch();
        const MemoryRange patched{job.image.base,
                                  job.image.viperBase + patch.length - job.image.base};
        const MemoryRange areas[] = {
            {patch.stack.start, patch.stack.length},
            {job.image.viperBase + patch.zeroArea.start, patch.zeroArea.length},
        };
        for (MemoryRange area : areas) {
            if (!insideMainMemory(area) || overlaps(area, patched)) {
                showNoPlace();
                return std::nullopt;
            }
        }
    }

    StubValues values;
    values.dest = job.image.base;
    values.source = plan.dataAddr;
    values.entry = job.image.header.entryPoint;
    values.driveSaveOff = job.options.keepDriveRunning;
    if (row.workAreaBytes != 0) {
        const uint32_t preferred = plan.dataAddr + job.compressedSize + kWorkAreaAfterStream;
        plan.workArea = chooseWorkArea(preferred, row.workAreaBytes, busy, stack);
        if (plan.workArea == 0) {
            showNoPlace();
            return std::nullopt;
        }
        values.workArea = plan.workArea;
    }
    values.sentinel = plan.loadAddr + console::sentinelOffset(program);
    plan.stub = buildStub(format, values);

    DolHeader& h = plan.header;
    h.textOffset[0] = kDolHeaderSize;
    h.textAddress[0] = plan.loadAddr;
    h.textSize[0] = g.roundedLength;
    h.dataOffset[0] = kDolHeaderSize + g.roundedLength;
    h.dataAddress[0] = plan.dataAddr;
    h.dataSize[0] = job.compressedSize + kTagSize;
    h.entryPoint = plan.loadAddr;
    return plan;
}

std::vector<uint8_t> buildStub(StreamFormat format, const StubValues& values) {
    const FormatRow& row = formatRow(format);
    const console::Program& program = row.stub();
    std::vector<uint8_t> stub(stubGeometry(format).roundedLength, 0);
    std::copy(program.bytes.begin(), program.bytes.end(), stub.begin());
    // The stubs have no relocation rows (formats.cpp fails the build if one gains some): every
    // address they need comes through a slot.
    const console::Slots& slots = program.slots;
    patchSlot(stub, slots.dest, values.dest);
    patchSlot(stub, slots.source, values.source);
    patchSlot(stub, slots.entry, values.entry);
    if (values.driveSaveOff)
        patchSlot(stub, slots.driveStop, console::kNop);
    if (row.workAreaBytes != 0)
        patchSlot(stub, slots.workArea, values.workArea);
    if (console::has(slots.sentinel))
        patchSlot(stub, slots.sentinel, values.sentinel);
    return stub;
}

std::string outputName(const DolJob& job) {
    return job.outputPath.empty() ? job.baseName + kOutputSuffix : job.outputPath;
}

JobResult writeCompressedDol(const DolJob& job, StreamFormat format) {
    std::optional<OutputPlan> plan = planOutput(job, format);
    if (!plan)
        return JobResult::NoOutput;
    if (!fitsWithin(0, job.compressedSize, job.output.size())) {
        showError("Unable to write output dol!");
        return JobResult::NoOutput;
    }
    const std::array<uint8_t, kDolHeaderSize> header = serializeDolHeader(plan->header);
    const std::array<uint8_t, kTagSize> tag = {kTagLetters[0], kTagLetters[1], kTagLetters[2],
                                               static_cast<uint8_t>(format)};
    const std::string name = outputName(job);
    if (!replaceFile(name,
                     {header, plan->stub, tag, Bytes(job.output.data(), job.compressedSize)})) {
        showError("Unable to write output dol!");
        return JobResult::NoOutput;
    }
    showStatus(formatMessage("<B>Output written to %s</B>", htmlEscape(name).c_str()));
    return JobResult::Written;
}

}  // namespace zimlo
