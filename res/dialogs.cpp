// The dialog templates, in dialog units. Every dialog: position (10, 10), MS Sans Serif 8, a
// caption, a modal frame and no system menu, so no close box.
#include "res/ids.h"
#include "res/resources.h"

namespace zimlo::res {

namespace {

using namespace ids;

const ui::DialogTemplate kTemplates[] = {
    {kMainDialog,
     "Zimlo 2.0",
     "MS Sans Serif",
     8,
     10,
     10,
     280,
     136,
     {
         {kViewClass, "", kMainView, 0, 0, 292, 124, true},
         // Outside the visible area: Enter and the Quit key reach the command without showing it.
         {ui::kButtonClass, "&Quit", kQuitButton, 300, 82, 50, 15, true},
     }},
    {kErrorDialog,
     "Zimlo 2.0 - ERROR",
     "MS Sans Serif",
     8,
     10,
     10,
     190,
     74,
     {{kViewClass, "", kErrorView, 0, 0, 190, 74, true}}},
    {kAboutDialog,
     "Zimlo 2.0 - Who to blame!",
     "MS Sans Serif",
     8,
     10,
     10,
     168,
     74,
     {{kViewClass, "", kAboutView, 0, 0, 168, 74, true}}},
    {kHelpDialog,
     "Zimlo 2.0 - Help",
     "MS Sans Serif",
     8,
     10,
     10,
     300,
     136,
     {
         {kViewClass, "", kHelpView, 0, 0, 300, 110, true},
         {ui::kButtonClass, "&Close", kHelpClose, 110, 116, 60, 16, true},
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
