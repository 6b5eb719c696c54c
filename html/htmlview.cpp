/*
 * Keeps a model of each HTML view window and publishes it as a JSON face for the browser to draw.
 * The public functions turn calls into window messages; viewProc changes the view's entry in a
 * shared map under one mutex, then publishes it again. Browser events return as JSON text and
 * become link notices to the parent, check box changes or form submissions. Forms are parsed from
 * the HTML here too, so an event need carry only form and input indexes. initHtmlLibrary must run
 * before views are created, since it registers their window class and stores the page source.
 */
#include "html/htmlview.h"

#include <cctype>
#include <map>
#include <mutex>

#include "common/ascii.h"
#include "ui/dialog.h"

namespace zimlo::html {

namespace {

// A link target longer than this is not a link of ours.
constexpr size_t kLongestTarget = 2048;

// The forms are the parse of content alone, so the two are replaced together through setContent.
// Controls placed in lastLine are drawn but have no entry in forms.
struct ViewState {
    std::string content;
    std::string lastLine;  // drawn after the content, replaced in place
    // Rises when content or lastLine changes, not when a check box or the scroll request does.
    uint64_t contentVersion = 0;
    // A counter rather than a flag, so a second request to scroll still gives a face that differs
    // from the one before.
    uint64_t scrollSerial = 0;
    int page = 0;
    std::vector<FormModel> forms;
    SubmitCallback callback;
};

// Guards views and pageSource. It is not recursive, so callbacks, page sources and messages to the
// parent run after it is released: any of them may call back into a view.
std::mutex viewsMutex;
std::map<ui::WindowHandle, ViewState> views;
PageSource pageSource;

std::string lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = lowerAscii(c);
    return out;
}

// The face the browser draws: the content with its version, and the check boxes' state.
void publish(ui::WindowHandle view, const ViewState& state) {
    // Each check box becomes a triple of form index, input index and state: a ticked box that is
    // the second input of the first form gives [0, 1, true]. The indexes are the ones that check
    // events are looked up by.
    nlohmann::json checks = nlohmann::json::array();
    for (size_t f = 0; f < state.forms.size(); ++f) {
        for (size_t i = 0; i < state.forms[f].inputs.size(); ++i) {
            if (state.forms[f].inputs[i].type == "checkbox") {
                checks.push_back({f, i, state.forms[f].inputs[i].checked});
            }
        }
    }
    ui::setWindowFace(view, {{"html", state.content + state.lastLine},
                             {"version", state.contentVersion},
                             {"scroll", state.scrollSerial},
                             {"page", state.page},
                             {"checks", checks}});
}

// Applies one change and publishes it under the same lock, so faces go out in the order of the
// changes. The change must not take viewsMutex itself, for instance by sending this view a
// message. A view that is not in the map, such as one already destroyed, is left alone.
template <typename F>
void changeView(ui::WindowHandle view, F change) {
    std::lock_guard lock(viewsMutex);
    auto it = views.find(view);
    if (it == views.end())
        return;
    change(it->second);
    publish(view, it->second);
}

// Form and input indexes count from the start of the whole content, so the forms are parsed again
// in full and their check states start from the HTML's own attributes.
void setContent(ViewState& state, std::string content) {
    state.content = std::move(content);
    state.forms = parseForms(state.content);
    ++state.contentVersion;
}

// Asks the parent first: its handler can set allowDefault through the message's data pointer, and
// the answer is read once send returns. The notice lives on this stack frame, so the parent must
// not keep the pointer.
void clickLink(ui::WindowHandle view, const std::string& target) {
    LinkNotice notice;
    notice.sender = view;
    notice.controlId = ui::windowControlId(view);
    notice.target = target;
    ui::Message message = ui::makeMessage(ui::kMsgNotify, notice.controlId);
    message.data = &notice;
    ui::send(ui::windowParent(view), message);
    // Only a web address the parent allowed leaves the program, and only into a new tab.
    if (notice.allowDefault == 1)
        ui::openWebAddress(target);
}

// Builds the submission and copies the callback under the lock, then calls it without the lock.
// The callback can thus load a page or add HTML to the same view without a deadlock, and replacing
// the content does not touch the submission it is reading.
void submitModelForm(ui::WindowHandle view, size_t form, int submitter) {
    SubmitCallback callback;
    FormSubmission submission;
    {
        std::lock_guard lock(viewsMutex);
        auto it = views.find(view);
        if (it == views.end() || form >= it->second.forms.size())
            return;
        submission = buildSubmission(it->second.forms[form], submitter);
        callback = it->second.callback;
    }
    if (callback)
        callback(view, submission, 0);
}

void handleInput(ui::WindowHandle view, const std::string& text) {
    // With exceptions turned off, text that is not JSON gives a discarded value, which is not an
    // object and so ends here.
    const auto event = nlohmann::json::parse(text, nullptr, false);
    if (!event.is_object())
        return;
    const std::string type = event.value("type", "");
    if (type == "link") {
        if (!event.contains("href") || !event["href"].is_string())
            return;
        const std::string target = event["href"].get<std::string>();
        if (target.size() <= kLongestTarget)
            clickLink(view, target);
    } else if (type == "check") {
        // The unsigned test also keeps out negative indexes, which would turn into huge ones as
        // size_t.
        if (!event.contains("form") || !event["form"].is_number_unsigned() ||
            !event.contains("input") || !event["input"].is_number_unsigned() ||
            !event.contains("checked") || !event["checked"].is_boolean()) {
            return;
        }
        const auto form = event["form"].get<size_t>();
        const auto input = event["input"].get<size_t>();
        const bool checked = event["checked"].get<bool>();
        changeView(view, [&](ViewState& state) {
            // The content may have been replaced since the browser drew it, so the indexes are
            // checked against the current forms, under the lock.
            if (form < state.forms.size() && input < state.forms[form].inputs.size() &&
                state.forms[form].inputs[input].type == "checkbox") {
                state.forms[form].inputs[input].checked = checked;
            }
        });
    } else if (type == "submit") {
        if (!event.contains("form") || !event["form"].is_number_unsigned())
            return;
        // Stays -1, which matches no input, when the event names no submitting button.
        int submitter = -1;
        if (event.contains("submitter") && event["submitter"].is_number_integer()) {
            submitter = event["submitter"].get<int>();
        }
        submitModelForm(view, event["form"].get<size_t>(), submitter);
    }
}

int64_t viewProc(ui::WindowHandle view, ui::Message& message) {
    switch (message.code) {
        // The entry is made here and goes at kMsgDestroy; between the two, changeView finds the
        // view.
        case ui::kMsgCreate: {
            std::lock_guard lock(viewsMutex);
            publish(view, views[view]);
            return 0;
        }
        case ui::kMsgDestroy: {
            std::lock_guard lock(viewsMutex);
            views.erase(view);
            return 0;
        }
        case kMsgLoadPage: {
            // The source is copied out and called without the lock, since it is outside code that
            // may take its time or use a view. When it has no such page the view keeps what it
            // shows and the answer is 0.
            PageSource source;
            {
                std::lock_guard lock(viewsMutex);
                source = pageSource;
            }
            const int page = static_cast<int>(message.lparam);
            std::optional<std::string> html = source ? source(page) : std::nullopt;
            if (!html)
                return 0;
            changeView(view, [&](ViewState& state) {
                setContent(state, std::move(*html));
                state.lastLine.clear();
                state.page = page;
            });
            return 1;
        }
        case kMsgSetOption:
            if (message.wparam == kOptionSubmitCallback && message.data) {
                // The message points at the sender's own function object, so it is copied here
                // while that object still exists.
                SubmitCallback callback = *static_cast<SubmitCallback*>(message.data);
                std::lock_guard lock(viewsMutex);
                views[view].callback = std::move(callback);
            }
            return 0;
        // Old and new text are joined before parsing, so a form opened in an earlier piece still
        // collects the inputs of a later one.
        case kMsgAddHtml:
            changeView(view,
                       [&](ViewState& state) { setContent(state, state.content + message.text); });
            return 0;
        case kMsgSetLastLine:
            changeView(view, [&](ViewState& state) {
                // The same text again leaves the version alone, so a repeated status line does not
                // count as new content.
                if (state.lastLine != message.text) {
                    state.lastLine = message.text;
                    ++state.contentVersion;
                }
            });
            return 0;
        case kMsgScrollToEnd:
            changeView(view, [](ViewState& state) { ++state.scrollSerial; });
            return 0;
        case kMsgSubmitForm: {
            // SIZE_MAX stands for not found and also ends the loop, so the first form of that name
            // wins. The lock is released before submitModelForm, which takes it again.
            size_t index = SIZE_MAX;
            {
                std::lock_guard lock(viewsMutex);
                auto it = views.find(view);
                if (it == views.end())
                    return 0;
                for (size_t i = 0; i < it->second.forms.size() && index == SIZE_MAX; ++i) {
                    if (sameName(it->second.forms[i].name, message.text))
                        index = i;
                }
            }
            if (index != SIZE_MAX)
                submitModelForm(view, index, -1);
            return 0;
        }
        case ui::kMsgInput:
            handleInput(view, message.text);
            return 0;
        default:
            return 0;
    }
}

// Attributes of one tag, names lower-cased; a value without quotes ends at a space or '>'.
std::map<std::string, std::string> attributes(std::string_view tag) {
    std::map<std::string, std::string> found;
    size_t i = 0;
    // The tag text has no angle brackets. For: input type=checkbox name="a b" checked, this skips
    // "input", and the loop then finds type as "checkbox", name as "a b" and checked as an empty
    // value.
    while (i < tag.size() && !std::isspace(static_cast<unsigned char>(tag[i])))
        ++i;  // the name
    while (i < tag.size()) {
        while (i < tag.size() &&
               (std::isspace(static_cast<unsigned char>(tag[i])) || tag[i] == '/'))
            ++i;
        const size_t nameStart = i;
        while (i < tag.size() && tag[i] != '=' &&
               !std::isspace(static_cast<unsigned char>(tag[i])) && tag[i] != '/') {
            ++i;
        }
        // Reached at the end of the tag, or at an equals sign with no name before it; without the
        // break the latter would loop for ever, as nothing moves i past it.
        if (i == nameStart)
            break;
        std::string name = lowered(tag.substr(nameStart, i - nameStart));
        while (i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i])))
            ++i;
        std::string value;
        if (i < tag.size() && tag[i] == '=') {
            ++i;
            while (i < tag.size() && std::isspace(static_cast<unsigned char>(tag[i])))
                ++i;
            if (i < tag.size() && (tag[i] == '"' || tag[i] == '\'')) {
                const char quote = tag[i++];
                // Without a closing quote the value takes the rest of the tag.
                const size_t end = tag.find(quote, i);
                value = std::string(tag.substr(
                    i, end == std::string_view::npos ? std::string_view::npos : end - i));
                i = end == std::string_view::npos ? tag.size() : end + 1;
            } else {
                const size_t start = i;
                // A slash does not end an unquoted value, so action=/go/on keeps its whole path.
                while (i < tag.size() && !std::isspace(static_cast<unsigned char>(tag[i])))
                    ++i;
                value = std::string(tag.substr(start, i - start));
            }
        }
        // emplace does not overwrite, so the first of two attributes with the same name counts.
        found.emplace(std::move(name), std::move(value));
    }
    return found;
}

// A leading slash stays in the name, which is how "/form" is told from "form"; a later one ends
// it, so "br/" gives "br".
std::string tagName(std::string_view tag) {
    size_t end = 0;
    while (end < tag.size() &&
           (std::isalnum(static_cast<unsigned char>(tag[end])) || (end == 0 && tag[end] == '/'))) {
        ++end;
    }
    return lowered(tag.substr(0, end));
}

}  // namespace

bool sameName(std::string_view a, std::string_view b) {
    return equalsIgnoringCase(a, b);
}

// A single pass over the tags that keeps forms and their inputs in document order; that order is
// the numbering used in events and in the face. Inputs outside a form are left out. An unfinished
// comment or tag ends the pass, and what was found so far is returned.
std::vector<FormModel> parseForms(std::string_view html) {
    std::vector<FormModel> forms;
    bool open = false;
    for (size_t i = html.find('<'); i != std::string_view::npos; i = html.find('<', i)) {
        // Comments are skipped whole, so a form inside one does not shift the indexes of those
        // after it.
        if (html.substr(i, 4) == "<!--") {
            const size_t end = html.find("-->", i + 4);
            if (end == std::string_view::npos)
                break;
            i = end + 3;
            continue;
        }
        const size_t close = html.find('>', i);
        if (close == std::string_view::npos)
            break;
        const std::string_view tag = html.substr(i + 1, close - i - 1);
        i = close + 1;
        const std::string name = tagName(tag);
        if (name == "form" && !open) {
            // A form inside an open form is ignored, as the browser does.
            auto attrs = attributes(tag);
            forms.push_back(FormModel{attrs["name"], attrs["method"], attrs["action"], {}});
            open = true;
        } else if (name == "/form") {
            open = false;
        } else if (name == "input" && open) {
            auto attrs = attributes(tag);
            FormInput input;
            input.type = attrs.contains("type") ? lowered(attrs["type"]) : "text";
            input.name = attrs["name"];
            // A ticked box without a value is submitted as "on", the HTML default; other inputs
            // default to an empty value.
            input.value = attrs.contains("value")
                              ? attrs["value"]
                              : (input.type == "checkbox" ? std::string("on") : std::string());
            // Presence alone decides, whatever the attribute's value.
            input.checked = attrs.contains("checked");
            forms.back().inputs.push_back(std::move(input));
        }
    }
    return forms;
}

// Picks the fields a browser would send, in document order. With a text input q, an unticked box
// and a submit button named OK at index 2, submitter 2 gives q and OK, while submitter -1 gives q
// alone.
FormSubmission buildSubmission(const FormModel& form, int submitter) {
    FormSubmission submission{form.name, form.method, form.action, 0, {}};
    for (size_t i = 0; i < form.inputs.size(); ++i) {
        const FormInput& input = form.inputs[i];
        if (input.name.empty())
            continue;
        if (input.type == "checkbox" || input.type == "radio") {
            if (!input.checked)
                continue;
        } else if (input.type == "submit" || input.type == "image" || input.type == "button" ||
                   input.type == "reset") {
            // Of the button types, only a submit input can contribute, and only when it is the one
            // pressed.
            if (static_cast<int>(i) != submitter || input.type != "submit")
                continue;
        }
        submission.fields.push_back(FormField{input.name, input.value});
    }
    submission.fieldCount = static_cast<uint32_t>(submission.fields.size());
    return submission;
}

int initHtmlLibrary(PageSource pages) {
    {
        std::lock_guard lock(viewsMutex);
        pageSource = std::move(pages);
    }
    ui::registerCommonControls();
    ui::registerWindowClass(kHtmlViewClass, viewProc);
    return 1;
}

void loadPage(ui::WindowHandle view, int page) {
    ui::send(view, kMsgLoadPage, 0, page);
}

// The message carries the address of the parameter, which is valid until this call returns;
// viewProc makes its copy during the send.
void setSubmitCallback(ui::WindowHandle view, SubmitCallback callback) {
    ui::Message message = ui::makeMessage(kMsgSetOption, kOptionSubmitCallback);
    message.data = &callback;
    ui::send(view, message);
}

void submitForm(ui::WindowHandle view, std::string_view formName) {
    ui::Message message = ui::makeMessage(kMsgSubmitForm, 0, 0, std::string(formName));
    ui::send(view, message);
}

void addHtml(ui::WindowHandle view, std::string_view html) {
    ui::Message message = ui::makeMessage(kMsgAddHtml, 0, 0, std::string(html));
    ui::send(view, message);
}

void scrollToEnd(ui::WindowHandle view) {
    ui::send(view, kMsgScrollToEnd, -1, 0);
}

void setLastLine(ui::WindowHandle view, std::string_view html) {
    ui::Message message = ui::makeMessage(kMsgSetLastLine, 0, 0, std::string(html));
    ui::send(view, message);
}

ui::WindowHandle createHtmlView(ui::WindowHandle parent, int controlId, ui::Rect rect) {
    ui::WindowSpec spec;
    spec.className = kHtmlViewClass;
    spec.rect = rect;
    spec.parent = parent;
    spec.controlId = controlId;
    return ui::createWindow(spec);
}

// The html goes into the body as markup, not as escaped text, so a caller with plain text must
// escape it first.
int htmlMessageBox(ui::WindowHandle owner, std::string_view html, std::string_view caption,
                   int /*style*/) {
    constexpr int kViewId = 1;
    const ui::DialogTemplate box{0,
                                 std::string(caption),
                                 "MS Sans Serif",
                                 8,
                                 10,
                                 10,
                                 160,
                                 60,
                                 {{kHtmlViewClass, "", kViewId, 0, 0, 160, 60, true}}};
    const std::string body = std::string("<br><center>") + std::string(html) +
                             "</center><FORM method=post><CENTER><INPUT TYPE=SUBMIT NAME=OK "
                             "VALUE=OK></CENTER></FORM>";
    // The outer lambda may hold body by reference because body outlives the dialogBox call.
    return static_cast<int>(ui::dialogBox(
        box, owner, [&body](ui::WindowHandle dialog, ui::Message& message) -> int64_t {
            if (message.code == ui::kMsgInitDialog) {
                const ui::WindowHandle view = ui::findChild(dialog, kViewId);
                addHtml(view, body);
                // The submission's contents are ignored: submitting is itself the answer and ends
                // the dialog with 1. The dialog handle is captured by value, since the view keeps
                // this callback after the handler for the init message has returned.
                setSubmitCallback(view, [dialog](ui::WindowHandle, const FormSubmission&, int64_t) {
                    ui::endDialog(dialog, 1);
                });
                ui::messageBeep(ui::kBeepInformation);
            }
            return 0;
        }));
}

}  // namespace zimlo::html
