// Picture conversion against ImageMagick, and what decoding in a child process costs. Both sides
// start from the same JPEG file: ours ends with the PictureRecord in memory, convert with a raw
// 640×480 YCbCr file, so that convert pays for decoding, resizing and the colour transform just as
// we do. The whole picture job is measured as well: the same JPEG to a compressed viewer DOL on
// disk, both codecs included.
//
//   picture_bench [benchmark options]
//
// The JPEGs (640×480, and 4000×3000 for the resize path) are drawn here and encoded with
// convert into a temporary folder. ZIMLO_CONVERT names another convert to compare with.
#include <SDL.h>
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "common/messages.h"
#include "dol/dol_image.h"
#include "picture/picture.h"
#include "picture/picture_library.h"
#include "picture/viewer_dol.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string convertProgram() {
    const char* chosen = std::getenv("ZIMLO_CONVERT");
    return chosen && *chosen ? chosen : "convert";
}

// Runs a program with arguments (no shell) and waits for it; true when it exited with 0.
bool run(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A photograph-like picture: smooth gradients, a few discs and fine noise, so that the JPEG
// decoder has real work everywhere.
bool drawPicture(const fs::path& bmp, int w, int h) {
    SDL_Surface* surface =
        SDL_CreateRGBSurface(SDL_SWSURFACE, w, h, 24, 0xFF0000, 0x00FF00, 0x0000FF, 0);
    if (!surface)
        return false;
    uint32_t noise = 12345;
    for (int y = 0; y < h; ++y) {
        auto* row =
            static_cast<uint8_t*>(surface->pixels) + static_cast<size_t>(y) * surface->pitch;
        for (int x = 0; x < w; ++x) {
            noise = noise * 1103515245u + 12345u;
            const int n = static_cast<int>((noise >> 16) & 31) - 16;
            int r = x * 255 / w, g = y * 255 / h, b = 255 - (x + y) * 255 / (w + h);
            for (int disc = 0; disc < 5; ++disc) {
                const int cx = w * (disc + 1) / 6, cy = h / 2 + (disc % 2 ? h / 5 : -h / 5);
                const int64_t dx = x - cx, dy = y - cy, radius = h / 8;
                if (dx * dx + dy * dy < radius * radius) {
                    r = (r + 80 * disc) % 256;
                    g = 255 - g;
                }
            }
            auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
            uint8_t* p = row + x * 3;
            p[0] = clamp(b + n);  // BGR in memory for these masks
            p[1] = clamp(g + n);
            p[2] = clamp(r + n);
        }
    }
    const bool saved = SDL_SaveBMP(surface, bmp.c_str()) == 0;
    SDL_FreeSurface(surface);
    return saved;
}

struct Inputs {
    fs::path dir;
    fs::path small;  // 640×480 JPEG
    fs::path large;  // 4000×3000 JPEG
};
Inputs inputs;

// Mean seconds per run of each benchmark, for the comparison printed at the end. The last call
// of a benchmark function is the measured one.
std::map<std::string, double> means;

template <class Step>
void measure(benchmark::State& state, const std::string& name, Step step) {
    double total = 0;
    int64_t runs = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!step()) {
            state.SkipWithError("step failed");
            return;
        }
        total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        ++runs;
    }
    if (runs > 0)
        means[name] = total / static_cast<double>(runs);
}

void ZimloRecord640x480(benchmark::State& state) {
    zimlo::PictureRecord record;
    measure(state, "zimlo 640x480", [&] {
        return zimlo::convertPicture(record, inputs.small.string(), false) == 0 &&
               record.wordCount == zimlo::kRecordCapacityWords;
    });
}

void ZimloRecord4000x3000Resized(benchmark::State& state) {
    zimlo::PictureRecord record;
    measure(state, "zimlo 4000x3000", [&] {
        return zimlo::convertPicture(record, inputs.large.string(), true) == 0 &&
               record.wordCount == zimlo::kRecordCapacityWords;
    });
}

// The same decoding and conversion in this process, as it ran before decoding moved into a
// child: the difference to ZimloRecord640x480 is what the child costs.
void ZimloRecord640x480InProcess(benchmark::State& state) {
    zimlo::PictureRecord record;
    measure(state, "zimlo in process 640x480", [&] {
        std::FILE* file = std::fopen(inputs.small.c_str(), "rb");
        if (!file)
            return false;
        const zimlo::PictureOutcome outcome = zimlo::decodePicture(record, file, "jpg", false);
        std::fclose(file);
        return outcome == zimlo::PictureOutcome::converted &&
               record.wordCount == zimlo::kRecordCapacityWords;
    });
}

// The child alone: a fork that hands back a full-screen record's bytes and ends.
void ChildRoundTrip(benchmark::State& state) {
    const std::vector<uint8_t> bytes(8 + size_t{zimlo::kRecordCapacityWords} * 4, 0x80);
    measure(state, "child round trip", [&] {
        const zimlo::ChildResult result = zimlo::runInChild(zimlo::ChildLimits{}, [&](int out) {
            return zimlo::writeAll(out, bytes.data(), bytes.size()) ? 0 : 1;
        });
        return result.end == zimlo::ChildEnd::finished && result.output.size() == bytes.size();
    });
}

// The picture job as zimlo-cli picture runs it: the JPEG to picture + "-kVX.dol".
bool pictureDol(const fs::path& jpeg, bool resize) {
    zimlo::DolJob job;
    zimlo::PictureRecord record;
    zimlo::JobOptions options;
    options.resizeToScreen = resize;
    const zimlo::MessageCapture quiet;
    return zimlo::convertPictureFile(job, record, options, jpeg.string()) ==
               zimlo::JobResult::Written &&
           job.image.imageSize == 667400 && fs::exists(jpeg.string() + "-kVX.dol");
}

void ZimloDol640x480(benchmark::State& state) {
    measure(state, "zimlo DOL 640x480", [] { return pictureDol(inputs.small, false); });
}

void ZimloDol4000x3000Resized(benchmark::State& state) {
    measure(state, "zimlo DOL 4000x3000", [] { return pictureDol(inputs.large, true); });
}

bool convertToYcbcr(const fs::path& jpeg) {
    const fs::path out = inputs.dir / "out.raw";
    return run({convertProgram(), jpeg.string(), "-resize", "640x480!", "-colorspace", "YCbCr",
                "-depth", "8", "ycbcr:" + out.string()}) &&
           fs::file_size(out) == 640u * 480u * 3u;
}

void Convert640x480(benchmark::State& state) {
    measure(state, "convert 640x480", [] { return convertToYcbcr(inputs.small); });
}

void Convert4000x3000(benchmark::State& state) {
    measure(state, "convert 4000x3000", [] { return convertToYcbcr(inputs.large); });
}

BENCHMARK(ZimloRecord640x480)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ZimloRecord640x480InProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ChildRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Convert640x480)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ZimloDol640x480)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ZimloRecord4000x3000Resized)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(ZimloDol4000x3000Resized)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Convert4000x3000)->Unit(benchmark::kMillisecond)->UseRealTime();

bool prepare() {
    std::string pattern = (fs::temp_directory_path() / "zimlo-picture-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        return false;
    inputs.dir = pattern;
    inputs.small = inputs.dir / "small.jpg";
    inputs.large = inputs.dir / "large.jpg";
    const std::string convert = convertProgram();
    for (auto [jpeg, w, h] : {std::tuple{inputs.small, 640, 480}, {inputs.large, 4000, 3000}}) {
        const fs::path bmp = inputs.dir / "source.bmp";
        if (!drawPicture(bmp, w, h))
            return false;
        if (!run({convert, bmp.string(), "-quality", "90", "-sampling-factor", "2x2",
                  jpeg.string()}))
            return false;
        fs::remove(bmp);
    }
    return true;
}

void printComparison() {
    std::printf("\npicture conversion, mean time per file (convert: %s)\n",
                convertProgram().c_str());
    for (const char* size : {"640x480", "4000x3000"}) {
        const auto ours = means.find(std::string("zimlo ") + size);
        const auto theirs = means.find(std::string("convert ") + size);
        if (ours == means.end() || theirs == means.end())
            continue;
        std::printf("  %-10s zimlo %8.2f ms   convert %8.2f ms   convert / zimlo %.2f\n", size,
                    ours->second * 1e3, theirs->second * 1e3, theirs->second / ours->second);
        const auto dol = means.find(std::string("zimlo DOL ") + size);
        if (dol != means.end())
            std::printf("  %-10s zimlo to compressed DOL %8.2f ms   convert / zimlo %.2f\n", size,
                        dol->second * 1e3, theirs->second / dol->second);
    }
    const auto isolated = means.find("zimlo 640x480");
    const auto inProcess = means.find("zimlo in process 640x480");
    const auto child = means.find("child round trip");
    if (isolated != means.end() && inProcess != means.end() && child != means.end()) {
        std::printf(
            "  decoding apart: 640x480 in a child %.2f ms, in process %.2f ms; "
            "a child handing back a full record %.2f ms\n",
            isolated->second * 1e3, inProcess->second * 1e3, child->second * 1e3);
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    zimlo::startPictureLibrary();
    const bool ready = prepare();
    if (!ready) {
        std::fprintf(stderr, "picture_bench: cannot make the JPEGs (is %s installed?)\n",
                     convertProgram().c_str());
    } else {
        benchmark::RunSpecifiedBenchmarks();
        printComparison();
    }
    std::error_code ignored;
    if (!inputs.dir.empty())
        fs::remove_all(inputs.dir, ignored);
    benchmark::Shutdown();
    zimlo::stopPictureLibrary();
    return ready ? 0 : 1;
}
