// A small INI file layer with the semantics of the system's profile-file functions.
//
// Every call opens the file anew; nothing is cached between calls. Section and key names are
// compared ignoring ASCII letter case, and the spaces and tabs around names and values are not
// part of them. Reads never fail: a missing file, section or key gives the caller's default. A
// write changes only the line of its own key (or adds the lines that are missing, creating the
// file when needed) and keeps every other line of the file byte for byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zimlo::net {

// A settings file larger than this is not read (nor written): it is none of ours, and reading
// must never grow without bound.
inline constexpr size_t kMaxProfileFileSize = 64 * 1024;

// Whether reads can see the file. Only a regular file of at most kMaxProfileFileSize bytes is
// read; anything else reads as a missing file (every value its default).
enum class ProfileFileState { kMissing, kUsable, kNotRegular, kTooLarge, kUnreadable };
ProfileFileState profileFileState(const std::string& path);

// The value of key in section, or fallback when the file, the section or the key is missing (a
// key that is present with nothing after its '=' gives the empty text). A value enclosed in a pair
// of matching quotes (" or ') loses the quotes. When a section or key appears more than once, the
// first one counts.
std::string readProfileString(const std::string& path, std::string_view section,
                              std::string_view key, std::string_view fallback);

// The value's leading decimal digits, after an optional sign, as an integer; digits beyond the
// range of int give INT_MAX (or INT_MIN), never a wrapped value. A value that does not start with
// digits gives 0; a missing or empty value gives fallback.
int readProfileInt(const std::string& path, std::string_view section, std::string_view key,
                   int fallback);

// Sets key in section to value. An existing key line is rewritten as "key=value" with the key
// spelled as the file has it; a missing key is added after the last line of its section; a
// missing section is added at the end of the file. The new content is written to a temporary
// file in the same folder that then replaces the old one, so a failed write leaves the old file
// whole. False when the file cannot be read (see profileFileState) or written, or when a name or
// the value holds a line break or a name is empty or holds '=' or ']' (such text would change
// other lines of the file); the file is then left as it was.
bool writeProfileString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value);

// The integer parse of readProfileInt on a value already in hand.
int leadingInteger(std::string_view value);

}  // namespace zimlo::net
