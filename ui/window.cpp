#include "ui/window.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>

namespace zimlo::ui {

namespace {

struct ThreadQueue;

// A message handed to another thread by send; the sender waits until done.
struct SentItem {
    WindowHandle window = kNoWindow;
    Message* message = nullptr;
    int64_t result = 0;
    bool done = false;  // guarded by replyTo's mutex
    std::shared_ptr<ThreadQueue> replyTo;
};

struct PostedItem {
    WindowHandle window = kNoWindow;
    Message message;
};

// One per thread that owns windows or sends messages.
struct ThreadQueue {
    std::mutex mutex;
    std::condition_variable cv;
    std::deque<std::shared_ptr<SentItem>> sent;
    std::deque<PostedItem> posted;
    bool quit = false;
    int exitCode = 0;
    bool closed = false;
};

void completeSent(const std::shared_ptr<SentItem>& item, int64_t result) {
    std::lock_guard lock(item->replyTo->mutex);
    item->result = result;
    item->done = true;
    item->replyTo->cv.notify_all();
}

// When a thread ends, messages still sent to it are answered with 0 so no sender hangs.
struct QueueHolder {
    std::shared_ptr<ThreadQueue> queue = std::make_shared<ThreadQueue>();
    ~QueueHolder() {
        std::deque<std::shared_ptr<SentItem>> pending;
        {
            std::lock_guard lock(queue->mutex);
            queue->closed = true;
            pending.swap(queue->sent);
        }
        for (auto& item : pending)
            completeSent(item, 0);
    }
};

thread_local QueueHolder threadQueue;

struct WindowRecord {
    WindowHandle handle = kNoWindow;
    std::string className;
    std::string caption;
    Rect rect;
    WindowHandle parent = kNoWindow;
    WindowHandle owner = kNoWindow;
    int controlId = 0;
    bool visible = true;
    bool enabled = true;
    bool destroying = false;
    bool modalEnded = false;
    bool placed = false;  // a top-level window the user has moved: rect.x and y are its place
    int64_t modalResult = 0;
    WindowProc proc;
    nlohmann::json face = nlohmann::json::object();
    Menu menu;
    uint64_t version = 0;
    std::shared_ptr<ThreadQueue> thread;
};

constexpr size_t kEventsKept = 256;

std::mutex registryMutex;
std::condition_variable changeCv;
std::map<WindowHandle, WindowRecord> windows;
std::map<std::string, WindowProc, std::less<>> classes;
WindowHandle nextHandle = 0x100;
uint64_t serial = 0;
uint64_t wakeGeneration = 0;
std::deque<DesktopEvent> events;

// Caller holds registryMutex.
void bumpLocked(WindowRecord& record) {
    record.version = ++serial;
    changeCv.notify_all();
}

WindowRecord* findLocked(WindowHandle window) {
    auto it = windows.find(window);
    return it == windows.end() || it->second.destroying ? nullptr : &it->second;
}

template <typename T, typename F>
T readRecord(WindowHandle window, T fallback, F get) {
    std::lock_guard lock(registryMutex);
    const WindowRecord* record = findLocked(window);
    return record ? get(*record) : fallback;
}

std::shared_ptr<ThreadQueue> threadOf(WindowHandle window) {
    std::lock_guard lock(registryMutex);
    auto it = windows.find(window);
    return it == windows.end() ? nullptr : it->second.thread;
}

void destroyHere(WindowHandle window);

int64_t dispatch(WindowHandle window, Message& message) {
    if (message.code == kMsgDestroyRequest) {
        destroyHere(window);
        return 0;
    }
    WindowProc proc;
    {
        std::lock_guard lock(registryMutex);
        const WindowRecord* record = findLocked(window);
        if (!record && message.code != kMsgDestroy)
            return 0;
        if (!record) {
            auto it = windows.find(window);
            if (it == windows.end())
                return 0;
            record = &it->second;
        }
        proc = record->proc;
        if (!proc) {
            auto cls = classes.find(record->className);
            if (cls != classes.end())
                proc = cls->second;
        }
    }
    return proc ? proc(window, message) : 0;
}

// Handles one sent message if any, else one posted message. Returns false when nothing was
// waiting within the timeout.
bool handleOne(ThreadQueue& queue, std::chrono::milliseconds timeout) {
    std::unique_lock lock(queue.mutex);
    if (queue.sent.empty() && queue.posted.empty() && !queue.quit) {
        queue.cv.wait_for(lock, timeout);
    }
    if (!queue.sent.empty()) {
        std::shared_ptr<SentItem> item = queue.sent.front();
        queue.sent.pop_front();
        lock.unlock();
        completeSent(item, dispatch(item->window, *item->message));
        return true;
    }
    if (!queue.posted.empty()) {
        PostedItem item = std::move(queue.posted.front());
        queue.posted.pop_front();
        lock.unlock();
        dispatch(item.window, item.message);
        return true;
    }
    return false;
}

void wakeThread(const std::shared_ptr<ThreadQueue>& queue) {
    if (!queue)
        return;
    std::lock_guard lock(queue->mutex);
    queue->cv.notify_all();
}

void destroyHere(WindowHandle window) {
    std::vector<WindowHandle> dependents;
    std::shared_ptr<ThreadQueue> thread;
    {
        std::lock_guard lock(registryMutex);
        WindowRecord* record = findLocked(window);
        if (!record)
            return;  // gone, or already on its way out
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
    dispatch(window, destroy);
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

nlohmann::json menuJson(const Menu& menu) {
    nlohmann::json popups = nlohmann::json::array();
    for (const MenuPopup& popup : menu) {
        nlohmann::json items = nlohmann::json::array();
        for (const MenuItem& item : popup.items) {
            items.push_back({{"text", item.text}, {"command", item.command}});
        }
        popups.push_back({{"text", popup.text}, {"items", items}});
    }
    return popups;
}

}  // namespace

void registerWindowClass(std::string name, WindowProc proc) {
    std::lock_guard lock(registryMutex);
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
        record.thread = threadQueue.queue;
        bumpLocked(record);
    }
    Message create = makeMessage(kMsgCreate);
    dispatch(handle, create);
    return handle;
}

void destroyWindow(WindowHandle window) {
    std::shared_ptr<ThreadQueue> thread = threadOf(window);
    if (!thread)
        return;
    if (thread == threadQueue.queue) {
        destroyHere(window);
    } else {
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

WindowHandle findChild(WindowHandle parent, int controlId) {
    std::lock_guard lock(registryMutex);
    for (const auto& [handle, record] : windows) {
        if (!record.destroying && record.parent == parent && record.controlId == controlId) {
            return handle;
        }
    }
    return kNoWindow;
}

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

int64_t send(WindowHandle window, Message& message) {
    std::shared_ptr<ThreadQueue> target = threadOf(window);
    if (!target)
        return 0;
    const std::shared_ptr<ThreadQueue>& self = threadQueue.queue;
    if (target == self)
        return dispatch(window, message);

    auto item = std::make_shared<SentItem>();
    item->window = window;
    item->message = &message;
    item->replyTo = self;
    {
        std::lock_guard lock(target->mutex);
        if (target->closed)
            return 0;
        target->sent.push_back(item);
        target->cv.notify_all();
    }
    // While waiting, messages sent to this thread's own windows are handled, so two threads
    // that send to each other cannot lock up.
    std::unique_lock lock(self->mutex);
    while (!item->done) {
        if (!self->sent.empty()) {
            std::shared_ptr<SentItem> incoming = self->sent.front();
            self->sent.pop_front();
            lock.unlock();
            completeSent(incoming, dispatch(incoming->window, *incoming->message));
            lock.lock();
            continue;
        }
        self->cv.wait(lock);
    }
    return item->result;
}

int64_t send(WindowHandle window, uint32_t code, int64_t wparam, int64_t lparam) {
    Message message = makeMessage(code, wparam, lparam);
    return send(window, message);
}

bool post(WindowHandle window, Message message) {
    std::shared_ptr<ThreadQueue> target = threadOf(window);
    if (!target)
        return false;
    std::lock_guard lock(target->mutex);
    if (target->closed)
        return false;
    target->posted.push_back(PostedItem{window, std::move(message)});
    target->cv.notify_all();
    return true;
}

bool post(WindowHandle window, uint32_t code, int64_t wparam, int64_t lparam) {
    return post(window, makeMessage(code, wparam, lparam));
}

void postQuit(int exitCode) {
    ThreadQueue& queue = *threadQueue.queue;
    std::lock_guard lock(queue.mutex);
    queue.quit = true;
    queue.exitCode = exitCode;
    queue.cv.notify_all();
}

namespace {
bool quitPosted(ThreadQueue& queue) {
    std::lock_guard lock(queue.mutex);
    return queue.quit;
}
}  // namespace

bool pumpMessages(std::chrono::milliseconds timeout) {
    ThreadQueue& queue = *threadQueue.queue;
    if (quitPosted(queue))
        return false;
    if (handleOne(queue, timeout)) {
        while (!quitPosted(queue) && handleOne(queue, std::chrono::milliseconds(0))) {
        }
    }
    return !quitPosted(queue);
}

int runMessageLoop() {
    ThreadQueue& queue = *threadQueue.queue;
    while (!quitPosted(queue))
        handleOne(queue, std::chrono::milliseconds(500));
    std::lock_guard lock(queue.mutex);
    return queue.exitCode;
}

int64_t runModal(WindowHandle window) {
    const WindowHandle owner = windowOwner(window);
    if (owner != kNoWindow)
        enableWindow(owner, false);
    ThreadQueue& queue = *threadQueue.queue;
    int64_t result = -1;
    while (true) {
        {
            std::lock_guard lock(registryMutex);
            const WindowRecord* record = findLocked(window);
            if (!record)
                break;
            if (record->modalEnded) {
                result = record->modalResult;
                break;
            }
        }
        if (quitPosted(queue))
            break;
        handleOne(queue, std::chrono::milliseconds(200));
    }
    if (owner != kNoWindow)
        enableWindow(owner, true);
    destroyWindow(window);
    return result;
}

void endDialog(WindowHandle window, int64_t result) {
    std::shared_ptr<ThreadQueue> thread;
    {
        std::lock_guard lock(registryMutex);
        WindowRecord* record = findLocked(window);
        if (!record)
            return;
        record->modalEnded = true;
        record->modalResult = result;
        thread = record->thread;
    }
    wakeThread(thread);
}

bool deliverInput(WindowHandle window, const nlohmann::json& event) {
    if (!event.is_object() || !event.contains("type") || !event["type"].is_string())
        return false;
    Message message;
    {
        std::lock_guard lock(registryMutex);
        const WindowRecord* record = findLocked(window);
        if (!record)
            return false;
        // The window, its parents and its top-level window must be visible and enabled.
        for (const WindowRecord* at = record; at;) {
            if (!at->visible || !at->enabled)
                return false;
            at = at->parent == kNoWindow ? nullptr : findLocked(at->parent);
        }
        if (event["type"] == "move") {
            // The user moved a top-level window by its caption: its place on the desktop.
            constexpr int kFarthest = 100000;
            if (record->parent != kNoWindow || !event.contains("x") || !event.contains("y") ||
                !event["x"].is_number_integer() || !event["y"].is_number_integer()) {
                return false;
            }
            const auto x = event["x"].get<int64_t>();
            const auto y = event["y"].get<int64_t>();
            if (x < 0 || y < 0 || x > kFarthest || y > kFarthest)
                return false;
            WindowRecord* moved = findLocked(window);
            moved->rect.x = static_cast<int>(x);
            moved->rect.y = static_cast<int>(y);
            moved->placed = true;
            bumpLocked(*moved);
            return true;
        }
        if (event["type"] == "menu") {
            if (!event.contains("command") || !event["command"].is_number_integer())
                return false;
            const int command = event["command"].get<int>();
            bool listed = false;
            for (const MenuPopup& popup : record->menu) {
                for (const MenuItem& item : popup.items)
                    listed = listed || item.command == command;
            }
            if (!listed)
                return false;
            message = makeMessage(kMsgCommand, command);
        } else {
            message = makeMessage(kMsgInput, 0, 0, event.dump());
        }
    }
    return post(window, std::move(message));
}

uint64_t changeSerial() {
    std::lock_guard lock(registryMutex);
    return serial;
}

uint64_t waitForChange(uint64_t seen, std::chrono::milliseconds timeout) {
    std::unique_lock lock(registryMutex);
    const uint64_t generation = wakeGeneration;
    changeCv.wait_for(lock, timeout,
                      [&] { return serial != seen || wakeGeneration != generation; });
    return serial;
}

void wakeWaiters() {
    std::lock_guard lock(registryMutex);
    ++wakeGeneration;
    changeCv.notify_all();
}

std::vector<WindowState> windowStates() {
    std::lock_guard lock(registryMutex);
    std::vector<WindowState> states;
    for (const auto& [handle, r] : windows) {
        if (r.destroying)
            continue;
        nlohmann::json json = {{"handle", handle},        {"class", r.className},
                               {"caption", r.caption},    {"x", r.rect.x},
                               {"y", r.rect.y},           {"width", r.rect.width},
                               {"height", r.rect.height}, {"parent", r.parent},
                               {"owner", r.owner},        {"id", r.controlId},
                               {"visible", r.visible},    {"enabled", r.enabled},
                               {"placed", r.placed},      {"menu", menuJson(r.menu)},
                               {"face", r.face}};
        states.push_back(WindowState{handle, r.version, std::move(json)});
    }
    return states;
}

void publishEvent(nlohmann::json event) {
    std::lock_guard lock(registryMutex);
    events.push_back(DesktopEvent{++serial, std::move(event)});
    while (events.size() > kEventsKept)
        events.pop_front();
    changeCv.notify_all();
}

std::vector<DesktopEvent> eventsAfter(uint64_t after) {
    std::lock_guard lock(registryMutex);
    std::vector<DesktopEvent> found;
    for (const DesktopEvent& event : events) {
        if (event.serial > after)
            found.push_back(event);
    }
    return found;
}

}  // namespace zimlo::ui
