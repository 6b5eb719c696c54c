// The common controls every dialog may hold: the push button, the progress bar and the IP
// address field, as window procedures over the window layer, and the plain dialog class.
#include <array>
#include <mutex>
#include <optional>

#include "ui/dialog.h"

namespace zimlo::ui {

namespace {

// A click goes to the parent as kMsgCommand, with the button's control id as wparam and its handle
// as lparam. It goes by send, so the parent's procedure has finished before this one returns.
int64_t buttonProc(WindowHandle window, Message& message) {
    switch (message.code) {
        case kMsgCreate:
            setWindowFace(window, {{"text", windowCaption(window)}});
            return 0;
        case kMsgInput: {
            // With exceptions off, malformed text parses to a discarded value, which is not an
            // object and so is ignored.
            const auto event = nlohmann::json::parse(message.text, nullptr, false);
            if (event.is_object() && event.value("type", "") == "click") {
                send(windowParent(window), kMsgCommand, windowControlId(window),
                     static_cast<int64_t>(window));
            }
            return 0;
        }
        default:
            return 0;
    }
}

struct ProgressState {
    int64_t low = 0;
    int64_t high = 100;
    int64_t position = 0;
    int64_t step = 10;
};

// The bar's state lives in the window's face: each message reads it from there, changes it and
// writes it back. The setters return what was there before.
int64_t progressProc(WindowHandle window, Message& message) {
    nlohmann::json face = windowFace(window);
    ProgressState state;
    // The four keys are written together, so finding one means the others are there too. Until
    // then the defaults of ProgressState stand.
    if (face.contains("low")) {
        state = ProgressState{face["low"], face["high"], face["pos"], face["step"]};
    }
    int64_t result = 0;
    switch (message.code) {
        case kMsgCreate:
            break;
        case kProgressSetPos:
            result = state.position;
            state.position = std::clamp(message.wparam, state.low, state.high);
            break;
        case kProgressSetStep:
            result = state.step;
            state.step = message.wparam;
            break;
        // With the range 0 to 100 and step 10, position 90 goes to 100 and shows a full bar; the
        // next step gives 110, which is past the end, and so 0.
        case kProgressStepIt:
            result = state.position;
            state.position += state.step;
            // Past the end the bar starts over from the beginning.
            if (state.position > state.high)
                state.position = state.low;
            break;
        case kProgressSetRange32:
            // The old limits go back packed in one number, the high one shifted up 16 bits: 0 and
            // 100 give 6553600.
            result = state.low | (state.high << 16);
            state.low = message.wparam;
            // std::clamp needs low <= high, so an end below the start is raised to it first: 50 to
            // 20 becomes 50 to 50.
            state.high = std::max(message.lparam, message.wparam);
            state.position = std::clamp(state.position, state.low, state.high);
            break;
        default:
            // Returning here skips the write below, so other messages leave the face as it is.
            return 0;
    }
    setWindowFace(
        window,
        {{"low", state.low}, {"high", state.high}, {"pos", state.position}, {"step", state.step}});
    return result;
}

// An empty part is null in the face; it reads as 0.
using IpParts = std::array<std::optional<int>, 4>;

// A face without a list of exactly four parts reads as four empty ones.
IpParts ipParts(const nlohmann::json& face) {
    IpParts parts;
    if (face.contains("parts") && face["parts"].is_array() && face["parts"].size() == 4) {
        for (size_t i = 0; i < 4; ++i) {
            if (face["parts"][i].is_number_integer())
                parts[i] = face["parts"][i].get<int>();
        }
    }
    return parts;
}

void setIpParts(WindowHandle window, const IpParts& parts) {
    nlohmann::json list = nlohmann::json::array();
    for (const auto& part : parts) {
        list.push_back(part ? nlohmann::json(*part) : nlohmann::json(nullptr));
    }
    setWindowFace(window, {{"parts", list}});
}

int64_t ipFieldProc(WindowHandle window, Message& message) {
    switch (message.code) {
        case kMsgCreate:
            setIpParts(window, IpParts{});
            return 0;
        case kIpSetAddress: {
            // Unsigned, so the shifts bring in zeros: 0x01020304 becomes the parts 1, 2, 3 and 4.
            const auto address = static_cast<uint32_t>(message.lparam);
            setIpParts(
                window,
                IpParts{static_cast<int>(address >> 24), static_cast<int>((address >> 16) & 0xFF),
                        static_cast<int>((address >> 8) & 0xFF), static_cast<int>(address & 0xFF)});
            return 0;
        }
        case kIpGetAddress: {
            const IpParts parts = ipParts(windowFace(window));
            uint32_t address = 0;
            int64_t filled = 0;
            // The parts 10, empty, 0 and 1 give the address 0x0A000001 and a count of 3; only the
            // count tells an empty part from a typed 0.
            for (const auto& part : parts) {
                address = (address << 8) | static_cast<uint32_t>(part.value_or(0));
                filled += part ? 1 : 0;
            }
            if (message.data)
                *static_cast<uint32_t*>(message.data) = address;
            return filled;
        }
        case kMsgInput: {
            // The browser sends the four parts as typed; anything but 0..255 or empty is refused.
            const auto event = nlohmann::json::parse(message.text, nullptr, false);
            if (!event.is_object() || event.value("type", "") != "ip" || !event.contains("parts") ||
                !event["parts"].is_array() || event["parts"].size() != 4) {
                return 0;
            }
            // Collected apart and stored only once all four have passed, so a refused input leaves
            // the field's previous parts in place.
            IpParts parts;
            for (size_t i = 0; i < 4; ++i) {
                const auto& part = event["parts"][i];
                if (part.is_null())
                    continue;
                if (!part.is_number_integer())
                    return 0;
                const int value = part.get<int>();
                if (value < 0 || value > 255)
                    return 0;
                parts[i] = value;
            }
            setIpParts(window, parts);
            return 0;
        }
        default:
            return 0;
    }
}

int64_t dialogDefaultProc(WindowHandle, Message&) {
    return 0;
}

}  // namespace

// Every createDialog comes through here; a thread that arrives during the first registration waits
// until it is complete.
void registerCommonControls() {
    static std::once_flag once;
    std::call_once(once, [] {
        registerWindowClass(kDialogClass, dialogDefaultProc);
        registerWindowClass(kButtonClass, buttonProc);
        registerWindowClass(kProgressClass, progressProc);
        registerWindowClass(kIpFieldClass, ipFieldProc);
    });
}

}  // namespace zimlo::ui
