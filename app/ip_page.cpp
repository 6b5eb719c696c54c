// The IP page: page 4004 with the system's IP address field over it.
#include "app/pages.h"
#include "net/settings.h"
#include "ui/dialog.h"

namespace zimlo::app {

namespace {

// Main thread only. At most one field exists: opening the page again replaces it.
ui::WindowHandle field = ui::kNoWindow;

}  // namespace

ui::WindowHandle ipField() {
    return ui::isWindow(field) ? field : ui::kNoWindow;
}

void openIpPage() {
    MainState& state = mainState();
    // A job's page keeps its StatusPanel or progress bar, hidden while the IP page shows, so that
    // Back can return to it with every line the job has written meanwhile.
    const int shown = ui::windowFace(state.mainView).value("page", 0);
    if (shown != kIpPage) {
        const bool hasPanel =
            ui::isWindow(state.statusPanel) && (shown == kCompressPage || shown == kConvertPage);
        const bool hasBar = ui::isWindow(state.progressBar) && shown == kSendingPage;
        state.pageUnderIpPage = hasPanel || hasBar ? shown : 0;
    }
    if (ui::isWindow(state.statusPanel))
        ui::showWindow(state.statusPanel, false);
    if (ui::isWindow(state.progressBar))
        ui::showWindow(state.progressBar, false);
    html::loadPage(state.mainView, kIpPage);
    const uint32_t address = net::ipPageAddress(state.settingsPath);
    if (ui::isWindow(field))
        ui::destroyWindow(field);
    ui::WindowSpec spec;
    spec.className = ui::kIpFieldClass;
    spec.rect = {140, 140, 140, 20};
    spec.parent = state.mainView;
    field = ui::createWindow(spec);
    ui::send(field, ui::kIpSetAddress, 0, static_cast<int64_t>(address));
}

void saveIpPage(int pause) {
    if (!ui::isWindow(field)) {
        field = ui::kNoWindow;
        return;
    }
    uint32_t address = 0;
    ui::Message get = ui::makeMessage(ui::kIpGetAddress);
    get.data = &address;
    ui::send(field, get);
    net::saveIpSettings(mainState().settingsPath, address, pause);
    ui::destroyWindow(field);
    field = ui::kNoWindow;
}

}  // namespace zimlo::app
