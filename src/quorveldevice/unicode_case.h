#pragma once
// Case mapping of UTF-8 text, code point by code point, with Unicode's full
// mappings (as Python's str.upper() and str.lower() do, without the
// context rule for a final sigma). Bytes that are no valid UTF-8 are copied
// unchanged. The tables come from gen_unicode_case.py.
#include <string>
#include <string_view>

namespace quorvel {

// Any thread; pure.
std::string unicode_upper(std::string_view text);
std::string unicode_lower(std::string_view text);

}  // namespace quorvel
