// The window registry: window classes, creating and destroying windows, reading and changing
// their records, and running a window's procedure.
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ui/window.h"
#include "ui/window_registry.h"

namespace zimlo::ui {

namespace internal {

// Guards the window map, the class table, the handle counter and the serial. It is not recursive,
// so window procedures must run with it released: one that reads its own caption would otherwise
// deadlock.
std::mutex registryMutex;
std::condition_variable changeCv;
std::map<WindowHandle, WindowRecord> windows;
uint64_t serial = 0;

// Caller holds registryMutex.
void bumpLocked(WindowRecord& record) {
    // A version is the serial of the record's latest change: with serial at 7, the next change
    // makes both 8.
    record.version = ++serial;
    changeCv.notify_all();
}

// A window being destroyed counts as gone here. The pointer is only good while the lock is held.
WindowRecord* findLocked(WindowHandle window) {
    auto it = windows.find(window);
    return it == windows.end() || it->second.destroying ? nullptr : &it->second;
}

// Also finds a window that is being destroyed, unlike findLocked.
std::shared_ptr<ThreadQueue> threadOf(WindowHandle window) {
    std::lock_guard lock(registryMutex);
    auto it = windows.find(window);
    return it == windows.end() ? nullptr : it->second.thread;
}

}  // namespace internal

using namespace internal;

namespace {

std::map<std::string, WindowProc, std::less<>> classes;
// Handles count upward, so the map's key order is creation order, which allWindows relies on.
WindowHandle nextHandle = 0x100;

// Runs get under the lock and returns its result by value; get must not call back into the
// registry.
template <typename T, typename F>
T readRecord(WindowHandle window, T fallback, F get) {
    std::lock_guard lock(registryMutex);
    const WindowRecord* record = findLocked(window);
    return record ? get(*record) : fallback;
}

void destroyHere(WindowHandle window);

}  // namespace

int64_t internal::dispatch(WindowHandle window, Message& message) {
    // Handled before the procedure is looked up, so no window procedure sees this request.
    if (message.code == kMsgDestroyRequest) {
        destroyHere(window);
        return 0;
    }
    WindowProc proc;
    {
        std::lock_guard lock(registryMutex);
        const WindowRecord* record = findLocked(window);
        // Once destruction has begun, kMsgDestroy is the only message that still reaches the
        // procedure.
        if (!record && message.code != kMsgDestroy)
            return 0;
        if (!record) {
            auto it = windows.find(window);
            if (it == windows.end())
                return 0;
            record = &it->second;
        }
        // Copied so that the call below needs neither the lock nor the record, which the procedure
        // may erase by destroying its own window.
        proc = record->proc;
        if (!proc) {
            auto cls = classes.find(record->className);
            if (cls != classes.end())
                proc = cls->second;
        }
    }
    return proc ? proc(window, message) : 0;
}

namespace {

// Marks the window, tells its procedure, destroys its dependents and only then erases the record,
// because dispatch still needs the record to find the procedure.
void destroyHere(WindowHandle window) {
    std::vector<WindowHandle> dependents;
    std::shared_ptr<ThreadQueue> thread;
    {
        std::lock_guard lock(registryMutex);
        WindowRecord* record = findLocked(window);
        if (!record)
            return;  // gone, or already on its way out
        // Set first, so a repeated destroy, even from inside the kMsgDestroy handler, returns
        // above. createWindow now also refuses this window as parent or owner, so the list below
        // stays complete.
        record->destroying = true;
        thread = record->thread;
        for (const auto& [handle, other] : windows) {
            if (!other.destroying && (other.parent == window || other.owner == window)) {
                dependents.push_back(handle);
            }
        }
        ++serial;
        changeCv.notify_all();
    }
    Message destroy = makeMessage(kMsgDestroy);
    // The parent hears of its destruction before its children do. The read functions already give
    // their fallbacks, so windowCaption returns an empty string in this handler.
    dispatch(window, destroy);
    // Goes through destroyWindow because a dependent may belong to another thread.
    for (WindowHandle dependent : dependents)
        destroyWindow(dependent);
    {
        std::lock_guard lock(registryMutex);
        windows.erase(window);
        ++serial;
        changeCv.notify_all();
    }
    // A modal loop waiting for this window must see that it is gone.
    wakeThread(thread);
}

}  // namespace

void registerWindowClass(std::string name, WindowProc proc) {
    std::lock_guard lock(registryMutex);
    // dispatch looks the class up for each message, so a replacement also takes effect for
    // existing windows without their own procedure.
    classes[std::move(name)] = std::move(proc);
}

bool isWindowClassRegistered(std::string_view name) {
    std::lock_guard lock(registryMutex);
    return classes.find(name) != classes.end();
}

WindowHandle createWindow(const WindowSpec& spec) {
    WindowHandle handle = kNoWindow;
    {
        std::lock_guard lock(registryMutex);
        // A window that brings its own procedure may name an unregistered class.
        if (!spec.proc && classes.find(spec.className) == classes.end())
            return kNoWindow;
        if (spec.parent != kNoWindow && !findLocked(spec.parent))
            return kNoWindow;
        if (spec.owner != kNoWindow && !findLocked(spec.owner))
            return kNoWindow;
        handle = nextHandle++;
        WindowRecord& record = windows[handle];
        record.handle = handle;
        record.className = spec.className;
        record.caption = spec.caption;
        record.rect = spec.rect;
        record.parent = spec.parent;
        record.owner = spec.owner;
        record.controlId = spec.controlId;
        record.visible = spec.visible;
        record.proc = spec.proc;
        record.thread = thisThreadQueue();
        bumpLocked(record);
    }
    // Sent after the lock is released; other threads can already find the window. The result is
    // ignored, and the handle is returned even if the procedure destroys the window here.
    Message create = makeMessage(kMsgCreate);
    dispatch(handle, create);
    return handle;
}

void destroyWindow(WindowHandle window) {
    std::shared_ptr<ThreadQueue> thread = threadOf(window);
    if (!thread)
        return;
    if (thread == thisThreadQueue()) {
        destroyHere(window);
    } else {
        // Waits for the owning thread, where dispatch turns the request into destroyHere.
        send(window, kMsgDestroyRequest);
    }
}

bool isWindow(WindowHandle window) {
    return readRecord(window, false, [](const WindowRecord&) { return true; });
}
WindowHandle windowParent(WindowHandle window) {
    return readRecord(window, kNoWindow, [](const WindowRecord& r) { return r.parent; });
}
WindowHandle windowOwner(WindowHandle window) {
    return readRecord(window, kNoWindow, [](const WindowRecord& r) { return r.owner; });
}
int windowControlId(WindowHandle window) {
    return readRecord(window, 0, [](const WindowRecord& r) { return r.controlId; });
}
std::string windowClass(WindowHandle window) {
    return readRecord(window, std::string(), [](const WindowRecord& r) { return r.className; });
}
std::string windowCaption(WindowHandle window) {
    return readRecord(window, std::string(), [](const WindowRecord& r) { return r.caption; });
}
Rect windowRect(WindowHandle window) {
    return readRecord(window, Rect{}, [](const WindowRecord& r) { return r.rect; });
}
bool isWindowEnabled(WindowHandle window) {
    return readRecord(window, false, [](const WindowRecord& r) { return r.enabled; });
}
bool isWindowVisible(WindowHandle window) {
    return readRecord(window, false, [](const WindowRecord& r) { return r.visible; });
}
nlohmann::json windowFace(WindowHandle window) {
    return readRecord(window, nlohmann::json::object(),
                      [](const WindowRecord& r) { return r.face; });
}
Menu windowMenu(WindowHandle window) {
    return readRecord(window, Menu{}, [](const WindowRecord& r) { return r.menu; });
}

// With duplicate control numbers the oldest child wins. Passing kNoWindow as parent searches the
// windows that have no parent.
WindowHandle findChild(WindowHandle parent, int controlId) {
    std::lock_guard lock(registryMutex);
    for (const auto& [handle, record] : windows) {
        if (!record.destroying && record.parent == parent && record.controlId == controlId) {
            return handle;
        }
    }
    return kNoWindow;
}

// A snapshot: a listed window may be gone by the time the caller uses its handle.
std::vector<WindowHandle> allWindows() {
    std::lock_guard lock(registryMutex);
    std::vector<WindowHandle> handles;
    for (const auto& [handle, record] : windows) {
        if (!record.destroying)
            handles.push_back(handle);
    }
    return handles;
}

namespace {
// Bumps the version even when the new value equals the old one. For a missing window, change is
// not run and the serial stays put.
template <typename F>
void changeRecord(WindowHandle window, F change) {
    std::lock_guard lock(registryMutex);
    if (WindowRecord* record = findLocked(window)) {
        change(*record);
        bumpLocked(*record);
    }
}
}  // namespace

void setWindowCaption(WindowHandle window, std::string caption) {
    changeRecord(window, [&](WindowRecord& r) { r.caption = std::move(caption); });
}
// Changes this record alone; children keep their own flag.
void enableWindow(WindowHandle window, bool enabled) {
    changeRecord(window, [&](WindowRecord& r) { r.enabled = enabled; });
}
void showWindow(WindowHandle window, bool visible) {
    changeRecord(window, [&](WindowRecord& r) { r.visible = visible; });
}
void setWindowFace(WindowHandle window, nlohmann::json face) {
    changeRecord(window, [&](WindowRecord& r) { r.face = std::move(face); });
}
void setMenu(WindowHandle window, Menu menu) {
    changeRecord(window, [&](WindowRecord& r) { r.menu = std::move(menu); });
}

}  // namespace zimlo::ui
