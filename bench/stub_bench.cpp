// The decompressor stubs on the emulated console: instructions per output byte for code-like
// and zero-heavy images (and, when the cross toolchain's PowerPC C library is installed, on its
// file as an image of real compiled code), the instructions of the final cache flush, and the
// LzmaStub's size and work area. Prints figures; the wall time of the emulator says nothing about
// the console and is only for orientation.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "codec/lzma.h"
#include "console/generated/bucket_lz_stub.h"
#include "console/generated/lzma_stub.h"
#include "console/generated/window_lz_stub.h"
#include "tests/emu/console_fixture.h"

namespace zimlo::consoletest {
namespace {

// Size of the two generated images. The library image keeps the size of its file, so code that
// needs a length takes it from the image.
constexpr uint32_t kImageSize = 1024 * 1024;
constexpr uint32_t kSeed = 20260101;

enum class Kind { CodeLike, ZeroHeavy, Library };

constexpr const char* kLibraryImage = "/usr/powerpc-linux-gnu/lib/libc.so.6";

// The generated images come from a fixed seed, so every run measures the same input. A library
// file that cannot be opened gives an empty vector, because the stream iterator then equals the
// end iterator at once; measure and stubRun treat that as "no image".
std::vector<uint8_t> imageOf(Kind kind) {
    if (kind == Kind::CodeLike)
        return codeLikeImage(kImageSize, kSeed);
    if (kind == Kind::ZeroHeavy)
        return zeroHeavyImage(kImageSize, kSeed);
    std::ifstream in(kLibraryImage, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const char* kindName(Kind kind) {
    return kind == Kind::CodeLike ? "code-like" : kind == Kind::ZeroHeavy ? "zero-heavy" : "libc";
}

// Offset of the stub's flush routine from its load address; measure adds the two to get its first
// stop. The switch has no default, so a compiler can warn when a new format is left out, and Lzma
// leaves it by break to reach the final return.
uint32_t flushOffsetOf(Format format) {
    switch (format) {
        case Format::WindowLz:
            return console::genWindowLzStub::k_flushRange;
        case Format::BucketLz:
            return console::genBucketLzStub::k_flushRange;
        case Format::Lzma:
            break;
    }
    return console::genLzmaStub::k_flushRange;
}

// The defaults carry meaning: size 0 says that there was no image, while ok false with a nonzero
// size says that the run or the comparison failed.
struct Figures {
    uint64_t decode = 0;  // entry to the call of flushRange: start-up, drive stop, all blocks
    uint64_t flush = 0;   // flushRange to the jump
    uint32_t stream = 0;
    uint32_t size = 0;
    bool ok = false;
};

// Compresses the image, builds a DOL around the stream and runs it on a fresh emulated console in
// two legs, so that decoding and the final flush are counted apart.
Figures measure(Format format, Kind kind) {
    const std::vector<uint8_t> image = imageOf(kind);
    const uint32_t size = static_cast<uint32_t>(image.size());
    Figures f;
    if (size == 0)
        return f;
    const std::vector<uint8_t> stream = compressImage(format, image);
    // The image has to reappear here: the layout is made for this base and the comparison below
    // reads the same range back.
    const uint32_t base = 0x80003100;
    const Layout layout = placeStub(format, base, size, static_cast<uint32_t>(stream.size()));
    emu::GameCube gc;
    gc.loadDol(buildDol(format, layout, stream, false));
    f.stream = static_cast<uint32_t>(stream.size());
    f.size = size;
    // The order of the two runs matters. The first stops where the flush begins, and the second
    // goes on with the same machine until the entry point of the unpacked program.
    const emu::RunResult decode = gc.run(layout.loadAddr + flushOffsetOf(format), 2'000'000'000);
    const emu::RunResult flush = gc.run(layout.entry, 100'000'000);
    f.decode = decode.instructions;
    f.flush = flush.instructions;
    // Memory is compared only when both stops were reached; otherwise the counts belong to an
    // unfinished run and ok stays false.
    f.ok = decode.reached && flush.reached && gc.read(base, size) == image;
    return f;
}

void stubRun(benchmark::State& state, Format format, Kind kind) {
    Figures f;
    // Each pass overwrites f, so the figures below are those of the last one.
    for (auto _ : state)
        f = measure(format, kind);
    // Tested before ok, since an empty image leaves ok false too and would otherwise be reported
    // as a wrong result of the stub.
    if (f.size == 0) {
        state.SkipWithError("no image (the PowerPC C library is not installed)");
        return;
    }
    if (!f.ok) {
        state.SkipWithError("the stub did not reproduce the image");
        return;
    }
    // The cast makes this a floating-point division: 15,728,640 instructions for 1,048,576 bytes
    // give 15.0 per byte.
    const double perByte = static_cast<double>(f.decode) / f.size;
    const double withFlush = static_cast<double>(f.decode + f.flush) / f.size;
    state.counters["insn_per_byte"] = perByte;
    state.counters["with_flush"] = withFlush;
    state.counters["decode_Minsn"] = static_cast<double>(f.decode) / 1e6;
    state.counters["flush_Minsn"] = static_cast<double>(f.flush) / 1e6;
    // Compressed size over image size, so 0.25 means that the stream is a quarter of the image.
    state.counters["ratio"] = static_cast<double>(f.stream) / f.size;
    std::printf(
        "%s stub, %s image of %u bytes: stream %u bytes, %.2f instructions per output "
        "byte (%llu), %.2f with the final flush of %llu instructions\n",
        formatName(format), kindName(kind), f.size, f.stream, perByte,
        static_cast<unsigned long long>(f.decode), withFlush,
        static_cast<unsigned long long>(f.flush));
}

// Runs no stub: the sizes come from the generated program and the codec's own calculation. The
// loop is there because the library expects each benchmark to iterate over its state.
void lzmaStubFootprint(benchmark::State& state) {
    for (auto _ : state)
        benchmark::DoNotOptimize(console::genLzmaStub::kLength);
    const console::Program& stub = console::lzmaStub();
    // Everything from the unpack routine to the end of the stub counts as decoder, so code placed
    // behind that routine is included.
    const uint32_t decoder = console::genLzmaStub::kLength - console::genLzmaStub::k_lzmaUnpack;
    // The last three values are lc, lp and pb, as the printed text names them. LZMA keeps 0x300 <<
    // (lc + lp) literal probabilities: 3072 for this setting and 12288 for the largest one below.
    const uint32_t work = codec::lzmaWorkAreaBytes({1, 0, 2, 2});
    const uint32_t largest = codec::lzmaWorkAreaBytes({1, 4, 0, 4});
    state.counters["stub_bytes"] = stub.length;
    state.counters["work_bytes"] = work;
    std::printf(
        "LzmaStub: %u bytes (decoder and libgcc's register save/restore %u), work area %u bytes "
        "for lc=0 lp=2 pb=2 (at most %u for lc + lp = 4), stack %u bytes reserved\n",
        stub.length, decoder, work, largest, stub.stack.length);
}

// One iteration each: the result is an instruction count, not a time, and a repeat would only
// emulate the same image again.
BENCHMARK_CAPTURE(stubRun, WindowCode, Format::WindowLz, Kind::CodeLike)->Iterations(1);
BENCHMARK_CAPTURE(stubRun, WindowZero, Format::WindowLz, Kind::ZeroHeavy)->Iterations(1);
BENCHMARK_CAPTURE(stubRun, BucketCode, Format::BucketLz, Kind::CodeLike)->Iterations(1);
BENCHMARK_CAPTURE(stubRun, BucketZero, Format::BucketLz, Kind::ZeroHeavy)->Iterations(1);
BENCHMARK_CAPTURE(stubRun, LzmaCode, Format::Lzma, Kind::CodeLike)->Iterations(1);
BENCHMARK_CAPTURE(stubRun, LzmaZero, Format::Lzma, Kind::ZeroHeavy)->Iterations(1);
BENCHMARK_CAPTURE(stubRun, LzmaLibrary, Format::Lzma, Kind::Library)->Iterations(1);
BENCHMARK_CAPTURE(stubRun, BucketLibrary, Format::BucketLz, Kind::Library)->Iterations(1);
BENCHMARK(lzmaStubFootprint)->Iterations(1);

}  // namespace
}  // namespace zimlo::consoletest

BENCHMARK_MAIN();
