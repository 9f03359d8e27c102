#pragma once
// Strict UTF-8 decoding: no overlong forms, no surrogates, nothing above
// U+10FFFF, the same bytes a strict decoder would reject.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::utf8 {

// Decodes the code point that starts at `pos` and advances `pos` past it.
// On an invalid or truncated sequence returns absent and advances `pos` by one byte.
inline std::optional<char32_t> decode(std::string_view text, std::size_t& pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    if (lead < 0x80) {
        ++pos;
        return lead;
    }
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, cp = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        ++pos;
        return std::nullopt;
    }
    if (pos + length > text.size()) {
        ++pos;
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(pos + i);
        if ((next & 0xC0) != 0x80) {
            ++pos;
            return std::nullopt;
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
        ++pos;
        return std::nullopt;
    }
    pos += length;
    return cp;
}

inline bool is_valid(std::string_view text) {
    for (std::size_t pos = 0; pos < text.size();) {
        if (!decode(text, pos)) return false;
    }
    return true;
}

// Drops a multi-byte sequence that `text` ends in the middle of (what a cut
// at a byte count leaves); a text that ends on a whole character is kept.
inline void drop_cut_end(std::string& text) {
    std::size_t start = text.size();
    // At most three continuation bytes can belong to the last sequence.
    while (start > 0 && text.size() - start < 4 &&
           (static_cast<unsigned char>(text[start - 1]) & 0xC0) == 0x80)
        --start;
    if (start == 0) return;
    std::size_t lead = start - 1;
    std::size_t pos = lead;
    if (static_cast<unsigned char>(text[lead]) >= 0xC0 && !decode(text, pos)) text.resize(lead);
}

inline void append(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace quorvel::utf8
