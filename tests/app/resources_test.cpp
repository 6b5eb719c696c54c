// The embedded resources: every page, every picture a page names, at the size the page gives.
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "html/htmlview.h"
#include "res/resources.h"

namespace zimlo::res {
namespace {

// Looks resources up by page number, file name or template id and compares what comes back with
// values written into the tests. Page HTML goes through page(), regular expressions pick the
// picture tags out of it, and jpegSize reads the real dimensions from the picture bytes, so a size
// in the HTML that disagrees with its file fails. Forms are read with html::parseForms, and dialog
// templates are checked field by field. The tests share no state and can run in any order.
struct Size {
    int width = 0;
    int height = 0;
};

// Width and height from a JPEG's start-of-frame segment; {0, 0} when there is none.
Size jpegSize(std::span<const unsigned char> bytes) {
    size_t at = 2;  // after the start-of-image marker
    // A frame segment is read up to at + 8, so this bound keeps those reads inside the data. A
    // file cut short before that point ends the loop and yields {0, 0}.
    while (at + 9 < bytes.size()) {
        if (bytes[at] != 0xFF)
            return {};
        const unsigned char marker = bytes[at + 1];
        // Big-endian, and the count covers its own two bytes but not the two marker bytes. A
        // length of 16 therefore moves at by 18 to reach the next marker.
        const size_t length = (size_t{bytes[at + 2]} << 8) | bytes[at + 3];
        // C0 to CF are start-of-frame markers except C4 (Huffman tables), C8 (reserved) and CC
        // (arithmetic coding conditioning). Taking one of those for a frame would read unrelated
        // bytes as a size.
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // After the marker, the length and one precision byte come the height at +5 and the
            // width at +7, so the order is swapped here. Width bytes 01 A9 give 256 + 169 = 425.
            return {(bytes[at + 7] << 8) | bytes[at + 8], (bytes[at + 5] << 8) | bytes[at + 6]};
        }
        at += 2 + length;
    }
    return {};
}

// Turns a page that is not there into an empty string, so a search in it fails as an ordinary
// expectation instead of dereferencing an empty optional.
std::string page(int number) {
    auto html = pageHtml(number);
    return html ? *html : std::string();
}

TEST(Resources, EveryPageExistsAndEveryPictureItNamesHasTheSizeItGives) {
    // Captures name, width and height. It matches only tags with the attributes in this order,
    // single spaces and unquoted numbers; other picture tags are passed over without an error.
    const std::regex picture(R"re(<img src="RES:([^"]+)" width=(\d+) height=(\d+))re",
                             std::regex::icase);
    const std::regex background(R"re(background="RES:([^"]+)")re", std::regex::icase);
    int pictures = 0;
    for (int number = 4000; number <= 4011; ++number) {
        const std::string html = page(number);
        ASSERT_FALSE(html.empty()) << number;
        for (std::sregex_iterator it(html.begin(), html.end(), picture), end; it != end; ++it) {
            const auto file = findResource((*it)[1].str());
            ASSERT_TRUE(file) << number << ": " << (*it)[1];
            const Size size = jpegSize(file->bytes);
            EXPECT_EQ(size.width, std::stoi((*it)[2])) << (*it)[1];
            EXPECT_EQ(size.height, std::stoi((*it)[3])) << (*it)[1];
            ++pictures;
        }
        for (std::sregex_iterator it(html.begin(), html.end(), background), end; it != end; ++it) {
            EXPECT_TRUE(findResource((*it)[1].str())) << number << ": " << (*it)[1];
        }
    }
    // Guards the loop itself: if the pattern stopped matching the markup of the pages, no size
    // would be compared and the checks above would still pass.
    EXPECT_GT(pictures, 40);
    // One number below and one above the range 4000 to 4011 pin both ends of it.
    EXPECT_FALSE(pageHtml(3999));
    EXPECT_FALSE(pageHtml(4012));
    EXPECT_FALSE(findResource("../desktop.html"));
    EXPECT_TRUE(findResource("desktop.html"));
    EXPECT_TRUE(findResource("desktop.js"));
    EXPECT_EQ(jpegSize(findResource("bg_01.jpg")->bytes).width, 425);
    EXPECT_EQ(jpegSize(findResource("error.jpg")->bytes).width, 285);  // view 3021
    EXPECT_EQ(jpegSize(findResource("about.jpg")->bytes).width, 252);  // view 3022
}

TEST(Resources, MainPageHasItsSlicesLinksTitlesAndForm) {
    const std::string html = page(4000);
    for (int slice = 1; slice <= 30; ++slice) {
        char name[32];
        std::snprintf(name, sizeof name, "RES:main_%02d.jpg", slice);
        EXPECT_NE(html.find(name), std::string::npos) << name;
    }
    EXPECT_NE(html.find("background=\"RES:bg_01.jpg\""), std::string::npos);
    EXPECT_NE(html.find("width=425 height=199"), std::string::npos);
    // Compared as raw text, so attribute order, quoting and the markup inside the titles must
    // match exactly. The last entry ends after the address and leaves the rest of its tag open.
    for (const char* link :
         {"<a href=\"cmdCompressDOL\" title=\"<B>Compress DOL</B><BR>Turn your DOLS into smaller "
          "files\">",
          "<a href=\"cmdConvertImage\" title=\"<B>Convert Image</B><BR>Convert popular image "
          "files to DOLS\">",
          "<a href=\"cmdSendDOL\" title=\"<B>Send DOL</B><BR>Send a DOL file to your GC\">",
          "<a href=\"cmdQuit\" title=\"<B>Quit</B><BR>Exit this wonderful application :)\">",
          "<a href=\"https://zimlo.example.org/\""}) {
        EXPECT_NE(html.find(link), std::string::npos) << link;
    }
    const auto forms = html::parseForms(html);
    ASSERT_EQ(forms.size(), 1u);
    EXPECT_EQ(forms[0].name, "frmMain");
    EXPECT_EQ(forms[0].action, "commandpost:main");
    EXPECT_EQ(forms[0].method, "post");
    std::vector<std::string> boxes;
    for (const auto& input : forms[0].inputs) {
        EXPECT_EQ(input.type, "checkbox");
        boxes.push_back(input.name);
    }
    // Comparing whole vectors fixes the order and number of the boxes as well as their names.
    EXPECT_EQ(boxes,
              (std::vector<std::string>{"optDriveSave", "optViper", "optResize", "optDOLfix",
                                        "optSmallest"}));
    for (const char* label :
         {"DriveSave OFF", "Viper", "Image Resize", "DOLfix", "Smallest output (slower)"}) {
        EXPECT_NE(html.find(label), std::string::npos) << label;
    }
}

TEST(Resources, SecondaryPagesHaveTheirLinksPicturesAndForms) {
    const struct {
        int page;
        const char* activity;
        const char* quit;
        const char* back;
        const char* form;
        const char* bottomLeft;
        const char* bottomRight;
    } pages[] = {
        {4001, "sending_04.jpg", "sdQuit", "sdmain", "", "bar_05.jpg", "bar_06.jpg"},
        {4004, "sending_dol_04.jpg", "ipQuit", "ipBack", "ipconfig", "ip_05.jpg", "ip_06.jpg"},
        {4005, "compress_04.jpg", "cdquit", "ciback", "", "sending_dol_05.jpg", "panel_06.jpg"},
        {4006, "converting_04.jpg", "ciquit", "ciback", "", "sending_dol_05.jpg", "panel_06.jpg"}};
    for (const auto& p : pages) {
        const std::string html = page(p.page);
        EXPECT_NE(html.find(std::string("RES:") + p.activity), std::string::npos) << p.page;
        EXPECT_NE(html.find(std::string("<a href=\"") + p.quit +
                            "\" title=\"Exit this wonderful application :)\"><img "
                            "src=\"RES:quit__07.jpg\""),
                  std::string::npos)
            << p.page;
        EXPECT_NE(html.find(std::string("<a href=\"") + p.back +
                            "\" title=\"Return to main screen\"><img src=\"RES:back_08.jpg\""),
                  std::string::npos)
            << p.page;
        for (int slice : {1, 2, 3}) {
            EXPECT_NE(html.find("RES:sending_dol_0" + std::to_string(slice) + ".jpg"),
                      std::string::npos);
        }
        // The bottom row draws the frame of the page's child window.
        EXPECT_NE(html.find(std::string("RES:") + p.bottomLeft), std::string::npos) << p.page;
        EXPECT_NE(html.find(std::string("RES:") + p.bottomRight), std::string::npos) << p.page;
        const auto forms = html::parseForms(html);
        ASSERT_EQ(forms.size(), 1u) << p.page;
        EXPECT_EQ(forms[0].name, p.form);
        // The embedded markup has no input fields on these pages, the ipconfig form included.
        EXPECT_TRUE(forms[0].inputs.empty());
    }
}

TEST(Resources, HelpPagesStartWithTheBarOfFiveLinks) {
    const std::string bar[] = {"RES:over.html", "RES:intro.html", "RES:compress.html",
                               "RES:pictra.html", "RES:flingo.html"};
    for (int number = 4007; number <= 4011; ++number) {
        const std::string html = page(number);
        // The position is carried from one search to the next, so the links must come after the
        // background and in the order of bar. Once a link is missing, at is npos and the remaining
        // searches fail too.
        size_t at = html.find("background=\"RES:bg.jpg\"");
        ASSERT_NE(at, std::string::npos) << number;
        for (const std::string& link : bar) {
            at = html.find("<a href=\"" + link + "\"", at);
            EXPECT_NE(at, std::string::npos) << number << " " << link;
        }
    }
    EXPECT_NE(page(4008).find("https://zimlo.example.org/faq/"), std::string::npos);
    EXPECT_NE(page(4011).find("https://zimlo.example.org/faq/"), std::string::npos);
    EXPECT_NE(page(4010).find("640 &times; 480"), std::string::npos);
    EXPECT_NE(page(4009).find("-kVX.dol"), std::string::npos);
    EXPECT_NE(page(4002).find("background=\"RES:error.jpg\""), std::string::npos);
    EXPECT_NE(page(4003).find("background=\"RES:about.jpg\""), std::string::npos);
}

TEST(Resources, DialogTemplatesHoldTheirCaptionsSizesAndControls) {
    // controls is the expected number of controls and firstControl the id of the first, which is
    // an HTML view in all four templates.
    const struct {
        int id;
        const char* caption;
        int width, height;
        size_t controls;
        int firstControl;
    } templates[] = {{100, "Zimlo 2.0", 280, 136, 2, 3000},
                     {102, "Zimlo 2.0 - ERROR", 190, 74, 1, 3021},
                     {103, "Zimlo 2.0 - Who to blame!", 168, 74, 1, 3022},
                     {104, "Zimlo 2.0 - Help", 300, 136, 2, 3030}};
    for (const auto& t : templates) {
        const ui::DialogTemplate* d = findDialogTemplate(t.id);
        ASSERT_NE(d, nullptr) << t.id;
        EXPECT_EQ(d->caption, t.caption);
        EXPECT_EQ(d->x, 10);
        EXPECT_EQ(d->y, 10);
        EXPECT_EQ(d->width, t.width);
        EXPECT_EQ(d->height, t.height);
        EXPECT_EQ(d->font, "MS Sans Serif");
        EXPECT_EQ(d->fontSize, 8);
        ASSERT_EQ(d->controls.size(), t.controls);
        EXPECT_EQ(d->controls[0].id, t.firstControl);
        EXPECT_EQ(d->controls[0].className, html::kHtmlViewClass);
    }
    const auto& quit = findDialogTemplate(100)->controls[1];
    EXPECT_EQ(quit.text, "&Quit");
    // The template is 280 wide, so a button at 300 starts 20 units past its right edge.
    EXPECT_EQ(quit.x, 300);
    EXPECT_EQ(quit.y, 82);
    const auto& close = findDialogTemplate(104)->controls[1];
    EXPECT_EQ(close.id, 4012);
    EXPECT_EQ(close.text, "&Close");
    EXPECT_EQ(close.width, 60);
    // 101 lies between ids that exist; the lookup gives a null pointer for it and does not fall
    // back to a neighbour.
    EXPECT_EQ(findDialogTemplate(101), nullptr);
}

}  // namespace
}  // namespace zimlo::res
