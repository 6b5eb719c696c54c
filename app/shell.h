// The application shell: start-up, the main window with its menu and command dispatcher, the
// busy flag, the one worker slot, and the message, about and help windows.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "html/htmlview.h"
#include "res/ids.h"
#include "ui/window.h"

namespace zimlo::app {

// Window commands of the main window.
inline constexpr int kCmdExit = 3001;
inline constexpr int kCmdSendStart = 3002;
inline constexpr int kCmdSendFinished = 3003;
inline constexpr int kCmdSendBack = 3004;
inline constexpr int kCmdCompressStart = 3005;
inline constexpr int kCmdConvertStart = 3006;
inline constexpr int kCmdBatchFinished = 3007;
inline constexpr int kCmdIpConfig = 3008;
inline constexpr int kCmdHelp = 3009;
inline constexpr int kCmdAbout = 3010;

// Dialogs, controls and pages by number.
using namespace res::ids;

// The only web addresses a view may open: the main page's home-page link and the help FAQ.
inline constexpr char kHomePageAddress[] = "https://zimlo.example.org/";
inline constexpr char kFaqAddress[] = "https://zimlo.example.org/faq/";

inline constexpr size_t kSelectionBufferSize = 131072;

// Posted to the main window to end the program whatever it is doing (Ctrl+C).
inline constexpr uint32_t kMsgShutdown = ui::kMsgUser + 100;

// The one start record of a worker thread, reused by every start.
struct WorkerParams {
    ui::WindowHandle mainWindow = ui::kNoWindow;
    ui::WindowHandle mainView = ui::kNoWindow;
    ui::WindowHandle progressBar = ui::kNoWindow;  // SendWorker
    int32_t pictureFlag = 0;                       // BatchWorker: 0 compress DOLs, -1 pictures
    int instance = 0;                              // BatchWorker
    const std::vector<char>* filePath = nullptr;   // SendWorker: the selectionBuffer
};

using WorkerFunction = std::function<void(WorkerParams params)>;

// What the pages and workers plug into the shell. Empty entries use the shell's defaults: a link
// on the main view is only carried out when it is the home-page link; the main form does nothing;
// the IP page is shown without its field; a start command without a worker does nothing.
struct ShellParts {
    std::function<void(ui::WindowHandle view, html::LinkNotice& notice)> handleMainLink;
    html::SubmitCallback onMainFormSubmit;
    std::function<void()> openIpPage;
    WorkerFunction sendWorker;
    WorkerFunction batchWorker;
    std::function<int()> startSdl;  // startPictureLibrary() unless replaced; 0 = started
};
void setShellParts(ShellParts parts);

// The main window's state; one instance for the whole run, owned by the main thread.
struct MainState {
    std::atomic<ui::WindowHandle> mainWindow{ui::kNoWindow};
    ui::WindowHandle mainView = ui::kNoWindow;
    std::string settingsPath;
    std::atomic<int32_t> appIdle{1};  // 1 while no worker runs
    std::thread workerThread;
    WorkerParams workerParams;
    std::atomic<ui::WindowHandle> statusPanel{ui::kNoWindow};
    ui::WindowHandle progressBar = ui::kNoWindow;
    ui::WindowHandle helpWindow = ui::kNoWindow;
    // The worker's page as the user sees it: running, or how the worker ended. Set by the main
    // thread (start and finished commands) and by the SendWorker before its finished command.
    std::atomic<int> activity{0};
    // Set by the sending page's Back while the SendWorker runs: the transfer stops.
    std::atomic<bool> cancelSend{false};
    // The page the IP page was opened over while its StatusPanel or progress bar existed; the IP
    // page's Back returns to it, so no line of a job is lost. 0: none.
    int pageUnderIpPage = 0;
    std::vector<char> selectionBuffer = std::vector<char>(kSelectionBufferSize, 0);
};
MainState& mainState();

// What the activity pages (sending, compress, convert) show in their picture slot.
inline constexpr int kActivityRunning = 0;
inline constexpr int kActivityDone = 1;
inline constexpr int kActivityFailed = 2;
inline constexpr int kActivityCancelled = 3;

// A page of the program as the main view shows it now: an activity page says whether its worker
// runs (Back and Quit shown as not usable) or how it ended; the main page's "Smallest output
// (slower)" box (kSmallestBox) is ticked when the settings file keeps it so.
std::optional<std::string> shownPage(int page);
inline constexpr char kSmallestBox[] = "optSmallest";

// Start-up on the calling thread, which becomes the main thread: settingsPath, the HTML library,
// the main window run modally until the program quits. Returns the exit code (0).
int runMainWindow();

// Stops the picture library, destroys the main window and ends the message loop.
void quitProgram();

// The error window (template 102): modal on the calling thread, owned by the main window; returns
// when the user has pressed OK.
void showErrorWindow(std::string_view html);
void showAboutWindow();
void showHelpWindow();

// Routes showError into the error window and showStatus into the StatusPanel.
void installMessageSink();
// The StatusPanel's line of a job at work, centred like showStatus's lines and replaced in place
// by the next call; an empty text removes it. Any thread; nothing without a StatusPanel.
void showProgressLine(std::string_view text);

// Test hooks the desktop server offers when ZIMLO_TEST_HOOKS is set, in the test build of the
// program only (app/test_hooks.cpp).
nlohmann::json handleTestHook(const nlohmann::json& request);

}  // namespace zimlo::app
