// The dialog templates, in dialog units. Every dialog: position (10, 10), MS Sans Serif 8, a
// caption, a modal frame and no system menu, so no close box.
#include "res/resources.h"

namespace zimlo::res {

namespace {

constexpr char kView[] = "QHTM_Window_Class_001";

const ui::DialogTemplate kTemplates[] = {
    {100,
     "Zimlo 2.0",
     "MS Sans Serif",
     8,
     10,
     10,
     280,
     136,
     {
         {kView, "", 3000, 0, 0, 292, 124, true},
         // Outside the visible area: Enter and the Quit key reach the command without showing it.
         {ui::kButtonClass, "&Quit", 3001, 300, 82, 50, 15, true},
     }},
    {102,
     "Zimlo 2.0 - ERROR",
     "MS Sans Serif",
     8,
     10,
     10,
     190,
     74,
     {{kView, "", 3021, 0, 0, 190, 74, true}}},
    {103,
     "Zimlo 2.0 - Who to blame!",
     "MS Sans Serif",
     8,
     10,
     10,
     168,
     74,
     {{kView, "", 3022, 0, 0, 168, 74, true}}},
    {104,
     "Zimlo 2.0 - Help",
     "MS Sans Serif",
     8,
     10,
     10,
     300,
     136,
     {
         {kView, "", 3030, 0, 0, 300, 110, true},
         {ui::kButtonClass, "&Close", 4012, 110, 116, 60, 16, true},
     }},
};

}  // namespace

const ui::DialogTemplate* findDialogTemplate(int id) {
    for (const ui::DialogTemplate& dialog : kTemplates) {
        if (dialog.id == id)
            return &dialog;
    }
    return nullptr;
}

}  // namespace zimlo::res
