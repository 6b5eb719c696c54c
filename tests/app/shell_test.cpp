/*
 * Runs the main window loop on a thread of its own, drives it from the test thread with window
 * messages and browser-style input, and reads the outcome back from window faces, rectangles and
 * mainState(). ShellTest replaces the SDL start and the two workers through ShellParts; the fake
 * workers stop at workerGate, so a test decides how long one counts as running. A command sent
 * with command() has been handled when the call returns, while the effects of posted messages and
 * delivered input are mostly polled with eventually().
 */
#include "app/shell.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "common/messages.h"
#include "tests/app/waiting.h"
#include "ui/dialog.h"

namespace zimlo::app {
namespace {

// Dialogs such as About have an owner but no parent, so they are found here too, while child
// controls are not. The caption must match exactly.
std::vector<ui::WindowHandle> topLevel(const std::string& caption) {
    std::vector<ui::WindowHandle> found;
    for (ui::WindowHandle w : ui::allWindows()) {
        if (ui::windowParent(w) == ui::kNoWindow && ui::windowCaption(w) == caption) {
            found.push_back(w);
        }
    }
    return found;
}

// After a time-out the result of the last poll is returned: kNoWindow when no such window exists,
// but possibly a window that exists and never became visible.
ui::WindowHandle waitForWindow(const std::string& caption) {
    ui::WindowHandle found = ui::kNoWindow;
    eventually([&] {
        auto all = topLevel(caption);
        found = all.empty() ? ui::kNoWindow : all.front();
        return found != ui::kNoWindow && ui::isWindowVisible(found);
    });
    return found;
}

int pageOf(ui::WindowHandle view) {
    return ui::windowFace(view).value("page", 0);
}
std::string htmlOf(ui::WindowHandle view) {
    return ui::windowFace(view).value("html", "");
}

// The OK button of a view's first form, pressed in the browser.
bool pressOk(ui::WindowHandle view) {
    return ui::deliverInput(view, {{"type", "submit"}, {"form", 0}, {"submitter", 0}});
}

// The application's main thread runs in the fixture; the test thread plays the browser and the
// workers.
class ShellTest : public ::testing::Test {
protected:
    // sdlResult is what the fake SDL start reports: 0 lets the main window come up directly, while
    // -1 brings the NOSDL box.
    void start(int sdlResult = 0) {
        ShellParts parts;
        parts.startSdl = [sdlResult] { return sdlResult; };
        parts.batchWorker = [this](WorkerParams params) {
            // Counted before the gate, so a test can wait until the worker is running and then act
            // while it is held.
            ++workerStarts;
            pictureFlag = params.pictureFlag;
            workerGate.wait();
            // This fake leaves appIdle alone: the shell itself clears it when the batch starts and
            // sets it again once the batch has finished, as the Exit test observes.
            ui::send(params.mainWindow, ui::kMsgCommand, kCmdBatchFinished);
        };
        parts.sendWorker = [this](WorkerParams params) {
            // Unlike the batch fake, this one clears appIdle itself and restores it after the
            // finished message has been sent.
            mainState().appIdle = 0;
            sentPath = params.filePath ? std::string(params.filePath->data()) : std::string("?");
            // With a range of 0 to 2048 and a step of 1024, the single step puts the bar at 1024,
            // which the sending test looks for.
            ui::send(params.progressBar, ui::kProgressSetRange32, 0, 2048);
            ui::send(params.progressBar, ui::kProgressSetStep, 1024);
            ui::send(params.progressBar, ui::kProgressStepIt);
            workerGate.wait();
            ui::send(params.mainWindow, ui::kMsgCommand, kCmdSendFinished);
            mainState().appIdle = 1;
        };
        setShellParts(parts);
        installMessageSink();
        // Started last, so the loop finds the replaced parts and the message sink already in
        // place.
        mainThread = std::thread([this] { exitCode = runMainWindow(); });
    }
    void waitForMain() {
        ASSERT_TRUE(eventually([] {
            return ui::isWindow(mainState().mainWindow) &&
                   ui::isWindowVisible(mainState().mainWindow);
        }));
        main = mainState().mainWindow;
        view = ui::findChild(main, kMainView);
    }
    void SetUp() override {
        start();
        waitForMain();
    }
    void TearDown() override {
        // The gate opens first so that a held worker can finish. Shutdown is posted only to a
        // window that still exists, as a test may have quit already. The sink and the parts are
        // reset after the join, when the main thread no longer uses them.
        workerGate.release();
        if (ui::isWindow(main))
            ui::post(main, kMsgShutdown);
        if (mainThread.joinable())
            mainThread.join();
        setMessageSink({});
        setShellParts({});
    }
    // Returns after the main thread has handled the command, which is why tests can check the
    // result on the next line. A command that opens a modal window must be posted instead, or the
    // test would wait for a window that it has yet to close.
    int64_t command(int id) { return ui::send(main, ui::kMsgCommand, id); }

    std::thread mainThread;
    // Starts at -1, so a later 0 can only come from runMainWindow returning.
    std::atomic<int> exitCode{-1};
    std::atomic<int> workerStarts{0};
    std::atomic<int> pictureFlag{1};
    std::string sentPath;
    Gate workerGate;
    ui::WindowHandle main = ui::kNoWindow;
    ui::WindowHandle view = ui::kNoWindow;
};

TEST_F(ShellTest, MainWindowComesFromTemplate100WithItsMenu) {
    EXPECT_EQ(ui::windowCaption(main), "Zimlo 2.0");
    const ui::Rect r = ui::windowRect(main);
    // The template's 280 by 136 dialog units in pixels: 280 * 6 / 4 = 420 and 136 * 13 / 8 = 221.
    EXPECT_EQ(r.width, 420);
    EXPECT_EQ(r.height, 221);
    EXPECT_EQ(pageOf(view), kMainPage);
    const ui::WindowHandle quit = ui::findChild(main, kQuitButton);
    ASSERT_NE(quit, ui::kNoWindow);
    EXPECT_GE(ui::windowRect(quit).x, r.width) << "the Quit button lies outside the window";
    const ui::Menu menu = ui::windowMenu(main);
    ASSERT_EQ(menu.size(), 3u);
    EXPECT_EQ(menu[0].text, "&File");
    EXPECT_EQ(menu[0].items[0].command, kCmdExit);
    EXPECT_EQ(menu[1].items[0].text, "IP &Config");
    EXPECT_EQ(menu[2].items[1].command, kCmdAbout);
    EXPECT_TRUE(mainState().settingsPath.ends_with("/Zimlo.ini"));
    EXPECT_EQ(mainState().appIdle, 1);
}

TEST_F(ShellTest, ExitIsIgnoredWhileAWorkerRunsAndIpConfigHelpAndAboutStillWork) {
    command(kCmdConvertStart);
    ASSERT_TRUE(eventually([&] { return workerStarts == 1; }));
    EXPECT_EQ(mainState().appIdle, 0);
    EXPECT_EQ(pictureFlag, -1);
    EXPECT_EQ(pageOf(view), kConvertPage);
    const ui::WindowHandle panel = ui::findChild(view, kStatusPanel);
    ASSERT_NE(panel, ui::kNoWindow);
    EXPECT_EQ(ui::windowRect(panel).x, 170);
    EXPECT_EQ(ui::windowRect(panel).width, 240);

    command(kCmdExit);
    EXPECT_TRUE(ui::isWindow(main)) << "Exit while a worker runs does nothing";
    // A second start while one runs starts nothing.
    command(kCmdCompressStart);
    EXPECT_EQ(workerStarts, 1);
    EXPECT_EQ(pageOf(view), kConvertPage);

    command(kCmdIpConfig);
    EXPECT_EQ(pageOf(view), kIpPage);
    // The second Help must not open another window: the count below stays at 1.
    command(kCmdHelp);
    command(kCmdHelp);
    EXPECT_EQ(topLevel("Zimlo 2.0 - Help").size(), 1u);

    // About is modal on the main thread, over the disabled main window.
    ui::post(main, ui::kMsgCommand, kCmdAbout);
    const ui::WindowHandle about = waitForWindow("Zimlo 2.0 - Who to blame!");
    ASSERT_NE(about, ui::kNoWindow);
    EXPECT_EQ(ui::windowOwner(about), main);
    EXPECT_TRUE(eventually([&] { return !ui::isWindowEnabled(main); }));
    const ui::WindowHandle aboutView = ui::findChild(about, kAboutView);
    EXPECT_EQ(pageOf(aboutView), kAboutPage);
    EXPECT_NE(htmlOf(aboutView).find("NAME=OK VALUE=OK"), std::string::npos);
    EXPECT_FALSE(ui::deliverInput(view, {{"type", "link"}, {"href", "cmdQuit"}}))
        << "the disabled main window takes no clicks";
    EXPECT_TRUE(pressOk(aboutView));
    EXPECT_TRUE(eventually([&] { return !ui::isWindow(about) && ui::isWindowEnabled(main); }));

    // The worker ends: idle again, and now Exit quits with code 0.
    workerGate.release();
    EXPECT_TRUE(eventually([] { return mainState().appIdle == 1; }));
    command(kCmdExit);
    // Joined here so that exitCode is final when it is read. TearDown then finds no window to post
    // to and no thread to join.
    mainThread.join();
    EXPECT_EQ(exitCode, 0);
    EXPECT_FALSE(ui::isWindow(main));
    EXPECT_TRUE(topLevel("Zimlo 2.0 - Help").empty()) << "the help window goes with its owner";
}

TEST_F(ShellTest, SendStartShowsTheSendingPageWithItsProgressBarAndBackRemovesIt) {
    const char path[] = "/games/demo.dol";
    // std::end of the array lies past the terminating zero, so the zero is copied too, and the
    // fake worker reads the path up to it.
    std::copy(std::begin(path), std::end(path), mainState().selectionBuffer.begin());
    command(kCmdSendStart);
    EXPECT_EQ(pageOf(view), kSendingPage);
    const ui::WindowHandle bar = mainState().progressBar;
    ASSERT_TRUE(ui::isWindow(bar));
    EXPECT_EQ(ui::windowParent(bar), view);
    EXPECT_EQ(ui::windowClass(bar), ui::kProgressClass);
    const ui::Rect r = ui::windowRect(bar);
    EXPECT_EQ((std::vector<int>{r.x, r.y, r.width, r.height}),
              (std::vector<int>{20, 140, 388, 20}));
    // Seeing 1024 also shows that the fake has already cleared appIdle, so the later wait for 1
    // cannot be met by the value from before the start.
    EXPECT_TRUE(eventually([&] { return ui::windowFace(bar).value("pos", 0) == 1024; }));
    command(kCmdExit);
    EXPECT_TRUE(ui::isWindow(main));
    workerGate.release();
    EXPECT_TRUE(eventually([] { return mainState().appIdle == 1; }));
    EXPECT_EQ(sentPath, "/games/demo.dol");
    ui::post(main, ui::kMsgCommand, kCmdSendBack);
    EXPECT_TRUE(eventually([&] { return !ui::isWindow(bar) && pageOf(view) == kMainPage; }));
}

TEST_F(ShellTest, ShowErrorHoldsItsWorkerUntilOkAndShowStatusFillsThePanel) {
    command(kCmdCompressStart);
    ASSERT_TRUE(eventually([&] { return workerStarts == 1; }));
    std::atomic<bool> confirmed = false;
    // A thread of the test's own takes the worker's part here; the batch worker that was started
    // stays at the gate until TearDown.
    std::thread worker([&] {
        showStatus("Output written to a-kVX.dol");
        // showError puts its text into the page as HTML, so the caller escapes the file name; its
        // angle brackets arrive as entities in the markup checked below.
        showError("Unable to open " + htmlEscape("<x>.dol") + " for reading");
        confirmed = true;
    });
    const ui::WindowHandle error = waitForWindow("Zimlo 2.0 - ERROR");
    ASSERT_NE(error, ui::kNoWindow);
    EXPECT_EQ(ui::windowOwner(error), main);
    const ui::WindowHandle errorView = ui::findChild(error, kErrorView);
    EXPECT_EQ(pageOf(errorView), kErrorPage);
    const std::string html = htmlOf(errorView);
    EXPECT_NE(html.find("<br><br><center><b>Unable to open &lt;x&gt;.dol for reading</b></center>"),
              std::string::npos)
        << html;
    EXPECT_NE(html.find("<INPUT TYPE=SUBMIT NAME=OK VALUE=OK>"), std::string::npos);
    // The main thread goes on serving while the worker waits.
    command(kCmdHelp);
    EXPECT_EQ(topLevel("Zimlo 2.0 - Help").size(), 1u);
    // Gives a showError that failed to wait the time to set confirmed before it is checked.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(confirmed);
    // Links in the error window do nothing; only the OK button ends it.
    EXPECT_TRUE(ui::deliverInput(errorView, {{"type", "link"}, {"href", "RES:over.html"}}));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(ui::isWindow(error));
    EXPECT_TRUE(pressOk(errorView));
    worker.join();
    EXPECT_TRUE(confirmed);
    EXPECT_FALSE(ui::isWindow(error));

    const ui::WindowHandle panel = mainState().statusPanel;
    EXPECT_EQ(htmlOf(panel), "<CENTER>Output written to a-kVX.dol</CENTER>");
    EXPECT_GT(ui::windowFace(panel).value("scroll", 0), 0);
}

TEST_F(ShellTest, HelpWindowLinksSwitchPagesAndOnlyTheFaqLeavesTheProgram) {
    command(kCmdHelp);
    const ui::WindowHandle help = waitForWindow("Zimlo 2.0 - Help");
    ASSERT_NE(help, ui::kNoWindow);
    EXPECT_TRUE(ui::isWindowEnabled(main)) << "the help window is modeless";
    const ui::WindowHandle helpView = ui::findChild(help, kHelpView);
    EXPECT_EQ(pageOf(helpView), kHelpOverview);
    // Taken before the first click, so that events from setting up the windows are left out.
    const uint64_t before = ui::changeSerial();
    // The steps build on each other: a link that must not change the page is listed with the page
    // reached before it, as RES:other.html with 4010. The first entry shows that case is ignored
    // in both the prefix and the file name.
    const struct {
        const char* link;
        int page;
    } steps[] = {{"res:INTRO.html", 4008},  {"RES:compress.html", 4009},
                 {"RES:pictra.html", 4010}, {"RES:other.html", 4010},
                 {"cmdQuit", 4010},         {"RES:flingo.html", 4011},
                 {kFaqAddress, 4011},       {"https://evil.example/", 4011},
                 {"RES:over.html", 4007}};
    for (const auto& step : steps) {
        ASSERT_TRUE(ui::deliverInput(helpView, {{"type", "link"}, {"href", step.link}}));
        EXPECT_TRUE(eventually([&] { return pageOf(helpView) == step.page; })) << step.link;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::vector<std::string> opened;
    for (const auto& e : ui::eventsAfter(before)) {
        if (e.json["type"] == "open")
            opened.push_back(e.json["url"]);
    }
    EXPECT_EQ(opened, std::vector<std::string>{kFaqAddress});
    EXPECT_TRUE(ui::isWindow(main));

    // Close, then Help again: a new window on the overview.
    ASSERT_TRUE(ui::deliverInput(ui::findChild(help, kHelpClose), {{"type", "click"}}));
    EXPECT_TRUE(eventually([&] { return !ui::isWindow(help); }));
    EXPECT_EQ(mainState().helpWindow, ui::kNoWindow);
    ASSERT_TRUE(ui::deliverInput(main, {{"type", "menu"}, {"command", kCmdHelp}}));
    const ui::WindowHandle again = waitForWindow("Zimlo 2.0 - Help");
    ASSERT_NE(again, ui::kNoWindow);
    EXPECT_NE(again, help);
    EXPECT_EQ(pageOf(ui::findChild(again, kHelpView)), kHelpOverview);
}

TEST_F(ShellTest, MainViewOpensOnlyTheHomePageLinkWithoutPageHandlers) {
    const uint64_t before = ui::changeSerial();
    for (const char* link :
         {"cmdQuit", "javascript:alert(1)", "https://evil.example/", kHomePageAddress}) {
        ASSERT_TRUE(ui::deliverInput(view, {{"type", "link"}, {"href", link}}));
    }
    // Accepting the input does not mean that its effect has happened yet; the pause lets a wrongly
    // opened link show up among the events.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::vector<std::string> opened;
    for (const auto& e : ui::eventsAfter(before)) {
        if (e.json["type"] == "open")
            opened.push_back(e.json["url"]);
    }
    EXPECT_EQ(opened, std::vector<std::string>{kHomePageAddress});
}

class NoSdlTest : public ShellTest {
protected:
    // Does not wait for the main window: the test answers the box first and then calls waitForMain
    // itself, which sets main and view.
    void SetUp() override { start(-1); }
};

TEST_F(NoSdlTest, ShowsTheNosdlBoxOnceAndTheMainPageStillComesUp) {
    const ui::WindowHandle box = waitForWindow("NOSDL");
    ASSERT_NE(box, ui::kNoWindow);
    ui::WindowHandle boxView = ui::kNoWindow;
    // The view inside the box is found by its parent, as no control id is used for it here.
    for (ui::WindowHandle w : ui::allWindows()) {
        if (ui::windowParent(w) == box)
            boxView = w;
    }
    EXPECT_NE(htmlOf(boxView).find("NOSDL"), std::string::npos);
    EXPECT_TRUE(pressOk(boxView));
    waitForMain();
    EXPECT_EQ(pageOf(view), kMainPage);
    EXPECT_TRUE(topLevel("NOSDL").empty());
}

}  // namespace
}  // namespace zimlo::app
