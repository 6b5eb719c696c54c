// The state the desktop server publishes to the browser: the change serial and waiting on it,
// every window's state as JSON, and the recent desktop events.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include <nlohmann/json.hpp>

#include "ui/window.h"
#include "ui/window_registry.h"

namespace zimlo::ui {

using namespace internal;

namespace {

// A reader that falls more than this many events behind misses the oldest ones.
constexpr size_t kEventsKept = 256;

// Guarded by registryMutex, like events. Kept apart from serial so that waking the waiters does
// not look like a change.
uint64_t wakeGeneration = 0;
std::deque<DesktopEvent> events;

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

uint64_t changeSerial() {
    std::lock_guard lock(registryMutex);
    return serial;
}

// Returns at once if the serial already differs from seen. A result equal to seen means that the
// time ran out or wakeWaiters was called.
uint64_t waitForChange(uint64_t seen, std::chrono::milliseconds timeout) {
    std::unique_lock lock(registryMutex);
    // Read under the lock, so only a wakeWaiters call made after this point ends the wait; an
    // earlier one does not count.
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
        // Left out while still in the registry, so a reader comparing handles with its last
        // snapshot takes the window as removed.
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
        // The version goes along so that a reader can skip windows it already has in this state.
        states.push_back(WindowState{handle, r.version, std::move(json)});
    }
    return states;
}

void publishEvent(nlohmann::json event) {
    std::lock_guard lock(registryMutex);
    // Events draw on the same serial that waitForChange watches, so publishing one ends the waits.
    // Their numbers rise from front to back.
    events.push_back(DesktopEvent{++serial, std::move(event)});
    while (events.size() > kEventsKept)
        events.pop_front();
    changeCv.notify_all();
}

// Gives copies, oldest first, and removes nothing, so several streams can each read the same
// events at their own pace. With events 5, 8 and 9 kept, after 5 gives 8 and 9.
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
