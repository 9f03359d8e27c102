#pragma once
// The machine's network adapters, in the order the system lists them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/ip_address.h"

namespace quorvel::net {

// One IPv6 address of an adapter.
struct Ipv6Address {
    std::string address;  // the address text, without any zone ("fe80::1", "fd77::1")
    int prefix_length = 0;
    // fe80::/10: valid only on its own link, so it is always used together
    // with the interface (its zone).
    bool link_local = false;
};

struct AdapterAddress {
    // Dotted-decimal text for an IPv4 address; absent for any other family.
    std::optional<std::string> ipv4;
    // The length of the netmask: the subnet the address is on.
    int prefix_length = 32;
    // Set for an IPv6 address.
    std::optional<Ipv6Address> ipv6 = std::nullopt;
};

struct Adapter {
    std::string name;
    std::vector<AdapterAddress> ips;  // in the system's order
    // The system's interface index (the zone of its link-local addresses); 0
    // when unknown.
    unsigned index = 0;
};

// Every adapter with at least one address (IPv4 or IPv6), each with its
// addresses in order. Throws std::system_error when the system refuses.
std::vector<Adapter> get_adapters();

// The one loopback address nothing is sent from: no device answers there.
inline constexpr std::string_view SKIPPED_LOOPBACK_ADDRESS = "127.0.0.1";

// The addresses the program sends its searches and settings requests from:
// the adapter's IPv4 addresses in the system's order, 127.0.0.1 left out.
// Pure.
std::vector<std::string> usable_ipv4(const Adapter& adapter);
// The same for every adapter, adapter after adapter. Pure.
std::vector<std::string> usable_ipv4(const std::vector<Adapter>& adapters);

// An IPv6 address the search goes out from, with the interface that holds it.
struct Ipv6Source {
    std::string address;  // without zone
    std::string interface;
    unsigned interface_index = 0;
    int prefix_length = 0;
    bool link_local = false;
    bool operator==(const Ipv6Source&) const = default;
};

// The address as it is shown and bound: "fe80::1%eth0" for a link-local
// one, the bare address otherwise. Pure.
std::string address_text(const Ipv6Source& source);

// The IPv6 addresses of every adapter that has one, adapter after adapter in
// the system's order: link-local and global or unique-local ones; loopback,
// unspecified, multicast and IPv4-mapped addresses are left out, and so is
// an adapter the system gave no index. Pure.
std::vector<Ipv6Source> usable_ipv6(const std::vector<Adapter>& adapters);

// Every address of every adapter with its subnet, loopback included: this
// computer's own addresses, which a device's description is never fetched
// from. Pure.
std::vector<LocalAddress> local_addresses(const std::vector<Adapter>& adapters);

// The interfaces the operator lets the program search from: those named in
// `only` (every one when it is empty), less those whose name matches a
// shell pattern of `exclude` (fnmatch: "docker*", "veth*", "tun?").
struct InterfaceChoice {
    std::vector<std::string> only;
    std::vector<std::string> exclude;
    bool operator==(const InterfaceChoice&) const = default;
};
// Whether the interface `name` is chosen. Pure.
bool interface_chosen(std::string_view name, const InterfaceChoice& choice);
// The chosen adapters, in their order. Pure.
std::vector<Adapter> chosen_adapters(std::vector<Adapter> adapters, const InterfaceChoice& choice);

}  // namespace quorvel::net
