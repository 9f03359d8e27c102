#pragma once
// Cutting texts that come from the network down to a size the program keeps.
#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel {

// What a cut text ends with (U+2026, three bytes in UTF-8).
inline constexpr std::string_view CUT_MARK = "\u2026";

// `text` when it has at most `max_bytes` bytes; otherwise its longest start
// that, with CUT_MARK appended, has at most `max_bytes` bytes, never ending
// inside a UTF-8 sequence. `max_bytes` must be at least CUT_MARK's size.
inline std::string cut_to_bytes(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    std::size_t keep = max_bytes - CUT_MARK.size();
    // Back off over continuation bytes to the start of the sequence cut through.
    while (keep > 0 && (static_cast<unsigned char>(text[keep]) & 0xC0) == 0x80) --keep;
    std::string cut(text.substr(0, keep));
    cut += CUT_MARK;
    return cut;
}

// The number of characters (code points) of UTF-8 `text`; a byte that is
// no part of a well-formed sequence counts as one.
inline std::size_t char_count(std::string_view text) {
    std::size_t count = 0;
    for (char c : text) count += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return count;
}

// `text` when it has at most `max_chars` characters; otherwise its first
// `max_chars` - 1 characters followed by CUT_MARK (one character), so that
// it fills `max_chars` columns of a terminal (wide characters aside).
// `max_chars` must be at least 1.
inline std::string cut_to_chars(std::string_view text, std::size_t max_chars) {
    if (char_count(text) <= max_chars) return std::string(text);
    std::size_t keep = 0;
    for (std::size_t chars = 0; keep < text.size(); ++keep) {
        if ((static_cast<unsigned char>(text[keep]) & 0xC0) != 0x80 && chars++ == max_chars - 1)
            break;
    }
    std::string cut(text.substr(0, keep));
    cut += CUT_MARK;
    return cut;
}

}  // namespace quorvel
