// Format 3 on DOL-like memory images: the coder settings it was chosen with (lc/lp/pb, the
// dictionary size, liblzma's extreme search), and its output against the smaller default stream
// (formats 1 and 2) and xz -9 (liblzma's own .xz
// preset 9, as the xz tool writes it) on the same bytes, with the encoder's time beside xz's.
// Prints figures.
//
// Images: the code-like and zero-heavy images of the stub tests (1 MiB and 4 MiB), and, when the
// cross toolchain is installed, its PowerPC libraries as whole files (real compiled code, data
// and tables; libc.so.6, libstdc++.so.6, libm.so.6).
#include <lzma.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/lzma.h"
#include "console/blobs.h"
#include "dol/formats.h"
#include "dol/writer.h"
#include "tests/emu/console_fixture.h"

namespace zimlo {
namespace {

using Buffer = std::vector<uint8_t>;

struct Image {
    // Heads a column 17 characters wide in one table and starts a row of the same width in the
    // other; a longer name would push the figures out of line.
    std::string name;
    Buffer bytes;
};

// The list is built on the first call and kept until the program ends, so both tables work on the
// same bytes, and either one can run alone.
const std::vector<Image>& images() {
    static const std::vector<Image> all = [] {
        std::vector<Image> list = {
            {"code-like 1 MiB", consoletest::codeLikeImage(1 << 20, 1)},
            {"code-like 4 MiB", consoletest::codeLikeImage(4 << 20, 2)},
            {"zero-heavy 4 MiB", consoletest::zeroHeavyImage(4 << 20, 3)},
        };
        for (const char* name : {"libc.so.6", "libstdc++.so.6", "libm.so.6"}) {
            // Where the library is not installed the stream does not open, the iterators read
            // nothing and the empty buffer is left out. The totals therefore compare only between
            // runs that list the same images.
            std::ifstream in(std::string("/usr/powerpc-linux-gnu/lib/") + name, std::ios::binary);
            Buffer bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
            if (!bytes.empty())
                list.push_back({name, std::move(bytes)});
        }
        return list;
    }();
    return all;
}

// Elapsed time rather than processor time, so other load on the machine shows in the figures.
double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

uint32_t lzmaSize(const Buffer& image, const codec::LzmaSettings& settings,
                  double* took = nullptr) {
    // The worst-case buffer is allocated and zeroed before the clock starts, so only the encoder
    // is timed; xzSize does the same.
    Buffer out(codec::lzmaOutputCapacity(image.size()));
    const auto start = std::chrono::steady_clock::now();
    const codec::StreamResult r = codec::lzmaCompressImage(image, out, settings);
    if (took)
        *took = seconds(start);
    // A size of 0 marks a stream that did not complete; the time has been stored by then either
    // way.
    return r.complete ? r.compressedSize : 0;
}

// What "xz -9" writes for the bytes: the .xz container around LZMA2 at preset 9.
uint64_t xzSize(const Buffer& image, double* took) {
    // The bound covers the worst case for a single-call encode, so data that does not compress
    // still fits.
    Buffer out(lzma_stream_buffer_bound(image.size()));
    size_t written = 0;
    const auto start = std::chrono::steady_clock::now();
    const lzma_ret ret = lzma_easy_buffer_encode(9, LZMA_CHECK_CRC64, nullptr, image.data(),
                                                 image.size(), out.data(), &written, out.size());
    *took = seconds(start);
    return ret == LZMA_OK ? written : 0;
}

// An incomplete stream counts as UINT32_MAX, so that when the caller takes the smaller of two
// formats the other one wins.
uint32_t streamSize(StreamFormat format, const Buffer& image, Effort effort) {
    Buffer out(formatRow(format).capacity(image.size()));
    const codec::StreamResult r = encodeStream(format, image, out, 4, effort);
    return r.complete ? r.compressedSize : UINT32_MAX;
}

// The stream size is taken as 64 bits because streamSize may hand in UINT32_MAX, and adding the
// header, stub and tag to that in 32 bits would wrap round to a tiny file.
uint64_t fileSize(StreamFormat format, uint64_t stream) {
    return kDolHeaderSize + stubGeometry(format).roundedLength + kTagSize + stream;
}

void settingsTable(benchmark::State& state) {
    for (auto _ : state) {
        struct Row {
            const char* name;
            codec::LzmaSettings settings;
        };
        // The values are lc, lp, pb, dictionary size and extreme search. A dictionary of 0 means
        // the image size, and 1 << 16 is 65,536 bytes. liblzma accepts lc + lp up to 4, which the
        // lc2 lp2 row just reaches.
        const Row rows[] = {
            {"lc0 lp2 pb2 (chosen)", {0, 2, 2, 0, false}},
            {"lc0 lp2 pb2 extreme", {0, 2, 2, 0, true}},
            {"lc3 lp0 pb2 (xz default)", {3, 0, 2, 0, false}},
            {"lc1 lp2 pb2", {1, 2, 2, 0, false}},
            {"lc2 lp2 pb2", {2, 2, 2, 0, false}},
            {"lc0 lp0 pb0", {0, 0, 0, 0, false}},
            {"lc0 lp1 pb1", {0, 1, 1, 0, false}},
            {"lc0 lp3 pb2", {0, 3, 2, 0, false}},
            {"lc0 lp2 pb3", {0, 2, 3, 0, false}},
            {"lc0 lp2 pb2 dict 64 KiB", {0, 2, 2, 1 << 16, false}},
            {"lc0 lp2 pb2 dict 1 MiB", {0, 2, 2, 1 << 20, false}},
        };
        std::printf("\nformat 3 stream bytes by coder settings (dictionary: the image size)\n");
        std::printf("  %-26s", "settings");
        // The heading and each row walk images() in the same order, which keeps every size under
        // its image's name.
        for (const Image& image : images())
            std::printf(" %17s", image.name.c_str());
        std::printf(" %12s\n", "total");
        for (const Row& row : rows) {
            std::printf("  %-26s", row.name);
            uint64_t total = 0;
            for (const Image& image : images()) {
                const uint32_t size = lzmaSize(image.bytes, row.settings);
                total += size;
                std::printf(" %17u", size);
            }
            std::printf(" %12llu\n", static_cast<unsigned long long>(total));
        }
    }
}

void againstTheOthers(benchmark::State& state) {
    for (auto _ : state) {
        std::printf("\nwhole output files (bytes) and encoder time on one thread\n");
        std::printf("  %-17s %10s %10s %10s %10s %8s %8s %8s %8s\n", "image", "size", "default",
                    "format 3", "xz -9", "3/dflt", "3/xz", "3 s", "xz s");
        // In order: the smaller default file, format 3, xz.
        uint64_t totals[3] = {};
        for (const Image& image : images()) {
            const uint32_t w = streamSize(StreamFormat::WindowLz, image.bytes, Effort::Normal);
            const uint32_t b = streamSize(StreamFormat::BucketLz, image.bytes, Effort::Normal);
            // Whole files are compared, not streams, since the stubs differ by format: with
            // streams of 1,000 and 990 bytes behind stubs of 512 and 544, the first file is
            // smaller although its stream is longer. The choice is made per image, so the total
            // may mix both formats.
            const uint64_t classic =
                std::min(fileSize(StreamFormat::WindowLz, w), fileSize(StreamFormat::BucketLz, b));
            double lzmaTime = 0;
            double xzTime = 0;
            const uint64_t lzma =
                fileSize(StreamFormat::Lzma, lzmaSize(image.bytes, {}, &lzmaTime));
            // This is the bare .xz size, while the format 3 figure also carries the DOL header,
            // stub and tag; the 3/xz ratio includes that overhead.
            const uint64_t xz = xzSize(image.bytes, &xzTime);
            totals[0] += classic;
            totals[1] += lzma;
            totals[2] += xz;
            std::printf(
                "  %-17s %10zu %10llu %10llu %10llu %8.3f %8.3f %8.3f %8.3f\n", image.name.c_str(),
                image.bytes.size(), static_cast<unsigned long long>(classic),
                static_cast<unsigned long long>(lzma), static_cast<unsigned long long>(xz),
                double(lzma) / double(classic), double(lzma) / double(xz), lzmaTime, xzTime);
        }
        // These ratios divide the summed sizes, so large images weigh more than small ones, unlike
        // a mean of the rows above.
        std::printf("  %-17s %10s %10llu %10llu %10llu %8.3f %8.3f\n", "total", "",
                    static_cast<unsigned long long>(totals[0]),
                    static_cast<unsigned long long>(totals[1]),
                    static_cast<unsigned long long>(totals[2]),
                    double(totals[1]) / double(totals[0]), double(totals[1]) / double(totals[2]));
        // The stream is liblzma's raw output behind an 8-byte header; the file adds the stub.
        std::printf(
            "  format 3 over raw liblzma on the filtered image: %u header bytes + %u stub bytes "
            "(rounded) per file\n",
            codec::kLzmaHeaderSize, stubGeometry(StreamFormat::Lzma).roundedLength);
    }
}

// One fixed iteration keeps the library from repeating the function to find a stable time, which
// would print the table again on each pass.
BENCHMARK(settingsTable)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(againstTheOthers)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
}  // namespace zimlo

// Expands to main, so it has to stand outside the namespaces. The benchmarks above register
// themselves during static initialisation, before it runs.
BENCHMARK_MAIN();
