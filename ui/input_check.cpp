// The checks on what the browser sends: a user action reaches a window only when the window, its
// parents and its top-level window are visible and enabled, a move only for a top-level window
// within the desktop, and a menu command only when the window's menu lists it.
#include <cstdint>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "ui/window.h"
#include "ui/window_registry.h"

namespace zimlo::ui {

using namespace internal;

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

}  // namespace zimlo::ui
