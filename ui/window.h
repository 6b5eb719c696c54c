// The window layer: windows with handles, control numbers, parents, owners, pixel rectangles and
// captions; one message queue per UI thread; send and post; modal loops on the calling thread.
//
// A window belongs to the thread that created it, and its procedure only ever runs on that thread.
// Other threads reach it with send (which waits until the owning thread has handled the message)
// or post (which does not). The browser only sees the windows' state: every change bumps a serial
// that the desktop server watches, and user actions come back as input messages (deliverInput).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace zimlo::ui {

using WindowHandle = uint32_t;
inline constexpr WindowHandle kNoWindow = 0;

struct Rect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Message codes. The numbers the application relies on keep the system's values.
inline constexpr uint32_t kMsgCreate = 0x0001;
inline constexpr uint32_t kMsgDestroy = 0x0002;
inline constexpr uint32_t kMsgClose = 0x0010;
inline constexpr uint32_t kMsgNotify = 0x004E;      // wparam = control number, data = the notice
inline constexpr uint32_t kMsgInitDialog = 0x0110;  // sent once a dialog and its controls exist
inline constexpr uint32_t kMsgCommand = 0x0111;     // wparam = command or control number
inline constexpr uint32_t kMsgUser = 0x0400;
// A user action from the browser; text holds the event as JSON. Only deliverInput posts it.
inline constexpr uint32_t kMsgInput = 0x7F00;
// Internal: destroy the window on its own thread.
inline constexpr uint32_t kMsgDestroyRequest = 0x7F01;

// Beep kinds, as the system numbers its message box icons.
inline constexpr int kBeepWarning = 0x30;
inline constexpr int kBeepInformation = 0x40;

struct Message {
    uint32_t code = 0;
    int64_t wparam = 0;
    int64_t lparam = 0;
    std::string text;      // a text argument: HTML, a form name, an input event
    void* data = nullptr;  // a record owned by the sender; only valid with send
};

inline Message makeMessage(uint32_t code, int64_t wparam = 0, int64_t lparam = 0,
                           std::string text = {}) {
    return Message{code, wparam, lparam, std::move(text), nullptr};
}

using WindowProc = std::function<int64_t(WindowHandle window, Message& message)>;

// Window class names of the controls this layer knows.
inline constexpr char kDialogClass[] = "#32770";
inline constexpr char kButtonClass[] = "Button";
inline constexpr char kProgressClass[] = "msctls_progress32";
inline constexpr char kIpFieldClass[] = "SysIPAddress32";

// A window class: its procedure, used for every window of the class that has no procedure of
// its own. Registering a name again replaces the procedure.
void registerWindowClass(std::string name, WindowProc proc);
bool isWindowClassRegistered(std::string_view name);

struct WindowSpec {
    std::string className;
    std::string caption;
    Rect rect;                        // pixels; children relative to their parent's client area
    WindowHandle parent = kNoWindow;  // a child window lies inside its parent
    WindowHandle owner = kNoWindow;   // a top-level window is drawn over its owner
    int controlId = 0;
    bool visible = true;
    WindowProc proc;  // empty: the class procedure
};

// Creates the window on the calling thread, which becomes its owner, and sends it kMsgCreate.
// Returns kNoWindow when the class is unknown or the parent does not exist.
WindowHandle createWindow(const WindowSpec& spec);

// Destroys the window, its children and the windows it owns; each gets kMsgDestroy on its own
// thread. From another thread the destruction is sent to the owning thread.
void destroyWindow(WindowHandle window);

bool isWindow(WindowHandle window);
WindowHandle windowParent(WindowHandle window);
WindowHandle windowOwner(WindowHandle window);
int windowControlId(WindowHandle window);
std::string windowClass(WindowHandle window);
std::string windowCaption(WindowHandle window);
Rect windowRect(WindowHandle window);
bool isWindowEnabled(WindowHandle window);
bool isWindowVisible(WindowHandle window);
// The child of parent with the control number, or kNoWindow.
WindowHandle findChild(WindowHandle parent, int controlId);
// Every window that exists now, oldest first.
std::vector<WindowHandle> allWindows();

void setWindowCaption(WindowHandle window, std::string caption);
void enableWindow(WindowHandle window, bool enabled);
void showWindow(WindowHandle window, bool visible);

// A control's face: what the browser needs to draw it (its content, a progress position...).
// Setting it publishes the change.
void setWindowFace(WindowHandle window, nlohmann::json face);
nlohmann::json windowFace(WindowHandle window);

struct MenuItem {
    std::string text;
    int command = 0;
};
struct MenuPopup {
    std::string text;
    std::vector<MenuItem> items;
};
using Menu = std::vector<MenuPopup>;
void setMenu(WindowHandle window, Menu menu);
Menu windowMenu(WindowHandle window);

// Delivers the message to the window's procedure on the owning thread and returns its result.
// The calling thread handles messages sent to its own windows while it waits. A window that
// does not exist, or goes away before its thread handles the message, gives 0.
int64_t send(WindowHandle window, Message& message);
int64_t send(WindowHandle window, uint32_t code, int64_t wparam = 0, int64_t lparam = 0);
// Queues the message for the owning thread and returns at once; false when there is no window.
bool post(WindowHandle window, Message message);
bool post(WindowHandle window, uint32_t code, int64_t wparam = 0, int64_t lparam = 0);

// Ends the calling thread's message loop (and any modal loop running in it) with the code.
void postQuit(int exitCode);
// Handles the calling thread's messages until postQuit; returns its exit code.
int runMessageLoop();
// Handles what is queued for the calling thread, waiting up to timeout for the first message.
// Returns false once quit has been posted.
bool pumpMessages(std::chrono::milliseconds timeout);

// Modal loop on the calling thread: the owner is disabled, messages are handled until endDialog
// is called for the window (or quit is posted), then the owner is enabled again and the window
// destroyed. Returns the endDialog result (-1 when quit ended the loop).
int64_t runModal(WindowHandle window);
void endDialog(WindowHandle window, int64_t result);

// Sounds a beep in the browser.
void messageBeep(int kind);
// Asks the browser to open a web address in a new tab. Only http and https addresses go out.
bool openWebAddress(std::string_view address);
// True for an http:// or https:// address with a host and no characters that could break out of
// an attribute or a URL.
bool isWebAddress(std::string_view address);

// A user action from the browser for a window. Refused (false) when the window does not exist,
// is hidden, or it or its top-level window is disabled; a menu command must be one of the
// window's menu items. Accepted actions are posted to the window.
bool deliverInput(WindowHandle window, const nlohmann::json& event);

// What the desktop server reads.
struct WindowState {
    WindowHandle handle = kNoWindow;
    uint64_t version = 0;
    nlohmann::json json;
};
uint64_t changeSerial();
// Waits until the serial differs from seen, the timeout passes or wakeWaiters is called.
uint64_t waitForChange(uint64_t seen, std::chrono::milliseconds timeout);
void wakeWaiters();
std::vector<WindowState> windowStates();
// One-off events for the browser (beeps, addresses to open, the program's end), in order.
struct DesktopEvent {
    uint64_t serial = 0;
    nlohmann::json json;
};
void publishEvent(nlohmann::json event);
std::vector<DesktopEvent> eventsAfter(uint64_t serial);

}  // namespace zimlo::ui
