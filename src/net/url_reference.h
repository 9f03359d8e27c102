#pragma once
// URI references as RFC 3986 resolves them: a device's links (its
// presentationURL, its URLBase) may be relative to the URL its description
// came from, and a browser can only open the resolved, absolute form.
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::net {

// The scheme `text` begins with (as written: ALPHA *( ALPHA / DIGIT / "+" /
// "-" / "." ) followed by ":"); absent for a relative reference. Pure.
std::optional<std::string_view> uri_scheme(std::string_view text);

// True when `text` is an absolute http or https URL, whatever the case of
// its scheme. Pure.
bool is_http_url(std::string_view text);

// True when `text` is a link a browser may be given: an absolute URL whose
// scheme is "http" or "https" as written (admission writes a link's scheme in
// lower case, lower_scheme) with an authority ("//") whose host is not empty
// (after any user information, without the port). "httpfoo:bar", "http:x"
// and "http:///x" are none. Every link the program opens passes this. Pure.
bool is_web_link(std::string_view text);

// `text` with its scheme in lower case (schemes are case-insensitive, RFC
// 3986 section 6.2.2.1); everything else as it is. Pure.
std::string lower_scheme(std::string_view text);

// The target of `reference` resolved against the absolute URI `base` (RFC
// 3986 section 5.2: strict parsing, dot segments removed, the fragment of
// the reference kept), its scheme in lower case. A reference with a scheme of
// its own only has its dot segments removed. Nothing is percent-encoded or
// decoded. Pure.
std::string resolve_reference(std::string_view base, std::string_view reference);

}  // namespace quorvel::net
