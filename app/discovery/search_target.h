#pragma once
// Where the operator asks the program to look beyond its own networks: an
// IPv4 address, an IPv4 range in CIDR form, an IPv6 address or a device's
// description URL, typed on the command line or in the window. Multicast and
// broadcast stop at the first router; these are reached by unicast.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel {

// The widest range one target may name (a /20), and the most addresses one
// typed search asks in all: at the search's rate that is a few seconds.
inline constexpr int MIN_TARGET_PREFIX = 20;
inline constexpr std::size_t MAX_TARGET_ADDRESSES = 4096;

enum class TargetKind { ipv4, ipv4_range, ipv6, url };

struct SearchTarget {
    TargetKind kind = TargetKind::ipv4;
    // As typed.
    std::string text;
    // ipv4 and ipv4_range: the addresses asked, `count` of them from `first`
    // (host byte order); a range's network and broadcast addresses are left
    // out.
    std::uint32_t first = 0;
    std::uint32_t count = 0;
    // ipv6: the address as answers' senders are written (a link-local one
    // with its zone). url: the host the description is fetched from (an IPv4
    // or IPv6 address text, without brackets).
    std::string address;
    // url: the URL as typed.
    std::string url;
};

// A target that is not searched, and why.
struct TargetRefusal {
    std::string text;
    std::string reason;
};

struct ParsedTargets {
    std::vector<SearchTarget> targets;
    std::vector<TargetRefusal> refused;
    // Nothing was refused and something is to be searched.
    bool ok() const { return refused.empty() && !targets.empty(); }
};

// Reads the targets in `text`, separated by spaces, tabs, line breaks or
// commas. Every target is read: the refused ones each with their reason.
// Refused: multicast, broadcast, unspecified and loopback addresses (no
// device answers there, or every device does), ranges wider than
// MIN_TARGET_PREFIX or with host bits set, IPv6 ranges, a link-local IPv6
// address without its zone ("fe80::20%eth0") and a zone on any other, URLs
// other than http(s)://IPV4[:port][/path] or http(s)://[IPV6][:port][/path]
// (user information and link-local hosts included), and, once the targets
// ask more than MAX_TARGET_ADDRESSES addresses in all, the one that goes
// beyond. Nothing given at all is one refusal. Pure.
ParsedTargets parse_targets(std::string_view text);

// The one-line form of a refusal: "'10.0.0.0/16': ...".
std::string refusal_text(const TargetRefusal& refusal);
// Every refusal of `parsed`, "; "-separated; "no target given" when nothing
// was typed.
std::string refusals_text(const ParsedTargets& parsed);

// True when what the target reaches is an IPv6 address (an IPv6 target, a
// URL with an IPv6 host). Pure.
bool reaches_ipv6(const SearchTarget& target);

// The IPv4 addresses the targets ask, as text, each once, in the order typed.
std::vector<std::string> target_ipv4_addresses(const std::vector<SearchTarget>& targets);
// The IPv6 addresses, each once, in the order typed.
std::vector<std::string> target_ipv6_addresses(const std::vector<SearchTarget>& targets);
// The description URLs, each once, in the order typed.
std::vector<std::string> target_urls(const std::vector<SearchTarget>& targets);

}  // namespace quorvel
