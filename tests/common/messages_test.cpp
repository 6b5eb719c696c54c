/*
 * Checks how messages reach the current sink and how their text is turned into HTML and back. A
 * MessageCapture takes over as sink when it is built and hands back to the previous one when it is
 * destroyed, so captures have to nest by scope.
 */
#include "common/messages.h"

#include <gtest/gtest.h>

#include <thread>

namespace zimlo {
namespace {

TEST(Messages, CaptureReceivesBothKindsAndRestoresThePreviousSink) {
    MessageCapture outer;
    {
        MessageCapture inner;
        showError("Unrecognised DOL format");
        showStatus("<B>Output written to a-kVX.dol</B>");
        EXPECT_EQ(inner.errors(), std::vector<std::string>{"Unrecognised DOL format"});
        EXPECT_EQ(inner.statuses(), std::vector<std::string>{"<B>Output written to a-kVX.dol</B>"});
    }
    // The inner capture is gone, so this lands in outer, which must hold none of the messages
    // shown meanwhile.
    showError("after");
    EXPECT_EQ(outer.errors(), std::vector<std::string>{"after"});
    EXPECT_TRUE(outer.statuses().empty());
}

TEST(Messages, ReachesTheSinkFromAnyThread) {
    MessageCapture capture;
    std::thread worker([] { showError("from a worker"); });
    // Joining first makes sure the worker's message has been delivered before errors() is read.
    worker.join();
    EXPECT_EQ(capture.errors(), std::vector<std::string>{"from a worker"});
}

TEST(Messages, FragmentsWrapAsTheWindowsShowThem) {
    EXPECT_EQ(errorFragment("Invalid Header Length"),
              "<br><br><center><b>Invalid Header Length</b></center>");
    EXPECT_EQ(statusFragment("<B>x</B>"), "<CENTER><B>x</B></CENTER>");
}

TEST(Messages, FormatHasNoLengthLimit) {
    EXPECT_EQ(formatMessage("Read 0x%08x ... Needed 0x%08x", 0x10u, 0x200u),
              "Read 0x00000010 ... Needed 0x00000200");
    const std::string longPath(5000, 'p');
    // 18 is the length of the fixed text, its trailing space included.
    EXPECT_EQ(formatMessage("Output written to %s", longPath.c_str()).size(), 18 + 5000);
}

TEST(Messages, EscapeAndPlainText) {
    EXPECT_EQ(htmlEscape("<b>x</b> & \"y\" 'z'"),
              "&lt;b&gt;x&lt;/b&gt; &amp; &quot;y&quot; &#39;z&#39;");
    struct Case {
        const char* html;
        const char* text;
    };
    // Tags go before entities are decoded, otherwise the b tags spelled with &lt; would vanish
    // too. A lone < that opens no tag stays.
    const Case cases[] = {
        {"<B>Output written to a.dol</B>", "Output written to a.dol"},
        {"<br><br><center><b>Unable to connect</b></center>", "Unable to connect"},
        {"one<br>two", "one\ntwo"},
        {"Compressed 2 files<BR>Binary Image Size 1000",
         "Compressed 2 files\nBinary Image Size 1000"},
        {"&lt;b&gt;x&lt;/b&gt;.dol", "<b>x</b>.dol"},
        {"a < b", "a < b"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(plainText(c.html), c.text) << c.html;
    // Escaping and then reading as text gives back what came in.
    EXPECT_EQ(plainText(htmlEscape("<i>&amp;</i>")), "<i>&amp;</i>");
}

}  // namespace
}  // namespace zimlo
