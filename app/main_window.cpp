/*
 * Runs the main window: it turns commands into page changes and worker threads, and adapts each
 * page's HTML to the state of the job. A start command clears appIdle, loads the job's page and
 * starts one thread; the matching finish command releases that thread and reloads the page with
 * its outcome. Page handlers and workers are plugged in through setShellParts, which has to happen
 * before runMainWindow because the dialog reads them while it initialises. Everything else is
 * shared through the single MainState.
 */
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <mutex>

#include "app/shell.h"
#include "common/messages.h"
#include "net/settings.h"
#include "picture/picture_library.h"
#include "res/resources.h"
#include "ui/dialog.h"

namespace zimlo::app {

namespace {

// Guards shellParts; go through parts() and setShellParts rather than touching the variable
// directly.
std::mutex partsMutex;
ShellParts shellParts;
// Set on the first pass through quitProgram, which the destroy message of the main window calls as
// well.
bool quitting = false;

// Returns a copy, so a handler taken from it runs without the lock held and may itself call
// setShellParts.
ShellParts parts() {
    std::lock_guard lock(partsMutex);
    return shellParts;
}

const ui::Menu kMenu = {
    {"&File", {{"E&xit", kCmdExit}}},
    {"&Config", {{"IP &Config", kCmdIpConfig}}},
    {"&Help", {{"&Help", kCmdHelp}, {"&About", kCmdAbout}}},
};

// Without a handler from the pages, only the home-page link is carried out.
void defaultMainLink(ui::WindowHandle, html::LinkNotice& notice) {
    notice.allowDefault = html::sameName(notice.target, kHomePageAddress) ? 1 : 0;
}

// "Time-critical": the highest real-time priority, else the highest nice level. Run on the
// worker itself; a refusal is ignored.
void raiseOwnPriority() {
    sched_param param{};
    param.sched_priority = sched_get_priority_max(SCHED_RR);
    // The call returns an error number instead of setting errno. The fallback passes the thread's
    // own id, so on Linux only this worker gets the nice level of -20, not the whole process.
    if (pthread_setschedparam(pthread_self(), SCHED_RR, &param) != 0) {
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), -20);
    }
}

bool isActivityPage(int page) {
    return page == kSendingPage || page == kCompressPage || page == kConvertPage;
}

// The worker has ended: its page, if shown, says so.
void showActivityEnd(int activity) {
    MainState& state = mainState();
    // Has to be stored before the reload, since shownPage chooses the finished pictures from it.
    // When another page is showing, such as the IP page, nothing is reloaded now and the stored
    // value takes effect when the job's page is next loaded.
    state.activity = activity;
    const int page = ui::windowFace(state.mainView).value("page", 0);
    if (isActivityPage(page))
        html::loadPage(state.mainView, page);
}

// Detaches instead of joining, because the finish command comes from the worker, whose thread may
// not have returned yet. Afterwards joinable() is false, which lets startWorker accept the next
// job. It is needed at exit too: destroying a std::thread that is still joinable terminates the
// program.
void releaseWorker() {
    MainState& state = mainState();
    if (state.workerThread.joinable())
        state.workerThread.detach();
}

// A second worker must never start: a start command while one runs is ignored.
bool startWorker(const WorkerFunction& worker, bool timeCritical) {
    MainState& state = mainState();
    // A thread stays joinable after its function returns, so a new job is refused until
    // releaseWorker has run, not merely until the old work is done.
    if (!worker || state.workerThread.joinable())
        return false;
    // The thread gets its own copy of workerParams, so later changes to the shared one do not
    // reach a running worker.
    state.workerThread = std::thread(
        [worker, timeCritical](WorkerParams params) {
            if (timeCritical)
                raiseOwnPriority();
            worker(params);
        },
        state.workerParams);
    return true;
}

// The picture flag is 0 for compressing and -1 for converting; batchWorker picks its job by it.
void startBatch(int page, int32_t pictureFlag) {
    MainState& state = mainState();
    const ShellParts p = parts();
    if (state.appIdle == 0 || !p.batchWorker)
        return;
    state.appIdle = 0;
    // Set before the page is loaded, so that shownPage already greys out the links.
    state.activity = kActivityRunning;
    // Forgets any page the IP page would return to, because the panel kept for it is destroyed
    // below.
    state.pageUnderIpPage = 0;
    state.workerParams =
        WorkerParams{state.mainWindow, state.mainView, ui::kNoWindow, pictureFlag, 0, nullptr};
    html::loadPage(state.mainView, page);
    // A panel left from an earlier job would lie over this one; only one exists at a time.
    if (ui::isWindow(state.statusPanel))
        ui::destroyWindow(state.statusPanel);
    // The panel exists before the worker starts, so the job's first status line has somewhere to
    // go.
    state.statusPanel = html::createHtmlView(state.mainView, kStatusPanel, {170, 130, 240, 64});
    // Without a thread no finish command would arrive to restore the idle state, so it is restored
    // here.
    if (!startWorker(p.batchWorker, false))
        state.appIdle = 1;
}

void startSend() {
    MainState& state = mainState();
    const ShellParts p = parts();
    if (state.appIdle == 0 || !p.sendWorker)
        return;
    state.appIdle = 0;
    state.activity = kActivityRunning;
    // A Back click during the previous send may have left this set, which would cancel the new
    // transfer at once.
    state.cancelSend = false;
    state.pageUnderIpPage = 0;
    html::loadPage(state.mainView, kSendingPage);
    ui::WindowSpec bar;
    bar.className = ui::kProgressClass;
    bar.rect = {20, 140, 388, 20};
    bar.parent = state.mainView;
    if (ui::isWindow(state.progressBar))
        ui::destroyWindow(state.progressBar);
    state.progressBar = ui::createWindow(bar);
    // Filled in only now because it carries the handle of the new bar. The worker gets a pointer
    // to the selection buffer, not a copy, so the buffer must stay unchanged until the send ends.
    state.workerParams = WorkerParams{
        state.mainWindow, state.mainView, state.progressBar, 0, 0, &state.selectionBuffer};
    if (!startWorker(p.sendWorker, true))
        state.appIdle = 1;
}

void dispatchCommand(int command) {
    MainState& state = mainState();
    switch (command) {
        case kCmdExit:
            // Ignored while a job runs. Otherwise the window's destroy message leads on to
            // quitProgram.
            if (state.appIdle == 1)
                ui::destroyWindow(state.mainWindow);
            break;
        case kCmdSendStart:
            startSend();
            break;
        case kCmdSendFinished:
            releaseWorker();
            // The SendWorker has put its outcome into activity before this command.
            showActivityEnd(state.activity == kActivityRunning ? kActivityDone
                                                               : state.activity.load());
            break;
        case kCmdSendBack:
            ui::destroyWindow(state.progressBar);
            state.progressBar = ui::kNoWindow;
            html::loadPage(state.mainView, kMainPage);
            break;
        case kCmdCompressStart:
            startBatch(kCompressPage, 0);
            break;
        case kCmdConvertStart:
            startBatch(kConvertPage, -1);
            break;
        case kCmdBatchFinished:
            // The next job needs both steps: startBatch and startSend test appIdle, while
            // startWorker tests the thread.
            releaseWorker();
            state.appIdle = 1;
            showActivityEnd(kActivityDone);
            break;
        case kCmdIpConfig: {
            const ShellParts p = parts();
            if (p.openIpPage) {
                p.openIpPage();
            } else {
                html::loadPage(state.mainView, kIpPage);
            }
            break;
        }
        case kCmdHelp:
            showHelpWindow();
            break;
        case kCmdAbout:
            showAboutWindow();
            break;
        default:
            break;  // other commands, such as Escape's cancel, are not handled
    }
}

void initialiseMainWindow(ui::WindowHandle window) {
    MainState& state = mainState();
    state.mainWindow = window;
    const ShellParts p = parts();
    // A failed start is reported but does not stop the program; the main page still loads.
    const int sdl = p.startSdl ? p.startSdl() : startPictureLibrary();
    if (sdl != 0)
        html::htmlMessageBox(window, "NOSDL", "NOSDL", 0);
    state.mainView = ui::findChild(window, kMainView);
    html::loadPage(state.mainView, kMainPage);
    // An empty callback stands in when the pages supply none, so submitting the form then does
    // nothing.
    html::setSubmitCallback(
        state.mainView, p.onMainFormSubmit
                            ? p.onMainFormSubmit
                            : [](ui::WindowHandle, const html::FormSubmission&, int64_t) {});
    ui::registerCommonControls();
    ui::setMenu(window, kMenu);
}

int64_t mainWindowProc(ui::WindowHandle window, ui::Message& message) {
    switch (message.code) {
        case ui::kMsgInitDialog:
            initialiseMainWindow(window);
            return 1;
        case ui::kMsgCommand:
            dispatchCommand(static_cast<int>(message.wparam));
            return 1;
        case ui::kMsgNotify:
            // The notice belongs to the sender; the handler answers by writing allowDefault into
            // it.
            if (message.wparam == kMainView && message.data) {
                const ShellParts p = parts();
                auto& notice = *static_cast<html::LinkNotice*>(message.data);
                if (p.handleMainLink) {
                    p.handleMainLink(mainState().mainView, notice);
                } else {
                    defaultMainLink(mainState().mainView, notice);
                }
                return 1;
            }
            return 0;
        case ui::kMsgDestroy:
            quitProgram();
            return 0;
        case kMsgShutdown:
            quitProgram();
            return 0;
        default:
            return 0;
    }
}

std::string currentDirectory() {
    char path[PATH_MAX];
    return getcwd(path, sizeof path) ? std::string(path) : std::string(".");
}

}  // namespace

// Supplies the HTML for each page load, so reloading a page is enough to bring it up to date. An
// unknown page gives an empty result, and only the main page and the three job pages are altered.
std::optional<std::string> shownPage(int page) {
    std::optional<std::string> html = res::pageHtml(page);
    if (html && page == kMainPage) {
        const std::string box = std::string("name=\"") + kSmallestBox + "\"";
        const size_t at = html->find(box);
        // Inserts right after the closing quote of the name, turning name="x" into name="x"
        // checked.
        if (at != std::string::npos && net::readSmallestOutput(mainState().settingsPath))
            html->insert(at + box.size(), " checked");
        return html;
    }
    if (!html || !isActivityPage(page))
        return html;
    // Read once, so that all the tests below agree even if a worker changes it meanwhile.
    const int activity = mainState().activity;
    if (activity == kActivityRunning) {
        // Back and Quit are ignored while the worker runs, and look it; the sending page's Back
        // cancels the transfer instead.
        for (const char* link :
             {"href=\"cdquit\"", "href=\"ciquit\"", "href=\"ciback\"", "href=\"sdQuit\""}) {
            const size_t at = html->find(link);
            // The attributes go in front of href, and only at the first match. They change the
            // look alone; the clicks themselves are refused by the idle test in handleMainLink.
            if (at != std::string::npos)
                html->insert(at, "class=\"unavailable\" aria-disabled=\"true\" ");
        }
        return html;
    }
    // The picture that said what was going on says how it ended.
    struct Ended {
        std::string_view running;
        std::string_view ended;
    };
    const bool failed = activity == kActivityFailed;
    const bool cancelled = activity == kActivityCancelled;
    // Anything other than failed or cancelled counts as success. All rows are tried on every job
    // page; those meant for another page find no match and change nothing.
    const Ended changes[] = {
        {"RES:compress_04.jpg", "RES:compress_done_04.jpg"},
        {"alt=\"Compressing DOL files ...\"", "alt=\"Compression finished\""},
        {"RES:converting_04.jpg", "RES:converting_done_04.jpg"},
        {"alt=\"Converting images ...\"", "alt=\"Conversion finished\""},
        {"RES:sending_04.jpg", failed      ? "RES:sending_failed_04.jpg"
                               : cancelled ? "RES:sending_cancelled_04.jpg"
                                           : "RES:sending_done_04.jpg"},
        {"alt=\"Sending DOL ...\"", failed      ? "alt=\"Sending failed\""
                                    : cancelled ? "alt=\"Transfer cancelled\""
                                                : "alt=\"DOL sent\""},
    };
    for (const Ended& change : changes) {
        const size_t at = html->find(change.running);
        if (at != std::string::npos)
            html->replace(at, change.running.size(), change.ended);
    }
    return html;
}

void setShellParts(ShellParts newParts) {
    std::lock_guard lock(partsMutex);
    shellParts = std::move(newParts);
}

// One instance for the whole process, created on the first call; the language makes that creation
// thread-safe, and workers use it as well as the main thread.
MainState& mainState() {
    static MainState state;
    return state;
}

void quitProgram() {
    if (quitting)
        return;
    // Set before the window is destroyed, so that a destroy message arriving during that call
    // returns at once.
    quitting = true;
    stopPictureLibrary();
    MainState& state = mainState();
    ui::destroyWindow(state.mainWindow);
    state.mainWindow = ui::kNoWindow;
    state.mainView = ui::kNoWindow;
    ui::postQuit(0);
}

int runMainWindow() {
    MainState& state = mainState();
    // Fixed at startup because chooseFiles later changes the current directory, and a bare file
    // name would then point into the chosen folder.
    state.settingsPath = currentDirectory() + "/Zimlo.ini";
    state.appIdle = 1;
    state.helpWindow = ui::kNoWindow;
    state.statusPanel = ui::kNoWindow;
    state.progressBar = ui::kNoWindow;
    quitting = false;
    state.activity = kActivityDone;
    state.pageUnderIpPage = 0;
    // Has to precede the dialog, whose initialisation already loads the main page through
    // shownPage.
    html::initHtmlLibrary(shownPage);
    const ui::DialogTemplate* main = res::findDialogTemplate(kMainDialog);
    if (!main)
        return 1;
    ui::dialogBox(*main, ui::kNoWindow, mainWindowProc);
    // A quit during a job (Ctrl+C) leaves the worker running; the process ends with it.
    releaseWorker();
    return 0;
}

}  // namespace zimlo::app
