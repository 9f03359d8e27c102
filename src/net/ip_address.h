#pragma once
// IP addresses as bytes, of either family, so that where a fetch may go is
// decided by comparing addresses and subnets, never texts (10.0.0.1 and
// [::ffff:10.0.0.1] are one host).
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quorvel::net {

struct IpAddress {
    enum class Family : std::uint8_t { v4, v6 };
    Family family = Family::v4;
    // Network order; an IPv4 address fills the first four bytes, the rest stay zero.
    std::array<std::uint8_t, 16> bytes{};

    bool operator==(const IpAddress&) const = default;
    int bit_length() const { return family == Family::v4 ? 32 : 128; }
};

// Dotted-decimal IPv4 text, or an IPv6 literal with or without its
// brackets. An IPv4-mapped IPv6 address is the IPv4 address it maps to: a
// connection to it reaches that host. Absent for anything else: names,
// other IPv4 notations, an IPv6 zone (link-local addresses are only
// meaningful with the interface, which the text alone does not name). Pure.
std::optional<IpAddress> parse_ip(std::string_view text);

// True when both are of one family and their first `prefix_length` bits
// are equal. Pure.
bool in_subnet(const IpAddress& address, const IpAddress& network, int prefix_length);

// 127.0.0.0/8 and ::1.
bool is_loopback(const IpAddress& address);
// 0.0.0.0/8 (this host on this network) and ::.
bool is_unspecified(const IpAddress& address);
// 224.0.0.0/4 and ff00::/8.
bool is_multicast(const IpAddress& address);
// 255.255.255.255.
bool is_limited_broadcast(const IpAddress& address);

// One of this computer's addresses and the prefix length of the subnet it
// is on (its netmask).
struct LocalAddress {
    IpAddress address;
    int prefix_length = 0;
};

// True when `address` is the broadcast address of `local`'s IPv4 subnet (all
// host bits set; subnets with room for a broadcast only, /30 and shorter).
bool is_subnet_broadcast(const IpAddress& address, const LocalAddress& local);

}  // namespace quorvel::net
