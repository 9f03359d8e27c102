/*
 * Splits URI references into their five parts and resolves a relative one against a base by RFC
 * 3986. split feeds resolve_reference and is_web_link, while merge and remove_dot_segments build
 * the target path. uri_scheme decides, for every public function, whether a text is absolute.
 * Components holds views into the split text, so it must not outlive that text.
 */
#include "net/url_reference.h"

namespace quorvel::net {
namespace {

bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_scheme_char(char c) {
    return is_alpha(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

char to_lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// The five components of a URI reference (RFC 3986 section 3 and appendix
// B); a component that is not there is absent, which differs from empty.
struct Components {
    std::optional<std::string_view> scheme;
    std::optional<std::string_view> authority;
    std::string_view path;
    std::optional<std::string_view> query;
    std::optional<std::string_view> fragment;
};

Components split(std::string_view text) {
    Components out;
    out.scheme = uri_scheme(text);
    if (out.scheme) text.remove_prefix(out.scheme->size() + 1);
    if (const auto hash = text.find('#'); hash != std::string_view::npos) {
        out.fragment = text.substr(hash + 1);
        text = text.substr(0, hash);
    }
    if (const auto question = text.find('?'); question != std::string_view::npos) {
        out.query = text.substr(question + 1);
        text = text.substr(0, question);
    }
    if (text.starts_with("//")) {
        text.remove_prefix(2);
        const auto slash = text.find('/');
        out.authority = text.substr(0, slash);
        text = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
    }
    out.path = text;
    return out;
}

// Section 5.2.4.
std::string remove_dot_segments(std::string_view input) {
    std::string output;
    // Erases from the output's last '/', or all of it when there is none: "/a/b" becomes "/a".
    const auto drop_last_segment = [&output] {
        const auto slash = output.rfind('/');
        output.erase(slash == std::string::npos ? 0 : slash);
    };
    while (!input.empty()) {
        // A leading "../" is dropped without touching the output, so "../../x" gives "x".
        if (input.starts_with("../")) {
            input.remove_prefix(3);
        } else if (input.starts_with("./") || input.starts_with("/./")) {
            // "./x" drops to "x"; "/./x" to "/x".
            input.remove_prefix(2);
        } else if (input == "/.") {
            input = "/";
        } else if (input.starts_with("/../")) {
            input.remove_prefix(3);
            drop_last_segment();
        } else if (input == "/..") {
            input = "/";
            drop_last_segment();
        } else if (input == "." || input == "..") {
            input = {};
        } else {
            // The first segment, with its leading "/" if any, moves to the output.
            const auto end = input.find('/', input.starts_with('/') ? 1 : 0);
            output += input.substr(0, end);
            input = end == std::string_view::npos ? std::string_view() : input.substr(end);
        }
    }
    return output;
}

// Section 5.2.3.
std::string merge(const Components& base, std::string_view path) {
    if (base.authority && base.path.empty()) return "/" + std::string(path);
    const auto slash = base.path.rfind('/');
    if (slash == std::string_view::npos) return std::string(path);
    return std::string(base.path.substr(0, slash + 1)) + std::string(path);
}

}  // namespace

// Any character outside the scheme set before the first ':' (as in "a/b:c"), or no ':' at all,
// makes the text a relative reference.
std::optional<std::string_view> uri_scheme(std::string_view text) {
    if (text.empty() || !is_alpha(text.front())) return std::nullopt;
    for (std::size_t i = 1; i < text.size(); ++i) {
        if (text[i] == ':') return text.substr(0, i);
        if (!is_scheme_char(text[i])) return std::nullopt;
    }
    return std::nullopt;
}

bool is_http_url(std::string_view text) {
    const auto scheme = uri_scheme(text);
    if (!scheme) return false;
    std::string lower;
    for (char c : *scheme) lower += to_lower(c);
    return lower == "http" || lower == "https";
}

bool is_web_link(std::string_view text) {
    const auto scheme = uri_scheme(text);
    if (scheme != "http" && scheme != "https") return false;
    const Components parts = split(text);
    if (!parts.authority) return false;
    std::string_view host = *parts.authority;
    // User information ends at the last '@', and a port follows the last ':' outside brackets:
    // "u@[::1]:80" gives "[::1]", and "h:80" gives "h".
    if (const auto at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
    if (host.starts_with('[')) {
        // An IP literal: its colons are no port separator.
        if (const auto close = host.find(']'); close != std::string_view::npos)
            host = host.substr(0, close + 1);
    } else if (const auto colon = host.rfind(':'); colon != std::string_view::npos) {
        host = host.substr(0, colon);
    }
    return !host.empty();
}

std::string lower_scheme(std::string_view text) {
    std::string out(text);
    if (const auto scheme = uri_scheme(text)) {
        for (std::size_t i = 0; i < scheme->size(); ++i) out[i] = to_lower(out[i]);
    }
    return out;
}

std::string resolve_reference(std::string_view base_text, std::string_view reference) {
    const Components ref = split(reference);
    const Components base = split(base_text);
    // Section 5.2.2: a reference with a scheme or an authority of its own
    // keeps its parts (taking only the scheme of the base when it has none);
    // any other takes the base's parts up to the path.
    const std::optional<std::string_view> scheme = ref.scheme ? ref.scheme : base.scheme;
    std::optional<std::string_view> authority = ref.authority;
    std::string path;
    std::optional<std::string_view> query = ref.query;
    if (ref.scheme || ref.authority) {
        path = remove_dot_segments(ref.path);
    } else {
        authority = base.authority;
        if (ref.path.empty()) {
            path = base.path;
            if (!ref.query) query = base.query;
        } else {
            path = remove_dot_segments(ref.path.starts_with('/') ? std::string(ref.path)
                                                                 : merge(base, ref.path));
        }
    }

    // Section 5.3.
    std::string out;
    if (scheme) {
        for (char c : *scheme) out += to_lower(c);
        out += ':';
    }
    if (authority) {
        out += "//";
        out += *authority;
    }
    out += path;
    if (query) {
        out += '?';
        out += *query;
    }
    if (ref.fragment) {
        out += '#';
        out += *ref.fragment;
    }
    return out;
}

}  // namespace quorvel::net
