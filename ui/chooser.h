// The open-file chooser: an Explorer-style dialog drawn in the browser over a directory listing
// made here. The browser only shows the listing and reports the user's steps (open a folder, go
// up, pick a filter, confirm names, cancel); every path is resolved and checked on this side.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/window.h"

namespace zimlo::ui {

// The class of the chooser's one control, the listing with its boxes and buttons.
inline constexpr char kFileChooserClass[] = "ZimloFileChooser";

struct FileFilter {
    std::string label;    // "Gamecube DOL Files (*.dol)"
    std::string pattern;  // "*.dol", or several joined by ';': "*.bmp;*.gif;"
};

struct ChooserOptions {
    std::string title;
    std::vector<FileFilter> filters;  // the first one is preselected
    bool multiple = false;            // one or more files, else exactly one
    std::string folder;               // where it opens; empty: the current directory
};

// A confirmed choice: the folder (absolute, without a trailing '/' unless it is the root) and
// the chosen names in it. Every chosen file and the folder existed when the user confirmed.
struct ChooserResult {
    std::string folder;
    std::vector<std::string> names;
};

// Runs the chooser modally on the calling thread, owned by owner (which is disabled meanwhile).
// Nothing when the user cancels or the program quits.
std::optional<ChooserResult> runFileChooser(WindowHandle owner, const ChooserOptions& options);

// One entry of a listing.
struct ChooserEntry {
    std::string name;
    bool folder = false;
};

// Whether name matches one of the ';'-separated patterns ('*' any run, '?' one character,
// letters in any case; "*.*" every name). An empty pattern list matches nothing.
bool matchesPatterns(std::string_view name, std::string_view patterns);

// The folders and the files matching patterns in folder: folders first, then files, each by
// name, as the file system has them. Names starting with '.' are left out; at most kMaxListed
// entries.
inline constexpr size_t kMaxListed = 4000;
std::vector<ChooserEntry> listFolder(const std::string& folder, std::string_view patterns);

// Splits what the user typed into the file name box. Text that starts with a double quote is a
// list of quoted names; a quote ends a name where only blanks lie between it and the next quote
// or the end, so that names may hold quotes themselves. Any other text is one name, as it
// stands (without the blanks around it).
std::vector<std::string> splitTypedNames(std::string_view text);

// The form in which the chooser shows a name (or a path) and takes it back: bytes that are not
// UTF-8 and control characters as \xHH, a backslash doubled; every other name as it is.
// nameFromShown turns such a form back into the exact bytes (a backslash before anything else
// stays as it is), so that a name the browser cannot show can still be picked.
std::string shownName(std::string_view name);
std::string nameFromShown(std::string_view shown);

}  // namespace zimlo::ui
