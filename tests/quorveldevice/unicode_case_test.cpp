// Upper- and lower-casing of UTF-8 text by Unicode's full mappings.
#include "quorveldevice/unicode_case.h"

#include <gtest/gtest.h>

namespace quorvel {
namespace {

struct CaseExample {
    const char* text;
    const char* upper;
    const char* lower;
};

TEST(UnicodeCase, MapsPerCodePointWithFullMappings) {
    const CaseExample examples[] = {
        {"Tarvok-M1 cam", "TARVOK-M1 CAM", "tarvok-m1 cam"},
        {"stra\xC3\x9F"
         "e",
         "STRASSE",
         "stra\xC3\x9F"
         "e"},                                                            // ß grows to SS
        {"\xEF\xAC\x81le", "FILE", "\xEF\xAC\x81le"},                     // the ligature ﬁ
        {"\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89", "\xC3\xA9t\xC3\xA9"},  // é
        {"\xD0\xBA\xD0\xB0\xD0\xBC", "\xD0\x9A\xD0\x90\xD0\x9C",
         "\xD0\xBA\xD0\xB0\xD0\xBC"},                                  // Cyrillic
        {"\xC7\x86", "\xC7\x84", "\xC7\x86"},                          // ǆ -> Ǆ
        {"\xE2\x84\xAA", "\xE2\x84\xAA", "k"},                         // Kelvin sign
        {"\xC4\xB0", "\xC4\xB0", "i\xCC\x87"},                         // İ lower-cases to two
        {"\xF0\x90\x90\xA8", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},  // Deseret, beyond the BMP
        {"\xE6\x97\xA5\xE6\x9C\xAC", "\xE6\x97\xA5\xE6\x9C\xAC",
         "\xE6\x97\xA5\xE6\x9C\xAC"},  // no case
        {"a\xFF\xC3"
         "b",
         "A\xFF\xC3"
         "B",
         "a\xFF\xC3"
         "b"},  // invalid bytes stay
        {"", "", ""},
    };
    for (const CaseExample& e : examples) {
        EXPECT_EQ(unicode_upper(e.text), e.upper) << e.text;
        EXPECT_EQ(unicode_lower(e.text), e.lower) << e.text;
    }
}

}  // namespace
}  // namespace quorvel
