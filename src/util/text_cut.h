#pragma once
// Cutting texts that come from the network down to what the program keeps or
// draws: a name, a link or a property as a device sent it may be any length.
#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel {

// The horizontal ellipsis (U+2026) that ends a cut text.
inline constexpr std::string_view CUT_MARK = "\xE2\x80\xA6";

// `text` itself when it has at most `max_chars` characters (code points);
// otherwise its first max_chars - 1 characters followed by CUT_MARK, so that
// the result has exactly `max_chars`. A cut never falls inside a UTF-8
// sequence: bytes that do not start a character stay with the one before.
// `max_chars` 0 gives the empty text.
inline std::string cut_text(std::string_view text, std::size_t max_chars) {
    const auto starts_char = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; };
    // Byte offset where character number `keep` begins, when there are more
    // than `max_chars` characters; found in one pass.
    std::size_t chars = 0;
    std::size_t keep_end = 0;
    const std::size_t keep = max_chars == 0 ? 0 : max_chars - 1;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!starts_char(text[i]) && i != 0) continue;
        if (chars == keep) keep_end = i;
        if (++chars > max_chars) {
            if (max_chars == 0) return std::string();
            std::string cut(text.substr(0, keep_end));
            cut += CUT_MARK;
            return cut;
        }
    }
    return std::string(text);
}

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
