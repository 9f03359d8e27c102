#pragma once
// The URL shapes a LOCATION value is searched for, matched by hand: these
// run for every answer of a search, where std::regex took several times as
// long (about 7 us a datagram). Each function finds exactly what a
// leftmost-first backtracking search (ECMAScript rules, ASCII classes) of
// the pattern written beside it finds. Pure.
#include <cstddef>
#include <optional>
#include <string_view>

namespace quorvel::location_match {

// A match: where it starts in the text searched and how long it is.
struct Span {
    std::size_t start = 0;
    std::size_t length = 0;
    bool operator==(const Span&) const = default;
};

// https?://((25[0-5]|(2[0-4]|1\d|[1-9]|)\d)\.?\b){4}:\d{1,5} when
// `with_port`, else the same without ":\d{1,5}"; the leftmost match.
std::optional<Span> find_ipv4_url(std::string_view text, bool with_port);

// The same pattern with a port, anchored at the text's first character.
std::optional<Span> ipv4_url_prefix(std::string_view text);

// ((25[0-5]|(2[0-4]|1\d|[1-9]|)\d)\.?\b){4}: the leftmost match.
std::optional<Span> find_ipv4_address(std::string_view text);

// :\d{1,5}: the leftmost match.
std::optional<Span> find_port(std::string_view text);

// https?://\[([0-9A-Fa-f:.]+)\](:\d{1,5})?: the leftmost match, with the
// bracketed text and the port group (colon included) when it took part.
struct Ipv6UrlMatch {
    Span whole;
    Span literal;
    std::optional<Span> port;
    bool operator==(const Ipv6UrlMatch&) const = default;
};
std::optional<Ipv6UrlMatch> find_ipv6_url(std::string_view text);

}  // namespace quorvel::location_match
