// Strict UTF-8 decoding, and dropping a character cut in two by a byte limit.
#include "util/utf8.h"

#include <gtest/gtest.h>

#include "util/text_cut.h"

namespace quorvel {
namespace {

// Only well-formed UTF-8 passes. Overlong encodings, UTF-16 surrogates, values above U+10FFFF,
// lone continuation bytes, a sequence cut short at the end and Latin-1 bytes are all rejected.
TEST(Utf8, AcceptsOnlyWhatAStrictDecoderAccepts) {
    const struct {
        const char* name;
        std::string text;
        bool valid;
    } cases[] = {
        {"ascii", "SERVER: x", true},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", true},
        {"latin-1", "\xE9t\xE9", false},
        {"overlong slash", "\xC0\xAF", false},
        {"overlong three bytes", "\xE0\x80\xAF", false},
        {"surrogate", "\xED\xA0\x80", false},
        {"above U+10FFFF", "\xF4\x90\x80\x80", false},
        {"lone continuation", "\x80", false},
        {"cut sequence", "\xE2\x82", false},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8::is_valid(c.text), c.valid) << c.name;
}

// Only an incomplete final sequence is removed. "ab" followed by one or two bytes of the euro
// becomes "ab", while a whole euro stays. A four-byte lead with only two continuation bytes leaves
// nothing.
TEST(Utf8, DropCutEndRemovesOnlyACharacterCutInTwo) {
    const std::string euro = "\xE2\x82\xAC";
    const struct {
        std::string text;
        std::string kept;
    } cases[] = {
        {"abc", "abc"},
        {"ab" + euro, "ab" + euro},
        {"ab" + euro.substr(0, 1), "ab"},
        {"ab" + euro.substr(0, 2), "ab"},
        {"\xF0\x9F\x98", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        // drop_cut_end works on the string in place, so each row cuts its own copy.
        std::string text = c.text;
        utf8::drop_cut_end(text);
        EXPECT_EQ(text, c.kept);
    }
}

// Here max counts bytes, and CUT_MARK's three bytes are part of them. For "abcdefg" with max 6,
// three bytes remain for text, which gives "abc". For "a" plus two euros with max 6, "a" and a
// euro would take four bytes, so only "a" is kept before the mark.
TEST(CutToBytes, KeepsShortTextsAndCutsLongOnesOnACharacterBoundary) {
    const std::string euro = "\xE2\x82\xAC";  // three bytes, like the mark
    const struct {
        std::string text;
        std::size_t max;
        std::string cut;
    } cases[] = {
        {"abcdef", 6, "abcdef"},
        {"abcdefg", 6, "abc" + std::string(CUT_MARK)},
        {euro + euro + euro, 9, euro + euro + euro},
        {euro + euro + euro + "x", 9, euro + euro + std::string(CUT_MARK)},
        {"a" + euro + euro, 6, "a" + std::string(CUT_MARK)},
    };
    for (const auto& c : cases) {
        const std::string cut = cut_to_bytes(c.text, c.max);
        EXPECT_EQ(cut, c.cut) << c.text;
        // Every result stays within the byte limit and is still valid UTF-8.
        EXPECT_LE(cut.size(), c.max);
        EXPECT_TRUE(utf8::is_valid(cut));
    }
}

// Columns of a terminal are counted in characters, not bytes.
TEST(CutToChars, CountsCharactersNotBytes) {
    const std::string euro = "\xE2\x82\xAC";
    const std::string mark(CUT_MARK);
    const struct {
        std::string text;
        std::size_t max;
        std::string cut;
    } cases[] = {
        {"", 1, ""},
        {"abc", 3, "abc"},
        {"abcd", 3, "ab" + mark},
        {euro + euro + euro, 3, euro + euro + euro},
        {euro + euro + euro + euro, 3, euro + euro + mark},
        {"ab", 1, mark},
    };
    for (const auto& c : cases) {
        const std::string cut = cut_to_chars(c.text, c.max);
        EXPECT_EQ(cut, c.cut) << c.text;
        // The mark counts as one character, so a cut text has exactly max characters, and an uncut
        // text keeps its own count.
        EXPECT_EQ(char_count(cut), std::min(char_count(c.text), c.max)) << c.text;
    }
}

}  // namespace
}  // namespace quorvel
