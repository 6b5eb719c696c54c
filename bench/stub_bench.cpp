// The decompressor stubs on the emulated console: instructions per output byte for code-like
// and zero-heavy images, and the instructions of the final cache flush. Prints figures; the
// wall time of the emulator says nothing about the console and is only for orientation.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "console/generated/bucket_lz_stub.h"
#include "console/generated/window_lz_stub.h"
#include "tests/emu/console_fixture.h"

namespace zimlo::consoletest {
namespace {

constexpr uint32_t kImageSize = 1024 * 1024;
constexpr uint32_t kSeed = 20260101;

enum class Kind { CodeLike, ZeroHeavy };

struct Figures {
    uint64_t decode = 0;  // entry to the call of flushRange: start-up, drive stop, all blocks
    uint64_t flush = 0;   // flushRange to the jump
    uint32_t stream = 0;
    bool ok = false;
};

Figures measure(Format format, Kind kind) {
    const std::vector<uint8_t> image = kind == Kind::CodeLike ? codeLikeImage(kImageSize, kSeed)
                                                              : zeroHeavyImage(kImageSize, kSeed);
    const std::vector<uint8_t> stream = compressImage(format, image);
    const uint32_t base = 0x80003100;
    const Layout layout = placeStub(format, base, kImageSize, static_cast<uint32_t>(stream.size()));
    const uint32_t flushOffset = format == Format::WindowLz
                                     ? console::genWindowLzStub::k_flushRange
                                     : console::genBucketLzStub::k_flushRange;
    emu::GameCube gc;
    gc.loadDol(buildDol(format, layout, stream, false));
    Figures f;
    f.stream = static_cast<uint32_t>(stream.size());
    const emu::RunResult decode = gc.run(layout.loadAddr + flushOffset, 1'000'000'000);
    const emu::RunResult flush = gc.run(layout.entry, 100'000'000);
    f.decode = decode.instructions;
    f.flush = flush.instructions;
    f.ok = decode.reached && flush.reached && gc.read(base, kImageSize) == image;
    return f;
}

void stubRun(benchmark::State& state, Format format, Kind kind) {
    Figures f;
    for (auto _ : state)
        f = measure(format, kind);
    if (!f.ok) {
        state.SkipWithError("the stub did not reproduce the image");
        return;
    }
    state.counters["insn_per_byte"] = static_cast<double>(f.decode) / kImageSize;
    state.counters["decode_Minsn"] = static_cast<double>(f.decode) / 1e6;
    state.counters["flush_Minsn"] = static_cast<double>(f.flush) / 1e6;
    state.counters["ratio"] = static_cast<double>(f.stream) / kImageSize;
    std::printf(
        "%s stub, %s image of %u bytes: stream %u bytes, %.2f instructions per output "
        "byte (%llu), final flush %llu instructions\n",
        format == Format::WindowLz ? "WindowLz" : "BucketLz",
        kind == Kind::CodeLike ? "code-like" : "zero-heavy", kImageSize, f.stream,
        static_cast<double>(f.decode) / kImageSize, static_cast<unsigned long long>(f.decode),
        static_cast<unsigned long long>(f.flush));
}

BENCHMARK_CAPTURE(stubRun, WindowCode, Format::WindowLz, Kind::CodeLike)->Iterations(1);
BENCHMARK_CAPTURE(stubRun, WindowZero, Format::WindowLz, Kind::ZeroHeavy)->Iterations(1);
BENCHMARK_CAPTURE(stubRun, BucketCode, Format::BucketLz, Kind::CodeLike)->Iterations(1);
BENCHMARK_CAPTURE(stubRun, BucketZero, Format::BucketLz, Kind::ZeroHeavy)->Iterations(1);

}  // namespace
}  // namespace zimlo::consoletest

BENCHMARK_MAIN();
