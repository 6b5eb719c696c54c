// The pages' links and the main form.
#include "app/pages.h"

#include <atomic>
#include <mutex>

#include <utility>
#include "net/settings.h"

namespace zimlo::app {

namespace {

constexpr char kMainForm[] = "frmMain";

std::atomic<int32_t> action{kActionNone};

// Written by the main form on the main thread; each job copies them at its start.
std::mutex optionsMutex;
JobOptions options;

bool idle() {
    return mainState().appIdle == 1;
}

// The compress and convert pages' way back: the StatusPanel goes, the main page returns.
void leaveBatchPage() {
    MainState& state = mainState();
    if (ui::isWindow(state.statusPanel))
        ui::destroyWindow(state.statusPanel);
    state.statusPanel = ui::kNoWindow;
    html::loadPage(state.mainView, kMainPage);
}

// The IP page may have been opened over a job's page: Back returns to that page with its
// StatusPanel or progress bar. Quit, or Back from anywhere else, leads to a clean main page.
void leaveIpPage(bool back) {
    MainState& state = mainState();
    saveIpPage(0);
    const int under = std::exchange(state.pageUnderIpPage, 0);
    const ui::WindowHandle kept =
        under == kSendingPage ? state.progressBar : state.statusPanel.load();
    if (back && under != 0 && ui::isWindow(kept)) {
        html::loadPage(state.mainView, under);
        ui::showWindow(kept, true);
        if (under != kSendingPage)
            html::scrollToEnd(kept);
        return;
    }
    if (ui::isWindow(state.statusPanel))
        ui::destroyWindow(state.statusPanel);
    state.statusPanel = ui::kNoWindow;
    if (ui::isWindow(state.progressBar))
        ui::destroyWindow(state.progressBar);
    state.progressBar = ui::kNoWindow;
    html::loadPage(state.mainView, kMainPage);
}

// The sending page's way back, posted so that the link returns first.
void postSendBack() {
    ui::post(mainState().mainWindow, ui::kMsgCommand, kCmdSendBack);
}

struct LinkRule {
    const char* name;
    bool onlyWhenIdle;
    int32_t sets;  // the pending action it records, or kActionNone
    void (*effect)();
};

// In the order they are compared; every comparison is made.
const LinkRule kLinks[] = {
    {"ciback", true, kActionNone, leaveBatchPage},
    {"ciquit", true, kActionQuit, leaveBatchPage},
    {"cdback", true, kActionNone, leaveBatchPage},
    {"cdquit", true, kActionQuit, leaveBatchPage},
    {"ipquit", false, kActionQuit, [] { leaveIpPage(false); }},
    {"ipback", false, kActionNone, [] { leaveIpPage(true); }},
    // While the send runs, Back cancels it; the page stays until the worker has ended.
    {"sdmain", false, kActionNone,
     [] {
         MainState& state = mainState();
         if (idle()) {
             postSendBack();
         } else if (ui::windowFace(state.mainView).value("page", 0) == kSendingPage) {
             state.cancelSend = true;
         }
     }},
    // The return is only posted; the main page is shown at once so that "frmMain" can be
    // submitted, which ends the program.
    {"sdquit", true, kActionQuit,
     [] {
         postSendBack();
         html::loadPage(mainState().mainView, kMainPage);
     }},
    {"cmdQuit", false, kActionQuit, nullptr},
    {"cmdCompressDOL", false, kActionCompress, nullptr},
    {"cmdSendDOL", false, kActionSend, nullptr},
    {"cmdConvertImage", false, kActionConvert, nullptr},
};

struct ButtonValue {
    const char* value;
    int32_t sets;
};
const ButtonValue kSubmitValues[] = {
    {"QUIT", kActionQuit},
    {"COMPRESS DOL", kActionCompress},
    {"CONVERT IMAGE", kActionConvert},
    {"SEND DOL", kActionSend},
    {"CONFIGURE IP", kActionConfigureIp},
};

void startWithChoice(ChooserKind kind, int command) {
    // A worker owns the selection buffer and the current directory until it ends: nothing else
    // is chosen meanwhile, and the start command would be refused anyway.
    if (!idle())
        return;
    if (chooseFiles(kind))
        ui::send(mainState().mainWindow, ui::kMsgCommand, command);
}

}  // namespace

int32_t pendingAction() {
    return action;
}

JobOptions currentJobOptions() {
    std::lock_guard lock(optionsMutex);
    return options;
}

void handleMainLink(ui::WindowHandle view, html::LinkNotice& notice) {
    action = kActionNone;
    for (const LinkRule& link : kLinks) {
        if (!html::sameName(notice.target, link.name))
            continue;
        if (link.onlyWhenIdle && !idle())
            continue;
        if (link.effect)
            link.effect();
        if (link.sets != kActionNone)
            action = link.sets;
    }
    if (action != kActionNone)
        html::submitForm(view, kMainForm);
    notice.allowDefault = html::sameName(notice.target, kHomePageAddress) ? 1 : 0;
}

void onMainFormSubmit(ui::WindowHandle, const html::FormSubmission& form, int64_t) {
    JobOptions read;
    for (const html::FormField& field : form.fields) {
        if (html::sameName(field.name, "SUBMIT")) {
            for (const ButtonValue& button : kSubmitValues) {
                if (html::sameName(field.value, button.value))
                    action = button.sets;
            }
        }
        if (html::sameName(field.name, "optViper"))
            read.addViperPatch = true;
        if (html::sameName(field.name, "optDriveSave"))
            read.keepDriveRunning = true;
        if (html::sameName(field.name, "optDolFix"))
            read.roomBeforePatch = true;
        if (html::sameName(field.name, "optResize"))
            read.resizeToScreen = true;
        if (html::sameName(field.name, kSmallestBox)) {
            // The smallest output of all: the improved encoders of formats 1 and 2, and
            // format 3 beside them; the job keeps the smallest file.
            read.smallestOutput = true;
            read.tryLzma = true;
        }
        if (html::sameName(field.name, "submit") && html::sameName(field.value, "Quit"))
            quitProgram();
    }
    {
        std::lock_guard lock(optionsMutex);
        options = read;
    }
    // The box is kept in the settings file, like the IP page's settings.
    const std::string& settings = mainState().settingsPath;
    if (read.smallestOutput != net::readSmallestOutput(settings))
        net::writeSmallestOutput(settings, read.smallestOutput);
    switch (action.load()) {
        case kActionQuit:
            quitProgram();
            break;
        case kActionCompress:
            startWithChoice(ChooserKind::Compress, kCmdCompressStart);
            break;
        case kActionConvert:
            startWithChoice(ChooserKind::Convert, kCmdConvertStart);
            break;
        case kActionSend:
            startWithChoice(ChooserKind::Send, kCmdSendStart);
            break;
        case kActionConfigureIp:
            ui::send(mainState().mainWindow, ui::kMsgCommand, kCmdIpConfig);
            break;
        default:
            break;
    }
}

void installPages() {
    ShellParts parts;
    parts.handleMainLink = handleMainLink;
    parts.onMainFormSubmit = onMainFormSubmit;
    parts.openIpPage = openIpPage;
    parts.batchWorker = batchWorker;
    parts.sendWorker = sendWorker;
    setShellParts(std::move(parts));
}

}  // namespace zimlo::app
