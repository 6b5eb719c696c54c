// showError and showStatus: the two ways any layer reports to the user.
//
// The core never knows who is listening. The program installs a MessageSink at start (the
// application's error window and status panel, the command line's terminal, a capture in tests)
// and every message goes to it. Texts are HTML fragments; the sink decides how to show them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zimlo {

struct MessageSink {
    // Both receive the caller's text as given, before any wrapping.
    std::function<void(std::string_view text)> error;   // modal: returns when the user has seen it
    std::function<void(std::string_view text)> status;  // a notice added to the status panel
};

// Installs the sink and returns the one it replaces. With no sink installed, messages are
// written to standard error.
MessageSink setMessageSink(MessageSink sink);

void showError(std::string_view text);
void showStatus(std::string_view text);

// The fragments the windows show: the error window's body and one status panel line.
std::string errorFragment(std::string_view text);   // <br><br><center><b>text</b></center>
std::string statusFragment(std::string_view text);  // <CENTER>text</CENTER>

// printf-style formatting into a string of any length.
std::string formatMessage(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Text from outside (file names, settings values) made safe to put into an HTML fragment.
std::string htmlEscape(std::string_view text);

// A fragment as plain text for a terminal: tags removed (a line break tag ends the line), the
// common entities decoded.
std::string plainText(std::string_view html);

// Collects every message while it lives, then puts the previous sink back. For tests and for
// callers that want to look at what a step reported.
class MessageCapture {
public:
    MessageCapture();
    ~MessageCapture();
    MessageCapture(const MessageCapture&) = delete;
    MessageCapture& operator=(const MessageCapture&) = delete;

    std::vector<std::string> errors() const;
    std::vector<std::string> statuses() const;
    void clear();

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    MessageSink previous_;
};

}  // namespace zimlo
