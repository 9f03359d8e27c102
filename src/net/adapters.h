#pragma once
// The machine's network adapters, in the order the system lists them.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/ip_address.h"

namespace quorvel::net {

struct AdapterAddress {
    // Dotted-decimal text for an IPv4 address; absent for any other family.
    std::optional<std::string> ipv4;
    // The length of the netmask: the subnet the address is on.
    int prefix_length = 32;
};

struct Adapter {
    std::string name;
    std::vector<AdapterAddress> ips;  // in the system's order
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

// Every IPv4 address of every adapter with its subnet, loopback included:
// this computer's own addresses, which a device's description is never
// fetched from. (IPv6 entries carry no text yet and are left out.) Pure.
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
