// The open-file chooser of the main form, and the selection it leaves for the workers.
#include <unistd.h>

#include <algorithm>

#include "app/pages.h"

namespace zimlo::app {

// Runs the open-file dialog for a job and packs the confirmed choice into the selection buffer
// that the workers read. chooseFiles drives the flow: it empties the buffer, shows the dialog with
// the title and filters for the kind, lets fillSelection encode the result and then moves to the
// chosen folder. A false result at any of these steps tells the caller not to start a job.
ui::ChooserOptions chooserOptions(ChooserKind kind) {
    switch (kind) {
        case ChooserKind::Compress:
            return {
                "Select DOL to compress ...", {{"Gamecube DOL Files (*.dol)", "*.dol"}}, true, {}};
        case ChooserKind::Convert:
            return {"Select Image Files to convert ...",
                    {{"Image Files", "*.bmp;*.gif;*.png;*.jpg;*.jpeg;"}, {"All Files", "*.*"}},
                    true,
                    {}};
        case ChooserKind::Send:
        default:
            return {"Select DOL to send ...", {{"Gamecube DOL Files (*.dol)", "*.dol"}}, false, {}};
    }
}

// Also false when no name was chosen. Every check comes before the first write, so a refused
// choice leaves only zeros.
bool fillSelection(std::vector<char>& buffer, const ui::ChooserResult& choice) {
    std::fill(buffer.begin(), buffer.end(), '\0');
    if (choice.names.empty())
        return false;
    std::vector<std::string> strings;
    if (choice.names.size() == 1) {
        // A folder of "/" already ends in the separator, so "/" and "a.dol" give "/a.dol" rather
        // than "//a.dol".
        const bool root = !choice.folder.empty() && choice.folder.back() == '/';
        strings.push_back(choice.folder + (root ? "" : "/") + choice.names.front());
    } else {
        strings.push_back(choice.folder);
        strings.insert(strings.end(), choice.names.begin(), choice.names.end());
    }
    // For the folder "/d" with "a.dol" and "b.dol" this comes to 1 + 3 + 6 + 6 = 16 bytes.
    size_t needed = 1;  // the zero byte that ends the list
    for (const std::string& text : strings) {
        // An empty string would read as the end of the list, and a zero byte inside a name would
        // split it in two.
        if (text.empty() || text.find('\0') != std::string::npos)
            return false;
        needed += text.size() + 1;
    }
    if (needed > buffer.size())
        return false;
    size_t at = 0;
    for (const std::string& text : strings) {
        std::copy(text.begin(), text.end(), buffer.begin() + static_cast<std::ptrdiff_t>(at));
        // The skipped byte is the terminator; it is already zero from the fill at the top.
        at += text.size() + 1;
    }
    return true;
}

bool chooseFiles(ChooserKind kind) {
    MainState& state = mainState();
    std::fill(state.selectionBuffer.begin(), state.selectionBuffer.end(), '\0');
    const std::optional<ui::ChooserResult> choice =
        ui::runFileChooser(state.mainWindow, chooserOptions(kind));
    if (!choice || !fillSelection(state.selectionBuffer, *choice))
        return false;
    // The batch worker takes the names of a multiple choice relative to the chosen folder.
    return chdir(choice->folder.c_str()) == 0;
}

}  // namespace zimlo::app
