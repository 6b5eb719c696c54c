// Dialogs made from templates, the way the program's resources describe them: sizes in dialog
// units, turned into pixels with the base units of MS Sans Serif 8.
#pragma once

#include <string>
#include <vector>

#include "ui/window.h"

namespace zimlo::ui {

struct ControlTemplate {
    std::string className;
    std::string text;
    int id = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool visible = true;
};

struct DialogTemplate {
    int id = 0;
    std::string caption;
    std::string font = "MS Sans Serif";
    int fontSize = 8;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    std::vector<ControlTemplate> controls;
};

// One horizontal dialog unit is 1.5 pixels, one vertical unit 1.625 pixels (rounded to nearest).
int dialogUnitsToPixelsX(int units);
int dialogUnitsToPixelsY(int units);
Rect dialogUnitsToPixels(int x, int y, int width, int height);

// Creates the dialog and its controls on the calling thread, owned by owner, and sends it
// kMsgInitDialog. The procedure gets every message of the dialog; it returns kNoWindow when a
// control's class is unknown.
WindowHandle createDialog(const DialogTemplate& dialog, WindowHandle owner, WindowProc proc);

// A modal dialog: createDialog, then runModal on the calling thread. Returns the endDialog result.
int64_t dialogBox(const DialogTemplate& dialog, WindowHandle owner, WindowProc proc);

// The registered procedures of the built-in control classes (button, progress bar, IP field).
// Called once before the first dialog; calling it again does nothing.
void registerCommonControls();

// Progress bar and IP field messages, with the system's numbers.
inline constexpr uint32_t kProgressSetPos = 1026;   // wparam = position
inline constexpr uint32_t kProgressSetStep = 1028;  // wparam = step
inline constexpr uint32_t kProgressStepIt = 1029;
inline constexpr uint32_t kProgressSetRange32 = 1030;  // wparam = low, lparam = high
inline constexpr uint32_t kIpSetAddress = 1125;        // lparam = address, first part highest
inline constexpr uint32_t kIpGetAddress = 1126;        // data = uint32_t*; returns filled parts

}  // namespace zimlo::ui
