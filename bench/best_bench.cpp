// Sizes and speeds of the smallest-output encoders beside the default ones, for bench/best:
//   best_bench --dol-image DOL OUT   writes the memory image a DOL file loads to (no options)
//   best_bench --measure FILE        prints "<key> <value>" lines for one memory image:
//       bytes                        the image size
//       window / bucket              default stream sizes
//       window-best / bucket-best    smallest-output stream sizes (both decode to the image)
//       window-optimum               the sum the format 1 parse predicts (records included)
//       window-best-mbs / bucket-best-mbs   MB/s of each smallest-output encoder on one core
//       job-seconds                  both smallest-output encoders at once on all cores, split
//                                    as the compression job splits them
//       threads                      the cores that run used
//       peak-rss-kib                 the process's peak resident memory after all of the above
//   best_bench --make-dol IMAGE OUT  writes a DOL whose one text section at 0x80003100 is the
//                                    image, for timing the whole job through zimlo-cli
// Every timed figure is the best of several runs.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "codec/bucket_lz.h"
#include "codec/bucket_lz_best.h"
#include "codec/window_lz.h"
#include "codec/window_lz_best.h"
#include "dol/dol_image.h"

namespace {

using zimlo::Bytes;
using zimlo::codec::StreamResult;
using Buffer = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

bool readFile(const char* path, Buffer& bytes) {
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    const auto size = file.tellg();
    if (!file || size < 0)
        return false;
    bytes.resize(static_cast<size_t>(size));
    file.seekg(0);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(file);
}

int writeDolImage(const char* dol, const char* out) {
    zimlo::DolJob job;
    if (zimlo::openDolHeader(job, zimlo::JobOptions{}, dol) != zimlo::DolOpen::Opened ||
        zimlo::computeExtent(job) != 0 || zimlo::loadSections(job) != 0) {
        std::fprintf(stderr, "cannot load %s\n", dol);
        return 1;
    }
    std::ofstream file(out, std::ios::binary);
    file.write(reinterpret_cast<const char*>(job.image.bytes.data()),
               static_cast<std::streamsize>(job.image.imageSize));
    return file ? 0 : 1;
}

unsigned cores() {
    return std::max(1u, std::thread::hardware_concurrency());
}

long peakRssKib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

template <typename F>
double bestSeconds(int runs, F&& f) {
    double best = 1e30;
    for (int r = 0; r < runs; ++r) {
        const auto start = Clock::now();
        f();
        const std::chrono::duration<double> took = Clock::now() - start;
        best = std::min(best, took.count());
    }
    return best;
}

struct Coder {
    const char* name;
    StreamResult (*compress)(Bytes, zimlo::MutableBytes, unsigned);
    uint64_t (*capacity)(uint64_t);
    std::optional<Buffer> (*decode)(Bytes);
};

const Coder kWindow = {"window", zimlo::codec::windowCompressImage,
                       zimlo::codec::windowOutputCapacity, zimlo::codec::windowDecodeStream};
const Coder kBucket = {"bucket", zimlo::codec::bucketCompressImage,
                       zimlo::codec::bucketOutputCapacity, zimlo::codec::bucketDecodeStream};
const Coder kWindowBest = {"window-best", zimlo::codec::windowCompressImageBest,
                           zimlo::codec::windowOutputCapacity, zimlo::codec::windowDecodeStream};
const Coder kBucketBest = {"bucket-best", zimlo::codec::bucketCompressImageBest,
                           zimlo::codec::bucketOutputCapacity, zimlo::codec::bucketDecodeStream};

// One stream, checked against the image; its size (a stream that stopped early counts as the
// image size plus one, the job would not keep it).
uint64_t streamSize(const Coder& coder, const Buffer& image, unsigned threads, Buffer& output) {
    output.assign(coder.capacity(image.size()), 0);
    const StreamResult result = coder.compress(image, output, threads);
    auto decoded = coder.decode(Bytes(output.data(), result.compressedSize));
    if (result.complete && (!decoded || *decoded != image)) {
        std::fprintf(stderr, "%s: the stream does not decode to the image\n", coder.name);
        std::exit(2);
    }
    return result.complete ? result.compressedSize : image.size() + 1;
}

// The sum of the least record sizes format 1 allows, block by block, with the framing's stop
// rule and ending record.
uint64_t windowOptimum(const Buffer& image) {
    using namespace zimlo::codec;
    uint64_t total = 0;
    for (size_t at = 0; at < image.size(); at += kWindowBlockSize) {
        const uint32_t n =
            static_cast<uint32_t>(std::min<size_t>(kWindowBlockSize, image.size() - at));
        total += kWindowLengthBytes + windowOptimalBodyLength(image.data() + at, n);
        if (total >= image.size() && at + n < image.size())
            return image.size() + 1;  // stopped early, as streamSize counts it
    }
    if (image.size() % kWindowBlockSize == 0)
        total += kWindowEmptyRecordBytes;
    return total;
}

// Both smallest-output encoders at once on all cores, a quarter of them for format 1 as the
// compression job gives them.
double jobSeconds(const Buffer& image, int runs) {
    const unsigned all = cores();
    Buffer window(kWindowBest.capacity(image.size()));
    Buffer bucket(kBucketBest.capacity(image.size()));
    return bestSeconds(runs, [&] {
        std::thread other(
            [&] { kBucketBest.compress(image, bucket, std::max(1u, all - all / 4)); });
        kWindowBest.compress(image, window, std::max(1u, all / 4));
        other.join();
    });
}

int measure(const char* path) {
    Buffer image;
    if (!readFile(path, image)) {
        std::fprintf(stderr, "cannot read %s\n", path);
        return 1;
    }
    Buffer output;
    const double mb = static_cast<double>(image.size()) / 1e6;
    std::printf("bytes %zu\n", image.size());
    for (const Coder* c : {&kWindow, &kBucket, &kWindowBest, &kBucketBest})
        std::printf("%s %llu\n", c->name,
                    static_cast<unsigned long long>(streamSize(*c, image, cores(), output)));
    std::printf("window-optimum %llu\n", static_cast<unsigned long long>(windowOptimum(image)));
    for (const Coder* c : {&kWindowBest, &kBucketBest}) {
        output.assign(c->capacity(image.size()), 0);
        const double seconds = bestSeconds(3, [&] { c->compress(image, output, 1); });
        std::printf("%s-mbs %.3f\n", c->name, mb / seconds);
    }
    std::printf("job-seconds %.4f\n", jobSeconds(image, 3));
    std::printf("threads %u\n", cores());
    std::printf("peak-rss-kib %ld\n", peakRssKib());
    return 0;
}

int makeDol(const char* imagePath, const char* out) {
    Buffer image;
    if (!readFile(imagePath, image) || image.empty()) {
        std::fprintf(stderr, "cannot read %s\n", imagePath);
        return 1;
    }
    zimlo::DolHeader header;
    header.textOffset[0] = zimlo::kDolHeaderSize;
    header.textAddress[0] = 0x80003100;
    header.textSize[0] = static_cast<uint32_t>(image.size());
    header.entryPoint = 0x80003100;
    const auto head = zimlo::serializeDolHeader(header);
    std::ofstream file(out, std::ios::binary);
    file.write(reinterpret_cast<const char*>(head.data()),
               static_cast<std::streamsize>(head.size()));
    file.write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    return file ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::strcmp(argv[1], "--dol-image") == 0)
        return writeDolImage(argv[2], argv[3]);
    if (argc == 3 && std::strcmp(argv[1], "--measure") == 0)
        return measure(argv[2]);
    if (argc == 4 && std::strcmp(argv[1], "--make-dol") == 0)
        return makeDol(argv[2], argv[3]);
    std::fprintf(
        stderr, "usage: best_bench --measure IMAGE | --dol-image DOL OUT | --make-dol IMAGE OUT\n");
    return 1;
}
