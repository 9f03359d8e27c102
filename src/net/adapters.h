#pragma once
// The machine's network adapters, in the order the system lists them.
#include <optional>
#include <string>
#include <vector>

namespace quorvel::net {

struct AdapterAddress {
    // Dotted-decimal text for an IPv4 address; absent for any other family.
    std::optional<std::string> ipv4;
};

struct Adapter {
    std::string name;
    std::vector<AdapterAddress> ips;  // in the system's order
};

// Every adapter with at least one address (IPv4 or IPv6), each with its
// addresses in order. Throws std::system_error when the system refuses.
std::vector<Adapter> get_adapters();

}  // namespace quorvel::net
