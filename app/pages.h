// The application at work: the pages' links and the main form, the file chooser, the IP page,
// and the two workers behind the compress, convert and sending pages.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell.h"
#include "dol/dol_image.h"
#include "dol/job.h"
#include "html/htmlview.h"
#include "ui/chooser.h"

namespace zimlo::app {

// What a link or the main form asks for.
inline constexpr int32_t kActionNone = 0;
inline constexpr int32_t kActionQuit = 1;
inline constexpr int32_t kActionCompress = 2;
inline constexpr int32_t kActionConvert = 3;
inline constexpr int32_t kActionSend = 4;
inline constexpr int32_t kActionConfigureIp = 5;

// Plugs everything below into the shell (setShellParts). Call before runMainWindow.
void installPages();

// ---- links and the main form (main thread) ----

// Every notification of the main view: records the action of the link and submits "frmMain".
void handleMainLink(ui::WindowHandle view, html::LinkNotice& notice);
// The main form's callback: the ticked boxes into JobOptions, then the pending action.
void onMainFormSubmit(ui::WindowHandle view, const html::FormSubmission& form, int64_t ignored);

int32_t pendingAction();
// A copy of the JobOptions as the last submission of the main form left them.
JobOptions currentJobOptions();

// ---- the file chooser ----

enum class ChooserKind { Compress, Convert, Send };
ui::ChooserOptions chooserOptions(ChooserKind kind);

// Writes a confirmed choice into buffer (cleared first): one full path for one file, else the
// folder and each name, every string ended by a zero byte and the list by one more. false, with
// the buffer left cleared, when it does not fit.
bool fillSelection(std::vector<char>& buffer, const ui::ChooserResult& choice);

// The chooser of the kind, owned by the main window, into mainState().selectionBuffer. On a
// confirmed choice the current directory is left at the chosen folder. false on cancel or when
// the choice does not fit the buffer.
bool chooseFiles(ChooserKind kind);

// ---- the IP page (main thread) ----

// Shows page 4004 with the IP field over it, set to "GCIP" (or 192.168.1.32).
void openIpPage();
// Writes "GCIP" from the field and "Delayms" from pause, then removes the field. Nothing is
// written when no IP page is shown.
void saveIpPage(int pause);
// The IP field while the IP page is shown, else kNoWindow.
ui::WindowHandle ipField();

// ---- the batch worker ----

// One file's job on the worker's job context: 0 when its output was written.
using FileJob = std::function<JobResult(DolJob& job, const std::string& path)>;

// Runs the job for each file of a selection (one full path, or a folder and names relative to
// the current directory, which the chooser left at that folder). Folders and names that cannot
// be looked up are skipped. Only files whose output was written are counted and added to the
// totals; the summary is shown when any file left compressed data.
BatchTotals runBatch(const std::vector<char>& selection, const FileJob& job);

// The file the calling thread's batch job works on now, with the errors shown for it; null
// outside a batch job. The error window names the file, and the batch keeps a panel line for
// each file that failed.
struct BatchFile {
    std::string name;  // as the user chose it, without its folder
    std::vector<std::string> errors;
};
BatchFile* currentBatchFile();

// What a long job tells the StatusPanel: "Compressing <name> ... <n>%", one line replaced in
// place, drawn again only when the whole percent changes (called on the encoding thread).
EncodeProgress progressLineFor(const std::string& name);
std::string progressLineText(std::string_view name, uint64_t done, uint64_t total);

// The panel's line when a batch wrote nothing, by the worker's picture flag.
std::string_view noOutputLine(int32_t pictureFlag);

// The thread behind the compress (picture flag 0) and convert (-1) pages.
void batchWorker(WorkerParams params);

// ---- the send worker ----

// The console's port: ZIMLO_SEND_PORT when it holds a port number, else 4000.
uint16_t sendPort();

// The thread behind the sending page.
void sendWorker(WorkerParams params);

}  // namespace zimlo::app
