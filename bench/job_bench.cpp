// The whole compression job (read the DOL, both formats, write the output) on DOL-like files of
// 1, 4 and 16 MiB, against gzip -6 of the same image bytes in the same run, on one thread and on
// every core, with the job's peak memory.
//
//   job_bench [--runs N]
//
// Each measurement runs in a child process of its own, so its peak resident size is the job's.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "common/bytes.h"
#include "common/messages.h"
#include "dol/job.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Code made of a few hundred distinct functions, repeated with small changes; tables of words;
// strings; gaps of zeros between sections and a large zeroed BSS, as linked programs have.
std::vector<uint8_t> codeLike(size_t size, std::mt19937& rng) {
    static constexpr uint32_t shapes[] = {0x38600000, 0x7C0802A6, 0x90010004, 0x9421FFF0,
                                          0x4E800020, 0x48000001, 0x80030000, 0x3C608000,
                                          0x7C631B78, 0x2C030000, 0x41820000, 0x38210010};
    std::vector<std::vector<uint8_t>> functions;
    std::vector<uint8_t> out;
    while (out.size() < size) {
        std::vector<uint8_t> f;
        if (!functions.empty() && rng() % 3 == 0) {
            f = functions[rng() % functions.size()];
            f[(rng() % (f.size() / 4)) * 4 + 3] ^= static_cast<uint8_t>(rng());
        } else {
            const size_t words = 8 + rng() % 48;
            for (size_t i = 0; i < words; ++i) {
                const uint32_t w =
                    shapes[rng() % 12] | ((rng() % 4 == 0) ? rng() & 0x3FFFFF : rng() & 0xFC);
                f.push_back(static_cast<uint8_t>(w >> 24));
                f.push_back(static_cast<uint8_t>(w >> 16));
                f.push_back(static_cast<uint8_t>(w >> 8));
                f.push_back(static_cast<uint8_t>(w));
            }
            functions.push_back(f);
        }
        out.insert(out.end(), f.begin(), f.end());
    }
    out.resize(size);
    return out;
}

std::vector<uint8_t> dataLike(size_t size, std::mt19937& rng) {
    std::vector<uint8_t> out(size, 0);
    for (size_t i = 0; i + 4 <= size; i += 4) {
        switch (rng() % 4) {
            case 0:
                zimlo::storeBe32(&out[i], 0x80000000 | (rng() & 0x3FFFFC));
                break;
            case 1:
                zimlo::storeBe32(&out[i], rng() % 256);
                break;
            case 2:
                break;
            default:
                out[i] = static_cast<uint8_t>('a' + rng() % 26);
                out[i + 1] = 'e';
                break;
        }
    }
    return out;
}

struct Input {
    fs::path dol;
    fs::path image;  // the memory image the job compresses, for gzip
    uint32_t imageSize;
};

// A DOL whose image is `total` bytes from base: text and data in the given shares, a zero gap,
// BSS the rest.
Input makeDol(const fs::path& folder, uint32_t base, uint32_t total, uint32_t textPercent,
              uint32_t dataPercent, uint32_t seed) {
    std::mt19937 rng(seed);
    const uint32_t textSize = static_cast<uint32_t>(uint64_t{total} * textPercent / 100) & ~31u;
    const uint32_t dataSize = static_cast<uint32_t>(uint64_t{total} * dataPercent / 100) & ~31u;
    const uint32_t dataAddr = base + textSize + 0x2000;
    const uint32_t bssAddr = dataAddr + dataSize;
    const uint32_t bssSize = total - (bssAddr - base);
    const std::vector<uint8_t> text = codeLike(textSize, rng);
    const std::vector<uint8_t> data = dataLike(dataSize, rng);

    std::vector<uint8_t> file(256, 0);
    zimlo::storeBe32(&file[0x00], 0x100);
    zimlo::storeBe32(&file[0x1C], 0x100 + textSize);
    zimlo::storeBe32(&file[0x48], base);
    zimlo::storeBe32(&file[0x64], dataAddr);
    zimlo::storeBe32(&file[0x90], textSize);
    zimlo::storeBe32(&file[0xAC], dataSize);
    zimlo::storeBe32(&file[0xD8], bssAddr);
    zimlo::storeBe32(&file[0xDC], bssSize);
    zimlo::storeBe32(&file[0xE0], base);

    file.insert(file.end(), text.begin(), text.end());
    file.insert(file.end(), data.begin(), data.end());

    std::vector<uint8_t> image(total, 0);
    std::copy(text.begin(), text.end(), image.begin());
    std::copy(data.begin(), data.end(), image.begin() + (dataAddr - base));

    Input in{folder / ("image-" + std::to_string(total >> 20) + "m.dol"),
             folder / ("image-" + std::to_string(total >> 20) + "m.bin"), total};
    std::ofstream(in.dol, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    std::ofstream(in.image, std::ios::binary)
        .write(reinterpret_cast<const char*>(image.data()),
               static_cast<std::streamsize>(image.size()));
    return in;
}

struct Measure {
    double seconds = 0;
    long peakKiB = 0;
    uint32_t compressedSize = 0;
    bool ok = false;
};

// Runs the job once in a child process; the child reports its time, peak memory and size.
Measure runJob(const Input& in, unsigned threads) {
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        zimlo::MessageCapture quiet;
        zimlo::DolJob job;
        const auto start = Clock::now();
        const zimlo::JobResult result =
            zimlo::compressDolFile(job, zimlo::JobOptions{}, in.dol.string(), threads);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        rusage usage{};
        getrusage(RUSAGE_SELF, &usage);
        Measure m{seconds, usage.ru_maxrss, job.compressedSize,
                  result == zimlo::JobResult::Written};
        const ssize_t written = write(fds[1], &m, sizeof m);
        _exit(written == static_cast<ssize_t>(sizeof m) ? 0 : 1);
    }
    close(fds[1]);
    Measure m;
    const ssize_t got = read(fds[0], &m, sizeof m);
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    if (got != static_cast<ssize_t>(sizeof m))
        return {};
    return m;
}

double gzipSeconds(const Input& in) {
    const std::string command = "gzip -6 -c '" + in.image.string() + "' > /dev/null";
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0)
        return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

uint64_t gzipSize(const Input& in) {
    const std::string command = "gzip -6 -c '" + in.image.string() + "' | wc -c";
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return 0;
    unsigned long long size = 0;
    if (std::fscanf(p, "%llu", &size) != 1)
        size = 0;
    pclose(p);
    return size;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0)
            runs = std::max(1, std::atoi(argv[i + 1]));
    }
    char pattern[] = "/tmp/zimlo-job-bench-XXXXXX";
    if (!mkdtemp(pattern))
        return 1;
    const fs::path folder = pattern;
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());

    std::printf("whole job (read, both formats, write) against gzip -6 of the same image bytes\n");
    std::printf("best of %d runs; %u cores\n\n", runs, cores);
    std::printf("%-6s %-8s %10s %10s %10s %9s %12s %12s\n", "image", "threads", "job s", "gzip-6 s",
                "job/gzip", "size %", "gzip size %", "peak MiB");
    for (uint32_t mib : {1u, 4u, 16u}) {
        // A 16 MiB program cannot start at 0x80003100 and leave room above it for the stub and
        // stream, so it sits higher, with its stub and stream below it and the stubs' stacks
        // above it.
        const Input in = mib < 16 ? makeDol(folder, 0x80003100, mib << 20, 55, 25, 1000 + mib)
                                  : makeDol(folder, 0x80580000, mib << 20, 25, 15, 1000 + mib);
        double gzip = 1e9;
        for (int r = 0; r < runs; ++r)
            gzip = std::min(gzip, gzipSeconds(in));
        const double gzipRatio = 100.0 * static_cast<double>(gzipSize(in)) / in.imageSize;
        for (unsigned threads : {1u, cores}) {
            Measure best;
            best.seconds = 1e9;
            for (int r = 0; r < runs; ++r) {
                const Measure m = runJob(in, threads);
                if (!m.ok) {
                    std::printf("job failed on %s\n", in.dol.c_str());
                    return 1;
                }
                if (m.seconds < best.seconds)
                    best = m;
            }
            std::printf("%3u MiB %-8u %10.4f %10.4f %10.2f %9.2f %12.2f %12.1f\n", mib, threads,
                        best.seconds, gzip, best.seconds / gzip,
                        100.0 * best.compressedSize / in.imageSize, gzipRatio,
                        best.peakKiB / 1024.0);
        }
        std::printf("%-6s limit for peak memory: 4 x image + 32 MiB = %.1f MiB\n", "",
                    4.0 * mib + 32);
    }
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return 0;
}
