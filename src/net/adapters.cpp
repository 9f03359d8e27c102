/*
 * Reads the machine's interfaces once and answers questions about them without asking the system
 * again. get_adapters walks the getifaddrs list and gathers its entries under one Adapter per
 * interface name, each address with its prefix length. Every other function is a pure filter over
 * that vector. chosen_adapters drops the interfaces the operator left out, and usable_ipv4,
 * usable_ipv6 and local_addresses then pick the addresses each use needs. The usual order is
 * get_adapters, then chosen_adapters, then the usable_* functions.
 */
#include "net/adapters.h"

#include <arpa/inet.h>
#include <fnmatch.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <memory>
#include <system_error>

namespace quorvel::net {
namespace {

// The number of leading one bits of a netmask; the whole address when
// there is no netmask.
int prefix_length(const sockaddr* netmask, int family) {
    const int length = family == AF_INET ? 4 : 16;
    // With no netmask the address stands alone, as /32 or /128.
    if (netmask == nullptr) return length * 8;
    const auto* bytes = family == AF_INET
                            ? reinterpret_cast<const unsigned char*>(
                                  &reinterpret_cast<const sockaddr_in*>(netmask)->sin_addr)
                            : reinterpret_cast<const unsigned char*>(
                                  &reinterpret_cast<const sockaddr_in6*>(netmask)->sin6_addr);
    int bits = 0;
    for (int i = 0; i < length && bytes[i] == 0xFF; ++i) bits += 8;
    // The guard keeps a full mask such as /32 from reading one byte past the address.
    if (bits < length * 8)
        for (unsigned rest = bytes[bits / 8]; (rest & 0x80U) != 0; rest = (rest << 1) & 0xFFU)
            ++bits;
    return bits;
}

std::optional<Ipv6Address> ipv6_of(const ifaddrs& entry) {
    const auto* in = reinterpret_cast<const sockaddr_in6*>(entry.ifa_addr);
    char text[INET6_ADDRSTRLEN] = {};
    // A failed conversion leaves the entry with neither ipv4 nor ipv6, but it is still recorded
    // under its adapter.
    if (inet_ntop(AF_INET6, &in->sin6_addr, text, sizeof text) == nullptr) return std::nullopt;
    return Ipv6Address{text, prefix_length(entry.ifa_netmask, AF_INET6),
                       IN6_IS_ADDR_LINKLOCAL(&in->sin6_addr) != 0};
}

bool searched_from(const std::string& text) {
    in6_addr address{};
    // Text that does not parse is never searched from.
    if (inet_pton(AF_INET6, text.c_str(), &address) != 1) return false;
    return IN6_IS_ADDR_UNSPECIFIED(&address) == 0 && IN6_IS_ADDR_LOOPBACK(&address) == 0 &&
           IN6_IS_ADDR_MULTICAST(&address) == 0 && IN6_IS_ADDR_V4MAPPED(&address) == 0;
}

}  // namespace

std::vector<Adapter> get_adapters() {
    ifaddrs* raw = nullptr;
    if (getifaddrs(&raw) != 0)
        throw std::system_error(errno, std::generic_category(), "getifaddrs");
    // Frees the list on every way out, a thrown exception included.
    std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> list(raw, &freeifaddrs);

    std::vector<Adapter> adapters;
    for (ifaddrs* it = raw; it != nullptr; it = it->ifa_next) {
        // Entries with no address, and families other than IPv4 and IPv6, are skipped. An
        // interface with only such entries gets no Adapter.
        if (it->ifa_addr == nullptr) continue;
        const int family = it->ifa_addr->sa_family;
        if (family != AF_INET && family != AF_INET6) continue;
        AdapterAddress address;
        address.prefix_length = prefix_length(it->ifa_netmask, family);
        if (family == AF_INET) {
            char text[INET_ADDRSTRLEN] = {};
            const auto* in = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
            if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text) == nullptr) continue;
            address.ipv4 = text;
        } else {
            address.ipv6 = ipv6_of(*it);
        }
        // getifaddrs lists an adapter's addresses one entry each; gather them
        // under the adapter in the order they come.
        Adapter* adapter = nullptr;
        // A linear search by name keeps adapters in the order they first appear.
        for (auto& known : adapters)
            if (known.name == it->ifa_name) adapter = &known;
        if (adapter == nullptr) {
            // if_nametoindex gives 0 for an unknown name, and usable_ipv6 then skips the adapter.
            adapters.push_back(Adapter{it->ifa_name, {}, if_nametoindex(it->ifa_name)});
            adapter = &adapters.back();
        }
        adapter->ips.push_back(std::move(address));
    }
    return adapters;
}

std::vector<std::string> usable_ipv4(const Adapter& adapter) {
    std::vector<std::string> out;
    for (const AdapterAddress& address : adapter.ips)
        if (address.ipv4 && *address.ipv4 != SKIPPED_LOOPBACK_ADDRESS) out.push_back(*address.ipv4);
    return out;
}

std::vector<std::string> usable_ipv4(const std::vector<Adapter>& adapters) {
    std::vector<std::string> out;
    for (const Adapter& adapter : adapters)
        for (std::string& address : usable_ipv4(adapter)) out.push_back(std::move(address));
    return out;
}

std::string address_text(const Ipv6Source& source) {
    // For example, fe80::1 on eth0 becomes "fe80::1%eth0".
    return source.link_local ? source.address + "%" + source.interface : source.address;
}

std::vector<Ipv6Source> usable_ipv6(const std::vector<Adapter>& adapters) {
    std::vector<Ipv6Source> out;
    for (const Adapter& adapter : adapters) {
        // Without an index a link-local address cannot be given its zone, so the adapter is
        // skipped.
        if (adapter.index == 0) continue;
        for (const AdapterAddress& address : adapter.ips) {
            if (!address.ipv6 || !searched_from(address.ipv6->address)) continue;
            out.push_back(Ipv6Source{address.ipv6->address, adapter.name, adapter.index,
                                     address.ipv6->prefix_length, address.ipv6->link_local});
        }
    }
    return out;
}

std::vector<LocalAddress> local_addresses(const std::vector<Adapter>& adapters) {
    std::vector<LocalAddress> out;
    for (const Adapter& adapter : adapters)
        for (const AdapterAddress& address : adapter.ips)
            if (address.ipv4) {
                // An address that parse_ip cannot read is left out.
                if (const auto ip = parse_ip(*address.ipv4))
                    out.push_back({*ip, address.prefix_length});
            } else if (address.ipv6) {
                if (const auto ip = parse_ip(address.ipv6->address))
                    out.push_back({*ip, address.ipv6->prefix_length});
            }
    return out;
}

bool interface_chosen(std::string_view name, const InterfaceChoice& choice) {
    const std::string text(name);
    // `only` matches names exactly, not as patterns. A name that is in `only` and also matches an
    // exclude pattern is not chosen.
    if (!choice.only.empty() &&
        std::find(choice.only.begin(), choice.only.end(), text) == choice.only.end())
        return false;
    return std::none_of(
        choice.exclude.begin(), choice.exclude.end(),
        [&](const std::string& pattern) { return fnmatch(pattern.c_str(), text.c_str(), 0) == 0; });
}

std::vector<Adapter> chosen_adapters(std::vector<Adapter> adapters, const InterfaceChoice& choice) {
    // erase_if keeps the remaining adapters in their order.
    std::erase_if(adapters,
                  [&](const Adapter& adapter) { return !interface_chosen(adapter.name, choice); });
    return adapters;
}

}  // namespace quorvel::net
