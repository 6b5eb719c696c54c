// The error, about and help windows, and the sink that routes messages into the windows.
#include <atomic>

#include "app/pages.h"
#include "app/shell.h"
#include "common/messages.h"
#include "res/resources.h"
#include "ui/dialog.h"

namespace zimlo::app {

namespace {

// Shows HTML in dialogs and brings messages to the user. The error and about windows are modal:
// their procedures build the page when the dialog is initialised, and submitting the OK form ends
// them. The help window is left open while the program goes on, and its handle in MainState keeps
// a second one from being made. Once installMessageSink has run, errors open the modal window and
// status lines go to the StatusPanel, or nowhere when there is none.
constexpr char kOkForm[] =
    "<FORM method=post><CENTER><INPUT TYPE=SUBMIT NAME=OK VALUE=OK></form></CENTER>";
constexpr char kAboutBody[] =
    "<BR><BR><BR><BR><BR><BR><FORM method=post><CENTER><INPUT TYPE=SUBMIT NAME=OK "
    "VALUE=OK></form></CENTER>";

struct HelpLink {
    const char* target;
    int page;
};
// Matched through html::sameName. A help page without an entry here cannot be reached by a RES:
// link, since helpProc turns down the view's own handling.
constexpr HelpLink kHelpLinks[] = {
    {"RES:intro.html", kHelpIntro},     {"RES:compress.html", kHelpCompress},
    {"RES:pictra.html", kHelpPictures}, {"RES:flingo.html", kHelpSending},
    {"RES:over.html", kHelpOverview},
};

// A form submission in the view, that is its OK button, ends the window.
void endOnSubmit(ui::WindowHandle dialog, ui::WindowHandle view) {
    // The dialog handle is captured by value because the callback runs after this function has
    // returned.
    html::setSubmitCallback(view, [dialog](ui::WindowHandle, const html::FormSubmission&, int64_t) {
        ui::endDialog(dialog, -1);
    });
}

int64_t helpProc(ui::WindowHandle window, ui::Message& message) {
    MainState& state = mainState();
    switch (message.code) {
        case ui::kMsgInitDialog:
            html::loadPage(ui::findChild(window, kHelpView), kHelpOverview);
            return 1;
        case ui::kMsgNotify: {
            if (message.wparam != kHelpView || !message.data)
                return 0;
            auto& notice = *static_cast<html::LinkNotice*>(message.data);
            for (const HelpLink& link : kHelpLinks) {
                if (html::sameName(notice.target, link.target)) {
                    html::loadPage(notice.sender, link.page);
                }
            }
            // Set for each link: RES:intro.html has just loaded kHelpIntro above and gets 0, the
            // FAQ address gets 1 and is left to the view, and a target that is neither gets 0, so
            // nothing opens.
            notice.allowDefault = html::sameName(notice.target, kFaqAddress) ? 1 : 0;
            return 1;
        }
        case ui::kMsgCommand:
            if (message.wparam == kHelpClose) {
                ui::destroyWindow(window);
                state.helpWindow = ui::kNoWindow;
            }
            return 1;
        // Covers a help window that goes by another way than kHelpClose. The comparison keeps the
        // handle of a different, newer window from being cleared.
        case ui::kMsgDestroy:
            if (state.helpWindow == window)
                state.helpWindow = ui::kNoWindow;
            return 0;
        default:
            return 0;
    }
}

}  // namespace

void showErrorWindow(std::string_view html) {
    const ui::DialogTemplate* dialog = res::findDialogTemplate(kErrorDialog);
    if (!dialog)
        return;
    // The procedure below may hold this copy by reference because dialogBox returns only when the
    // window has ended.
    const std::string text(html);
    ui::dialogBox(*dialog, mainState().mainWindow,
                  [&text](ui::WindowHandle window, ui::Message& message) -> int64_t {
                      if (message.code != ui::kMsgInitDialog)
                          return 0;
                      const ui::WindowHandle view = ui::findChild(window, kErrorView);
                      // The page is loaded first because the rest is added to it in order: the
                      // message, then the OK form beneath.
                      html::loadPage(view, kErrorPage);
                      endOnSubmit(window, view);
                      html::addHtml(view, text);
                      html::addHtml(view, kOkForm);
                      ui::messageBeep(ui::kBeepWarning);
                      return 1;
                  });
}

void showAboutWindow() {
    const ui::DialogTemplate* dialog = res::findDialogTemplate(kAboutDialog);
    if (!dialog)
        return;
    ui::dialogBox(*dialog, mainState().mainWindow,
                  [](ui::WindowHandle window, ui::Message& message) -> int64_t {
                      if (message.code != ui::kMsgInitDialog)
                          return 0;
                      const ui::WindowHandle view = ui::findChild(window, kAboutView);
                      html::loadPage(view, kAboutPage);
                      endOnSubmit(window, view);
                      html::addHtml(view, kAboutBody);
                      ui::messageBeep(ui::kBeepInformation);
                      return 1;
                  });
}

void showHelpWindow() {
    MainState& state = mainState();
    if (state.helpWindow != ui::kNoWindow)
        return;
    const ui::DialogTemplate* dialog = res::findDialogTemplate(kHelpDialog);
    if (!dialog)
        return;
    // Unlike dialogBox this does not wait for the window to end, so the handle is kept for the
    // check above and cleared by helpProc.
    state.helpWindow = ui::createDialog(*dialog, state.mainWindow, helpProc);
}

namespace {

// The error window's body: in a batch, a line naming the file above the message; a picture too
// big for the screen adds what Image Resize does about it.
std::string errorWindowHtml(std::string_view text) {
    std::string hint;
    const std::string plain = plainText(text);
    // Compared without markup, so tags around the message do not prevent a match; the wording
    // itself must be exactly one of these two.
    if (plain == "Width exceeds screen size" || plain == "Height exceeds screen height")
        hint = "<br><font size=1>Image Resize scales the picture to fit the screen.</font>";
    BatchFile* file = currentBatchFile();
    if (!file)
        return hint.empty() ? errorFragment(text)
                            : "<br><center><b>" + std::string(text) + "</b>" + hint + "</center>";
    // The batch keeps the bare message, without file name or hint, and has it before the window
    // opens and waits for OK.
    file->errors.emplace_back(text);
    // The file name is plain text and needs escaping; the message is already HTML and goes in as
    // it is.
    return "<br><center>" + htmlEscape(file->name) + "</center><center><b>" + std::string(text) +
           "</b>" + hint + "</center>";
}

}  // namespace

void installMessageSink() {
    setMessageSink(
        MessageSink{[](std::string_view text) { showErrorWindow(errorWindowHtml(text)); },
                    [](std::string_view text) {
                        // Read once, so that the check and both calls use the same handle even if
                        // another thread changes the field meanwhile.
                        const ui::WindowHandle panel = mainState().statusPanel;
                        if (!ui::isWindow(panel))
                            return;
                        html::addHtml(panel, statusFragment(text));
                        html::scrollToEnd(panel);
                    }});
}

void showProgressLine(std::string_view text) {
    const ui::WindowHandle panel = mainState().statusPanel;
    if (!ui::isWindow(panel))
        return;
    html::setLastLine(panel, text.empty() ? std::string() : statusFragment(text));
    html::scrollToEnd(panel);
}

}  // namespace zimlo::app
