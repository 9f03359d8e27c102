// What a device's text looks like on the terminal: control characters and
// stray bytes escaped, every other character as it is.
#include "util/terminal_text.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

struct Case {
    const char* name;
    std::string text;
    std::string shown;
};

TEST(TerminalSafe, EscapesControlsAndStrayBytesOnly) {
    const Case cases[] = {
        {"empty", "", ""},
        {"plain text", "Camera 7 [lobby] ~!", "Camera 7 [lobby] ~!"},
        {"other UTF-8 kept", "B\xC3\xBCro \xE2\x80\x93 \xE6\x9D\xB1 \xF0\x9F\x98\x80",
         "B\xC3\xBCro \xE2\x80\x93 \xE6\x9D\xB1 \xF0\x9F\x98\x80"},
        {"a backslash is kept", "C:\\dir\\u001b", "C:\\dir\\u001b"},
        {"colour sequence", "\x1b[31mred\x1b[0m", "\\u001b[31mred\\u001b[0m"},
        {"window title sequence", "\x1b]0;owned\x07", "\\u001b]0;owned\\u0007"},
        {"line ends and tab", "a\r\nb\tc", "a\\u000d\\u000ab\\u0009c"},
        {"NUL", std::string("a\0b", 3), "a\\u0000b"},
        {"last C0 control and first printable", "\x1f ", "\\u001f "},
        {"DEL", "x\x7fy", "x\\u007fy"},
        {"first C1 control", "\xC2\x80", "\\u0080"},
        {"C1 control sequence introducer",
         "\xC2\x9B"
         "2J",
         "\\u009b2J"},
        {"last C1 control", "\xC2\x9F", "\\u009f"},
        {"no-break space after the C1 range is kept", "\xC2\xA0", "\xC2\xA0"},
        {"byte that is never UTF-8", "a\xFF", "a\\xff"},
        {"lone continuation byte (a raw C1 byte)",
         "\x9B"
         "2J",
         "\\x9b2J"},
        {"truncated sequence", "\xE2\x82", "\\xe2\\x82"},
        {"overlong ESC", "\xC0\x9B", "\\xc0\\x9b"},
        {"surrogate", "\xED\xA0\x80", "\\xed\\xa0\\x80"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"stray byte before a control", "\xFF\x1b", "\\xff\\u001b"},
        // Bidirectional controls reorder the line on a terminal: "txt.exe" shown as "exe.txt".
        {"right-to-left override", "a\xE2\x80\xAEtxt.exe", "a\\u202etxt.exe"},
        {"first embedding control", "\xE2\x80\xAA", "\\u202a"},
        {"first isolate control", "\xE2\x81\xA6", "\\u2066"},
        {"pop directional isolate", "\xE2\x81\xA9", "\\u2069"},
        {"marks beside the ranges are kept", "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA",
         "\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(terminal_safe(c.text), c.shown);
    }
}

// Where the form carries line ends and tabs as data (CSV), they stay; every
// other control is escaped as before, a CR without its LF too.
TEST(TerminalSafe, KeepingTheLayoutKeepsOnlyTabsAndLineEnds) {
    const Case cases[] = {
        {"tab and line ends", "a\tb\nc\r\nd", "a\tb\nc\r\nd"},
        {"CR on its own", "good\rEVIL", "good\\u000dEVIL"},
        {"CR at the end", "x\r", "x\\u000d"},
        {"CR CR LF", "x\r\r\n", "x\\u000d\r\n"},
        {"other C0, DEL and C1", "\x1b[2J\x07\x0b\x0c\x7f\xC2\x9b",
         "\\u001b[2J\\u0007\\u000b\\u000c\\u007f\\u009b"},
        {"bidirectional override", "\xE2\x80\xAE", "\\u202e"},
        {"stray byte", "\xFF", "\\xff"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(terminal_safe(c.text, Layout::keep), c.shown);
    }
}

// Whatever bytes come in, none that a terminal acts on goes out.
TEST(TerminalSafe, NoByteOutsidePrintableTextSurvives) {
    std::string every_byte;
    for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
    const std::string shown = terminal_safe(every_byte);
    for (const char c : shown) {
        const auto byte = static_cast<unsigned char>(c);
        EXPECT_TRUE(byte >= 0x20 && byte < 0x7F) << "byte " << static_cast<int>(byte);
    }
}

}  // namespace
}  // namespace quorvel
