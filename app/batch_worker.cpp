// The batch worker behind the compress and convert pages.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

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

void runOne(BatchTotals& totals, DolImage& context, const FileJob& job, const std::string& path) {
    // A job that fails may leave the sizes of an earlier file in the context; only a written
    // output adds its own.
    context.imageSize = 0;
    context.compressedSize = 0;
    BatchFile file{std::filesystem::path(path).filename().string(), {}};
    bool written = false;
    {
        const BatchFileScope scope(file);
        written = job(context, path) == JobResult::Written;
    }
    addToBatch(totals, written, context.imageSize, context.compressedSize);
    if (!written) {
        // The panel keeps a line for each failed file, with the last error shown for it.
        showStatus("<font color=\"#ff9b8f\">" + htmlEscape(file.name) + ": " +
                   (file.errors.empty() ? std::string("failed") : file.errors.back()) + "</font>");
    }
}

}  // namespace

BatchFile* currentBatchFile() {
    return batchFile;
}

std::string_view noOutputLine(int32_t pictureFlag) {
    return pictureFlag == 0 ? "No files compressed" : "No pictures converted";
}

BatchTotals runBatch(const std::vector<char>& selection, const FileJob& job) {
    BatchTotals totals;
    DolImage context;  // the one job context, owned by this run
    const std::vector<std::string> strings = selectionStrings(selection);
    if (!strings.empty()) {
        const std::string& first = strings.front();
        if (lookUp(first) != Lookup::File) {
            const std::string prefix = first.ends_with('/') ? first : first + "/";
            for (size_t i = 1; i < strings.size(); ++i) {
                if (lookUp(prefix + strings[i]) != Lookup::File)
                    continue;  // a folder, or gone since it was chosen
                runOne(totals, context, job, strings[i]);
            }
        } else {
            runOne(totals, context, job, first);
        }
    }
    const std::string summary = batchSummary(totals);
    if (!summary.empty())
        showStatus(summary);
    return totals;
}

void batchWorker(WorkerParams params) {
    const MainState& state = mainState();
    FileJob job;
    if (params.pictureFlag == 0) {
        job = [](DolImage& context, const std::string& path) {
            return compressDolFile(context, currentJobOptions(), path);
        };
    } else {
        job = [](DolImage& context, const std::string& path) {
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
