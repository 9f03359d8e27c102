/*
 * Reads typed text into search targets. Each word between spaces, tabs, line ends or commas
 * becomes a description URL, an IPv4 range, an IPv6 address or a single IPv4 address, or is
 * refused with a reason. parse_targets keeps a running count of addresses asked and refuses a word
 * that would take it past MAX_TARGET_ADDRESSES. The target_* functions then expand ranges and drop
 * duplicates, giving the address and URL lists a search sends to.
 */
#include "discovery/search_target.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <optional>
#include <set>

#include "net/http_fetch.h"

namespace quorvel {
namespace {

constexpr std::string_view SEPARATORS = " \t\r\n,";

// Host byte order, so the first octet sits in the top byte that ipv4_refusal tests.
std::optional<std::uint32_t> parse_ipv4(const std::string& text) {
    in_addr address{};
    // inet_pton takes only the four dotted decimals (no octal, no short forms).
    if (inet_pton(AF_INET, text.c_str(), &address) != 1) return std::nullopt;
    return ntohl(address.s_addr);
}

std::string ipv4_text(std::uint32_t ip) {
    return std::to_string(ip >> 24) + "." + std::to_string((ip >> 16) & 0xFF) + "." +
           std::to_string((ip >> 8) & 0xFF) + "." + std::to_string(ip & 0xFF);
}

// Why an IPv4 address is no device to ask by unicast; empty when it is one.
std::string ipv4_refusal(std::uint32_t ip) {
    if (ip == 0xFFFFFFFFu) return "a broadcast address is not searched";
    if ((ip >> 28) == 0xE) return "a multicast address is not searched";
    if ((ip >> 28) == 0xF) return "a reserved (240.0.0.0/4) address is not searched";
    if ((ip >> 24) == 0) return "an unspecified (0.0.0.0/8) address is not searched";
    if ((ip >> 24) == 127) return "a loopback address is this computer";
    return {};
}

SearchTarget make_target(TargetKind kind, const std::string& text) {
    SearchTarget target;
    target.kind = kind;
    target.text = text;
    return target;
}

struct Reading {
    std::optional<SearchTarget> target;
    std::string reason;
};

Reading refuse(std::string reason) {
    return Reading{std::nullopt, std::move(reason)};
}

Reading read_range(const std::string& text, std::size_t slash) {
    const std::string base = text.substr(0, slash);
    const std::string_view bits = std::string_view(text).substr(slash + 1);
    if (base.find(':') != std::string::npos)
        return refuse("an IPv6 range is not searched; type its addresses");
    const std::optional<std::uint32_t> ip = parse_ipv4(base);
    int prefix = -1;
    // The whole text after the slash must be a number: "24x" and an empty prefix are refused.
    const auto [end, error] = std::from_chars(bits.data(), bits.data() + bits.size(), prefix);
    if (!ip || error != std::errc() || end != bits.data() + bits.size() || bits.empty() ||
        prefix < 0 || prefix > 32)
        return refuse("not an IPv4 range (such as 192.168.5.0/24)");
    if (prefix < MIN_TARGET_PREFIX)
        return refuse("the range is too large: at most /" + std::to_string(MIN_TARGET_PREFIX) +
                      " (" + std::to_string(MAX_TARGET_ADDRESSES) + " addresses)");
    const std::uint32_t size = 1u << (32 - prefix);
    const std::uint32_t network = *ip & ~(size - 1);
    if (network != *ip)
        return refuse("the range has host bits set; its network is " + ipv4_text(network) + "/" +
                      std::to_string(prefix));
    // Only the range's first and last addresses are tested.
    for (const std::uint32_t ends : {network, network + size - 1})
        if (std::string why = ipv4_refusal(ends); !why.empty())
            return refuse("the range holds addresses that are not searched: " + why);
    SearchTarget target = make_target(TargetKind::ipv4_range, text);
    // Its network and broadcast addresses are never asked; /31 and /32 have
    // none (RFC 3021).
    target.first = size > 2 ? network + 1 : network;
    target.count = size > 2 ? size - 2 : size;
    return Reading{target, {}};
}

Reading read_ipv6(const std::string& text) {
    // The zone is split off before inet_pton and kept as typed.
    const std::size_t percent = text.find('%');
    const std::string bare = text.substr(0, percent);
    in6_addr address{};
    if (inet_pton(AF_INET6, bare.c_str(), &address) != 1) return refuse("not an IPv6 address");
    // A bare trailing '%', as in "fe80::1%", is refused here rather than taken as no zone.
    if (percent != std::string::npos && percent + 1 == text.size())
        return refuse("an empty zone after '%'");
    if (address.s6_addr[0] == 0xFF) return refuse("a multicast address is not searched");
    if (IN6_IS_ADDR_UNSPECIFIED(&address)) return refuse("the unspecified address is not searched");
    if (IN6_IS_ADDR_LOOPBACK(&address)) return refuse("a loopback address is this computer");
    if (IN6_IS_ADDR_V4MAPPED(&address)) return refuse("type an IPv4-mapped address as IPv4");
    // A link-local address is one only on its link: the zone names the
    // interface it is reached through, and means nothing for any other.
    const bool link_local = IN6_IS_ADDR_LINKLOCAL(&address);
    if (link_local && percent == std::string::npos)
        return refuse("a link-local address needs its interface, such as " + bare + "%eth0");
    if (!link_local && percent != std::string::npos)
        return refuse("only a link-local address takes an interface after '%'");
    // Written as answers' senders are, so that they can be told apart by text.
    char normal[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &address, normal, sizeof normal);
    std::string written = normal;
    if (percent != std::string::npos) written += text.substr(percent);
    SearchTarget target = make_target(TargetKind::ipv6, text);
    target.address = written;
    return Reading{target, {}};
}

Reading read_url(const std::string& text) {
    std::optional<net::UrlTarget> url;
    try {
        // Only an allocation failure is caught; anything else url_target throws passes to the
        // caller.
        url = net::url_target(text);
    } catch (const std::bad_alloc&) {
        return refuse("out of memory");
    }
    if (!url) return refuse("not an http or https URL");
    if (url->has_user_info) return refuse("a URL with user information is not fetched");
    std::string host = url->host;
    // The zone is stripped before the link-local test, so a link-local URL is refused with or
    // without one. Any other bracketed host goes through read_ipv6's refusals, and its written
    // form becomes the target's address.
    if (host.starts_with('[')) {
        // libcurl gives an IPv6 host in its brackets.
        const std::string inside = host.substr(1, host.size() - 2);
        const std::string bare = inside.substr(0, inside.find('%'));
        in6_addr bytes{};
        if (inet_pton(AF_INET6, bare.c_str(), &bytes) == 1 && IN6_IS_ADDR_LINKLOCAL(&bytes))
            return refuse(
                "a link-local URL is not fetched; type the device's address with "
                "its interface, such as " +
                bare + "%eth0");
        Reading address = read_ipv6(inside);
        if (!address.target) return address;
        host = address.target->address;
    } else {
        // A name is refused: only an address that parse_ipv4 reads is fetched.
        const std::optional<std::uint32_t> ip = parse_ipv4(host);
        if (!ip) return refuse("type the device's IP address in the URL, not a name");
        if (std::string why = ipv4_refusal(*ip); !why.empty()) return refuse(why);
    }
    SearchTarget target = make_target(TargetKind::url, text);
    // The address is stored in its written form; the URL itself is kept exactly as typed.
    target.address = host;
    target.url = text;
    return Reading{target, {}};
}

Reading read_target(const std::string& text) {
    // Order matters: a URL holds '/' and ':', so it is tested first. '/' comes before ':', so
    // "fe80::/64" gets the IPv6 range refusal.
    if (text.find("://") != std::string::npos) return read_url(text);
    if (const std::size_t slash = text.find('/'); slash != std::string::npos)
        return read_range(text, slash);
    if (text.find(':') != std::string::npos) return read_ipv6(text);
    const std::optional<std::uint32_t> ip = parse_ipv4(text);
    if (!ip) return refuse("not an address, a range or a description URL");
    if (std::string why = ipv4_refusal(*ip); !why.empty()) return refuse(why);
    SearchTarget target = make_target(TargetKind::ipv4, text);
    target.first = *ip;
    target.count = 1;
    return Reading{target, {}};
}

std::size_t addresses_asked(const SearchTarget& target) {
    switch (target.kind) {
        case TargetKind::ipv4:
        case TargetKind::ipv4_range:
            return target.count;
        case TargetKind::ipv6:
            return 1;
        case TargetKind::url:
            // A URL does not count toward the address bound.
            return 0;
    }
    return 0;
}

}  // namespace

ParsedTargets parse_targets(std::string_view text) {
    ParsedTargets parsed;
    std::size_t asked = 0;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t start = text.find_first_not_of(SEPARATORS, at);
        if (start == std::string_view::npos) break;
        // The min turns npos, for the last word, into the text's end.
        const std::size_t end = std::min(text.find_first_of(SEPARATORS, start), text.size());
        const std::string word(text.substr(start, end - start));
        at = end;
        Reading reading = read_target(word);
        if (!reading.target) {
            parsed.refused.push_back({word, std::move(reading.reason)});
            continue;
        }
        // Overlapping targets count in full: the bound is on what was typed.
        asked += addresses_asked(*reading.target);
        if (asked > MAX_TARGET_ADDRESSES) {
            parsed.refused.push_back(
                {word, "more than " + std::to_string(MAX_TARGET_ADDRESSES) + " addresses in all"});
            // The refused word's addresses come off the total, so a smaller word typed later can
            // still fit.
            asked -= addresses_asked(*reading.target);
            continue;
        }
        parsed.targets.push_back(std::move(*reading.target));
    }
    return parsed;
}

std::string refusal_text(const TargetRefusal& refusal) {
    return "'" + refusal.text + "': " + refusal.reason;
}

std::string refusals_text(const ParsedTargets& parsed) {
    // With targets and no refusals the text is empty; "no target given" only when the input held
    // no words.
    if (parsed.refused.empty() && parsed.targets.empty()) return "no target given";
    std::string text;
    for (const TargetRefusal& refusal : parsed.refused) {
        if (!text.empty()) text += "; ";
        text += refusal_text(refusal);
    }
    return text;
}

bool reaches_ipv6(const SearchTarget& target) {
    // A URL's host holds a colon only when it is an IPv6 address, since IPv4 hosts have none.
    return target.kind == TargetKind::ipv6 ||
           (target.kind == TargetKind::url && target.address.find(':') != std::string::npos);
}

std::vector<std::string> target_ipv4_addresses(const std::vector<SearchTarget>& targets) {
    std::vector<std::string> out;
    std::set<std::uint32_t> seen;
    for (const SearchTarget& target : targets) {
        if (target.kind != TargetKind::ipv4 && target.kind != TargetKind::ipv4_range) continue;
        // Ranges are expanded address by address; the set drops overlaps, keeping the order of
        // first sight.
        for (std::uint32_t i = 0; i < target.count; ++i)
            if (seen.insert(target.first + i).second) out.push_back(ipv4_text(target.first + i));
    }
    return out;
}

std::vector<std::string> target_ipv6_addresses(const std::vector<SearchTarget>& targets) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const SearchTarget& target : targets)
        if (target.kind == TargetKind::ipv6 && seen.insert(target.address).second)
            out.push_back(target.address);
    return out;
}

std::vector<std::string> target_urls(const std::vector<SearchTarget>& targets) {
    std::vector<std::string> out;
    std::set<std::string> seen;
    for (const SearchTarget& target : targets)
        if (target.kind == TargetKind::url && seen.insert(target.url).second)
            out.push_back(target.url);
    return out;
}

}  // namespace quorvel
