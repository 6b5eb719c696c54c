/*
 * Tests the file chooser from its text helpers up to the live dialog, then the selection buffer
 * made from a choice and the server's state reply. The dialog tests run the modal chooser on a
 * second thread while the test thread sends the events a browser would send and reads the face the
 * control publishes. Each event waits for a new face before the next check, and the chooser's
 * result is read after its thread has been joined.
 */
#include "ui/chooser.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "app/pages.h"
#include "tests/app/waiting.h"
#include "tests/support/temp_dir.h"
#include "ui/dialog.h"
#include "ui/server.h"

namespace zimlo::ui {
namespace {

using app::eventually;

using test::TempDir;
using test::writeText;

// Patterns are separated by semicolons, ignore case, and an empty piece matches nothing. "*.*"
// also takes names without a dot, while "*.?*" does not. "*abd" on "abcabd" needs a second try:
// the star first stops before the leading "ab", fails at "c" and must then take more.
TEST(ChooserPatterns, MatchLikeTheFilterBoxes) {
    const struct {
        const char* name;
        const char* patterns;
        bool matches;
    } cases[] = {
        {"game.dol", "*.dol", true},
        {"GAME.DOL", "*.dol", true},
        {"my.big.game.dol", "*.dol", true},
        {"game.dol.bak", "*.dol", false},
        {"dol", "*.dol", false},
        {".dol", "*.dol", true},
        {"cat.jpeg", "*.bmp;*.gif;*.png;*.jpg;*.jpeg;", true},
        {"cat.JPG", "*.bmp;*.gif;*.png;*.jpg;*.jpeg;", true},
        {"cat.tif", "*.bmp;*.gif;*.png;*.jpg;*.jpeg;", false},
        {"README", "*.*", true},
        {"README", "*.txt;*.*", true},
        {"README", "*.?*", false},
        {"notes.txt", "*.*", true},
        {"a1.dol", "a?.dol", true},
        {"a12.dol", "a?.dol", false},
        {"anything", "", false},
        {"anything", ";;", false},
        {"abcabd", "*abd", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(matchesPatterns(c.name, c.patterns), c.matches) << c.name << " " << c.patterns;
    }
}

// Text that starts with a quote is a list, other text is one name with its outer blanks removed.
// The cases fit one rule for lists: a quote closes a name when a blank, another quote or the end
// follows, so the quotes within say"hi".dol stay. Empty and unclosed names are dropped, and blanks
// inside quotes are kept.
TEST(ChooserPatterns, TypedNamesAreQuotedOrWhole) {
    const struct {
        const char* text;
        std::vector<std::string> names;
    } cases[] = {
        {"game.dol", {"game.dol"}},
        {"  my game.dol  ", {"my game.dol"}},
        {"\"a.dol\" \"b c.dol\"", {"a.dol", "b c.dol"}},
        {"\"a.dol\"\"b.dol\"", {"a.dol", "b.dol"}},
        {"\"a.dol\" \"unclosed", {"a.dol"}},
        {"\"\" \"x\"", {"x"}},
        {"   ", {}},
        {"", {}},
        // A single name is taken as it stands, quotes and all; quoted names may hold quotes.
        {"say\"hi\".dol", {"say\"hi\".dol"}},
        {"a \"b\" c", {"a \"b\" c"}},
        {"\"say\"hi\".dol\" \"b.dol\"", {"say\"hi\".dol", "b.dol"}},
        {"\"\"lead.dol\"", {"\"lead.dol"}},
        {"\" padded.dol \"", {" padded.dol "}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(splitTypedNames(c.text), c.names) << c.text;
}

TEST(ChooserListing, FoldersFirstThenMatchingFilesByNameWithoutHiddenOnes) {
    TempDir dir;
    std::filesystem::create_directories(dir.file("zeta"));
    std::filesystem::create_directories(dir.file("alpha.dol"));  // a folder, whatever its name
    std::filesystem::create_directories(dir.file(".hidden"));
    // Besides plain names, these hold a byte that UTF-8 does not allow, a tab, valid two-byte
    // letters and an overlong form of the slash. The test needs a file system that accepts such
    // bytes.
    for (const char* name : {"b.dol", "a.DOL", "c.txt", ".secret.dol", "bad\xff.dol", "tab\t.dol",
                             "\xc3\xa9t\xc3\xa9.dol", "over\xc0\xaf.dol"})
        writeText(dir.file(name), "x");
    // The pattern applies to files alone: zeta is listed although it does not end in .dol. Names
    // with a leading dot are left out for both kinds.
    const std::vector<ChooserEntry> entries = listFolder(dir.path(), "*.dol");
    std::vector<std::string> names;
    std::vector<bool> folders;
    for (const ChooserEntry& e : entries) {
        names.push_back(e.name);
        folders.push_back(e.folder);
    }
    // Names the browser cannot show are listed too, as they are (the face shows them escaped).
    EXPECT_EQ(names,
              (std::vector<std::string>{"alpha.dol", "zeta", "a.DOL", "b.dol", "bad\xff.dol",
                                        "over\xc0\xaf.dol", "tab\t.dol", "\xc3\xa9t\xc3\xa9.dol"}));
    EXPECT_EQ(folders, (std::vector<bool>{true, true, false, false, false, false, false, false}));
    // A folder that cannot be listed gives an empty list rather than an exception.
    EXPECT_TRUE(listFolder(dir.file("missing"), "*").empty());
}

// A byte the browser cannot show becomes \x and two hex digits. A real backslash is doubled, so a
// name that already contains the text \x41 cannot be mistaken for an escaped "A" on the way back.
TEST(ChooserNames, UnshowableBytesAreShownEscapedAndComeBackExactly) {
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"game.dol", "game.dol"},
        {"say\"hi\".dol", "say\"hi\".dol"},
        {"\xc3\xa9t\xc3\xa9.dol", "\xc3\xa9t\xc3\xa9.dol"},
        {"caf\xe9.dol", "caf\\xe9.dol"},
        {"tab\t.dol", "tab\\x09.dol"},
        {"over\xc0\xaf.dol", "over\\xc0\\xaf.dol"},
        {"cut\xe2\x82", "cut\\xe2\\x82"},
        {"back\\slash", "back\\\\slash"},
        {"del\x7f", "del\\x7f"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(shownName(c.name), c.shown) << c.name;
        EXPECT_EQ(nameFromShown(c.shown), c.name) << c.shown;
    }
    // Every byte string comes back from its shown form; typed backslashes before anything else
    // stay as they are.
    std::string bytes;
    for (int i = 0; i < 256; ++i)
        bytes += static_cast<char>(i);
    // Adds near-escapes to the 256 byte values: one digit too few, digits that are not hex, and a
    // backslash at the very end.
    bytes += "\\x4\\xZZ\\";
    EXPECT_EQ(nameFromShown(shownName(bytes)), bytes);
    // Neither \g nor \x followed by ".d" is an escape, so a typed path passes through unchanged.
    EXPECT_EQ(nameFromShown("C:\\games\\x.dol"), "C:\\games\\x.dol");
    EXPECT_EQ(nameFromShown("\\x41\\X"), "A\\X");
}

// The chooser runs modally on its own thread here; the test plays the browser.
class ChooserDialogTest : public ::testing::Test {
protected:
    // Starts the chooser and returns once its dialog is visible. runFileChooser blocks its own
    // thread until the dialog ends, so the control is found by searching the windows for its
    // class, for about two seconds at least (1000 tries, 2 ms apart). A failed assertion here
    // leaves open() but not the test that called it.
    void open(ChooserOptions options) {
        registerCommonControls();
        // The options are copied into the thread, because the parameter is gone once open()
        // returns while the chooser still runs.
        thread = std::thread([this, options] { result = runFileChooser(kNoWindow, options); });
        for (int i = 0; i < 1000 && control == kNoWindow; ++i) {
            for (WindowHandle w : allWindows()) {
                if (windowClass(w) == kFileChooserClass)
                    control = w;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_NE(control, kNoWindow);
        dialog = windowParent(control);
        ASSERT_TRUE(eventually([&] { return isWindowVisible(dialog); }));
    }
    // A test that stops early leaves the dialog open, and joining would then wait forever; the
    // cancel ends the modal run first. After a normal test the window is gone and the thread
    // already joined, so both steps are skipped.
    void TearDown() override {
        if (isWindow(control))
            act({{"action", "cancel"}});
        if (thread.joinable())
            thread.join();
    }
    // The control's published version, or 0 once it is no longer among the windows.
    uint64_t version() {
        for (const WindowState& state : windowStates()) {
            if (state.handle == control)
                return state.version;
        }
        return 0;
    }
    // One step from the browser; waits until the face has been published again (every step
    // does that, changed or not) or the dialog has gone.
    void act(nlohmann::json event) {
        event["type"] = "chooser";
        // Read before the event is delivered: a face published at once would otherwise count as
        // the old one, and the wait would run to its limit.
        const uint64_t before = version();
        ASSERT_TRUE(deliverInput(control, event));
        eventually([&] { return !isWindow(control) || version() != before; });
    }
    nlohmann::json face() { return windowFace(control); }
    std::vector<std::string> listed() {
        std::vector<std::string> names;
        // The face is kept in a variable because face() returns a temporary, and looping directly
        // over its entries would leave the loop with a dangling reference.
        const nlohmann::json shown = face();
        for (const auto& e : shown["entries"])
            names.push_back(e["name"]);
        return names;
    }

    TempDir dir;
    std::thread thread;
    // Written by the chooser's thread without a lock. Joining that thread is what makes it ready
    // to read.
    std::optional<ChooserResult> result;
    WindowHandle control = kNoWindow;
    WindowHandle dialog = kNoWindow;
};

TEST_F(ChooserDialogTest, WalksFoldersRefusesWhatDoesNotExistAndReturnsTheChosenNames) {
    std::filesystem::create_directories(dir.file("games/old"));
    writeText(dir.file("games/a.dol"), "a");
    writeText(dir.file("games/b c.dol"), "b");
    writeText(dir.file("games/pic.png"), "p");
    open({"Select DOL to compress ...", {{"DOLs", "*.dol"}, {"All", "*.*"}}, true, dir.path()});
    EXPECT_EQ(windowCaption(dialog), "Select DOL to compress ...");
    // Compared in canonical form, since the temporary folder may be reached through a symbolic
    // link.
    EXPECT_EQ(face()["folder"], std::filesystem::canonical(dir.path()).string());
    EXPECT_EQ(face()["filter"], 0);

    act({{"action", "enter"}, {"name", "games"}});
    // The first filter hides pic.png but not the folder old, which stays listed under either
    // filter.
    EXPECT_EQ(listed(), (std::vector<std::string>{"old", "a.dol", "b c.dol"}));
    act({{"action", "filter"}, {"index", 1}});
    EXPECT_EQ(listed(), (std::vector<std::string>{"old", "a.dol", "b c.dol", "pic.png"}));
    act({{"action", "filter"}, {"index", 7}});  // no such filter: nothing changes
    EXPECT_EQ(face()["filter"], 1);
    // Names that leave the folder are not entered.
    act({{"action", "enter"}, {"name", "../.."}});
    EXPECT_TRUE(face()["folder"].get<std::string>().ends_with("/games"));
    act({{"action", "up"}});
    EXPECT_EQ(face()["folder"], std::filesystem::canonical(dir.path()).string());
    // A typed folder opens it.
    act({{"action", "open"}, {"text", "games"}});
    EXPECT_TRUE(face()["folder"].get<std::string>().ends_with("/games"));

    // One missing name refuses the whole choice: the message names it, a.dol is not returned
    // alone, and the dialog stays open for another try.
    act({{"action", "open"}, {"text", "\"a.dol\" \"gone.dol\""}});
    EXPECT_NE(face()["message"].get<std::string>().find("gone.dol\nFile not found."),
              std::string::npos);
    act({{"action", "open"}, {"text", "\"a.dol\" \"old/x.dol\""}});
    EXPECT_NE(face()["message"].get<std::string>().find("File not found"), std::string::npos);
    EXPECT_TRUE(isWindow(dialog));

    act({{"action", "open"}, {"text", "\"a.dol\" \"b c.dol\""}});
    // An accepted choice ends the modal run, so the join returns; a refused one would leave the
    // test waiting here.
    thread.join();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->folder, std::filesystem::canonical(dir.file("games")).string());
    EXPECT_EQ(result->names, (std::vector<std::string>{"a.dol", "b c.dol"}));
    EXPECT_FALSE(isWindow(dialog));
}

// The chooser starts in "/", where the test puts neither file, so the first message shows that the
// number of names is checked before their existence. The full path then picks a file outside the
// shown folder, and the result carries that file's folder, not "/".
TEST_F(ChooserDialogTest, SingleChoiceTakesOneFileByNameOrFullPath) {
    writeText(dir.file("one.dol"), "1");
    writeText(dir.file("two.dol"), "2");
    open({"Select DOL to send ...", {{"DOLs", "*.dol"}}, false, "/"});
    act({{"action", "open"}, {"text", "\"one.dol\" \"two.dol\""}});
    EXPECT_EQ(face()["message"], "Choose only one file.");
    act({{"action", "open"}, {"text", dir.file("two.dol")}});
    thread.join();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->folder, std::filesystem::canonical(dir.path()).string());
    EXPECT_EQ(result->names, std::vector<std::string>{"two.dol"});
}

TEST_F(ChooserDialogTest, NamesWithQuotesAndUnshowableBytesArePickedExactly) {
    writeText(dir.file("say\"hi\".dol"), "q");
    // The single byte e9 is not valid UTF-8, so this name has a shown form that differs from the
    // one on disk.
    writeText(dir.file("caf\xe9.dol"), "l");
    open({"Select DOL to compress ...", {{"DOLs", "*.dol"}}, true, dir.path()});
    EXPECT_EQ(listed(), (std::vector<std::string>{"caf\\xe9.dol", "say\"hi\".dol"}));
    // The shown forms, as the browser sends back what it shows.
    act({{"action", "open"}, {"text", "\"caf\\xe9.dol\" \"say\"hi\".dol\""}});
    thread.join();
    ASSERT_TRUE(result);
    // The result holds the raw byte again, not the four characters of its shown form.
    EXPECT_EQ(result->names, (std::vector<std::string>{"caf\xe9.dol", "say\"hi\".dol"}));
}

TEST_F(ChooserDialogTest, ASingleNameWithQuotesIsTakenAsItStands) {
    writeText(dir.file("say\"hi\".dol"), "q");
    open({"Select DOL to send ...", {{"DOLs", "*.dol"}}, false, dir.path()});
    // The text does not begin with a quote, so the quotes inside belong to the name and do not
    // split it.
    act({{"action", "open"}, {"text", "say\"hi\".dol"}});
    thread.join();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->names, std::vector<std::string>{"say\"hi\".dol"});
}

// Both readings of the typed text exist: the file with a backslash in its name, and aA.dol, which
// the text gives when unescaped. The literal name has to win, or the wrong file would be chosen.
TEST_F(ChooserDialogTest, ATypedNameThatLooksEscapedIsTakenAsItStandsWhenItIsThere) {
    writeText(dir.file("a\\x41.dol"), "typed");
    writeText(dir.file("aA.dol"), "other");
    open({"Select DOL to send ...", {{"DOLs", "*.dol"}}, false, dir.path()});
    act({{"action", "open"}, {"text", "a\\x41.dol"}});
    thread.join();
    ASSERT_TRUE(result);
    EXPECT_EQ(result->names, std::vector<std::string>{"a\\x41.dol"});
}

TEST_F(ChooserDialogTest, CancelGivesNothing) {
    writeText(dir.file("one.dol"), "1");
    open({"Select DOL to send ...", {{"DOLs", "*.dol"}}, false, dir.path()});
    act({{"action", "cancel"}});
    thread.join();
    // The result is empty before the run too; it is the join above that shows the chooser returned
    // without a choice.
    EXPECT_FALSE(result);
    EXPECT_FALSE(isWindow(dialog));
}

TEST(Selection, OneFullPathOrTheFolderAndItsNamesEachEndedByZero) {
    // Filled with a letter rather than zeros, so any byte that fillSelection leaves unwritten
    // shows up in the comparisons.
    std::vector<char> buffer(64, 'x');
    ASSERT_TRUE(app::fillSelection(buffer, {"/games", {"a.dol"}}));
    // The length is given because the expected text holds zeros: 12 characters and two zeros make
    // 14.
    EXPECT_EQ(std::string(buffer.data(), 14), std::string("/games/a.dol\0\0", 14));
    // The root folder already ends in a slash, and a second one must not be added.
    ASSERT_TRUE(app::fillSelection(buffer, {"/", {"a.dol"}}));
    EXPECT_EQ(std::string(buffer.data(), 8), std::string("/a.dol\0\0", 8));
    ASSERT_TRUE(app::fillSelection(buffer, {"/games", {"a.dol", "my.big.game.dol"}}));
    // The literal spells out 30 bytes; the 31st is the zero that ends every string literal.
    EXPECT_EQ(std::string(buffer.data(), 31),
              std::string("/games\0a.dol\0my.big.game.dol\0\0", 31));
    EXPECT_TRUE(std::all_of(buffer.begin() + 31, buffer.end(), [](char c) { return c == 0; }));

    // 6 + 1 + 27 + 1 + 28 + 1 + the list's end: 65 bytes do not fit 64.
    EXPECT_FALSE(
        app::fillSelection(buffer, {"/games", {std::string(27, 'a'), std::string(28, 'b')}}));
    // A refused choice leaves the buffer cleared, so the names of the call before cannot be read
    // as a selection.
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](char c) { return c == 0; }));
    // One letter less makes exactly 64 bytes, the list's ending zero included, and that still
    // fits.
    EXPECT_TRUE(
        app::fillSelection(buffer, {"/games", {std::string(27, 'a'), std::string(27, 'b')}}));
    EXPECT_FALSE(app::fillSelection(buffer, {"/games", {}}));
}

TEST(Selection, ChooserKindsHaveTheirTitlesAndFilters) {
    const ChooserOptions compress = app::chooserOptions(app::ChooserKind::Compress);
    EXPECT_EQ(compress.title, "Select DOL to compress ...");
    EXPECT_TRUE(compress.multiple);
    ASSERT_EQ(compress.filters.size(), 1u);
    EXPECT_EQ(compress.filters[0].label, "Gamecube DOL Files (*.dol)");
    const ChooserOptions convert = app::chooserOptions(app::ChooserKind::Convert);
    EXPECT_EQ(convert.title, "Select Image Files to convert ...");
    ASSERT_EQ(convert.filters.size(), 2u);
    // The closing semicolon leaves an empty last piece, which matches no file.
    EXPECT_EQ(convert.filters[0].pattern, "*.bmp;*.gif;*.png;*.jpg;*.jpeg;");
    EXPECT_EQ(convert.filters[1].label, "All Files");
    const ChooserOptions send = app::chooserOptions(app::ChooserKind::Send);
    EXPECT_EQ(send.title, "Select DOL to send ...");
    EXPECT_FALSE(send.multiple);
}

}  // namespace
}  // namespace zimlo::ui

namespace zimlo::ui {
namespace {

// A status line may carry a path from the file system that is not UTF-8 (the start folder):
// the window state still goes out, with replacement characters.
TEST(ChooserServer, WindowTextsThatAreNotUtf8StillReachTheBrowser) {
    ServerOptions options;
    // The test asks for the window state alone, so the server gets a lookup that finds no file.
    options.resources = [](std::string_view) { return std::optional<Resource>(); };
    DesktopServerPtr server = startDesktopServer(options);
    ASSERT_TRUE(server);
    registerCommonControls();
    WindowSpec spec;
    spec.className = kDialogClass;
    spec.caption = "bad";
    const WindowHandle window = createWindow(spec);
    // The face takes the raw bytes as they are. With its default settings the JSON library throws
    // when it writes out text that is not UTF-8, so the replacement has to happen when the state
    // is sent.
    setWindowFace(window, {{"html", "Output written to /tmp/\xff\xfe-kVX.dol"}});
    httplib::Client client("127.0.0.1", serverPort(*server));
    auto state = client.Get("/api/state?t=" + serverToken(*server));
    // The window goes once the reply is in and before the assertions, so a failed one does not
    // leave it behind for other tests.
    destroyWindow(window);
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 200);
    // Each of the two bad bytes becomes its own replacement character, U+FFFD, which is ef bf bd
    // in UTF-8.
    EXPECT_NE(state->body.find("/tmp/\xef\xbf\xbd\xef\xbf\xbd-kVX.dol"), std::string::npos);
}

}  // namespace
}  // namespace zimlo::ui
