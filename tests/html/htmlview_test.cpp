/*
 * Parses a fixed page into forms and builds submissions from them directly, then drives an HTML
 * view that sits as a child in a real dialog. The fixture installs the page source before it
 * creates the dialog, finds the view in it and hooks up two recorders: links arrive as notify
 * messages at the parent, submissions through a callback. The tests act on the view by function
 * call or by JSON events such as a browser sends, and read the result from the window's face, the
 * recorders or the event list.
 */
#include "html/htmlview.h"

#include <gtest/gtest.h>

#include "ui/dialog.h"

namespace zimlo::html {
namespace {

// The tests address inputs by position, so their order matters: in the first form 0 is
// optDriveSave, 1 optViper, 2 optResize (ticked), 3 optDOLfix, 4 the hidden kind and 5 the button.
// Tags and attributes mix upper and lower case, and double, single and no quotes, on purpose for
// the parser.
constexpr char kPage[] =
    "<html><body><!-- <form name=ghost><input type=checkbox name=no> -->"
    "<FORM name=\"frmMain\" action=\"commandpost:main\" method=post>"
    "<table><tr><td><INPUT type=checkbox name=optDriveSave>DriveSave OFF"
    "<input TYPE='CHECKBOX' name=optViper value=yes>Viper</td></tr>"
    "<tr><td><input type=checkbox name=optResize checked><input type=checkbox name=optDOLfix>"
    "<input type=hidden name=kind value=dol><input type=submit name=SUBMIT value=\"SEND DOL\">"
    "</td></tr></table></FORM>"
    "<form><input type=submit name=OK value=OK></form></body></html>";

// Keeps the order of the fields, so a comparison with a list also checks the order in which they
// are sent.
std::vector<std::string> names(const FormSubmission& s) {
    std::vector<std::string> out;
    for (const auto& f : s.fields)
        out.push_back(f.name + "=" + f.value);
    return out;
}

TEST(Forms, ASubmissionHoldsTickedBoxesAndOnlyThePressedButton) {
    const auto forms = parseForms(kPage);
    ASSERT_EQ(forms.size(), 2u) << "the commented-out form is no form";
    EXPECT_EQ(forms[0].name, "frmMain");
    EXPECT_EQ(forms[0].action, "commandpost:main");
    ASSERT_EQ(forms[0].inputs.size(), 6u);
    // The page spells this one TYPE='CHECKBOX', so the type must come out in lower case and
    // without its quotes.
    EXPECT_EQ(forms[0].inputs[1].type, "checkbox");
    // Submitted by name (no button): the one ticked box and the hidden field.
    auto byName = buildSubmission(forms[0], -1);
    // optResize has no value attribute and is sent as "on"; optViper has one but is not ticked, so
    // its "yes" must not appear.
    EXPECT_EQ(names(byName), (std::vector<std::string>{"optResize=on", "kind=dol"}));
    EXPECT_EQ(byName.fieldCount, 2u);
    // Submitted through its button: the button's name and value come too.
    auto byButton = buildSubmission(forms[0], 5);
    EXPECT_EQ(names(byButton),
              (std::vector<std::string>{"optResize=on", "kind=dol", "SUBMIT=SEND DOL"}));
    // Input positions start again at 0 in each form.
    EXPECT_EQ(names(buildSubmission(forms[1], 0)), std::vector<std::string>{"OK=OK"});
    EXPECT_TRUE(sameName("optDOLfix", "optDolFix"));
    // A name that is only the beginning of the other does not match.
    EXPECT_FALSE(sameName("optDOLfix", "optDolFi"));
}

// A dialog holding one view, with the page source answering page 4000.
class ViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        // An empty optional stands for a page that does not exist, which is different from a page
        // with no text.
        initHtmlLibrary([](int page) -> std::optional<std::string> {
            if (page == 4000)
                return std::string(kPage);
            if (page == 4001)
                return std::string("<p>second</p>");
            return std::nullopt;
        });
        const ui::DialogTemplate t{100, "host", "MS Sans Serif",
                                   8,   10,     10,
                                   280, 136,    {{kHtmlViewClass, "", 3000, 0, 0, 292, 124, true}}};
        dialog =
            ui::createDialog(t, ui::kNoWindow, [this](ui::WindowHandle, ui::Message& m) -> int64_t {
                // The target is copied into links, so it outlives the notice. The answer goes back
                // through allowDefault in the notice itself; the return value is 0 either way.
                if (m.code == ui::kMsgNotify) {
                    auto* notice = static_cast<LinkNotice*>(m.data);
                    links.push_back(notice->target);
                    notifiedBy = static_cast<int>(m.wparam);
                    notice->allowDefault = allow;
                }
                return 0;
            });
        view = ui::findChild(dialog, 3000);
        // A fatal failure here makes GoogleTest skip the test body, while TearDown still runs.
        ASSERT_NE(view, ui::kNoWindow);
        setSubmitCallback(view, [this](ui::WindowHandle, const FormSubmission& s, int64_t) {
            submissions.push_back(names(s));
        });
    }
    void TearDown() override { ui::destroyWindow(dialog); }
    void input(nlohmann::json event) {
        // The assertion returns from this helper only: if the event is refused, the test itself
        // carries on without the pump.
        ASSERT_TRUE(ui::deliverInput(view, event));
        ui::pumpMessages(std::chrono::milliseconds(100));
    }
    // Takes a serial read before the action, so that addresses opened earlier are not counted.
    std::vector<std::string> opened(uint64_t after) {
        std::vector<std::string> urls;
        for (const auto& e : ui::eventsAfter(after)) {
            if (e.json["type"] == "open")
                urls.push_back(e.json["url"]);
        }
        return urls;
    }

    ui::WindowHandle dialog = ui::kNoWindow;
    ui::WindowHandle view = ui::kNoWindow;
    std::vector<std::string> links;
    int notifiedBy = 0;
    int32_t allow = 0;
    std::vector<std::vector<std::string>> submissions;
};

TEST_F(ViewTest, PagesReplaceAndFragmentsAppend) {
    loadPage(view, 4001);
    EXPECT_EQ(ui::windowFace(view)["html"], "<p>second</p>");
    addHtml(view, "<b>more</b>");
    EXPECT_EQ(ui::windowFace(view)["html"], "<p>second</p><b>more</b>");
    const int scroll = ui::windowFace(view)["scroll"];
    scrollToEnd(view);
    // The face holds a count of scroll requests, not a position: one call raises it by one.
    EXPECT_EQ(ui::windowFace(view)["scroll"], scroll + 1);
    loadPage(view, 4999);  // no such page: the content stays
    EXPECT_EQ(ui::windowFace(view)["page"], 4001);
}

TEST_F(ViewTest, TheLastLineIsReplacedInPlaceAndStaysBelowTheFragments) {
    loadPage(view, 4001);
    auto shown = [this] { return ui::windowFace(view)["html"].get<std::string>(); };
    // Read after the page has loaded, so the first progress line must already raise it.
    uint64_t version = ui::windowFace(view)["version"];
    // Each step changes the face (a new version for the browser) and leaves one line.
    for (const char* line : {"<p>1%</p>", "<p>2%</p>", "<p>40%</p>"}) {
        setLastLine(view, line);
        EXPECT_EQ(shown(), std::string("<p>second</p>") + line);
        EXPECT_GT(ui::windowFace(view)["version"].get<uint64_t>(), version) << line;
        version = ui::windowFace(view)["version"];
    }
    setLastLine(view, "<p>40%</p>");  // the same line: nothing to draw again
    EXPECT_EQ(ui::windowFace(view)["version"].get<uint64_t>(), version);
    addHtml(view, "<b>note</b>");
    EXPECT_EQ(shown(), "<p>second</p><b>note</b><p>40%</p>");
    setLastLine(view, "");
    EXPECT_EQ(shown(), "<p>second</p><b>note</b>");
    // Once the line is cleared, a fragment goes to the very end and "40%" does not come back.
    addHtml(view, "<b>done</b>");
    EXPECT_EQ(shown(), "<p>second</p><b>note</b><b>done</b>");
    // A new page starts without it.
    setLastLine(view, "<p>7%</p>");
    loadPage(view, 4001);
    EXPECT_EQ(shown(), "<p>second</p>");
}

TEST_F(ViewTest, SubmitFormSendsTheBoxesTickedInTheBrowser) {
    loadPage(view, 4000);
    input({{"type", "check"}, {"form", 0}, {"input", 0}, {"checked", true}});
    // optResize is ticked by the page itself, so this shows that the browser's state overrides the
    // markup.
    input({{"type", "check"}, {"form", 0}, {"input", 2}, {"checked", false}});
    input({{"type", "check"}, {"form", 0}, {"input", 4}, {"checked", true}});  // hidden: no box
    // The form is called frmMain in the page; it is found whatever the case of the name.
    submitForm(view, "FRMMAIN");
    ASSERT_EQ(submissions.size(), 1u);
    EXPECT_EQ(submissions[0], (std::vector<std::string>{"optDriveSave=on", "kind=dol"}));
    submitForm(view, "nosuchform");
    EXPECT_EQ(submissions.size(), 1u);
    // A submit from the browser names the form and the pressed button by position.
    input({{"type", "submit"}, {"form", 1}, {"submitter", 0}});
    ASSERT_EQ(submissions.size(), 2u);
    EXPECT_EQ(submissions[1], std::vector<std::string>{"OK=OK"});
    // A new page starts with fresh boxes.
    loadPage(view, 4000);
    // The earlier ticks are gone: optDriveSave is off and optResize is on again, as the markup has
    // it.
    submitForm(view, "frmMain");
    EXPECT_EQ(submissions.back(), (std::vector<std::string>{"optResize=on", "kind=dol"}));
}

TEST_F(ViewTest, LinksNotifyTheParentAndOnlyAllowedWebAddressesOpen) {
    const uint64_t before = ui::changeSerial();
    input({{"type", "link"}, {"href", "cmdQuit"}});
    EXPECT_EQ(links, std::vector<std::string>{"cmdQuit"});
    EXPECT_EQ(notifiedBy, 3000);
    // With permission given, the https address opens but the javascript one still does not, so the
    // parent's consent alone is not enough.
    allow = 1;
    input({{"type", "link"}, {"href", "https://zimlo.example.org/"}});
    input({{"type", "link"}, {"href", "javascript:alert(1)"}});
    allow = 0;
    input({{"type", "link"}, {"href", "http://other.example.org/"}});
    // The parent hears of all four links, including the three that do not open.
    EXPECT_EQ(links.size(), 4u);
    EXPECT_EQ(opened(before), std::vector<std::string>{"https://zimlo.example.org/"});
}

}  // namespace
}  // namespace zimlo::html
