// The one case-insensitive comparison: ASCII letters fold, nothing else does.
#include "common/ascii.h"

#include <gtest/gtest.h>

namespace zimlo {
namespace {

TEST(Ascii, OnlyLettersFoldAndLengthsMustMatch) {
    struct Case {
        std::string_view a, b;
        bool equal;
    };
    const Case cases[] = {
        {"optDOLfix", "optDolFix", true},
        {"HTTP://", "http://", true},
        {"", "", true},
        {"optDOLfix", "optDolFi", false},
        {"@[`{", "`{@[", false},  // the bytes around the letters do not fold
        {"\xC4", "\xE4", false},  // nor do bytes above ASCII
        {std::string_view("a\0", 2), "a", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(equalsIgnoringCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
        EXPECT_EQ(equalsIgnoringCase(c.b, c.a), c.equal) << c.b << " / " << c.a;
    }
    static_assert(lowerAscii('Z') == 'z' && lowerAscii('[') == '[' && lowerAscii('@') == '@');
}

}  // namespace
}  // namespace zimlo
