/*
 * Matches URL and address patterns in text by hand, walking the same choices in the same order as
 * a backtracking regular-expression engine would for the patterns spelled out in the comments (an
 * octet alternation, \.?, \b, \d{1,5}). Each public finder scans start positions from the left and
 * returns the first start where a match exists, as a Span of offset and length. octets_then drives
 * the search: it recurses through four octets, trying each octet end from octet_ends and, for
 * each, the dot before no dot, then checks the optional port tail.
 */
#include "discovery/location_match.h"

namespace quorvel::location_match {
namespace {

constexpr std::size_t NO_MATCH = std::string_view::npos;

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

bool is_word(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool is_hex_or_separator(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == ':' || c == '.';
}

bool char_is(std::string_view text, std::size_t at, bool (*test)(char)) {
    return at < text.size() && test(text[at]);
}

bool char_in(std::string_view text, std::size_t at, char low, char high) {
    return at < text.size() && text[at] >= low && text[at] <= high;
}

// \b: a word character on exactly one side of `at`.
bool at_boundary(std::string_view text, std::size_t at) {
    // Positions 0 and text.size() treat the outside as a non-word character, so a word character
    // at either end of the text is a boundary.
    const bool before = at > 0 && is_word(text[at - 1]);
    const bool after = at < text.size() && is_word(text[at]);
    return before != after;
}

// \d{1,5}, greedy: the end, or NO_MATCH without a digit.
std::size_t digits_end(std::string_view text, std::size_t at) {
    // Takes at most five digits, with no boundary needed after them: from "808012" it takes
    // "80801".
    std::size_t end = at;
    while (end - at < 5 && char_is(text, end, is_digit)) ++end;
    return end == at ? NO_MATCH : end;
}

// The ends of (25[0-5]|(2[0-4]|1\d|[1-9]|)\d) at `at`, in the order the
// alternatives are tried; NO_MATCH where one fails.
struct OctetEnds {
    std::size_t ends[5];
};
OctetEnds octet_ends(std::string_view text, std::size_t at) {
    const bool d0 = char_is(text, at, is_digit);
    const bool d1 = char_is(text, at + 1, is_digit);
    const bool d2 = char_is(text, at + 2, is_digit);
    const char c0 = d0 ? text[at] : '\0';
    const char c1 = d1 ? text[at + 1] : '\0';
    // For "255" the ends are at+3 from the first alternative, then at+2 and at+1 from the
    // two-digit and one-digit ones; the three-digit alternatives come first, so the longest octet
    // is tried before shorter ones.
    return {{
        c0 == '2' && c1 == '5' && char_in(text, at + 2, '0', '5') ? at + 3 : NO_MATCH,
        c0 == '2' && c1 >= '0' && c1 <= '4' && d2 ? at + 3 : NO_MATCH,
        c0 == '1' && d1 && d2 ? at + 3 : NO_MATCH,
        c0 >= '1' && c0 <= '9' && d1 ? at + 2 : NO_MATCH,
        d0 ? at + 1 : NO_MATCH,
    }};
}

enum class Tail { none, port };

// The rest of the match after `left` more repetitions of an octet with its
// optional dot and boundary, then the tail; backtracks through the choices
// in the order a backtracking engine tries them. Returns the match's end.
std::size_t octets_then(std::string_view text, std::size_t at, int left, Tail tail) {
    if (left == 0) {
        if (tail == Tail::none) return at;
        if (at >= text.size() || text[at] != ':') return NO_MATCH;
        return digits_end(text, at + 1);
    }
    for (const std::size_t end : octet_ends(text, at).ends) {
        if (end == NO_MATCH) continue;
        // \.? is greedy: the dot first, then without it.
        if (end < text.size() && text[end] == '.' && at_boundary(text, end + 1)) {
            const std::size_t found = octets_then(text, end + 1, left - 1, tail);
            if (found != NO_MATCH) return found;
        }
        if (at_boundary(text, end)) {
            const std::size_t found = octets_then(text, end, left - 1, tail);
            if (found != NO_MATCH) return found;
        }
    }
    return NO_MATCH;
}

// https?:// at `at`: the end of it, or NO_MATCH.
std::size_t scheme_end(std::string_view text, std::size_t at) {
    if (text.substr(at, 4) != "http") return NO_MATCH;
    std::size_t end = at + 4;
    if (end < text.size() && text[end] == 's') ++end;
    return text.substr(end, 3) == "://" ? end + 3 : NO_MATCH;
}

std::size_t ipv4_url_end(std::string_view text, std::size_t at, Tail tail) {
    const std::size_t host = scheme_end(text, at);
    return host == NO_MATCH ? NO_MATCH : octets_then(text, host, 4, tail);
}

}  // namespace

std::optional<Span> find_ipv4_url(std::string_view text, bool with_port) {
    const Tail tail = with_port ? Tail::port : Tail::none;
    for (std::size_t at = text.find("http"); at != std::string_view::npos;
         at = text.find("http", at + 1)) {
        const std::size_t end = ipv4_url_end(text, at, tail);
        if (end != NO_MATCH) return Span{at, end - at};
    }
    return std::nullopt;
}

std::optional<Span> ipv4_url_prefix(std::string_view text) {
    const std::size_t end = ipv4_url_end(text, 0, Tail::port);
    if (end == NO_MATCH) return std::nullopt;
    return Span{0, end};
}

std::optional<Span> find_ipv4_address(std::string_view text) {
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (!is_digit(text[at])) continue;
        const std::size_t end = octets_then(text, at, 4, Tail::none);
        if (end != NO_MATCH) return Span{at, end - at};
    }
    return std::nullopt;
}

std::optional<Span> find_port(std::string_view text) {
    for (std::size_t at = text.find(':'); at != std::string_view::npos;
         at = text.find(':', at + 1)) {
        // The span includes the colon: in "a:b:81" the first colon has no digit after it, so the
        // result is offset 3, length 3.
        const std::size_t end = digits_end(text, at + 1);
        if (end != NO_MATCH) return Span{at, end - at};
    }
    return std::nullopt;
}

std::optional<Ipv6UrlMatch> find_ipv6_url(std::string_view text) {
    for (std::size_t at = text.find("http"); at != std::string_view::npos;
         at = text.find("http", at + 1)) {
        const std::size_t open = scheme_end(text, at);
        if (open == NO_MATCH || open >= text.size() || text[open] != '[') continue;
        std::size_t close = open + 1;
        while (char_is(text, close, is_hex_or_separator)) ++close;
        // The class holds no ']', so giving characters back cannot help.
        if (close == open + 1 || close >= text.size() || text[close] != ']') continue;
        Ipv6UrlMatch match;
        match.literal = Span{open + 1, close - open - 1};
        std::size_t end = close + 1;
        // The port is optional: a ':' with no digit after it stays outside the whole match.
        if (end < text.size() && text[end] == ':') {
            const std::size_t port_end = digits_end(text, end + 1);
            if (port_end != NO_MATCH) {
                match.port = Span{end, port_end - end};
                end = port_end;
            }
        }
        match.whole = Span{at, end - at};
        return match;
    }
    return std::nullopt;
}

}  // namespace quorvel::location_match
