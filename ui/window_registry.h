// Shared inside the window layer only: the window registry (every window's record, guarded by
// one mutex, with the serial that every change bumps) and the few calls the registry, the message
// queues, the input checks and the published state make into one another.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "ui/window.h"

namespace zimlo::ui::internal {

// One per thread that owns windows or sends messages (ui/message_queue.cpp).
struct ThreadQueue;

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

extern std::mutex registryMutex;
extern std::condition_variable changeCv;
extern std::map<WindowHandle, WindowRecord> windows;
extern uint64_t serial;

// Caller holds registryMutex.
void bumpLocked(WindowRecord& record);
// Caller holds registryMutex. Null for a window that is gone or on its way out.
WindowRecord* findLocked(WindowHandle window);

std::shared_ptr<ThreadQueue> threadOf(WindowHandle window);
// Runs the window's procedure (or its class's) on the calling thread.
int64_t dispatch(WindowHandle window, Message& message);

// The calling thread's queue.
const std::shared_ptr<ThreadQueue>& thisThreadQueue();
void wakeThread(const std::shared_ptr<ThreadQueue>& queue);

}  // namespace zimlo::ui::internal
