#include "util/terminal_text.h"

#include "util/utf8.h"

namespace quorvel {
namespace {

constexpr char HEX[] = "0123456789abcdef";

// `prefix` and the low `digits` hex digits of `value`, most significant first.
void append_escape(std::string& out, const char* prefix, unsigned value, int digits) {
    out += prefix;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += HEX[(value >> shift) & 0xF];
}

bool is_control(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

bool is_bidi_control(char32_t cp) {
    return (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

// A TAB, a LF, or a CR whose next byte (at `next`) is a LF.
bool is_layout(char32_t cp, std::string_view text, std::size_t next) {
    return cp == '\t' || cp == '\n' || (cp == '\r' && next < text.size() && text[next] == '\n');
}

}  // namespace

std::string terminal_safe(std::string_view text, Layout layout) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const std::optional<char32_t> cp = utf8::decode(text, pos);
        if (!cp) {
            append_escape(out, "\\x", static_cast<unsigned char>(text[start]), 2);
        } else if (is_bidi_control(*cp) ||
                   (is_control(*cp) && !(layout == Layout::keep && is_layout(*cp, text, pos)))) {
            append_escape(out, "\\u", static_cast<unsigned>(*cp), 4);
        } else {
            out.append(text, start, pos - start);
        }
    }
    return out;
}

}  // namespace quorvel
