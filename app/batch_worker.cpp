// The batch worker behind the compress and convert pages.
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>

#include "app/pages.h"
#include "common/messages.h"
#include "picture/picture.h"
#include "picture/viewer_dol.h"

namespace zimlo::app {

namespace {

enum class Lookup { Missing, Folder, File };

Lookup lookUp(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0)
        return Lookup::Missing;
    return S_ISDIR(info.st_mode) ? Lookup::Folder : Lookup::File;
}

// The strings of a selection up to the empty one, each cut at its zero byte; the buffer's end
// ends the list as well.
std::vector<std::string> selectionStrings(const std::vector<char>& selection) {
    std::vector<std::string> strings;
    size_t at = 0;
    while (at < selection.size() && selection[at] != '\0') {
        const void* zero = std::memchr(selection.data() + at, '\0', selection.size() - at);
        const size_t end =
            zero ? static_cast<size_t>(static_cast<const char*>(zero) - selection.data())
                 : selection.size();
        strings.emplace_back(selection.data() + at, end - at);
        at = end + 1;
    }
    return strings;
}

thread_local BatchFile* batchFile = nullptr;

// Names the file for the messages shown while its job runs.
class BatchFileScope {
public:
    explicit BatchFileScope(BatchFile& file) { batchFile = &file; }
    ~BatchFileScope() { batchFile = nullptr; }
    BatchFileScope(const BatchFileScope&) = delete;
    BatchFileScope& operator=(const BatchFileScope&) = delete;
};

// The job of one file, with the file named while it runs and, when it fails, the panel's line
// for it with the last error shown for it.
JobResult runOne(const FileJob& job, DolJob& context, const std::string& path) {
    BatchFile file{std::filesystem::path(path).filename().string(), {}};
    JobResult result = JobResult::NoOutput;
    {
        const BatchFileScope scope(file);
        result = job(context, path);
    }
    showProgressLine("");  // the job's line of progress, if it had one, gives way to its result
    if (result != JobResult::Written) {
        showStatus("<font color=\"#ff9b8f\">" + htmlEscape(file.name) + ": " +
                   (file.errors.empty() ? std::string("failed") : file.errors.back()) + "</font>");
    }
    return result;
}

// The whole percent of done out of total, never past 100; huge sizes are scaled down first so
// that the product cannot overflow.
uint64_t wholePercent(uint64_t done, uint64_t total) {
    done = std::min(done, total);
    while (total > UINT32_MAX) {
        done >>= 1;
        total >>= 1;
    }
    return total == 0 ? 100 : done * 100 / total;
}

}  // namespace

BatchFile* currentBatchFile() {
    return batchFile;
}

std::string progressLineText(std::string_view name, uint64_t done, uint64_t total) {
    return "Compressing " + htmlEscape(name) + " ... " + std::to_string(wholePercent(done, total)) +
           "%";
}

EncodeProgress progressLineFor(const std::string& name) {
    auto shown = std::make_shared<uint64_t>(UINT64_MAX);
    return [name, shown](uint64_t done, uint64_t total) {
        const uint64_t percent = wholePercent(done, total);
        if (percent == *shown)
            return;
        *shown = percent;
        showProgressLine(progressLineText(name, done, total));
    };
}

std::string_view noOutputLine(int32_t pictureFlag) {
    return pictureFlag == 0 ? "No files compressed" : "No pictures converted";
}

BatchTotals runBatch(const std::vector<char>& selection, const FileJob& job) {
    // A folder and the names chosen in it, or one file by its full path.
    std::vector<std::string> paths = selectionStrings(selection);
    std::string folder;
    if (!paths.empty() && lookUp(paths.front()) != Lookup::File) {
        folder = paths.front().ends_with('/') ? paths.front() : paths.front() + "/";
        paths.erase(paths.begin());
    } else if (paths.size() > 1) {
        paths.resize(1);
    }
    return zimlo::runBatch(paths, [&](DolJob& context, const std::string& path) {
        if (!folder.empty() && lookUp(folder + path) != Lookup::File)
            return JobResult::NoOutput;  // a folder, or gone since it was chosen
        return runOne(job, context, path);
    });
}

void batchWorker(WorkerParams params) {
    const MainState& state = mainState();
    FileJob job;
    if (params.pictureFlag == 0) {
        job = [](DolJob& context, const std::string& path) {
            // Format 3 tells how far it has got; the panel shows it while the file is coded.
            return compressDolFile(context, currentJobOptions(), path, 0,
                                   progressLineFor(std::filesystem::path(path).filename()));
        };
    } else {
        job = [](DolJob& context, const std::string& path) {
            PictureRecord record;
            return convertPictureFile(context, record, currentJobOptions(), path);
        };
    }
    const BatchTotals totals = runBatch(state.selectionBuffer, job);
    if (totals.compressedTotal == 0)
        showStatus(std::string("<B>") + std::string(noOutputLine(params.pictureFlag)) + "</B>");
    ui::send(params.mainWindow, ui::kMsgCommand, kCmdBatchFinished);
}

}  // namespace zimlo::app
