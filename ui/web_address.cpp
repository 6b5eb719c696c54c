// What a view may open and how the window layer tells the browser: web addresses the page may
// follow, and beeps. Both reach the desktop page as published events.
#include <string>
#include <string_view>

#include "common/ascii.h"
#include "ui/window.h"

namespace zimlo::ui {

bool isWebAddress(std::string_view address) {
    constexpr size_t kLongest = 2048;
    if (address.size() > kLongest)
        return false;
    size_t hostStart = 0;
    if (address.size() > 7 && equalsIgnoringCase(address.substr(0, 7), "http://")) {
        hostStart = 7;
    } else if (address.size() > 8 && equalsIgnoringCase(address.substr(0, 8), "https://")) {
        hostStart = 8;
    } else {
        return false;
    }
    for (char c : address) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7F || c == '"' || c == '\'' || c == '<' || c == '>' || c == '\\' ||
            c == '`') {
            return false;
        }
    }
    const char first = address[hostStart];
    return first != '/' && first != '?' && first != '#' && first != '@';
}

void messageBeep(int kind) {
    publishEvent({{"type", "beep"}, {"kind", kind == kBeepWarning ? "warning" : "information"}});
}

bool openWebAddress(std::string_view address) {
    if (!isWebAddress(address))
        return false;
    publishEvent({{"type", "open"}, {"url", std::string(address)}});
    return true;
}

}  // namespace zimlo::ui
