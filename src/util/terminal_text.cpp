#include "util/terminal_text.h"

#include "util/utf8.h"

namespace quorvel {
namespace {

constexpr char HEX[] = "0123456789abcdef";

void append_escape(std::string& out, const char* prefix, unsigned value) {
    out += prefix;
    out += HEX[(value >> 4) & 0xF];
    out += HEX[value & 0xF];
}

bool is_control(char32_t cp) {
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F);
}

}  // namespace

std::string terminal_safe(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        const std::optional<char32_t> cp = utf8::decode(text, pos);
        if (!cp) {
            append_escape(out, "\\x", static_cast<unsigned char>(text[start]));
        } else if (is_control(*cp)) {
            append_escape(out, "\\u00", static_cast<unsigned>(*cp));
        } else {
            out.append(text, start, pos - start);
        }
    }
    return out;
}

}  // namespace quorvel
