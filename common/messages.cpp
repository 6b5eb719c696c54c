/*
 * Routes error and status texts to one process-wide sink, or to standard error as plain text when
 * the matching callback is empty. The sink is guarded by a mutex that is held only while it is
 * copied or swapped, never during a callback. MessageCapture is built on the same swap: it
 * installs callbacks that fill its own lists and restores the earlier sink when it ends. The
 * remaining functions build, escape and flatten the HTML fragments that pass through.
 */
#include "common/messages.h"

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

namespace zimlo {

namespace {

std::mutex sinkMutex;
MessageSink currentSink;

MessageSink sinkNow() {
    std::lock_guard lock(sinkMutex);
    return currentSink;
}

}  // namespace

// Swaps under one lock, so two threads installing sinks each get back exactly the one they
// displaced.
MessageSink setMessageSink(MessageSink sink) {
    std::lock_guard lock(sinkMutex);
    MessageSink previous = std::move(currentSink);
    currentSink = std::move(sink);
    return previous;
}

// The sink is copied out of the lock before it is called: an error window is modal and may
// hold its thread for as long as the user likes, and other threads must still be able to report.
void showError(std::string_view text) {
    MessageSink sink = sinkNow();
    if (sink.error) {
        sink.error(text);
    } else {
        std::fprintf(stderr, "error: %s\n", plainText(text).c_str());
    }
}

void showStatus(std::string_view text) {
    MessageSink sink = sinkNow();
    if (sink.status) {
        sink.status(text);
    } else {
        std::fprintf(stderr, "%s\n", plainText(text).c_str());
    }
}

// The text goes in as markup, so outside text has to pass through htmlEscape first.
std::string errorFragment(std::string_view text) {
    std::string html = "<br><br><center><b>";
    html += text;
    html += "</b></center>";
    return html;
}

std::string statusFragment(std::string_view text) {
    std::string html = "<CENTER>";
    html += text;
    html += "</CENTER>";
    return html;
}

// Formats twice: the first pass only measures, the second writes. A formatting error or an empty
// result gives an empty string.
std::string formatMessage(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring pass uses up its argument list, so the second pass needs its own copy.
    va_copy(again, args);
    const int length = std::vsnprintf(nullptr, 0, format, args);
    va_end(args);
    std::string text;
    if (length > 0) {
        // vsnprintf also writes a terminating zero; the extra byte makes room for it and is cut
        // off again below.
        text.resize(static_cast<size_t>(length) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<size_t>(length));
    }
    va_end(again);
    return text;
}

// Works in a single pass over the input, so the ampersands it inserts are not escaped again: "a<b"
// becomes "a&lt;b". Both quote characters are covered, so the result also fits inside an attribute
// value.
std::string htmlEscape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&#39;";
                break;
            default:
                escaped += c;
        }
    }
    return escaped;
}

std::string plainText(std::string_view html) {
    static constexpr std::pair<std::string_view, char> entities[] = {
        {"&amp;", '&'},  {"&lt;", '<'},   {"&gt;", '>'},
        {"&quot;", '"'}, {"&#39;", '\''}, {"&nbsp;", ' '}};
    std::string text;
    text.reserve(html.size());
    for (size_t i = 0; i < html.size();) {
        if (html[i] == '<') {
            const size_t close = html.find('>', i);
            if (close == std::string_view::npos) {
                // A "<" that is never closed is no tag: the rest is kept as it stands, with its
                // entities undecoded.
                text.append(html.substr(i));
                break;
            }
            // A line break tag ends the line.
            std::string_view tag = html.substr(i + 1, close - i - 1);
            // Only the first two letters are compared, so "<br>", "<BR/>" and "<br />" all match.
            if (tag.size() >= 2 && (tag[0] == 'b' || tag[0] == 'B') &&
                (tag[1] == 'r' || tag[1] == 'R')) {
                while (!text.empty() && text.back() == ' ')
                    text.pop_back();
                text += '\n';
            }
            i = close + 1;
            continue;
        }
        if (html[i] == '&') {
            bool decoded = false;
            for (const auto& [name, c] : entities) {
                if (html.substr(i, name.size()) == name) {
                    text += c;
                    // Stepping past the whole entity keeps decoding to one level: "&amp;lt;" gives
                    // "&lt;", not "<".
                    i += name.size();
                    decoded = true;
                    break;
                }
            }
            if (decoded)
                continue;
        }
        text += html[i++];
    }
    // Outer blanks and line ends go, such as the two that errorFragment's leading breaks produce.
    const size_t start = text.find_first_not_of(" \n");
    if (start == std::string::npos)
        return std::string();
    const size_t end = text.find_last_not_of(" \n");
    return text.substr(start, end - start + 1);
}

// Held apart from the capture because copies of its sink can outlive it in other threads.
struct MessageCapture::Shared {
    mutable std::mutex mutex;
    std::vector<std::string> errors;
    std::vector<std::string> statuses;
};

MessageCapture::MessageCapture() : shared_(std::make_shared<Shared>()) {
    // The callbacks hold only a weak reference, so a late message, from a sink copied before the
    // capture ended, finds nothing to lock and is dropped.
    std::weak_ptr<Shared> weak = shared_;
    previous_ = setMessageSink(MessageSink{[weak](std::string_view text) {
                                               if (auto s = weak.lock()) {
                                                   std::lock_guard lock(s->mutex);
                                                   s->errors.emplace_back(text);
                                               }
                                           },
                                           [weak](std::string_view text) {
                                               if (auto s = weak.lock()) {
                                                   std::lock_guard lock(s->mutex);
                                                   s->statuses.emplace_back(text);
                                               }
                                           }});
}

// Puts back whatever was installed at construction, so nested captures must end in reverse order.
MessageCapture::~MessageCapture() {
    setMessageSink(std::move(previous_));
}

// Returns a copy taken under the lock, so the caller can walk it while other threads still report.
std::vector<std::string> MessageCapture::errors() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->errors;
}

std::vector<std::string> MessageCapture::statuses() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->statuses;
}

void MessageCapture::clear() {
    std::lock_guard lock(shared_->mutex);
    shared_->errors.clear();
    shared_->statuses.clear();
}

}  // namespace zimlo
