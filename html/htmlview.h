// HtmlView: the HTML display every window face is made of. The browser renders the content; the
// view here keeps it, with the state of its forms, and turns the browser's clicks into link
// notices to the parent and form submissions to the view's callback.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/window.h"

namespace zimlo::html {

inline constexpr char kHtmlViewClass[] = "QHTM_Window_Class_001";

// The view's messages.
inline constexpr uint32_t kMsgLoadPage = ui::kMsgUser + 1;      // wparam instance, lparam page
inline constexpr uint32_t kMsgSetOption = ui::kMsgUser + 3;     // wparam option, data value
inline constexpr uint32_t kMsgScrollToEnd = ui::kMsgUser + 7;   // wparam -1, lparam 0
inline constexpr uint32_t kMsgAddHtml = ui::kMsgUser + 11;      // text = the fragment
inline constexpr uint32_t kMsgSubmitForm = ui::kMsgUser + 13;   // text = the form name
inline constexpr uint32_t kMsgSetLastLine = ui::kMsgUser + 15;  // text = the line, "" for none
inline constexpr int64_t kOptionSubmitCallback = 9;             // data = SubmitCallback*

// Sent to the parent (kMsgNotify, wparam = the view's control number) for every link click.
struct LinkNotice {
    ui::WindowHandle sender = ui::kNoWindow;
    int controlId = 0;
    uint32_t code = 0;
    std::string target;        // the link target as written in the page
    int32_t allowDefault = 0;  // set by the parent: 1 lets the view open a web address
};

struct FormField {
    std::string name;
    std::string value;
};

struct FormSubmission {
    std::string formName;  // leading data the program does not read
    std::string method;
    std::string action;
    uint32_t fieldCount = 0;
    std::vector<FormField> fields;  // only what the form submits: a check box only when ticked
};

using SubmitCallback =
    std::function<void(ui::WindowHandle view, const FormSubmission& form, int64_t ignored)>;

// Where pages come from: the HTML of a page number, or nothing.
using PageSource = std::function<std::optional<std::string>(int page)>;

// Registers the view class; call once before the first window. Later calls replace the source.
int initHtmlLibrary(PageSource pages);

// A modal HTML message box with an OK button, owned by owner, on the calling thread.
int htmlMessageBox(ui::WindowHandle owner, std::string_view html, std::string_view caption,
                   int style);

// Each of these sends its message to the view and returns when the view has handled it.
void loadPage(ui::WindowHandle view, int page);
void setSubmitCallback(ui::WindowHandle view, SubmitCallback callback);
void submitForm(ui::WindowHandle view, std::string_view formName);
void addHtml(ui::WindowHandle view, std::string_view html);
void scrollToEnd(ui::WindowHandle view);
// A line shown below the content that the next call replaces in place (an empty one removes
// it): how far some work has got. addHtml keeps it at the end.
void setLastLine(ui::WindowHandle view, std::string_view html);

// A new view, child of parent, at a pixel rectangle; empty.
ui::WindowHandle createHtmlView(ui::WindowHandle parent, int controlId, ui::Rect rect);

// Comparison of page names: ASCII letters match in any case.
bool sameName(std::string_view a, std::string_view b);

// The forms of a piece of HTML as the view keeps them. Exposed for tests.
struct FormInput {
    std::string type;  // lower case; "text" when not given
    std::string name;
    std::string value;
    bool checked = false;
};
struct FormModel {
    std::string name;
    std::string method;
    std::string action;
    std::vector<FormInput> inputs;
};
std::vector<FormModel> parseForms(std::string_view html);
// What submitting the form sends: ticked check boxes, other named inputs, the pressed button.
FormSubmission buildSubmission(const FormModel& form, int submitter);

}  // namespace zimlo::html
