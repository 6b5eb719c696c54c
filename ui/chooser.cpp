// The file chooser's server side: listing, filters, the typed-name rules (quoting, escapes for
// names the browser cannot show) and the selection result. One file because the typed-name rules
// and the listing must agree on every escape.
#include "ui/chooser.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <memory>
#include <system_error>

#include "common/ascii.h"
#include "ui/dialog.h"

namespace zimlo::ui {

namespace fs = std::filesystem;

namespace {

// The dialog's size in pixels; the control fills it.
constexpr int kChooserWidth = 440;
constexpr int kChooserHeight = 300;
// Longest name or path the browser may hand back.
constexpr size_t kLongestText = 32768;

// Shared by runFileChooser and the control's handler for the length of one dialog. folder is kept
// in the form normalFolder gives and holds the real bytes, not the escaped ones. filter indexes
// options.filters and stays 0 when there are none. result is filled by confirm alone.
struct ChooserState {
    ChooserOptions options;
    WindowHandle dialog = kNoWindow;
    std::string folder;
    size_t filter = 0;
    std::string message;  // why the last confirmation was refused
    std::optional<ChooserResult> result;
};

// Compares byte by byte with ASCII case folded, so '?' stands for one byte and not for one UTF-8
// character. For "a.b.txt" against "*.txt", the first dot matches but 'b' is not 't'; the star
// then takes one more byte at a time until the second dot fits and the rest follows.
bool globMatch(std::string_view name, std::string_view pattern) {
    // Iterative match with one backtrack point for the last '*'.
    size_t n = 0;
    size_t p = 0;
    size_t star = std::string_view::npos;
    size_t starName = 0;
    while (n < name.size()) {
        if (p < pattern.size() &&
            (pattern[p] == '?' || lowerAscii(pattern[p]) == lowerAscii(name[n]))) {
            ++n;
            ++p;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            starName = n;
        } else if (star != std::string_view::npos) {
            // Lets the last star swallow one byte more and tries the rest of the pattern again.
            // Earlier stars need no retry, since their shortest match leaves the most name for
            // what follows.
            p = star + 1;
            n = ++starName;
        } else {
            return false;
        }
    }
    // Stars left over at the end match the empty rest.
    while (p < pattern.size() && pattern[p] == '*')
        ++p;
    return p == pattern.size();
}

// The folder as an absolute, normal path without a trailing separator (the root stays "/").
std::string normalFolder(const fs::path& folder) {
    std::error_code error;
    // Resolves links and ".." on disk as far as the path exists, and accepts a tail that does not.
    // If that fails, the fallback tidies the text alone.
    fs::path full = fs::weakly_canonical(fs::absolute(folder, error), error);
    if (error)
        full = fs::absolute(folder, error).lexically_normal();
    std::string text = full.string();
    // Stops at one character, so that "/" is not emptied.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text.empty() ? std::string("/") : text;
}

bool isFolder(const fs::path& path) {
    std::error_code error;
    return fs::is_directory(path, error);
}

bool isChoosableFile(const fs::path& path) {
    std::error_code error;
    // status follows links, so a link to a file can be chosen and a dangling one cannot. Whatever
    // exists and is not a folder counts, devices and pipes included.
    const fs::file_status status = fs::status(path, error);
    return !error && fs::exists(status) && !fs::is_directory(status);
}

// Names the browser can show and send back: well-formed UTF-8 (no overlong forms, no
// surrogates), no control characters.
bool isShowableName(std::string_view name) {
    for (size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        size_t length = 1;
        uint32_t point = c;
        if (c < 0x20 || c == 0x7F) {
            return false;
        } else if (c >= 0xC2 && c <= 0xDF) {
            // Lead bytes start at C2 because C0 and C1 could only begin overlong forms; two-byte
            // characters thus need no check further down.
            length = 2;
            point = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            point = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            point = c & 0x07;
        } else if (c >= 0x80) {
            return false;
        }
        // A character cut off by the end of the name is not showable.
        if (i + length > name.size())
            return false;
        for (size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(name[i + k]);
            if ((next & 0xC0) != 0x80)
                return false;
            // Each following byte adds six bits: E2 82 AC starts as 2, becomes 0x82 and then
            // 0x20AC, the euro sign.
            point = (point << 6) | (next & 0x3F);
        }
        // E0 80 80, for instance, decodes to 0, which is below 0x800 and so did not need three
        // bytes.
        const bool overlong = (length == 3 && point < 0x800) || (length == 4 && point < 0x10000);
        if (overlong || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF)
            return false;
        i += length;
    }
    return true;
}

// A name the list can hold: not empty, no separator, not "." or "..".
bool isPlainName(std::string_view name) {
    // A NUL can arrive through the escape \x00 and would cut the path short in system calls, so it
    // is refused along with the separator.
    return !name.empty() && name != "." && name != ".." &&
           name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

// Reads the folder from disk again and replaces the whole face, so it has to be called after each
// change of the state. Names pass through shownName because JSON strings must be UTF-8 and file
// names need not be. With filters present, state.filter must be a valid index.
void publishFace(WindowHandle control, const ChooserState& state) {
    const std::string_view patterns =
        state.options.filters.empty()
            ? std::string_view("*")
            : std::string_view(state.options.filters[state.filter].pattern);
    const std::vector<ChooserEntry> entries = listFolder(state.folder, patterns);
    nlohmann::json list = nlohmann::json::array();
    for (const ChooserEntry& entry : entries)
        list.push_back({{"name", shownName(entry.name)}, {"folder", entry.folder}});
    nlohmann::json filters = nlohmann::json::array();
    for (const FileFilter& filter : state.options.filters)
        filters.push_back(filter.label);
    // "truncated" says that listFolder's cap was reached. "readable" says only that the path is
    // still a folder.
    setWindowFace(control, {{"title", state.options.title},
                            {"folder", shownName(state.folder)},
                            {"filters", filters},
                            {"filter", state.filter},
                            {"multiple", state.options.multiple},
                            {"entries", list},
                            {"truncated", entries.size() >= kMaxListed},
                            {"readable", isFolder(state.folder)},
                            {"message", state.message}});
}

std::string notFound(const std::string& name) {
    return name + "\nFile not found.\nPlease verify the correct file name was given.";
}

// A typed name is taken as it stands when such a file or folder is there; otherwise it may be the
// escaped form in which the list shows a name that is not UTF-8, and that form is turned back.
std::string typedName(const ChooserState& state, const std::string& name) {
    const fs::path typed(name);
    const fs::path full = typed.is_absolute() ? typed : fs::path(state.folder) / typed;
    std::error_code error;
    // symlink_status looks at the link itself, so a dangling link counts as there. If a file is
    // really called a\x41, that text is taken as typed; if not, it turns into aA.
    if (fs::exists(fs::symlink_status(full, error)))
        return name;
    return nameFromShown(name);
}

// The Open button with what the file name box holds. Returns true when the choice is made.
bool confirm(ChooserState& state, std::string_view text) {
    // Blank text is neither a choice nor an error: the dialog stays open without a message.
    std::vector<std::string> names = splitTypedNames(text);
    if (names.empty())
        return false;
    for (std::string& name : names)
        name = typedName(state, name);
    if (names.size() == 1) {
        const fs::path typed(names.front());
        const fs::path full = typed.is_absolute() ? typed : fs::path(state.folder) / typed;
        // Naming a folder opens it in the list instead of choosing it.
        if (isFolder(full)) {
            state.folder = normalFolder(full);
            return false;
        }
        if (!isChoosableFile(full)) {
            state.message = notFound(shownName(names.front()));
            return false;
        }
        // The result names the file's own folder, not the one listed: sub/a.txt typed in /home/u
        // gives the folder /home/u/sub and the name a.txt.
        const fs::path normal = fs::path(normalFolder(full.parent_path()));
        state.result = ChooserResult{normal.string(), {full.filename().string()}};
        return true;
    }
    if (!state.options.multiple) {
        state.message = "Choose only one file.";
        return false;
    }
    // Several files share the one folder of the result, so each must be a plain name in the listed
    // folder; a path such as sub/a.txt is refused. One bad name refuses them all.
    for (const std::string& name : names) {
        if (!isPlainName(name) || !isChoosableFile(fs::path(state.folder) / name)) {
            state.message = notFound(shownName(name));
            return false;
        }
    }
    if (!isFolder(state.folder)) {
        state.message = notFound(shownName(state.folder));
        return false;
    }
    state.result = ChooserResult{state.folder, names};
    return true;
}

// Handles one event from the browser: check its shape, change the state, then either end the
// dialog or publish the face again. The return value is 0 on every path; the outcome travels
// through the state and endDialog.
int64_t chooserProc(const std::shared_ptr<ChooserState>& state, WindowHandle control,
                    Message& message) {
    if (message.code != kMsgInput)
        return 0;
    // With exceptions turned off, malformed text gives a discarded value, which the is_object test
    // then drops.
    const auto event = nlohmann::json::parse(message.text, nullptr, false);
    if (!event.is_object() || event.value("type", "") != "chooser" || !event.contains("action") ||
        !event["action"].is_string()) {
        return 0;
    }
    const std::string action = event["action"].get<std::string>();
    // A field that is missing, not a string or too long reads as absent.
    const auto text = [&](const char* key) -> std::optional<std::string> {
        if (!event.contains(key) || !event[key].is_string())
            return std::nullopt;
        std::string value = event[key].get<std::string>();
        if (value.size() > kLongestText)
            return std::nullopt;
        return value;
    };
    // A refusal is shown until the next event; confirm sets a new one if needed.
    state->message.clear();
    if (action == "cancel") {
        state->result.reset();
        endDialog(state->dialog, 0);
        return 0;
    }
    if (action == "up") {
        // The root's parent is the root, so going up stops there.
        state->folder = normalFolder(fs::path(state->folder).parent_path());
    } else if (action == "enter") {
        // The name comes from the list in shown form and is turned back directly, unlike typed
        // text, which is first tried as it stands. isPlainName limits the step to a direct child
        // of the folder.
        const auto shown = text("name");
        const std::string name = shown ? nameFromShown(*shown) : std::string();
        if (isPlainName(name) && isFolder(fs::path(state->folder) / name)) {
            state->folder = normalFolder(fs::path(state->folder) / name);
        }
    } else if (action == "filter") {
        // Negative and fractional numbers are not unsigned, and the bound keeps the index valid
        // for publishFace.
        if (event.contains("index") && event["index"].is_number_unsigned() &&
            event["index"].get<size_t>() < state->options.filters.size()) {
            state->filter = event["index"].get<size_t>();
        }
    } else if (action == "open") {
        const auto typed = text("text");
        // confirm has stored the result before the dialog ends with 1. When it refuses, control
        // falls through to publishing, which shows the message or the newly opened folder.
        if (typed && confirm(*state, *typed)) {
            endDialog(state->dialog, 1);
            return 0;
        }
    } else {
        return 0;
    }
    publishFace(control, *state);
    return 0;
}

}  // namespace

bool matchesPatterns(std::string_view name, std::string_view patterns) {
    size_t start = 0;
    // For "*.txt;*.log" the parts start at 0 and 6; after the last one start is 12, past the
    // length 11, and the loop ends. Empty parts match nothing, so an empty pattern list matches no
    // name.
    while (start <= patterns.size()) {
        const size_t end = std::min(patterns.find(';', start), patterns.size());
        const std::string_view pattern = patterns.substr(start, end - start);
        // As in the system's own chooser, "*.*" means every file, with or without a dot.
        if (pattern == "*.*" && !name.empty())
            return true;
        if (!pattern.empty() && globMatch(name, pattern))
            return true;
        start = end + 1;
    }
    return false;
}

std::vector<ChooserEntry> listFolder(const std::string& folder, std::string_view patterns) {
    std::vector<ChooserEntry> folders;
    std::vector<ChooserEntry> files;
    std::error_code error;
    // A folder that cannot be opened gives an empty list, not an exception; an error on the way
    // ends the listing with what was found.
    fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const std::string name = it->path().filename().string();
        // Hidden entries are left out of the list, but their names can still be typed.
        if (name.empty() || name.front() == '.')
            continue;
        std::error_code kindError;
        if (it->is_directory(kindError)) {
            // Folders skip the patterns, or a filter would hide the way to the files below them. A
            // link to a folder counts as one.
            folders.push_back({name, true});
        } else if (matchesPatterns(name, patterns)) {
            files.push_back({name, false});
        }
        // The cap applies in the order the disk gives, before sorting, so a cut list is not the
        // alphabetical beginning.
        if (folders.size() + files.size() >= kMaxListed)
            break;
    }
    // Plain byte order: "B" comes before "a".
    const auto byName = [](const ChooserEntry& a, const ChooserEntry& b) {
        return a.name < b.name;
    };
    std::sort(folders.begin(), folders.end(), byName);
    std::sort(files.begin(), files.end(), byName);
    folders.insert(folders.end(), files.begin(), files.end());
    return folders;
}

std::vector<std::string> splitTypedNames(std::string_view text) {
    // isspace is undefined for negative values, which bytes above 0x7F are where char is signed.
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    size_t begin = 0;
    size_t end = text.size();
    while (begin < end && blank(text[begin]))
        ++begin;
    while (end > begin && blank(text[end - 1]))
        --end;
    text = text.substr(begin, end - begin);
    std::vector<std::string> names;
    if (text.empty())
        return names;
    // Without a leading quote the whole text is one name, inner blanks and quotes included.
    if (text.front() != '"') {
        names.emplace_back(text);
        return names;
    }
    // A quote closes the name when blanks, then another quote or the end, follow it.
    const auto closes = [&](size_t quote) {
        size_t next = quote + 1;
        while (next < text.size() && blank(text[next]))
            ++next;
        return next == text.size() || text[next] == '"';
    };
    size_t open = 0;
    while (open < text.size() && text[open] == '"') {
        size_t close = open + 1;
        // A quote inside a name stays part of it: in "a"b" the second quote is followed by b, so
        // the name is a"b. In "a" "b c" the second quote is followed by a blank and a quote, which
        // gives a and b c.
        while (close < text.size() && !(text[close] == '"' && closes(close)))
            ++close;
        if (close >= text.size())
            break;  // an unclosed name counts for nothing
        // An empty pair of quotes adds no name.
        if (close > open + 1)
            names.emplace_back(text.substr(open + 1, close - open - 1));
        open = close + 1;
        while (open < text.size() && blank(text[open]))
            ++open;
    }
    return names;
}

// Turns any bytes into showable text that nameFromShown can undo. A backslash is doubled so that a
// real one cannot be taken for an escape: the name \x41 is shown as \\x41, while a lone byte E9 is
// shown as \xe9.
std::string shownName(std::string_view name) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string shown;
    for (size_t i = 0; i < name.size();) {
        // The longest run of showable characters from here, at most one character at a time.
        size_t length = 1;
        const auto c = static_cast<unsigned char>(name[i]);
        if (c >= 0xC2 && c <= 0xF4)
            length = c <= 0xDF ? 2 : c <= 0xEF ? 3 : 4;
        // At the end of the name substr returns fewer bytes than asked, which the size test below
        // catches.
        const std::string_view character = name.substr(i, length);
        if (name[i] == '\\') {
            shown += "\\\\";
        } else if (character.size() == length && isShowableName(character)) {
            shown += character;
            i += length;
            continue;
        } else {
            // Only this one byte is escaped and reading goes on with the next, so E2 followed by
            // "ab" is shown as \xe2ab and the letters survive.
            shown += "\\x";
            shown += kHex[c >> 4];
            shown += kHex[c & 15];
        }
        ++i;
    }
    return shown;
}

std::string nameFromShown(std::string_view shown) {
    const auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string name;
    for (size_t i = 0; i < shown.size(); ++i) {
        // The doubled backslash must be tried before the hex form: \\x41 is the name \x41, not a
        // backslash followed by A.
        if (shown[i] == '\\' && i + 1 < shown.size() && shown[i + 1] == '\\') {
            name += '\\';
            ++i;
        } else if (shown[i] == '\\' && i + 3 < shown.size() && shown[i + 1] == 'x' &&
                   hex(shown[i + 2]) >= 0 && hex(shown[i + 3]) >= 0) {
            // For \xe9 this is 14 * 16 + 9 = 233, the byte E9.
            name += static_cast<char>(hex(shown[i + 2]) * 16 + hex(shown[i + 3]));
            i += 3;
        } else {
            // Anything that is not a complete escape, such as a lone backslash or \xg1, stands for
            // itself.
            name += shown[i];
        }
    }
    return name;
}

std::optional<ChooserResult> runFileChooser(WindowHandle owner, const ChooserOptions& options) {
    registerCommonControls();
    // Shared because the control's handler keeps its own reference to the state.
    auto state = std::make_shared<ChooserState>();
    state->options = options;
    std::error_code error;
    state->folder =
        normalFolder(options.folder.empty() ? fs::current_path(error) : fs::path(options.folder));

    WindowSpec dialog;
    dialog.className = kDialogClass;
    dialog.caption = options.title;
    dialog.rect = {10, 10, kChooserWidth, kChooserHeight};
    dialog.owner = owner;
    // Stays hidden until the first face is published, so that an empty dialog is never shown.
    dialog.visible = false;
    // Stored before the control exists, as its handler needs the handle to end the dialog.
    state->dialog = createWindow(dialog);
    if (state->dialog == kNoWindow)
        return std::nullopt;

    WindowSpec control;
    control.className = kFileChooserClass;
    control.rect = {0, 0, kChooserWidth, kChooserHeight};
    control.parent = state->dialog;
    control.proc = [state](WindowHandle window, Message& message) {
        return chooserProc(state, window, message);
    };
    const WindowHandle list = createWindow(control);
    if (list == kNoWindow) {
        destroyWindow(state->dialog);
        return std::nullopt;
    }
    publishFace(list, *state);
    showWindow(state->dialog, true);
    // Blocks here until the dialog ends; chooserProc supplies 1 for a choice and 0 for cancel.
    const int64_t result = runModal(state->dialog);
    // Every value but 1, including one that did not come from the chooser's own actions, means
    // that nothing was chosen.
    if (result != 1)
        return std::nullopt;
    return state->result;
}

}  // namespace zimlo::ui
