// The hooks the browser tests read the program's state through, and make a worker report an
// error with. Only the test build of the program (zimlo-test-hooks) has them; zimlo itself,
// as installed, offers a page nothing beyond what its user could do there.
#include <atomic>
#include <string>
#include <thread>

#include "app/shell.h"
#include "common/messages.h"
#include "ui/dialog.h"

namespace zimlo::app {

namespace {
std::atomic<int> errorsShown{0};
std::atomic<int> errorsConfirmed{0};
}  // namespace

nlohmann::json handleTestHook(const nlohmann::json& request) {
    const std::string action = request.value("action", "");
    if (action == "error") {
        // A worker that reports an error and waits for it, as a job does.
        const std::string text = htmlEscape(request.value("text", "Test error"));
        ++errorsShown;
        std::thread([text] {
            showError(text);
            ++errorsConfirmed;
        }).detach();
        return {{"started", true}};
    }
    if (action == "state") {
        const MainState& state = mainState();
        int ipFields = 0;
        for (ui::WindowHandle window : ui::allWindows())
            ipFields += ui::windowClass(window) == ui::kIpFieldClass ? 1 : 0;
        return {{"appIdle", state.appIdle.load()},
                {"errorsShown", errorsShown.load()},
                {"errorsConfirmed", errorsConfirmed.load()},
                {"page", ui::windowFace(state.mainView).value("page", 0)},
                {"statusPanel", ui::isWindow(state.statusPanel)},
                {"progressBar", ui::isWindow(state.progressBar)},
                {"ipFields", ipFields}};
    }
    return {{"error", "unknown action"}};
}

}  // namespace zimlo::app
