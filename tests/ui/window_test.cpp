/*
 * Exercises messages, modal loops, dialogs, controls and web addresses, mostly through real
 * windows. The tests about threads give a window its own thread through UiThread; Gates then hold
 * a handler at a known point, so that the order of events does not hang on timing. Other tests
 * create windows on the thread that checks them, and pump messages before reading what a click, a
 * menu command or a typed address has caused. Handlers capture locals by reference, so those
 * locals are declared before the UiThread, whose destructor ends and joins the thread first.
 */
#include "ui/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "tests/support/gate.h"
#include "ui/dialog.h"

namespace zimlo::ui {
namespace {

using test::Gate;

// A thread that owns one window and runs its message loop until the window's handler posts quit.
struct UiThread {
    // Carries the handle from the new thread to the constructor, which therefore does not return
    // before createWindow has.
    std::promise<WindowHandle> created;
    std::thread thread;
    // Written by the new thread before it fulfils the promise, so it can be read without a lock
    // once the constructor has returned.
    std::thread::id id;
    WindowHandle window = kNoWindow;

    explicit UiThread(WindowProc proc, std::string className = kDialogClass) {
        registerCommonControls();
        // Started in the body, not in an initialiser, because id and window are declared after
        // thread and must be initialised before the new thread writes to this object.
        thread = std::thread([this, proc, className] {
            id = std::this_thread::get_id();
            WindowSpec spec;
            spec.className = className;
            spec.caption = "test";
            spec.rect = {0, 0, 100, 100};
            // The quit code is caught before proc sees it, so a test's handler cannot keep the
            // loop from ending. An empty proc is allowed and answers 0.
            spec.proc = [proc](WindowHandle w, Message& m) -> int64_t {
                if (m.code == kMsgUser + 99) {
                    postQuit(0);
                    return 0;
                }
                return proc ? proc(w, m) : 0;
            };
            const WindowHandle own = createWindow(spec);
            // Handed out before the loop starts, since runMessageLoop returns only after the quit
            // and the constructor would wait for ever.
            created.set_value(own);
            runMessageLoop();
            destroyWindow(own);
        });
        window = created.get_future().get();
    }
    ~UiThread() {
        // postQuit has to run on the thread whose loop is to end, so the request goes there as a
        // message. The join must finish before the members go, because the thread works on this
        // object.
        post(window, kMsgUser + 99);
        thread.join();
    }
};

TEST(Send, FromAnotherThreadWaitsUntilTheOwningThreadHasHandledIt) {
    Gate entered, release;
    std::thread::id handledOn;
    UiThread ui([&](WindowHandle, Message& m) -> int64_t {
        if (m.code != kMsgUser)
            return 0;
        handledOn = std::this_thread::get_id();
        entered.release();
        // Keeps the message unfinished, so that the test can look at returned while the sender is
        // still waiting.
        release.wait();
        return m.wparam * 2;
    });
    // Atomic because the test reads it while the sender may be writing it. The plain result is
    // read only after the join.
    std::atomic<bool> returned = false;
    int64_t result = 0;
    std::thread sender([&] {
        result = send(ui.window, kMsgUser, 21);
        returned = true;
    });
    // From here on the handler is running and cannot finish before release opens, so a true value
    // in returned could only come from a send that did not wait.
    entered.wait();
    EXPECT_FALSE(returned) << "send returned before the handler finished";
    release.release();
    sender.join();
    EXPECT_TRUE(returned);
    // 21 went in as wparam and the handler doubled it, so 42 shows that the handler's answer came
    // back across the threads.
    EXPECT_EQ(result, 42);
    EXPECT_EQ(handledOn, ui.id);
}

TEST(Post, ReturnsAtOnceAndIsHandledLaterOnTheOwningThread) {
    Gate busy, release, postedHandled;
    std::thread::id handledOn;
    UiThread ui([&](WindowHandle, Message& m) -> int64_t {
        if (m.code == kMsgUser) {
            busy.release();
            release.wait();
        } else if (m.code == kMsgUser + 1) {
            handledOn = std::this_thread::get_id();
            postedHandled.release();
        }
        return 0;
    });
    // This first message occupies the owning thread until release opens, so the second one has to
    // queue behind a running handler.
    ASSERT_TRUE(post(ui.window, kMsgUser));
    busy.wait();
    // The owning thread is stuck in a handler; a post must not wait for it.
    EXPECT_TRUE(post(ui.window, kMsgUser + 1));
    release.release();
    postedHandled.wait();
    // Had post called the handler itself, this would be the test thread's id.
    EXPECT_EQ(handledOn, ui.id);
    EXPECT_FALSE(post(kNoWindow, kMsgUser));
}

TEST(Send, TwoThreadsSendingToEachOtherDoNotLockUp) {
    // The handlers of a and c need each other's handle. c is built with a.window at hand, so a has
    // to reach c through this variable, filled in before the first send.
    WindowHandle other = kNoWindow;
    UiThread b([&](WindowHandle, Message& m) -> int64_t { return m.code == kMsgUser ? 7 : 0; });
    UiThread a([&](WindowHandle, Message& m) -> int64_t {
        // While a's handler waits for b, b asks a something back.
        if (m.code == kMsgUser)
            return send(other, kMsgUser + 2) + 1;
        return 0;
    });
    UiThread c([&](WindowHandle, Message& m) -> int64_t {
        if (m.code == kMsgUser + 2)
            return send(a.window, kMsgUser + 3) + 10;
        return 0;
    });
    other = c.window;
    // The test sends to a, a sends to c, and c sends back to a. The innermost message gets 0 from
    // a's handler, c makes it 10 and a makes it 11. That works only if a thread waiting in send
    // still handles what is sent to its own window.
    EXPECT_EQ(send(a.window, kMsgUser), 11);
    EXPECT_EQ(send(b.window, kMsgUser), 7);
}

TEST(Send, ToAMissingOrDestroyedWindowGivesZero) {
    EXPECT_EQ(send(kNoWindow, kMsgUser), 0);
    registerCommonControls();
    WindowSpec spec;
    spec.className = kDialogClass;
    spec.proc = [](WindowHandle, Message&) -> int64_t { return 5; };
    const WindowHandle w = createWindow(spec);
    // No message loop runs on this thread, so the 5 shows that a send to the caller's own window
    // needs none.
    EXPECT_EQ(send(w, kMsgUser), 5);
    destroyWindow(w);
    EXPECT_FALSE(isWindow(w));
    // The handler would answer 5, so 0 means that it is no longer reached.
    EXPECT_EQ(send(w, kMsgUser), 0);
}

TEST(Modal, LoopOnAWorkerHoldsThatThreadOnly) {
    UiThread main([](WindowHandle, Message& m) -> int64_t { return m.code == kMsgUser ? 1 : 0; });
    const DialogTemplate box{7, "box", "MS Sans Serif", 8, 10, 10, 100, 50, {}};
    std::promise<WindowHandle> dialogMade;
    std::atomic<bool> workerDone = false;
    int64_t modalResult = 0;
    std::thread worker([&] {
        // Blocks the worker until the handler calls endDialog; the 33 given there comes back as
        // the result.
        modalResult = dialogBox(box, main.window, [&](WindowHandle w, Message& m) -> int64_t {
            if (m.code == kMsgInitDialog)
                dialogMade.set_value(w);
            if (m.code == kMsgInput)
                endDialog(w, 33);
            return 0;
        });
        workerDone = true;
    });
    const WindowHandle dialog = dialogMade.get_future().get();
    // Wait until the loop has disabled the owner.
    for (int i = 0; i < 500 && isWindowEnabled(main.window); ++i) {
        // At most 500 turns of 2 ms, about a second, so an owner that is never disabled fails the
        // check below instead of hanging the test.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_FALSE(isWindowEnabled(main.window));
    EXPECT_EQ(windowOwner(dialog), main.window);
    // The main thread still answers while the worker sits in its modal loop.
    EXPECT_EQ(send(main.window, kMsgUser), 1);
    EXPECT_FALSE(workerDone);
    // The disabled owner takes no user input; the dialog does.
    EXPECT_FALSE(deliverInput(main.window, {{"type", "click"}}));
    // This click reaches the handler as kMsgInput and ends the dialog with 33. Without it the join
    // below would not return.
    EXPECT_TRUE(deliverInput(dialog, {{"type", "click"}}));
    worker.join();
    EXPECT_EQ(modalResult, 33);
    EXPECT_TRUE(isWindowEnabled(main.window));
    EXPECT_FALSE(isWindow(dialog));
}

TEST(Modal, QuitEndsTheLoop) {
    registerCommonControls();
    std::thread worker([] {
        const DialogTemplate box{7, "box", "MS Sans Serif", 8, 0, 0, 10, 10, {}};
        const int64_t result = dialogBox(box, kNoWindow, [](WindowHandle, Message& m) -> int64_t {
            if (m.code == kMsgInitDialog)
                postQuit(3);
            return 0;
        });
        // A quit is not an answer from the dialog: the result is -1, not the quit code 3.
        EXPECT_EQ(result, -1);
    });
    worker.join();
}

TEST(DialogUnits, BecomePixelsWithTheBaseUnitsOfMsSansSerif8) {
    struct Case {
        int x, y, w, h;
        Rect pixels;
    };
    // The expected pixels are x * 6 / 4 and y * 13 / 8, rounded to the nearest whole number with
    // halves going up: 280 gives 420, 82 gives 133.25 and so 133, 116 gives 188.5 and so 189.
    const Case cases[] = {
        {10, 10, 280, 136, {15, 16, 420, 221}},  // main window
        {0, 0, 292, 124, {0, 0, 438, 202}},      // main view
        {300, 82, 50, 15, {450, 133, 75, 24}},   // hidden Quit button
        {110, 116, 60, 16, {165, 189, 90, 26}},  // help window's Close
        {0, 0, 190, 74, {0, 0, 285, 120}},       // error window
    };
    for (const Case& c : cases) {
        const Rect r = dialogUnitsToPixels(c.x, c.y, c.w, c.h);
        EXPECT_EQ(r.x, c.pixels.x) << c.x;
        EXPECT_EQ(r.y, c.pixels.y) << c.y;
        EXPECT_EQ(r.width, c.pixels.width) << c.w;
        EXPECT_EQ(r.height, c.pixels.height) << c.h;
    }
}

TEST(Dialog, ControlsGetTheirNumbersRectanglesAndParent) {
    const DialogTemplate t{100, "Zimlo", "MS Sans Serif",
                           8,   10,      10,
                           280, 136,     {{kButtonClass, "&Quit", 3001, 300, 82, 50, 15, true}}};
    std::vector<int> commands;
    const WindowHandle dialog =
        createDialog(t, kNoWindow, [&](WindowHandle, Message& m) -> int64_t {
            if (m.code == kMsgCommand)
                commands.push_back(static_cast<int>(m.wparam));
            return 0;
        });
    ASSERT_NE(dialog, kNoWindow);
    EXPECT_EQ(windowCaption(dialog), "Zimlo");
    EXPECT_TRUE(isWindowVisible(dialog));
    const WindowHandle quit = findChild(dialog, 3001);
    ASSERT_NE(quit, kNoWindow);
    EXPECT_EQ(windowParent(quit), dialog);
    // The template's 300 units across are 300 * 6 / 4 = 450 pixels, counted from the parent's
    // corner and not from the desktop's.
    EXPECT_EQ(windowRect(quit).x, 450);
    // A click on the button reaches its dialog as the button's command.
    EXPECT_TRUE(deliverInput(quit, {{"type", "click"}}));
    // The dialog belongs to this thread, so nobody else would run its messages.
    pumpMessages(std::chrono::milliseconds(100));
    EXPECT_EQ(commands, std::vector<int>{3001});
    // A menu command reaches the window only when the menu lists it.
    setMenu(dialog, {{"&File", {{"E&xit", 3001}}}});
    EXPECT_FALSE(deliverInput(dialog, {{"type", "menu"}, {"command", 3005}}));
    EXPECT_TRUE(deliverInput(dialog, {{"type", "menu"}, {"command", 3001}}));
    pumpMessages(std::chrono::milliseconds(100));
    // One 3001 comes from the button and one from the menu; the refused 3005 has left nothing
    // behind.
    EXPECT_EQ(commands, (std::vector<int>{3001, 3001}));
    destroyWindow(dialog);
    EXPECT_FALSE(isWindow(quit)) << "children go with their dialog";
}

// A top-level window moved by its caption keeps the place the browser gives; a child window,
// a place off the desktop or one without numbers is refused.
TEST(Dialog, MoveByTheCaptionPlacesTopLevelWindowsOnly) {
    const DialogTemplate t{100, "Zimlo", "MS Sans Serif",
                           8,   10,      10,
                           280, 136,     {{kButtonClass, "&Quit", 3001, 300, 82, 50, 15, true}}};
    const WindowHandle dialog =
        createDialog(t, kNoWindow, [](WindowHandle, Message&) -> int64_t { return 0; });
    ASSERT_NE(dialog, kNoWindow);
    const WindowHandle quit = findChild(dialog, 3001);
    // Asks for the current states on each call. A window that is not listed, or has no such key,
    // counts as not placed.
    const auto placed = [dialog] {
        for (const WindowState& state : windowStates()) {
            if (state.handle == dialog)
                return state.json.value("placed", false);
        }
        return false;
    };
    EXPECT_FALSE(placed());
    struct Case {
        WindowHandle window;
        nlohmann::json event;
        bool taken;
    };
    // The one accepted move comes last, so the 120 and 44 read afterwards are its doing. Before it
    // come a child window, a negative x, a missing y, a number given as a string and an x far off
    // the desktop.
    const Case cases[] = {
        {quit, {{"type", "move"}, {"x", 5}, {"y", 5}}, false},
        {dialog, {{"type", "move"}, {"x", -1}, {"y", 5}}, false},
        {dialog, {{"type", "move"}, {"x", 5}}, false},
        {dialog, {{"type", "move"}, {"x", "5"}, {"y", 5}}, false},
        {dialog, {{"type", "move"}, {"x", 200000}, {"y", 5}}, false},
        {dialog, {{"type", "move"}, {"x", 120}, {"y", 44}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.event.dump());
        EXPECT_EQ(deliverInput(c.window, c.event), c.taken);
    }
    EXPECT_EQ(windowRect(dialog).x, 120);
    EXPECT_EQ(windowRect(dialog).y, 44);
    EXPECT_EQ(windowRect(dialog).width, dialogUnitsToPixelsX(280));
    EXPECT_EQ(windowRect(quit).x, 450) << "the child keeps its place in its parent";
    EXPECT_TRUE(placed());
    // A disabled window does not move.
    enableWindow(dialog, false);
    EXPECT_FALSE(deliverInput(dialog, {{"type", "move"}, {"x", 1}, {"y", 1}}));
    EXPECT_EQ(windowRect(dialog).x, 120);
    destroyWindow(dialog);
}

TEST(Controls, ProgressBarAndIpField) {
    registerCommonControls();
    WindowSpec bar;
    bar.className = kProgressClass;
    const WindowHandle progress = createWindow(bar);
    // The range's lower end goes in the first value and its upper end in the second. Two steps of
    // 1024 from 0 then land exactly on 2048.
    send(progress, kProgressSetRange32, 0, 2048);
    send(progress, kProgressSetStep, 1024);
    send(progress, kProgressSetPos, 0);
    send(progress, kProgressStepIt);
    EXPECT_EQ(windowFace(progress)["pos"], 1024);
    send(progress, kProgressStepIt);
    EXPECT_EQ(windowFace(progress)["pos"], 2048);
    destroyWindow(progress);

    WindowSpec ip;
    ip.className = kIpFieldClass;
    const WindowHandle field = createWindow(ip);
    // Starts as 1 so that the 0 expected below must have been written by the field.
    uint32_t address = 1;
    Message get = makeMessage(kIpGetAddress);
    // The field answers through this pointer, while the return value counts the parts that are
    // filled in.
    get.data = &address;
    EXPECT_EQ(send(field, get), 0) << "all parts empty";
    EXPECT_EQ(address, 0u);
    // The first part sits in the highest byte: 0xC0A80120 is 192.168.1.32.
    send(field, kIpSetAddress, 0, 0xC0A80120);
    EXPECT_EQ(send(field, get), 4);
    EXPECT_EQ(address, 0xC0A80120u);
    // Typed parts from the browser: 256 is refused, an empty part reads as 0.
    EXPECT_TRUE(deliverInput(field, {{"type", "ip"}, {"parts", {10, 0, 256, 1}}}));
    EXPECT_TRUE(deliverInput(field, {{"type", "ip"}, {"parts", {10, nullptr, 0, 1}}}));
    pumpMessages(std::chrono::milliseconds(100));
    // The empty second part is missing from the count, hence 3, yet reads as 0 in the address:
    // 0x0A000001 is 10.0.0.1.
    EXPECT_EQ(send(field, get), 3);
    EXPECT_EQ(address, 0x0A000001u);
    destroyWindow(field);
}

TEST(WebAddress, OnlyPlainHttpAndHttpsAddresses) {
    EXPECT_TRUE(isWebAddress("http://zimlo.example.org/"));
    EXPECT_TRUE(isWebAddress("HTTPS://zimlo.example.org/faq?a=1"));
    // Besides other schemes, the list has addresses without a host and ones holding a quote, a
    // blank or an angle bracket, which would not stay whole inside an HTML attribute.
    for (const char* bad :
         {"javascript:alert(1)", "file:///etc/passwd", "RES:intro.html", "http://", "https:///x",
          "http://a\"onclick=x", "http://a b", "ftp://host/", "http://a<script>"}) {
        EXPECT_FALSE(isWebAddress(bad)) << bad;
    }
}

}  // namespace
}  // namespace zimlo::ui
