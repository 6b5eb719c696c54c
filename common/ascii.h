// Case-insensitive comparison of names the program itself uses (HTML tags and fields, settings
// keys, URL schemes, file patterns): ASCII letters only, whatever the locale.
#pragma once

#include <string_view>

namespace zimlo {

constexpr char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    }
    return true;
}

}  // namespace zimlo
