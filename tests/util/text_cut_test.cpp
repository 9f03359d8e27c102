// The cut of names and links for the table: counted in characters, never
// inside a UTF-8 sequence, marked with an ellipsis only when something went.
#include "util/text_cut.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

struct CutCase {
    const char* what;
    std::string text;
    std::size_t max;
    std::string expected;
};

// Builds a text by repeating a piece; a count of zero gives the empty string.
std::string repeat(const std::string& piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

// These cover every UTF-8 width from two to four bytes, so each cut has to step back over a whole
// sequence. The ellipsis is three bytes but counts as one character.
const std::string E_ACUTE = "\xC3\xA9";        // 2 bytes
const std::string EURO = "\xE2\x82\xAC";       // 3 bytes
const std::string EMOJI = "\xF0\x9F\x98\x80";  // 4 bytes
const std::string ELLIPSIS = "\xE2\x80\xA6";

// Each row is cut with cut_text, whose limit counts characters including the ellipsis. For
// example, "mixed widths over" with max 6 keeps a, é, €, the emoji and a as five characters, and
// the mark is the sixth. A text of exactly max characters is returned unchanged, even when it
// already ends in the mark. A continuation byte counts with the character before it, or as a
// character of its own at the start. A limit of one leaves only the mark, and a limit of zero
// leaves nothing.
TEST(CutText, KeepsShortTextsAndCutsLongOnesAtACharacter) {
    const CutCase cases[] = {
        {"empty", "", 256, ""},
        {"short ascii", "Camera", 256, "Camera"},
        {"exactly the limit", repeat("a", 256), 256, repeat("a", 256)},
        {"one over the limit", repeat("a", 257), 256, repeat("a", 255) + ELLIPSIS},
        {"far over the limit", repeat("b", 100000), 256, repeat("b", 255) + ELLIPSIS},
        {"two-byte characters at the limit", repeat(E_ACUTE, 256), 256, repeat(E_ACUTE, 256)},
        {"two-byte characters over", repeat(E_ACUTE, 300), 256, repeat(E_ACUTE, 255) + ELLIPSIS},
        {"three-byte characters over", repeat(EURO, 257), 256, repeat(EURO, 255) + ELLIPSIS},
        {"four-byte characters over", repeat(EMOJI, 400), 256, repeat(EMOJI, 255) + ELLIPSIS},
        {"mixed widths over", repeat("a" + E_ACUTE + EURO + EMOJI, 100), 6,
         "a" + E_ACUTE + EURO + EMOJI + "a" + ELLIPSIS},
        {"a text already ending in the mark", repeat("c", 10) + ELLIPSIS, 11,
         repeat("c", 10) + ELLIPSIS},
        {"stray continuation bytes stay with their character",
         "ab\x80\x80"
         "cd",
         3, "ab\x80\x80" + ELLIPSIS},
        {"a leading continuation byte counts as a character", "\x80xyz", 3, "\x80x" + ELLIPSIS},
        {"a truncated sequence at the end is kept whole", "ab\xE2\x82", 3, "ab\xE2\x82"},
        {"newlines are characters like any other", "a\nb\nc\nd", 4, "a\nb" + ELLIPSIS},
        {"limit one", "xy", 1, ELLIPSIS},
        {"limit zero", "xy", 0, ""},
        {"limit zero on empty", "", 0, ""},
    };
    // The trace names the row, since many rows differ only in length.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(cut_text(c.text, c.max), c.expected);
    }
}

}  // namespace
}  // namespace quorvel
