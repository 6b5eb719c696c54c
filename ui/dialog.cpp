/*
 * Turns dialog templates into windows: template sizes become pixels, then the dialog is made
 * hidden, its controls are added as children, and its procedure is told to initialise before
 * anything is shown. The control classes must be registered first, which createDialog sees to
 * itself. dialogBox adds the modal loop on top.
 */
#include "ui/dialog.h"

#include <cmath>

namespace zimlo::ui {

namespace {

// Base units of MS Sans Serif 8: 6 x 13 pixels per 4 x 8 dialog units.
constexpr int kBaseX = 6;
constexpr int kBaseY = 13;

}  // namespace

int dialogUnitsToPixelsX(int units) {
    return static_cast<int>(std::lround(units * static_cast<double>(kBaseX) / 4.0));
}

int dialogUnitsToPixelsY(int units) {
    return static_cast<int>(std::lround(units * static_cast<double>(kBaseY) / 8.0));
}

// Each value is rounded by itself, so edges can shift by a pixel: x 1 and width 1 give 2 + 2 = 4,
// while 2 units alone give 3.
Rect dialogUnitsToPixels(int x, int y, int width, int height) {
    return Rect{dialogUnitsToPixelsX(x), dialogUnitsToPixelsY(y), dialogUnitsToPixelsX(width),
                dialogUnitsToPixelsY(height)};
}

WindowHandle createDialog(const DialogTemplate& dialog, WindowHandle owner, WindowProc proc) {
    registerCommonControls();
    WindowSpec spec;
    spec.className = kDialogClass;
    spec.caption = dialog.caption;
    spec.rect = dialogUnitsToPixels(dialog.x, dialog.y, dialog.width, dialog.height);
    spec.owner = owner;
    spec.controlId = dialog.id;
    spec.visible = false;  // shown once initialised
    spec.proc = std::move(proc);
    const WindowHandle window = createWindow(spec);
    if (window == kNoWindow)
        return kNoWindow;
    setWindowFace(window, {{"font", dialog.font}, {"fontSize", dialog.fontSize}});
    for (const ControlTemplate& control : dialog.controls) {
        WindowSpec child;
        child.className = control.className;
        child.caption = control.text;
        child.rect = dialogUnitsToPixels(control.x, control.y, control.width, control.height);
        child.parent = window;
        child.controlId = control.id;
        child.visible = control.visible;
        if (createWindow(child) == kNoWindow) {
            destroyWindow(window);
            return kNoWindow;
        }
    }
    // The controls exist by now, so the handler can fill them; it may also destroy the dialog,
    // hence the isWindow checks.
    send(window, kMsgInitDialog);
    if (isWindow(window))
        showWindow(window, true);
    return isWindow(window) ? window : kNoWindow;
}

int64_t dialogBox(const DialogTemplate& dialog, WindowHandle owner, WindowProc proc) {
    const WindowHandle window = createDialog(dialog, owner, std::move(proc));
    // runModal also gives -1 when it ends without endDialog.
    if (window == kNoWindow)
        return -1;
    return runModal(window);
}

}  // namespace zimlo::ui
