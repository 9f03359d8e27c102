/*
 * Maps UTF-8 text to upper or lower case one code point at a time. ASCII letters are shifted
 * directly, other code points are found by binary search in the generated table for the chosen
 * direction, and one entry may expand to up to three code points. Bytes that do not decode, and
 * code points with no table entry, are copied byte for byte.
 */
#include "quorveldevice/unicode_case.h"

#include <algorithm>

#include "quorveldevice/unicode_case_table.h"
#include "util/utf8.h"

namespace quorvel {
namespace {

using unicode_case::CaseMapping;

char ascii_case(char32_t cp, bool upper) {
    // ASCII letters and their other case are 32 apart: 'a' (97) becomes 'A' (65); digits and
    // punctuation fall through unchanged.
    if (upper && cp >= U'a' && cp <= U'z') return static_cast<char>(cp - 32);
    if (!upper && cp >= U'A' && cp <= U'Z') return static_cast<char>(cp + 32);
    return static_cast<char>(cp);
}

std::string map_case(std::string_view text, bool upper) {
    const CaseMapping* table = upper ? unicode_case::UPPER_TABLE : unicode_case::LOWER_TABLE;
    const CaseMapping* end =
        table + (upper ? unicode_case::UPPER_TABLE_SIZE : unicode_case::LOWER_TABLE_SIZE);
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const auto cp = utf8::decode(text, pos);
        // A sequence that does not decode contributes only its first byte, as it is.
        if (!cp) {
            out += text[start];
            continue;
        }
        if (*cp < 0x80) {
            out += ascii_case(*cp, upper);
            continue;
        }
        // The table is sorted by from, so lower_bound lands on the entry for this code point, or
        // on where it would be when there is none.
        const CaseMapping* it = std::lower_bound(
            table, end, *cp, [](const CaseMapping& m, char32_t value) { return m.from < value; });
        // No entry means no case change: the original bytes are copied rather than re-encoded.
        if (it == end || it->from != *cp) {
            out.append(text.substr(start, pos - start));
            continue;
        }
        // Unused slots of to hold 0 and are skipped, so a one-to-many mapping writes two or three
        // code points.
        for (char32_t to : it->to) {
            if (to != 0) utf8::append(out, to);
        }
    }
    return out;
}

}  // namespace

std::string unicode_upper(std::string_view text) {
    return map_case(text, true);
}

std::string unicode_lower(std::string_view text) {
    return map_case(text, false);
}

}  // namespace quorvel
