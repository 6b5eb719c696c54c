// Picture DOLs in the real emulator: the DOL boots, its stub hands over to the viewer, the
// viewer draws the picture, and the frame buffer read from memory holds it centred on black. A
// second boot, with a software renderer, dumps the frame the console shows; the picture is kept
// in artifacts/ of this build folder to look at.
//
// The first boot runs without the emulator's debugger, as the compressed-DOL boots do: with the
// debugger attached, a program that runs long (the stub unpacks a 1.2 MB picture) now and then
// stops making progress on a loaded machine. Memory is read from outside once the viewer has
// written the picture's last word (see tests/dolphin/dolphin.h).
#include <SDL.h>
#include <SDL_image.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "common/messages.h"
#include "dolphin/dolphin.h"
#include "picture/picture_library.h"
#include "picture/viewer_dol.h"
#include "tests/picture/testcard.h"
#include "tests/picture/viewer_frame.h"

extern char** environ;

namespace zimlo {
namespace {

namespace fs = std::filesystem;
using testing::PixelColour;
using testing::TempDir;
using Clock = std::chrono::steady_clock;

// Bounds of the waits; generous, so that a machine loaded with every other test still makes it.
constexpr auto kBootLimit = std::chrono::seconds(90);
constexpr auto kDumpLimit = std::chrono::seconds(180);

struct DolphinCase {
    const char* name;
    int w, h;
    bool bundled;  // the sample test card instead of a picture drawn here
    PixelColour colour;
    bool lzma = false;  // the job tries format 3 too (it wins on these pictures)
};

class PictureDolInDolphin : public ::testing::TestWithParam<DolphinCase> {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(startPictureLibrary(), 0); }
    static void TearDownTestSuite() { stopPictureLibrary(); }
};

struct PictureDol {
    fs::path path;
};

PictureDol makePictureDol(const TempDir& dir, const DolphinCase& c) {
    fs::path picture = dir.path() / (std::string(c.name) + ".bmp");
    if (c.bundled) {
        picture = dir.path() / "testcard.png";
        fs::copy_file(fs::path(ZIMLO_SAMPLES_DIR) / "testcard.png", picture);
    } else {
        testing::writeBmp(picture, c.w, c.h, 24, c.colour);
    }
    DolJob job;
    PictureRecord record;
    MessageCapture capture;
    JobOptions options;
    options.tryLzma = c.lzma;
    EXPECT_EQ(convertPictureFile(job, record, options, picture.string()), JobResult::Written)
        << (capture.errors().empty() ? "" : capture.errors().front());
    const fs::path dol = picture.string() + "-kVX.dol";
    // The tag's last byte names the format the job wrote.
    const std::vector<uint8_t> file = testing::readFile(dol);
    const size_t tagAt = kDolHeaderSize + loadBe32(file.data() + 0x90);
    EXPECT_TRUE(file.size() > tagAt + 3 && (file[tagAt + 3] == 3) == c.lzma) << c.name;
    return {dol};
}

// The word the viewer writes last that differs from the black it first fills the buffer with.
// The viewer copies the picture line by line, top to bottom, so once this word holds its value
// every word of the picture is in place.
struct Mark {
    uint32_t address;
    uint32_t value;
};
std::optional<Mark> lastPictureWord(const std::vector<uint32_t>& expected) {
    for (size_t i = expected.size(); i-- > 0;) {
        if (expected[i] != testing::kBlackPair && expected[i] != 0)
            return Mark{testing::kFrameBuffer + static_cast<uint32_t>(4 * i), expected[i]};
    }
    return std::nullopt;
}

std::string tail(const std::string& text) {
    return text.size() > 2000 ? text.substr(text.size() - 2000) : text;
}

// Boots the DOL without the debugger, as the compressed-DOL boots do, waits (bounded) until the
// viewer has drawn the picture's last word, and reads the frame buffer from outside.
std::vector<uint8_t> frameOnceDrawn(const PictureDol& dol, const std::vector<uint32_t>& expected) {
    const std::optional<Mark> mark = lastPictureWord(expected);
    if (!mark) {
        ADD_FAILURE() << "the picture has no word that differs from black";
        return {};
    }
    dolphin::Boot boot(dol.path);
    if (!boot.started()) {
        ADD_FAILURE() << boot.failure();
        return {};
    }
    if (!boot.waitForWord(mark->address, mark->value, kBootLimit)) {
        ADD_FAILURE() << dol.path
                      << ": the viewer never drew the picture's last word: " << boot.failure()
                      << "\n"
                      << tail(boot.output());
        return {};
    }
    std::optional<std::vector<uint8_t>> frame =
        boot.read(testing::kFrameBuffer, testing::kFrameBytes);
    EXPECT_TRUE(frame) << boot.failure();
    return frame.value_or(std::vector<uint8_t>{});
}

struct SurfaceFree {
    void operator()(SDL_Surface* s) const { SDL_FreeSurface(s); }
};
using SurfaceHandle = std::unique_ptr<SDL_Surface, SurfaceFree>;

// Boots the DOL once more with the software Vulkan renderer and frame dumping (never together
// with the debugger), waits for the first frame the viewer shows (the first dumped frame that is
// not wholly black: whether the emulator dumps the black screen before it depends on how long
// the stub runs)
// and copies it to destination. Bounded in time.
bool dumpShownFrame(const fs::path& dol, const fs::path& destination, std::string& why) {
    const fs::path emulator = dolphin::emulatorPath();
    TempDir user;
    fs::create_directories(user.path() / "Config");
    std::ofstream(user.path() / "Config" / "GFX.ini") << "[Settings]\nDumpFramesAsImages = True\n";
    std::vector<std::string> args = {emulator.string(),
                                     "-u",
                                     user.path().string(),
                                     "-p",
                                     "headless",
                                     "-v",
                                     "Vulkan",
                                     "-a",
                                     "HLE",
                                     "-C",
                                     "Dolphin.Movie.DumpFrames=True",
                                     "-C",
                                     "Dolphin.Movie.DumpFramesSilent=True",
                                     "-e",
                                     dol.string()};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string log = (user.path() / "emulator.log").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        why = "cannot start the emulator";
        return false;
    }

    // A dump is complete once the decoder reads it whole and its size no longer changes.
    auto frameNumber = [&](int n) {
        return user.path() / "Dump" / "Frames" / ("framedump_" + std::to_string(n) + ".png");
    };
    auto whollyBlack = [](const SDL_Surface* surface) {
        for (int y = 0; y < surface->h; ++y) {
            for (int x = 0; x < surface->w; ++x) {
                const Rgb c = testing::surfaceColour(surface, x, y);
                if (c.r + c.g + c.b > 24)
                    return false;
            }
        }
        return true;
    };
    int number = 1;
    fs::path frame = frameNumber(number);
    const auto deadline = Clock::now() + kDumpLimit;
    bool done = false;
    std::uintmax_t lastSize = 0;
    while (!done && Clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        std::error_code error;
        const std::uintmax_t size = fs::file_size(frame, error);
        if (error || size == 0)
            continue;
        if (size == lastSize) {
            const SurfaceHandle loaded(IMG_Load(frame.c_str()));
            if (loaded && whollyBlack(loaded.get())) {
                frame = frameNumber(++number);
                lastSize = 0;
                continue;
            }
            done = loaded != nullptr;
        }
        lastSize = size;
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    if (!done) {
        why = "no frame dumped within " + std::to_string(kDumpLimit.count()) + " s";
        return false;
    }
    fs::create_directories(destination.parent_path());
    fs::copy_file(frame, destination, fs::copy_options::overwrite_existing);
    return true;
}

// The dump is the rendered screen, scaled to its own height and through the renderer's colour
// transform, so it is compared coarsely: at each probe, black where the screen must be black,
// and not black where the picture is not.
void expectDumpShows(const fs::path& png, const DolphinCase& c) {
    const SurfaceHandle dump(IMG_Load(png.c_str()));
    ASSERT_TRUE(dump) << IMG_GetError();
    ASSERT_EQ(dump->w, 640);
    ASSERT_GE(dump->h, 480);
    const int left = (640 - (c.w & ~1)) / 2, top = (480 - c.h) / 2;
    int wrong = 0;
    for (int y = 8; y < 480; y += 16) {
        for (int x = 8; x < 640; x += 16) {
            const bool inside = x >= left && x < left + (c.w & ~1) && y >= top && y < top + c.h;
            const Rgb want = inside ? c.colour(x - left, y - top) : Rgb{};
            const int wantLevel = want.r + want.g + want.b;
            // Skip the picture's dark pixels and the ones close to its edge, where the scaling
            // blends in the black border.
            const bool nearEdge =
                inside && (x - left < 4 || left + c.w - x < 4 || y - top < 8 || top + c.h - y < 8);
            if (nearEdge || (inside && wantLevel < 96))
                continue;
            const int dy = y * dump->h / 480;
            const Rgb got = testing::surfaceColour(dump.get(), x, dy);
            const int level = got.r + got.g + got.b;
            if (inside ? level < 24 : level > 24)
                ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0) << png;
}

TEST_P(PictureDolInDolphin, BootsAndDrawsThePictureInTheFrameBuffer) {
    if (dolphin::emulatorPath().empty())
        GTEST_SKIP() << "emulator not installed";
    const DolphinCase& c = GetParam();
    TempDir dir;
    const PictureDol dol = makePictureDol(dir, c);
    ASSERT_TRUE(fs::exists(dol.path));

    const std::vector<uint32_t> expected = testing::expectedFrame(c.w, c.h, c.colour);
    const std::vector<uint8_t> frame = frameOnceDrawn(dol, expected);
    ASSERT_EQ(frame.size(), testing::kFrameBytes);
    std::string first;
    EXPECT_EQ(testing::frameMismatches(frame, expected, first), 0u) << first;

    const fs::path artifact =
        fs::path(ZIMLO_ARTIFACTS_DIR) / (std::string("picture-dol-") + c.name + ".png");
    std::string why;
    ASSERT_TRUE(dumpShownFrame(dol.path, artifact, why)) << why;
    std::printf("frame dump kept as %s\n", artifact.c_str());
    expectDumpShows(artifact, c);
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, PictureDolInDolphin,
    ::testing::Values(DolphinCase{"gradient320x240", 320, 240, false, testing::gradientAt},
                      DolphinCase{"testcard640x480", 640, 480, true, testing::testCardPixel},
                      DolphinCase{"testcard640x480_lzma", 640, 480, true, testing::testCardPixel,
                                  true}),
    [](const ::testing::TestParamInfo<DolphinCase>& param) {
        return std::string(param.param.name);
    });

}  // namespace
}  // namespace zimlo
