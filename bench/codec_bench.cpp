// Throughput of the encoders and reference stream decoders (formats 1, 2 and 3) on memory images
// of the kinds a DOL holds. Besides the Google Benchmark runs, two modes serve bench/compare:
//   codec_bench --write-images DIR   writes the images as DIR/<name>.bin
//   codec_bench --measure FILE...    prints "<format> <bytes> <seconds>" per file and format
//                                    (best of several runs, one thread)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "codec/bucket_lz.h"
#include "codec/lzma.h"
#include "codec/window_lz.h"

namespace {

using zimlo::codec::StreamResult;
using Buffer = std::vector<uint8_t>;

// Generates three kinds of test image in memory and times each format's encoder and decoder on
// them, or on files named on the command line. A format is a row of function pointers in kFormats,
// so the benchmark runs and measure share the same loops and a new row is picked up by both. Each
// use follows one order: ask capacity for the output size, compress into that buffer, cut it to
// compressedSize, then decode. main handles its own two modes first and otherwise registers the
// runs and hands over to Google Benchmark.
constexpr size_t kImageSize = 4 << 20;

// Appends the highest byte first, the order of PowerPC instructions: 0x4E800020 becomes 4E 80 00
// 20. The shift counter is signed because the loop ends when it falls below zero.
void putBe32(Buffer& out, uint32_t w) {
    for (int s = 24; s >= 0; s -= 8)
        out.push_back(static_cast<uint8_t>(w >> s));
}

// PowerPC-like machine code: functions built from prologues, epilogues, loads and stores off a
// few base registers, immediates and relative branches; later functions often repeat earlier
// ones with small changes, as compiled code does.
Buffer makeCode(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Buffer out;
    std::vector<Buffer> functions;
    auto reg = [&] { return rng() % 32; };
    // Each round adds one function, either a changed copy of an earlier one or a new one of 11 to
    // 50 instructions.
    while (out.size() < size) {
        Buffer f;
        if (!functions.empty() && rng() % 3 == 0) {
            f = functions[rng() % functions.size()];
            // Up to three words of the copy change, each in its last byte only: word 5 is changed
            // at byte 23. That alters the low bits of an immediate or offset and leaves the
            // opcode, so the copy still offers long matches with small breaks.
            for (int k = 0; k < 3 && !f.empty(); ++k)
                f[(rng() % (f.size() / 4)) * 4 + 3] ^= rng();
        } else {
            // A multiple of 8 from 16 to 104. The first word stores its negative in 16 bits: a
            // frame of 16 gives 0xFFF0 and the word 0x9421FFF0.
            const uint32_t frame = 16 + (rng() % 12) * 8;
            putBe32(f, 0x94210000 | ((0x10000 - frame) & 0xFFFF));  // stwu r1,-frame(r1)
            putBe32(f, 0x7C0802A6);                                 // mflr r0
            putBe32(f, 0x90010000 | (frame + 4));                   // stw r0,frame+4(r1)
            const int body = 4 + static_cast<int>(rng() % 40);
            for (int i = 0; i < body; ++i) {
                switch (rng() % 8) {
                    case 0:
                        putBe32(f, 0x38000000 | reg() << 21 | (rng() % 64));
                        break;  // li
                    case 1:
                        // lis with 0x8000 to 0x8007, the upper half of an address.
                        putBe32(f, 0x3C000000 | reg() << 21 | 0x8000 | (rng() % 8));
                        break;
                    case 2:
                        // lwz from r31 at a word offset of 0 to 124; the next case is the matching
                        // stw.
                        putBe32(f, 0x80000000 | reg() << 21 | 31 << 16 | (rng() % 32) * 4);
                        break;
                    case 3:
                        putBe32(f, 0x90000000 | reg() << 21 | 31 << 16 | (rng() % 32) * 4);
                        break;
                    case 4:
                        // The offset is a random forward distance of up to 16380 bytes and need
                        // not meet the start of a function.
                        putBe32(f, 0x48000001 | ((rng() % 4096) << 2));
                        break;  // bl
                    case 5:
                        // or, with three independent registers.
                        putBe32(f, 0x7C000378 | reg() << 21 | reg() << 16 | reg() << 11);
                        break;
                    case 6:
                        putBe32(f, 0x2C000000 | reg() << 16 | (rng() % 16));
                        break;  // cmpwi
                    default:
                        putBe32(f, 0x41820000 | ((rng() % 64) << 2));
                        break;  // beq
                }
            }
            putBe32(f, 0x80010000 | (frame + 4));  // lwz r0,frame+4(r1)
            putBe32(f, 0x7C0803A6);                // mtlr r0
            putBe32(f, 0x38210000 | frame);        // addi r1,r1,frame
            putBe32(f, 0x4E800020);                // blr
            // Only newly built functions are kept as models, so changes do not pile up from copy
            // to copy.
            functions.push_back(f);
        }
        out.insert(out.end(), f.begin(), f.end());
    }
    // The last function usually runs past the size and is cut. With a size that is not a multiple
    // of 4, as makeSparse may ask for, the cut falls inside an instruction.
    out.resize(size);
    return out;
}

// A DOL-like image: text, zero-filled gaps between sections, data tables of small integers and
// strings, BSS at the end.
Buffer makeSparse(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Buffer out;
    // Pieces of four kinds follow each other in random order until the size is reached; the last
    // one is cut to fit.
    while (out.size() < size) {
        switch (rng() % 4) {
            case 0: {
                Buffer code = makeCode(16384 + rng() % 200000, static_cast<uint32_t>(rng()));
                out.insert(out.end(), code.begin(), code.end());
                break;
            }
            case 1:
                out.resize(out.size() + 1000 + rng() % 150000, 0);
                break;
            case 2:
                for (size_t n = 4000 + rng() % 60000; n > 0; --n) {
                    // One byte in four is drawn from 0 to 15 and the others are zero, which makes
                    // about 77 percent zeros in all.
                    out.push_back(static_cast<uint8_t>(rng() % 4 == 0 ? rng() % 16 : 0));
                }
                break;
            default: {
                static const char* words[] = {"texture", "sound", "player", "menu", "%d", "error",
                                              "load",    "file",  "/dvd/",  ".bin", "\n", " "};
                for (size_t n = 2000 + rng() % 30000; n > 0; --n) {
                    // The divisor must equal the number of words in the table. The words are
                    // joined without a terminating zero.
                    const char* w = words[rng() % 12];
                    out.insert(out.end(), w, w + std::strlen(w));
                }
                break;
            }
        }
    }
    out.resize(size);
    return out;
}

// Bytes without repetition to exploit, the hard case for an encoder: here it may stop early and
// report the stream as not complete.
Buffer makeRandom(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Buffer out(size);
    for (auto& b : out)
        b = static_cast<uint8_t>(rng());
    return out;
}

struct Image {
    const char* name;
    Buffer bytes;
};

const std::vector<Image>& images() {
    // Built on the first call and kept until the program ends. The fixed seeds give each run of
    // the same build the same bytes.
    static const std::vector<Image> all = {{"code", makeCode(kImageSize, 1)},
                                           {"sparse", makeSparse(kImageSize, 2)},
                                           {"random", makeRandom(kImageSize, 3)}};
    return all;
}

using Compressor = StreamResult (*)(zimlo::Bytes, zimlo::MutableBytes, unsigned);
using Capacity = uint64_t (*)(uint64_t);
using StreamDecoder = std::optional<Buffer> (*)(zimlo::Bytes);

struct Format {
    const char* name;
    Compressor compress;
    Capacity capacity;
    StreamDecoder decode;
};

// Format 3 codes on one thread whatever it is given.
StreamResult lzmaCompress(zimlo::Bytes image, zimlo::MutableBytes output, unsigned) {
    return zimlo::codec::lzmaCompressImage(image, output);
}

const Format kFormats[] = {
    {"window", zimlo::codec::windowCompressImage, zimlo::codec::windowOutputCapacity,
     zimlo::codec::windowDecodeStream},
    {"bucket", zimlo::codec::bucketCompressImage, zimlo::codec::bucketOutputCapacity,
     zimlo::codec::bucketDecodeStream},
    {"lzma", lzmaCompress, zimlo::codec::lzmaOutputCapacity, zimlo::codec::lzmaDecodeStream},
};

void encodeBench(benchmark::State& state, const Format& format, const Image& image,
                 unsigned threads) {
    // Allocated before the loop, so the timing holds the encoder alone and not the buffer's
    // allocation.
    Buffer output(format.capacity(image.bytes.size()));
    StreamResult result;
    for (auto _ : state) {
        result = format.compress(image.bytes, output, threads);
        benchmark::DoNotOptimize(output.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(image.bytes.size()));
    // Output over input, so 1 MiB from a 4 MiB image gives 0.25. It describes the whole image only
    // when the complete counter is 1.
    state.counters["ratio"] = double(result.compressedSize) / double(image.bytes.size());
    state.counters["complete"] = result.complete;
}

void decodeBench(benchmark::State& state, const Format& format, const Image& image) {
    Buffer output(format.capacity(image.bytes.size()));
    StreamResult result = format.compress(image.bytes, output, 1);
    // The decoder must see the stream alone, without the unused rest of the capacity.
    output.resize(result.compressedSize);
    size_t decodedSize = 0;
    for (auto _ : state) {
        auto decoded = format.decode(output);
        if (!decoded) {
            state.SkipWithError("stream does not decode");
            return;
        }
        // Taken from the decoder and not from the image, so a stream that covers only part of the
        // image is credited with what it yields.
        decodedSize = decoded->size();
        benchmark::DoNotOptimize(decoded->data());
    }
    // Throughput in decoded bytes.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(decodedSize));
}

void registerBenchmarks() {
    for (const auto& format : kFormats) {
        for (const auto& image : images()) {
            std::string base = std::string(format.name) + "/" + image.name;
            benchmark::RegisterBenchmark(("encode/" + base).c_str(), encodeBench, format, image, 1u)
                ->Unit(benchmark::kMillisecond);
            // Timed by the wall clock, because the library's default CPU time counts the main
            // thread and would miss work done on others. For lzma this run still uses one thread.
            benchmark::RegisterBenchmark(("encode4t/" + base).c_str(), encodeBench, format, image,
                                         4u)
                ->Unit(benchmark::kMillisecond)
                ->UseRealTime();
            benchmark::RegisterBenchmark(("decode/" + base).c_str(), decodeBench, format, image)
                ->Unit(benchmark::kMillisecond);
        }
    }
}

int writeImages(const std::string& dir) {
    for (const auto& image : images()) {
        std::string path = dir + "/" + image.name + ".bin";
        std::ofstream file(path, std::ios::binary);
        file.write(reinterpret_cast<const char*>(image.bytes.data()),
                   static_cast<std::streamsize>(image.bytes.size()));
        // Checked after the write, so a file that could not be opened and a write that failed end
        // here alike.
        if (!file) {
            std::fprintf(stderr, "cannot write %s\n", path.c_str());
            return 1;
        }
        std::printf("%s\n", path.c_str());
    }
    return 0;
}

int measure(int count, char** paths) {
    for (int i = 0; i < count; ++i) {
        std::ifstream file(paths[i], std::ios::binary | std::ios::ate);
        // The file is opened at its end, so the position is its size, or -1 if opening failed. The
        // buffer then stays empty and the check after the read reports the file.
        const auto size = file.tellg();
        Buffer bytes(size > 0 ? static_cast<size_t>(size) : 0);
        file.seekg(0);
        file.read(reinterpret_cast<char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
        if (!file || size < 0) {
            std::fprintf(stderr, "cannot read %s\n", paths[i]);
            return 1;
        }
        for (const auto& format : kFormats) {
            Buffer output(format.capacity(bytes.size()));
            double best = 1e30;
            StreamResult result;
            for (int run = 0; run < 5; ++run) {
                auto start = std::chrono::steady_clock::now();
                result = format.compress(bytes, output, 1);
                std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
                // The shortest of five runs is the one least disturbed by other work on the
                // machine; 1e30 is merely larger than any real time.
                best = std::min(best, took.count());
            }
            output.resize(result.compressedSize);
            auto decoded = format.decode(output);
            bool exact = decoded && *decoded == bytes;
            // Decoding is outside the timing and decides the last column: ok when the bytes match,
            // MISMATCH when a complete stream gives something else, incomplete when the encoder
            // stopped early and the image does not come back.
            std::printf("%s %s %u %.6f %s\n", paths[i], format.name, result.compressedSize, best,
                        exact ? "ok" : (result.complete ? "MISMATCH" : "incomplete"));
        }
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Both modes are recognised before Initialize, since the library would reject these arguments
    // as unknown.
    if (argc >= 3 && std::strcmp(argv[1], "--write-images") == 0)
        return writeImages(argv[2]);
    if (argc >= 2 && std::strcmp(argv[1], "--measure") == 0)
        return measure(argc - 2, argv + 2);
    registerBenchmarks();
    // Takes the library's own flags out of argc and argv; whatever is left is reported as an error
    // and ends the program with 1.
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
