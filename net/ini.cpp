#include "net/ini.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "common/ascii.h"
#include "common/files.h"

namespace zimlo::net {

namespace {

// A byte-order mark some editors put at the start of a text file; it is not part of the first
// line's text.
constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

enum class LineKind { kOther, kSection, kKey };

// One line of the file. `raw` is the line as stored, terminator included, so that lines we do
// not change are written back exactly.
struct Line {
    std::string raw;
    LineKind kind = LineKind::kOther;
    std::string name;   // section or key name, without the surrounding blanks
    std::string value;  // key value, without the surrounding blanks
};

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && isBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd() const { return fd_; }

private:
    int fd_;
};

// The whole file, or nothing when it cannot be opened or is no settings file to read: not a
// regular file (a FIFO would block, a device never end) or larger than kMaxProfileFileSize.
// errno tells why (ENOENT for a missing file).
std::optional<std::string> readWholeFile(const std::string& path) {
    // Non-blocking, so that opening a FIFO does not wait for a writer.
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (file.fd() < 0)
        return std::nullopt;
    struct stat info {};
    if (::fstat(file.fd(), &info) != 0)
        return std::nullopt;
    if (!S_ISREG(info.st_mode)) {
        errno = EINVAL;
        return std::nullopt;
    }
    if (info.st_size > static_cast<off_t>(kMaxProfileFileSize)) {
        errno = EFBIG;
        return std::nullopt;
    }
    std::string content;
    char buffer[4096];
    while (true) {
        const ssize_t got = ::read(file.fd(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        content.append(buffer, static_cast<size_t>(got));
        // A file that grows while it is read is held to the same limit.
        if (content.size() > kMaxProfileFileSize) {
            errno = EFBIG;
            return std::nullopt;
        }
    }
    return content;
}

Line classify(std::string raw, bool first) {
    Line line;
    std::string_view text = raw;
    if (!text.empty() && text.back() == '\n')
        text.remove_suffix(1);
    if (!text.empty() && text.back() == '\r')
        text.remove_suffix(1);
    if (first && text.substr(0, kUtf8Bom.size()) == kUtf8Bom)
        text.remove_prefix(kUtf8Bom.size());
    text = trim(text);
    if (!text.empty() && text.front() == '[') {
        // A section header runs to the last ']' of the line.
        const size_t close = text.rfind(']');
        if (close != std::string_view::npos) {
            line.kind = LineKind::kSection;
            line.name = trim(text.substr(1, close - 1));
        }
    } else if (!text.empty() && text.front() != ';') {
        const size_t equals = text.find('=');
        if (equals != std::string_view::npos) {
            line.kind = LineKind::kKey;
            line.name = trim(text.substr(0, equals));
            line.value = trim(text.substr(equals + 1));
        }
    }
    line.raw = std::move(raw);
    return line;
}

std::vector<Line> splitLines(const std::string& content) {
    std::vector<Line> lines;
    size_t start = 0;
    while (start < content.size()) {
        size_t end = content.find('\n', start);
        end = end == std::string::npos ? content.size() : end + 1;
        lines.push_back(classify(content.substr(start, end - start), lines.empty()));
        start = end;
    }
    return lines;
}

// Index of the first line of the section's body, or nothing when the section is missing.
std::optional<size_t> findSection(const std::vector<Line>& lines, std::string_view section) {
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i].kind == LineKind::kSection && equalsIgnoringCase(lines[i].name, section))
            return i + 1;
    }
    return std::nullopt;
}

// End of the section body that starts at `body`: the index of the next section header.
size_t sectionEnd(const std::vector<Line>& lines, size_t body) {
    size_t i = body;
    while (i < lines.size() && lines[i].kind != LineKind::kSection)
        ++i;
    return i;
}

std::optional<size_t> findKey(const std::vector<Line>& lines, size_t body, std::string_view key) {
    const size_t end = sectionEnd(lines, body);
    for (size_t i = body; i < end; ++i) {
        if (lines[i].kind == LineKind::kKey && equalsIgnoringCase(lines[i].name, key))
            return i;
    }
    return std::nullopt;
}

std::optional<std::string> lookup(const std::string& path, std::string_view section,
                                  std::string_view key) {
    const std::optional<std::string> content = readWholeFile(path);
    if (!content)
        return std::nullopt;
    const std::vector<Line> lines = splitLines(*content);
    const std::optional<size_t> body = findSection(lines, trim(section));
    if (!body)
        return std::nullopt;
    const std::optional<size_t> at = findKey(lines, *body, trim(key));
    if (!at)
        return std::nullopt;
    return lines[*at].value;
}

bool hasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// The terminator of the file's first line, so that added lines match the file; "\n" for a new
// file or one without any line break.
std::string terminatorOf(const std::vector<Line>& lines) {
    if (lines.empty())
        return "\n";
    const std::string& raw = lines.front().raw;
    if (raw.size() >= 2 && raw.compare(raw.size() - 2, 2, "\r\n") == 0)
        return "\r\n";
    return "\n";
}

void endLine(Line& line, const std::string& terminator) {
    if (line.raw.empty() || line.raw.back() != '\n')
        line.raw += terminator;
}

}  // namespace

ProfileFileState profileFileState(const std::string& path) {
    if (readWholeFile(path))
        return ProfileFileState::kUsable;
    switch (errno) {
        case ENOENT:
            return ProfileFileState::kMissing;
        case EINVAL:
            return ProfileFileState::kNotRegular;
        case EFBIG:
            return ProfileFileState::kTooLarge;
        default:
            return ProfileFileState::kUnreadable;
    }
}

std::string readProfileString(const std::string& path, std::string_view section,
                              std::string_view key, std::string_view fallback) {
    std::optional<std::string> value = lookup(path, section, key);
    if (!value)
        return std::string(fallback);
    std::string_view text = *value;
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') &&
        text.back() == text.front()) {
        text = text.substr(1, text.size() - 2);
    }
    return std::string(text);
}

int leadingInteger(std::string_view value) {
    value = trim(value);
    bool negative = false;
    if (!value.empty() && (value.front() == '-' || value.front() == '+')) {
        negative = value.front() == '-';
        value.remove_prefix(1);
    }
    // Accumulate the magnitude with a limit one past INT_MAX, which is the magnitude of INT_MIN.
    constexpr long long kLimit = static_cast<long long>(INT_MAX) + 1;
    long long magnitude = 0;
    for (char c : value) {
        if (c < '0' || c > '9')
            break;
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > kLimit)
            magnitude = kLimit;
    }
    if (negative)
        return static_cast<int>(-magnitude);
    return magnitude > INT_MAX ? INT_MAX : static_cast<int>(magnitude);
}

int readProfileInt(const std::string& path, std::string_view section, std::string_view key,
                   int fallback) {
    const std::optional<std::string> value = lookup(path, section, key);
    if (!value || value->empty())
        return fallback;
    return leadingInteger(*value);
}

bool writeProfileString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value) {
    section = trim(section);
    key = trim(key);
    if (section.empty() || key.empty() || hasLineBreak(section) || hasLineBreak(key) ||
        hasLineBreak(value) || section.find(']') != std::string_view::npos ||
        key.find('=') != std::string_view::npos || key.front() == '[' || key.front() == ';') {
        return false;
    }

    std::optional<std::string> content = readWholeFile(path);
    if (!content) {
        if (errno != ENOENT)
            return false;
        content.emplace();
    }
    std::vector<Line> lines = splitLines(*content);
    const std::string terminator = terminatorOf(lines);
    const std::string keyLineText = std::string(key) + "=" + std::string(value);

    if (const std::optional<size_t> body = findSection(lines, section)) {
        if (const std::optional<size_t> at = findKey(lines, *body, key)) {
            // Keep the key as the file spells it, and the line's own terminator.
            Line& line = lines[*at];
            const bool hadTerminator = !line.raw.empty() && line.raw.back() == '\n';
            const bool crlf = line.raw.size() >= 2 && line.raw[line.raw.size() - 2] == '\r';
            line.raw = line.name + "=" + std::string(value);
            if (hadTerminator)
                line.raw += crlf ? "\r\n" : "\n";
        } else {
            // After the section's last key, or right after its header when it has none, so that
            // blank lines and comments in front of the next section stay in front of it.
            size_t insertAt = *body;
            const size_t end = sectionEnd(lines, *body);
            for (size_t i = *body; i < end; ++i) {
                if (lines[i].kind == LineKind::kKey)
                    insertAt = i + 1;
            }
            endLine(lines[insertAt - 1], terminator);
            Line added;
            added.raw = keyLineText + terminator;
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt), std::move(added));
        }
    } else {
        if (!lines.empty()) {
            endLine(lines.back(), terminator);
            if (trim(lines.back().raw).find_first_not_of("\r\n") != std::string_view::npos) {
                Line blank;
                blank.raw = terminator;
                lines.push_back(std::move(blank));
            }
        }
        Line header;
        header.raw = "[" + std::string(section) + "]" + terminator;
        lines.push_back(std::move(header));
        Line added;
        added.raw = keyLineText + terminator;
        lines.push_back(std::move(added));
    }

    std::string updated;
    updated.reserve(content->size() + keyLineText.size() + section.size() + 8);
    for (const Line& line : lines)
        updated += line.raw;
    if (updated == *content)
        return true;
    // Written beside the old file and renamed over it: a full disk or a file-size limit leaves the
    // old file as it was. A link is followed, so that the file it names is the one replaced.
    return replaceFile(path,
                       {Bytes(reinterpret_cast<const uint8_t*>(updated.data()), updated.size())},
                       ReplaceRules{.followLink = true, .keepMode = true});
}

}  // namespace zimlo::net
