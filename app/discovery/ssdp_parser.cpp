/*
 * Turns the text of one SSDP datagram into an SSDPRecord, and separately reads its presence
 * headers. parse_ssdp_data splits the text at CRLF, takes each line's header name in lower case
 * and hands the line to that header's helper, which writes keys into a record whose nine keys all
 * start as "Not provided". A helper that throws ends the whole parse: the one catch reports the
 * failure and returns the record as filled so far. _parse_location_url finds the URL in a LOCATION
 * value through the location_match helpers. parse_ssdp_presence is a second, independent pass that
 * never touches the record.
 */
#include "discovery/ssdp_parser.h"

#include <vector>

#include "discovery/location_match.h"
#include "net/ip_address.h"
#include "protocol.h"
#include "quorveldevice/quorvel_device.h"
#include "util/failure.h"
#include "util/terminal_text.h"
#include "util/utf8.h"

namespace quorvel {
namespace {

using location_match::find_ipv4_address;
using location_match::find_ipv4_url;
using location_match::find_ipv6_url;
using location_match::find_port;
using location_match::ipv4_url_prefix;
using location_match::Ipv6UrlMatch;
using location_match::Span;

// Splits at every occurrence of `separator`; empty pieces are kept.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    // After a match, the search resumes past the separator, so splitting "a::b" at ":" gives "a",
    // "", "b".
    for (std::size_t at; (at = text.find(separator, start)) != std::string_view::npos;) {
        pieces.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
    // The tail after the last separator is always pushed, so even empty text gives one piece;
    // callers index pieces[0] without checking.
    pieces.push_back(text.substr(start));
    return pieces;
}

// Header names and URL schemes are ASCII; no other code point lower-cases to
// one of the letters compared here.
std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // Only A–Z are changed; bytes of multi-byte UTF-8 sequences fall outside that range and
        // stay as they are.
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool is_ascii_space(char c) {
    // '\t' through '\r' covers tab, line feed, vertical tab, form feed and carriage return.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// `text` without its first `count` code points.
std::string_view drop_code_points(std::string_view text, std::size_t count) {
    std::size_t pos = 0;
    // Each decode advances pos by one code point; the loop also stops at the end, so a shorter
    // text gives an empty view.
    for (std::size_t i = 0; i < count && pos < text.size(); ++i) utf8::decode(text, pos);
    return text.substr(pos);
}

// Sets `first_key` and `second_key` from the first two "/"-pieces of `token`.
void set_slash_pieces(std::string_view token, SSDPRecord& record, std::string_view first_key,
                      std::string_view second_key) {
    const auto pieces = split(token, "/");
    // "Linux/5.4" sets os "Linux" and os_version "5.4"; "Linux" leaves os_version "Not provided";
    // any third piece is ignored.
    record.set(first_key, std::string(pieces[0]));
    record.set(second_key, pieces.size() > 1 ? std::string(pieces[1]) : NOT_PROVIDED_TEXT);
}

// SERVER: "OS/version UPnP/version product/version". Devices often put spaces
// into the names, so other forms are read around the " UPnP/" token.
void _parse_ssdp_header_server(std::string_view line, SSDPRecord& record, std::ostream& out) {
    // 7 is the length of "SERVER:"; one following space is dropped.
    std::string_view remainder = line.size() > 7 ? line.substr(7) : std::string_view();
    if (!remainder.empty() && remainder.front() == ' ') remainder.remove_prefix(1);
    if (remainder.empty()) return;

    const auto tokens = split(remainder, " ");
    std::string_view os_token;
    std::string_view product_token;
    std::string warning;
    // The well-formed case: "Linux/5.4 UPnP/1.0 Box/2" gives os "Linux/5.4" and product "Box/2";
    // the UPnP token itself is not stored.
    if (tokens.size() == 3) {
        os_token = tokens[0];
        product_token = tokens[2];
    } else {
        warning = "SERVER header line with incorrect format: '" + std::string(remainder) +
                  "'. Whitespaces shouldn't be used in the OS and product names.";
        // Fallback: in "My OS/1 UPnP/1.0 My Box/2" the OS is everything before the UPnP token and
        // the product everything after the space that ends it.
        const std::size_t upnp = remainder.find(" UPnP/");
        if (upnp == std::string_view::npos) {
            warning += "Can't parse SERVER header line without UPnP field at all: '" +
                       std::string(remainder) + "'.";
            // Without a UPnP token all four SERVER keys stay "Not provided" and the parse of other
            // headers goes on.
            for (const char* key : {"server", "version", "os", "os_version"})
                record.set(key, NOT_PROVIDED_TEXT);
            out << ("Warning: " + terminal_safe(warning) + "\n") << std::flush;
            return;
        }
        const std::size_t product_space = remainder.find(' ', upnp + 1);
        if (product_space == std::string_view::npos) {
            // This throw ends the whole datagram's parse, and the warning built above is never
            // written.
            throw SSDPParseError("SERVER header line has no product after its UPnP token: '" +
                                 std::string(remainder) + "'");
        }
        os_token = remainder.substr(0, upnp + 1);
        product_token = remainder.substr(product_space + 1);
    }
    if (!warning.empty()) out << ("Warning: " + terminal_safe(warning) + "\n") << std::flush;
    set_slash_pieces(os_token, record, "os", "os_version");
    set_slash_pieces(product_token, record, "server", "version");
}

// A LOCATION with an IPv6 literal. The URL keeps the brackets (and gets
// port 80 when it has none); the device's address is the bare literal, and a
// link-local one gets the zone of the interface the datagram came in on, for
// it means nothing without it.
void set_ipv6_location(std::string_view value, const LocationParts& parts, SSDPRecord& record,
                       const net::Sender& addr) {
    // The literal is lower-cased so that the address and URL stored do not depend on how the
    // device cased its hex digits.
    const std::string literal = ascii_lower(*parts.address);
    const std::string port = parts.port.value_or("80");
    const std::string scheme = ascii_lower(value).starts_with("https") ? "https" : "http";
    const std::string url = scheme + "://[" + literal + "]:" + port;
    record.set("location", parts.port ? std::string(value) : url + parts.rest);
    std::string address = literal;
    // The zone comes from the sender's text: a sender "fe80::1%eth0" turns the literal "fe80::1"
    // into "fe80::1%eth0".
    const std::size_t zone = addr.address.find('%');
    if (net::is_ipv6_link_local(literal) && zone != std::string::npos)
        address += addr.address.substr(zone);
    record.set("ssdp_url", address);
    record.set("location_url", url);
}

void _parse_ssdp_header_location(std::string_view line, SSDPRecord& record,
                                 const net::Sender& addr) {
    const std::string lower = ascii_lower(line);
    if (!lower.starts_with("location:")) {
        throw SSDPParseError("LOCATION header line without 'location:': '" + std::string(line) +
                             "'");
    }
    // 9 is the length of "location:"; whitespace after it is skipped.
    std::size_t value_start = 9;
    while (value_start < line.size() && is_ascii_space(line[value_start])) ++value_start;
    const std::string_view value = line.substr(value_start);

    const LocationParts parts = _parse_location_url(value);
    // IPv6 literals take their own path and return here.
    if (parts.address && net::is_ipv6_text(*parts.address)) {
        set_ipv6_location(value, parts, record, addr);
        return;
    }
    std::string address;
    // Only a URL with both address and port is kept as sent; anything else is rebuilt as plain
    // http on port 80.
    if (parts.address && parts.port) {
        address = *parts.address;
        record.set("location", std::string(value));
    } else {
        // Port 80 is implied by http; without an address the sender is the device.
        address = parts.address ? *parts.address : addr.address;
        record.set("location", "http://" + address + ":80" + parts.rest);
    }
    record.set("ssdp_url", address);

    if (parts.address && parts.port) {
        const std::string lower_value = ascii_lower(value);
        // location_url is the lower-cased prefix of the value that ipv4_url_prefix matches;
        // without a match the parse is aborted.
        const auto url = ipv4_url_prefix(lower_value);
        if (!url) {
            throw SSDPParseError(
                "LOCATION value does not begin with a URL with an address and a port: '" +
                std::string(value) + "'");
        }
        record.set("location_url", lower_value.substr(0, url->length));
    } else {
        // The normalised location begins with scheme, address and port.
        record.set("location_url", "http://" + ascii_lower(address) + ":80");
    }
}

void _parse_ssdp_header_usn(std::string_view line, SSDPRecord& record, const net::Sender& addr,
                            ErrorReport& report) {
    // "USN: uuid:1234::upnp:rootdevice" splits into "USN", " uuid", "1234", … so the third piece
    // is the UUID.
    const auto pieces = split(line, ":");
    // A short USN is only reported, not thrown, so the remaining headers are still parsed; the
    // exception object exists only to format its details.
    if (pieces.size() < 3) {
        const std::out_of_range failure("USN line has " + std::to_string(pieces.size()) +
                                        " ':'-separated fields; the UUID is the third");
        report.print_i(
            "USN of " + net::to_text(addr) + " has incorrect format: " + std::string(line) +
            ". It should be:\nUSN: uuid:00000000-0000-0000-0000-000000000000::<device-type>.\n" +
            failure_details(failure));
        return;
    }
    record.set("uuid", std::string(pieces[2]));
}

void _parse_ssdp_header_mipas(std::string_view line, SSDPRecord& record) {
    // The second ':'-piece with its spaces removed: "MIPAS: 1:2" gives "1"; a line without a colon
    // gives "".
    const auto pieces = split(line, ":");
    std::string value;
    if (pieces.size() > 1) {
        for (char c : pieces[1]) {
            if (c != ' ') value += c;
        }
    }
    record.set("mipas", value);
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_ascii_space(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_ascii_space(text.back())) text.remove_suffix(1);
    return text;
}

// "max-age = 1800, no-cache" and the like: the first max-age directive, in
// seconds; absent when there is none or it is no plain number.
std::optional<std::chrono::seconds> read_max_age(std::string_view value) {
    for (std::string_view directive : split(value, ",")) {
        const std::size_t equals = directive.find('=');
        if (equals == std::string_view::npos) continue;
        if (ascii_lower(trimmed(directive.substr(0, equals))) != "max-age") continue;
        std::string_view number = trimmed(directive.substr(equals + 1));
        if (number.size() >= 2 && number.front() == '"' && number.back() == '"')
            number = number.substr(1, number.size() - 2);
        // At most nine digits keeps the value within a 32-bit long; a quoted number is unwrapped
        // first.
        if (number.empty() || number.size() > 9) return std::nullopt;
        long seconds = 0;
        for (char c : number) {
            // A bad first max-age ends the search: later max-age directives in the same value are
            // not tried.
            if (c < '0' || c > '9') return std::nullopt;
            seconds = seconds * 10 + (c - '0');
        }
        return std::chrono::seconds(seconds);
    }
    return std::nullopt;
}

}  // namespace

SsdpPresence parse_ssdp_presence(std::string_view ssdp_data) {
    SsdpPresence presence;
    // Lines without a colon, such as the start line, are skipped.
    for (std::string_view line : split(ssdp_data, protocol::CRLF)) {
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string field = ascii_lower(trimmed(line.substr(0, colon)));
        const std::string_view value = trimmed(line.substr(colon + 1));
        if (field == protocol::SSDP_HEADER_NTS) {
            const std::string nts = ascii_lower(value);
            // Any NTS value other than alive or byebye counts as other.
            presence.nts = nts == protocol::SSDP_NTS_ALIVE    ? SsdpPresence::Nts::alive
                           : nts == protocol::SSDP_NTS_BYEBYE ? SsdpPresence::Nts::byebye
                                                              : SsdpPresence::Nts::other;
        } else if (field == protocol::SSDP_HEADER_NT) {
            presence.nt = std::string(value);
        } else if (field == protocol::SSDP_HEADER_USN) {
            presence.usn = std::string(value);
        } else if (field == protocol::SSDP_HEADER_CACHE_CONTROL && !presence.max_age) {
            presence.max_age = read_max_age(value);
        }
    }
    return presence;
}

SSDPRecord::SSDPRecord() {
    // Setting every key up front fixes their order and keeps get from throwing for any of the
    // nine.
    for (std::string_view key : SSDP_RECORD_KEYS) set(key, NOT_PROVIDED_TEXT);
}

bool has_location(const SSDPRecord& record) {
    // The parser writes a URL into the key for every LOCATION header.
    return record.get("location") != NOT_PROVIDED_TEXT;
}

LocationParts _parse_location_url(std::string_view value) {
    LocationParts parts;
    std::optional<Span> url = find_ipv4_url(value, true);
    // Only when no URL with a port is found is one without a port tried.
    if (!url) url = find_ipv4_url(value, false);
    if (!url) {
        const std::optional<Ipv6UrlMatch> match = find_ipv6_url(value);
        if (match) {
            const std::string literal(value.substr(match->literal.start, match->literal.length));
            // A bracketed text that is not a valid IPv6 address is treated as no URL at all.
            if (net::is_ipv6_text(literal) && net::parse_ip(literal)) {
                parts.address = literal;
                if (match->port)
                    parts.port =
                        std::string(value.substr(match->port->start + 1, match->port->length - 1));
                parts.rest = std::string(drop_code_points(value, match->whole.length));
                return parts;
            }
        }
        // No URL: address and port stay absent and the whole value is rest.
        parts.rest = std::string(value);
        return parts;
    }
    const std::string_view url_text = value.substr(url->start, url->length);
    // The port span starts at its ':', hence the +1 and -1.
    if (const auto address = find_ipv4_address(url_text))
        parts.address = std::string(url_text.substr(address->start, address->length));
    if (const auto port = find_port(url_text))
        parts.port = std::string(url_text.substr(port->start + 1, port->length - 1));
    parts.rest = std::string(drop_code_points(value, url->length));
    return parts;
}

SSDPRecord parse_ssdp_data(std::string_view ssdp_data, const net::Sender& addr, ErrorReport& report,
                           std::ostream& out) {
    SSDPRecord record;
    try {
        for (std::string_view line : split(ssdp_data, protocol::CRLF)) {
            // The name runs up to the first colon and is not trimmed, so "LOCATION :" matches no
            // header; a line without a colon is compared whole.
            const std::string field = ascii_lower(line.substr(0, line.find(':')));
            if (field == protocol::SSDP_HEADER_SERVER) {
                _parse_ssdp_header_server(line, record, out);
            } else if (field == protocol::SSDP_HEADER_LOCATION) {
                _parse_ssdp_header_location(line, record, addr);
            } else if (field == protocol::SSDP_HEADER_USN) {
                _parse_ssdp_header_usn(line, record, addr, report);
            } else if (field == protocol::SSDP_HEADER_MIPAS) {
                _parse_ssdp_header_mipas(line, record);
            }
        }
    } catch (...) {
        // Every exception from any header ends the loop here; the headers parsed before it stay in
        // the record.
        report.print_i("Error in parsing " + net::to_text(addr) + " SSDP data:\n" +
                       failure_details(std::current_exception()));
    }
    return record;
}

}  // namespace quorvel
