/*
 * Drives the program's pages end to end: a fixture runs the main window on its own thread in a
 * temporary folder, while the test thread feeds link clicks, box ticks and chooser answers and
 * then reads back the page, the shared main state, the job options and the settings file. Fake
 * batch and send workers count their starts and block on a gate, so a test decides how long a job
 * stays running. Input is handled on the other thread, so the helpers wait for it to settle before
 * a check is made. A test that quits the program joins the main thread itself, and teardown copes
 * with both a running and an ended program.
 */
#include "app/pages.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <condition_variable>
#include <filesystem>
#include <mutex>

#include "common/messages.h"
#include "dol/dol_builder.h"
#include "dol/job.h"
#include "dol/verify.h"
#include "tests/app/waiting.h"
#include "tests/codec/sample_data.h"
#include "tests/support/temp_dir.h"
#include "ui/dialog.h"

namespace zimlo::app {
namespace {

using test::readText;
using test::TempDir;
using test::writeText;

// Gives 0 when the window's face has no page field, so a missing page shows up as a failed
// comparison rather than an exception.
int pageOf(ui::WindowHandle view) {
    return ui::windowFace(view).value("page", 0);
}

// Takes the first match in the order of allWindows(). The kNoWindow result is also used as proof
// that no chooser was opened.
ui::WindowHandle windowOfClass(const std::string& name) {
    for (ui::WindowHandle w : ui::allWindows()) {
        if (ui::windowClass(w) == name)
            return w;
    }
    return ui::kNoWindow;
}

int windowsOfClass(const std::string& name) {
    int count = 0;
    for (ui::WindowHandle w : ui::allWindows())
        count += ui::windowClass(w) == name ? 1 : 0;
    return count;
}

// The buffer holds NUL-terminated strings with an empty one as the end mark. The scan stops at the
// first of two adjacent NULs and keeps that one, so "dir\0a.dol\0b.dol\0\0" comes back as
// "dir\0a.dol\0b.dol\0". Testing end + 1 against the size keeps the look-ahead inside the buffer.
std::string selectionText() {
    const std::vector<char>& buffer = mainState().selectionBuffer;
    size_t end = 0;
    while (end + 1 < buffer.size() && !(buffer[end] == 0 && buffer[end + 1] == 0))
        ++end;
    return std::string(buffer.data(), end + 1);
}

// The real pages, links and form on the application's main thread, with workers that wait
// for the test; the test thread plays the browser.
class PagesTest : public ::testing::Test {
protected:
    // The order matters: the folder and its files come first, then the shell parts, then the
    // thread that uses them. The tests expect Zimlo.ini and the chooser's starting folder to be
    // this temporary folder.
    void SetUp() override {
        char here[PATH_MAX];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        previousFolder = here;
        ASSERT_EQ(chdir(dir.path().c_str()), 0);
        writeText(dir.file("a.dol"), "a");
        writeText(dir.file("b.dol"), "b");

        ShellParts parts;
        parts.startSdl = [] { return 0; };
        parts.handleMainLink = handleMainLink;
        parts.onMainFormSubmit = onMainFormSubmit;
        parts.openIpPage = openIpPage;
        // Records what it was started with, then holds the batch open until the gate is released.
        // The options member is a plain struct, so it is the atomic increment of workerStarts that
        // makes it readable from the test thread.
        parts.batchWorker = [this](WorkerParams params) {
            pictureFlag = params.pictureFlag;
            options = currentJobOptions();
            ++workerStarts;  // last: the test reads the two above once it sees the start
            workerGate.wait();
            ui::send(params.mainWindow, ui::kMsgCommand, kCmdBatchFinished);
        };
        // Clears appIdle on entry and sets it as its very last step, after the finish message was
        // sent. A test that sees appIdle at 1 after releasing the gate therefore knows that this
        // worker is done with the fixture.
        parts.sendWorker = [this](WorkerParams params) {
            mainState().appIdle = 0;
            ++workerStarts;
            workerGate.wait();
            ui::send(params.mainWindow, ui::kMsgCommand, kCmdSendFinished);
            mainState().appIdle = 1;
        };
        // Must come before the thread starts, because the main window runs with these parts from
        // its first message on.
        setShellParts(parts);
        installMessageSink();
        mainThread = std::thread([this] { exitCode = runMainWindow(); });
        // The handles below are valid only once the main thread has created and shown its window,
        // so they are read after this wait.
        ASSERT_TRUE(eventually([] {
            return ui::isWindow(mainState().mainWindow) &&
                   ui::isWindowVisible(mainState().mainWindow);
        }));
        main = mainState().mainWindow;
        view = ui::findChild(main, kMainView);
    }
    // Opens the gate first, since a worker still held there could not finish. The window check and
    // joinable() cover tests that already quit and joined. The parts and the sink are reset only
    // after the join, when the main thread can no longer use them, and the old folder is restored
    // before the temporary one is destroyed with the fixture.
    void TearDown() override {
        workerGate.release();
        if (ui::isWindow(main))
            ui::post(main, kMsgShutdown);
        if (mainThread.joinable())
            mainThread.join();
        setMessageSink({});
        setShellParts({});
        EXPECT_EQ(chdir(previousFolder.c_str()), 0);
    }

    // A click in the main view; waits until the main thread has handled it.
    void click(const std::string& link) {
        // A failed ASSERT returns from this helper only; the calling test carries on with its next
        // line.
        ASSERT_TRUE(ui::deliverInput(view, {{"type", "link"}, {"href", link}}));
        settle();
    }
    // Posted messages are handled in order: once a posted scroll has moved the view's scroll
    // count, everything posted before it has been handled (or runs a modal loop of its own).
    void settle() {
        const uint64_t before = ui::windowFace(view).value("scroll", uint64_t{0});
        // A click may have ended the program, in which case the view is gone and there is nothing
        // left to wait for.
        if (!ui::post(view, html::kMsgScrollToEnd, -1, 0))
            return;
        // The view may also vanish during the wait, which counts as settled. The result is
        // dropped, so a timeout here is not reported; the caller's next check has to catch it.
        eventually([&] {
            return !ui::isWindow(view) ||
                   ui::windowFace(view).value("scroll", uint64_t{0}) > before;
        });
    }
    // Sets the box to the given state instead of toggling it, so repeating a call is harmless. The
    // name must match the page's spelling exactly, unlike link names, which the tests also send in
    // other case.
    void tick(const std::string& box, bool on = true) {
        // The input's index is looked up in the page as shown now, because the event names the box
        // by its position in form 0 and not by its name.
        const auto forms = html::parseForms(ui::windowFace(view).value("html", ""));
        ASSERT_FALSE(forms.empty());
        for (size_t i = 0; i < forms[0].inputs.size(); ++i) {
            if (forms[0].inputs[i].name == box) {
                ASSERT_TRUE(ui::deliverInput(
                    view, {{"type", "check"}, {"form", 0}, {"input", i}, {"checked", on}}));
                settle();
                return;
            }
        }
        FAIL() << "no box " << box;
    }
    // The chooser that a click opened, answered with one step.
    ui::WindowHandle waitForChooser() {
        ui::WindowHandle found = ui::kNoWindow;
        // The chooser sits inside a dialog, its parent window. Waiting for the parent to be
        // visible avoids answering a dialog that is still being set up. If no chooser turns up in
        // time the result is kNoWindow, which callers check.
        eventually([&] {
            found = windowOfClass(ui::kFileChooserClass);
            return found != ui::kNoWindow && ui::isWindowVisible(ui::windowParent(found));
        });
        return found;
    }
    // Adds the event type to the caller's step, so {"action": "cancel"} is delivered with "type":
    // "chooser" as well. It then waits for the chooser to close before settling, so the page
    // change that follows a choice can be checked directly.
    void answer(nlohmann::json event) {
        const ui::WindowHandle chooser = waitForChooser();
        ASSERT_NE(chooser, ui::kNoWindow);
        event["type"] = "chooser";
        ASSERT_TRUE(ui::deliverInput(chooser, event));
        ASSERT_TRUE(eventually([&] { return !ui::isWindow(chooser); }));
        settle();
    }
    // Takes the four parts in order; a null stands for a part left empty.
    void ipParts(nlohmann::json parts) {
        ASSERT_TRUE(ui::deliverInput(ipField(), {{"type", "ip"}, {"parts", parts}}));
        settle();
    }
    // Shows an empty part as an underscore, so the parts 10, null, 2, 3 read "10._.2.3" and can't
    // be mistaken for a zero. A field without parts gives an empty string.
    std::string ipShown() {
        const nlohmann::json face = ui::windowFace(ipField());
        const nlohmann::json parts = face.value("parts", nlohmann::json::array());
        std::string text;
        for (const auto& p : parts)
            text += (text.empty() ? "" : ".") + (p.is_null() ? std::string("_") : p.dump());
        return text;
    }

    TempDir dir;
    std::string previousFolder;
    std::thread mainThread;
    // Stays -1 until runMainWindow() returns, so a 0 after the join is a real exit code.
    std::atomic<int> exitCode{-1};
    // Counts batch and send starts together, which lets one check prove that neither kind was
    // started.
    std::atomic<int> workerStarts{0};
    // Starts at 1 so that the 0 expected for a DOL batch can only have come from the worker's
    // parameters.
    std::atomic<int> pictureFlag{1};
    // Written by the batch worker; read it only after workerStarts has been seen to rise.
    JobOptions options;
    Gate workerGate;
    ui::WindowHandle main = ui::kNoWindow;
    ui::WindowHandle view = ui::kNoWindow;
};

// Follows one batch from the ticked boxes through the chooser to the running job, then tries the
// links and the IP page while the gate keeps it running. The odd case of the link name is
// deliberate input: names match in any case.
TEST_F(PagesTest, CompressLinkReadsTheBoxesChoosesFilesAndStartsOneBatch) {
    tick("optDriveSave");
    tick("optDOLfix");
    click("CMDcompressdol");
    EXPECT_EQ(pendingAction(), kActionCompress);
    const ui::WindowHandle chooser = waitForChooser();
    ASSERT_NE(chooser, ui::kNoWindow);
    EXPECT_EQ(ui::windowCaption(ui::windowParent(chooser)), "Select DOL to compress ...");
    EXPECT_FALSE(ui::isWindowEnabled(main)) << "the chooser is modal";
    // The boxes are read before the chooser opens, so the options are already set while it is
    // still unanswered. Here optDriveSave gives keepDriveRunning and optDOLfix gives
    // roomBeforePatch.
    const JobOptions read = currentJobOptions();
    EXPECT_EQ((std::vector<uint32_t>{read.addViperPatch, read.keepDriveRunning,
                                     read.roomBeforePatch, read.resizeToScreen}),
              (std::vector<uint32_t>{0, 1, 1, 0}));
    std::filesystem::create_directories(dir.file("sub"));
    // Moves the whole process to another folder while the chooser is up. The names typed next must
    // still resolve against the folder the chooser opened in, and the program must end up back
    // there.
    ASSERT_EQ(chdir(dir.file("sub").c_str()), 0);  // the chooser opened before this
    answer({{"action", "open"}, {"text", "\"a.dol\" \"b.dol\""}});

    ASSERT_TRUE(eventually([&] { return workerStarts == 1; }));
    EXPECT_EQ(pictureFlag, 0);
    EXPECT_EQ(options.roomBeforePatch, true);
    EXPECT_EQ(pageOf(view), kCompressPage);
    // Made canonical because the temporary path may run through a symbolic link, while the working
    // folder is reported resolved.
    const std::string folder = std::filesystem::canonical(dir.path()).string();
    // The explicit length is needed because the text holds NULs: three of them plus two names of
    // five characters make 13.
    EXPECT_EQ(selectionText(), folder + std::string("\0a.dol\0b.dol\0", 13));
    EXPECT_EQ(std::filesystem::current_path().string(), folder) << "left at the chosen folder";

    // While the batch runs the page's links do nothing and submit nothing.
    for (const char* link : {"ciback", "CIQUIT", "cdback", "cdquit", "sdmain", "sdQuit"}) {
        click(link);
        EXPECT_EQ(pendingAction(), kActionNone) << link;
    }
    EXPECT_EQ(pageOf(view), kCompressPage);
    EXPECT_TRUE(ui::isWindow(mainState().statusPanel));

    // The IP page hides the panel and its Back returns to the batch's page with the same panel,
    // so no line of the batch is lost.
    const ui::WindowHandle panel = mainState().statusPanel;
    // The page is checked straight afterwards without settle(), which relies on send returning
    // only after the main thread has handled the command.
    ui::send(main, ui::kMsgCommand, kCmdIpConfig);
    EXPECT_EQ(pageOf(view), kIpPage);
    EXPECT_FALSE(ui::isWindowVisible(panel));
    click("ipBack");
    EXPECT_EQ(pageOf(view), kCompressPage);
    EXPECT_EQ(mainState().statusPanel, panel);
    EXPECT_TRUE(ui::isWindowVisible(panel));
    // The two views are the main one and the status panel; the count drops to 1 below once the
    // panel is gone.
    EXPECT_EQ(windowsOfClass(html::kHtmlViewClass), 2);
    // Through the IP page's Back when it was not shown over a job: the main page; a further
    // start opens no chooser and starts nothing while the batch runs.
    click("ipBack");
    EXPECT_EQ(pageOf(view), kMainPage);
    EXPECT_FALSE(ui::isWindow(mainState().statusPanel));
    EXPECT_EQ(windowsOfClass(html::kHtmlViewClass), 1);
    click("cmdCompressDOL");
    click("cmdSendDOL");
    // Nothing happening can't be waited for with eventually(), so this gives a wrongly started
    // chooser or worker a short time to appear.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(windowOfClass(ui::kFileChooserClass), ui::kNoWindow);
    EXPECT_EQ(workerStarts, 1);

    workerGate.release();
    ASSERT_TRUE(eventually([] { return mainState().appIdle == 1; }));
    EXPECT_TRUE(ui::isWindow(main));
}

// The options are stored when the form is submitted, before the chooser is answered, so cancelling
// undoes nothing.
TEST_F(PagesTest, CancelledChooserStartsNothingAndKeepsTheOptionsItRead) {
    tick("optViper");
    tick("optResize");
    click("cmdConvertImage");
    const ui::WindowHandle chooser = waitForChooser();
    ASSERT_NE(chooser, ui::kNoWindow);
    EXPECT_EQ(ui::windowCaption(ui::windowParent(chooser)), "Select Image Files to convert ...");
    answer({{"action", "cancel"}});
    EXPECT_EQ(workerStarts, 0);
    EXPECT_EQ(pageOf(view), kMainPage);
    JobOptions read = currentJobOptions();
    EXPECT_EQ((std::vector<uint32_t>{read.addViperPatch, read.resizeToScreen}),
              (std::vector<uint32_t>{1, 1}));

    // A submission without ticked boxes clears all four.
    tick("optViper", false);
    tick("optResize", false);
    click("cmdSendDOL");
    answer({{"action", "cancel"}});
    read = currentJobOptions();
    EXPECT_EQ((std::vector<uint32_t>{read.addViperPatch, read.keepDriveRunning,
                                     read.roomBeforePatch, read.resizeToScreen}),
              (std::vector<uint32_t>{0, 0, 0, 0}));

    // A link that matches nothing does nothing and is not opened.
    const uint64_t before = ui::changeSerial();
    for (const char* link : {"cmdNothing", "https://evil.example/", "ciback"}) {
        click(link);
        EXPECT_EQ(pendingAction(), kActionNone) << link;
    }
    click(kHomePageAddress);
    EXPECT_EQ(pendingAction(), kActionNone);
    std::vector<std::string> opened;
    for (const auto& e : ui::eventsAfter(before)) {
        if (e.json["type"] == "open")
            opened.push_back(e.json["url"]);
    }
    // Comparing the whole list shows both that the home page was opened once and that the other
    // address was not opened at all.
    EXPECT_EQ(opened, std::vector<std::string>{kHomePageAddress});
    EXPECT_EQ(windowOfClass(ui::kFileChooserClass), ui::kNoWindow);
}

TEST_F(PagesTest, SendChoosesOneFileAndTheSendingPageQuitEndsTheProgramAfterTheWorker) {
    click("cmdSendDOL");
    answer({{"action", "open"}, {"text", "b.dol"}});
    ASSERT_TRUE(eventually([&] { return workerStarts == 1; }));
    EXPECT_EQ(pageOf(view), kSendingPage);
    // A single choice is stored as one full path, unlike the batch's folder followed by separate
    // names.
    const std::string expected = std::filesystem::canonical(dir.path()).string() + "/b.dol";
    EXPECT_EQ(std::string(mainState().selectionBuffer.data()), expected);
    // Ignored while the worker is held at the gate; the same link in capitals ends the program
    // further down, once the job is over.
    click("sdQuit");
    EXPECT_EQ(pendingAction(), kActionNone);
    EXPECT_TRUE(ui::isWindow(main));
    workerGate.release();
    ASSERT_TRUE(eventually([] { return mainState().appIdle == 1; }));
    click("SDQUIT");
    // Joining here makes exitCode final before it is read, and leaves the thread unjoinable so
    // that TearDown skips its own join.
    mainThread.join();
    EXPECT_EQ(exitCode, 0);
}

TEST_F(PagesTest, BatchPageQuitEndsTheProgramThroughTheMainForm) {
    click("cmdCompressDOL");
    answer({{"action", "open"}, {"text", "a.dol"}});
    ASSERT_TRUE(eventually([&] { return workerStarts == 1; }));
    // The batch has to finish before the quit link is clicked, because the page's links do nothing
    // while it runs.
    workerGate.release();
    ASSERT_TRUE(eventually([] { return mainState().appIdle == 1; }));
    click("cdQuit");
    mainThread.join();
    EXPECT_EQ(exitCode, 0);
}

TEST_F(PagesTest, SubmitButtonsSetTheActionAndBoxNamesMatchInAnyCase) {
    html::FormSubmission form;
    form.fields = {{"OPTVIPER", "on"}, {"optdolfix", "on"}, {"Submit", "configure ip"}};
    form.fieldCount = 3;
    // Calls the handler directly on the test thread with a hand-made form, so the field names and
    // the button text can be in a case the page itself would not send.
    onMainFormSubmit(view, form, 0);
    EXPECT_EQ(pendingAction(), kActionConfigureIp);
    EXPECT_EQ(pageOf(view), kIpPage);
    const JobOptions read = currentJobOptions();
    // OPTVIPER sets the first value and optdolfix the third; the two boxes missing from the form
    // come out as 0.
    EXPECT_EQ((std::vector<uint32_t>{read.addViperPatch, read.keepDriveRunning,
                                     read.roomBeforePatch, read.resizeToScreen}),
              (std::vector<uint32_t>{1, 0, 1, 0}));
    click("ipback");
    EXPECT_EQ(pageOf(view), kMainPage);
}

// The main page's "Smallest output (slower)" box: read into the job options like the other
// boxes, kept in Zimlo.ini whenever the form is submitted, and shown ticked again from there.
TEST_F(PagesTest, SmallestOutputBoxIsKeptInTheSettingsFile) {
    const std::string ini = dir.file("Zimlo.ini");
    // Starts with another section in the file to show that saving the box leaves the rest
    // untouched.
    writeText(ini, "[IPCONFIG]\nGCIP=10.0.0.7\n");
    // Parses the view's page anew on each call, so it reflects the latest load of the page.
    auto shownTicked = [&] {
        const auto forms = html::parseForms(ui::windowFace(view).value("html", ""));
        for (const auto& input : forms.at(0).inputs) {
            if (input.name == kSmallestBox)
                return input.checked;
        }
        ADD_FAILURE() << "no box " << kSmallestBox;
        return false;
    };
    EXPECT_FALSE(shownTicked());

    tick(kSmallestBox);
    click("cmdCompressDOL");
    // Cancelling is enough for this test: submitting the form has already read the box and saved
    // it.
    answer({{"action", "cancel"}});
    // One box drives both options: smallestOutput and tryLzma are set together here and cleared
    // together below.
    EXPECT_TRUE(currentJobOptions().smallestOutput);
    EXPECT_TRUE(currentJobOptions().tryLzma);
    EXPECT_EQ(readText(ini), "[IPCONFIG]\nGCIP=10.0.0.7\n\n[OPTIONS]\nSmallest=1\n");
    // Shown again, the page has the box ticked; the other boxes start clear as always.
    tick("optViper");
    // The reload drops the optViper tick made just before, which the submission after it confirms
    // by reading addViperPatch as false.
    html::loadPage(view, kMainPage);
    EXPECT_TRUE(shownTicked());
    click("cmdSendDOL");
    answer({{"action", "cancel"}});
    JobOptions read = currentJobOptions();
    EXPECT_EQ((std::vector<bool>{read.smallestOutput, read.addViperPatch}),
              (std::vector<bool>{true, false}));

    // Cleared: written as 0, shown clear.
    tick(kSmallestBox, false);
    click("cmdConvertImage");
    answer({{"action", "cancel"}});
    EXPECT_FALSE(currentJobOptions().smallestOutput);
    EXPECT_FALSE(currentJobOptions().tryLzma);
    // The existing key is changed in place; clearing the box neither removes it nor adds a second
    // one.
    EXPECT_EQ(readText(ini), "[IPCONFIG]\nGCIP=10.0.0.7\n\n[OPTIONS]\nSmallest=0\n");
    html::loadPage(view, kMainPage);
    EXPECT_FALSE(shownTicked());
    // Set by hand while the program runs: the next showing of the page has it.
    writeText(ini, "[OPTIONS]\nSmallest=1\n");
    html::loadPage(view, kMainPage);
    EXPECT_TRUE(shownTicked());
}

// The box's job: the improved formats 1 and 2 and format 3, the smallest file written. Format 3
// wins on code; on a tiny image its larger stub loses, and on random bytes format 2's stored
// block is smaller; without the box format 3 is never tried.
TEST_F(PagesTest, SmallestOutputBoxWritesFormatThreeWhereItIsSmallest) {
    struct Case {
        const char* name;
        std::vector<uint8_t> text;
        bool box;
        bool lzma;  // format 3 written
    };
    std::vector<uint8_t> random(163865);
    uint32_t seed = 4;
    for (uint8_t& b : random) {
        seed = seed * 1103515245u + 12345u;
        // Takes the top byte because the low bits of such a generator repeat after short periods
        // and could be compressed.
        b = static_cast<uint8_t>(seed >> 24);
    }
    const std::vector<uint8_t> code =
        codec::testing::makeData(codec::testing::Pattern::CodeLike, 0x30000, 7);
    const Case cases[] = {
        {"code, box", code, true, true},
        {"code, no box", code, false, false},
        {"tiny, box", codec::testing::makeData(codec::testing::Pattern::CodeLike, 480, 1), true,
         false},
        {"random, box", random, true, false},
    };
    for (const Case& c : cases) {
        // Set in both directions every round, since the page stays loaded and keeps the state of
        // the round before.
        tick(kSmallestBox, c.box);
        click("cmdCompressDOL");
        answer({{"action", "cancel"}});
        const JobOptions boxOptions = currentJobOptions();
        ASSERT_EQ(boxOptions.smallestOutput, c.box) << c.name;
        // One text section, with the entry point at its first byte, so the file's size follows the
        // case's data.
        const std::vector<uint8_t> dol =
            test::DolBuilder().text(0, 0x80003100, c.text).entry(0x80003100).bytes();
        const std::string input = dir.write("box.dol", dol);
        DolJob job;
        const MessageCapture quiet;
        ASSERT_EQ(compressDolFile(job, boxOptions, input), JobResult::Written) << c.name;
        const std::vector<uint8_t> written = readCompressedDolFile(outputName(job));
        std::string why;
        // An empty result means the file was not recognised; the reason is then in why and goes
        // into the failure message.
        const std::optional<CompressedDolInfo> info = inspectCompressedDol(written, why);
        ASSERT_TRUE(info) << c.name << ": " << why;
        EXPECT_EQ(info->format == StreamFormat::Lzma, c.lzma) << c.name;
        EXPECT_EQ(verifyCompressedDol(outputName(job), input, boxOptions), 0) << c.name;
        // Format 3 only when its whole file is smaller than the better of formats 1 and 2 made
        // with the same encoders.
        JobOptions withoutLzma = boxOptions;
        // Turns off only tryLzma and leaves smallestOutput as it was, so formats 1 and 2 are made
        // with the same effort in both runs.
        withoutLzma.tryLzma = false;
        DolJob other;
        ASSERT_EQ(compressDolFile(other, withoutLzma, dir.write("other.dol", dol)),
                  JobResult::Written)
            << c.name;
        const size_t otherSize = readCompressedDolFile(outputName(other)).size();
        // If format 3 was written it must be strictly smaller. If it lost or was not tried, both
        // runs wrote the same choice of formats 1 and 2, so the sizes must be equal.
        if (c.lzma)
            EXPECT_LT(written.size(), otherSize) << c.name;
        else
            EXPECT_EQ(written.size(), otherSize) << c.name;
    }
}

TEST_F(PagesTest, MainPageQuitEndsTheProgramWithTheBoxesTicked) {
    tick("optViper");
    click("cmdquit");
    mainThread.join();
    EXPECT_EQ(exitCode, 0);
    EXPECT_FALSE(ui::isWindow(main));
}

// Goes through the IP page's life: no settings file, a new address, a refused one, empty parts,
// leaving when the page is not shown, and quitting from it.
TEST_F(PagesTest, IpPageShowsTheStoredAddressAndLeavingWritesBothKeys) {
    const std::string ini = dir.file("Zimlo.ini");
    ui::send(main, ui::kMsgCommand, kCmdIpConfig);
    EXPECT_EQ(pageOf(view), kIpPage);
    ASSERT_NE(ipField(), ui::kNoWindow);
    const ui::Rect r = ui::windowRect(ipField());
    EXPECT_EQ((std::vector<int>{r.x, r.y, r.width, r.height}),
              (std::vector<int>{140, 140, 140, 20}));
    EXPECT_EQ(ui::windowParent(ipField()), view);
    // No settings file exists yet, so this is the default address.
    EXPECT_EQ(ipShown(), "192.168.1.32");
    // Opened again while shown: still one field.
    ui::send(main, ui::kMsgCommand, kCmdIpConfig);
    EXPECT_EQ(windowsOfClass(ui::kIpFieldClass), 1);

    ipParts({10, 1, 2, 3});
    click("IPBACK");
    EXPECT_EQ(pageOf(view), kMainPage);
    // The field is a window of its own on top of the view, so leaving the page has to destroy it.
    EXPECT_EQ(windowsOfClass(ui::kIpFieldClass), 0);
    auto text = readText(ini);
    ASSERT_TRUE(text);
    EXPECT_NE(text->find("GCIP=10.1.2.3"), std::string::npos) << *text;
    EXPECT_NE(text->find("Delayms=0"), std::string::npos) << *text;

    // A refused stored address shows the default; empty parts are written as 0; a hand-set
    // pause is reset.
    writeText(ini, "[IPCONFIG]\nGCIP=255.255.255.255\nDelayms=15\n");
    ui::send(main, ui::kMsgCommand, kCmdIpConfig);
    EXPECT_EQ(ipShown(), "192.168.1.32");
    ipParts({nullptr, nullptr, nullptr, nullptr});
    click("ipback");
    text = readText(ini);
    EXPECT_NE(text->find("GCIP=0.0.0.0"), std::string::npos) << *text;
    EXPECT_NE(text->find("Delayms=0"), std::string::npos) << *text;

    // Leaving links without an IP page write nothing.
    writeText(ini, "[IPCONFIG]\nGCIP=1.2.3.4\nDelayms=15\n");
    click("ipback");
    // Comparing the whole file, with its pause of 15 intact, shows that it was not rewritten; a
    // real leave would have set Delayms to 0.
    EXPECT_EQ(readText(ini), "[IPCONFIG]\nGCIP=1.2.3.4\nDelayms=15\n");

    ui::send(main, ui::kMsgCommand, kCmdIpConfig);
    EXPECT_EQ(ipShown(), "1.2.3.4");
    click("ipQuit");
    mainThread.join();
    EXPECT_EQ(exitCode, 0);
    // Read after the join, when the write made on quitting is certain to be finished.
    EXPECT_NE(readText(ini)->find("Delayms=0"), std::string::npos);
}

TEST_F(PagesTest, IpPageOverTheSendingPageReturnsToItWithTheBar) {
    click("cmdSendDOL");
    answer({{"action", "open"}, {"text", "a.dol"}});
    ASSERT_TRUE(eventually([&] { return workerStarts == 1; }));
    // Taken before the IP page opens, so the checks below show that this same bar was hidden and
    // shown again, not replaced.
    const ui::WindowHandle bar = mainState().progressBar;
    ASSERT_TRUE(ui::isWindow(bar));
    ui::send(main, ui::kMsgCommand, kCmdIpConfig);
    EXPECT_EQ(pageOf(view), kIpPage);
    EXPECT_FALSE(ui::isWindowVisible(bar));
    click("ipback");
    EXPECT_EQ(pageOf(view), kSendingPage);
    EXPECT_TRUE(ui::isWindowVisible(bar));
    workerGate.release();
    // Lets the worker finish before the test ends, because it uses the fixture and the main window
    // until it sets appIdle.
    ASSERT_TRUE(eventually([] { return mainState().appIdle == 1; }));
}

}  // namespace
}  // namespace zimlo::app
