/*
 * Turns address text into family-tagged bytes and answers subnet and special-range questions by
 * comparing bytes. parse_ip yields the IpAddress that in_subnet and the is_* tests take, and it
 * folds an IPv4-mapped literal into a plain v4 address, so each host has one form.
 * is_subnet_broadcast builds on in_subnet.
 */
#include "net/ip_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace quorvel::net {
namespace {

// The first twelve bytes of an IPv4-mapped IPv6 address; the IPv4 address is in the last four.
constexpr std::array<std::uint8_t, 12> V4_MAPPED_PREFIX = {0, 0, 0, 0, 0,    0,
                                                           0, 0, 0, 0, 0xFF, 0xFF};

}  // namespace

std::optional<IpAddress> parse_ip(std::string_view text) {
    // URL-style brackets ("[::1]") are dropped; a lone "[" or "]" stays and fails to parse.
    if (text.size() >= 2 && text.front() == '[' && text.back() == ']')
        text = text.substr(1, text.size() - 2);
    const std::string zero_ended(text);
    IpAddress address;
    in_addr v4{};
    if (inet_pton(AF_INET, zero_ended.c_str(), &v4) == 1) {
        std::memcpy(address.bytes.data(), &v4, sizeof v4);
        return address;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, zero_ended.c_str(), &v6) != 1) return std::nullopt;
    static_assert(sizeof v6 == std::tuple_size_v<decltype(address.bytes)>);
    std::memcpy(address.bytes.data(), &v6, sizeof v6);
    if (std::equal(V4_MAPPED_PREFIX.begin(), V4_MAPPED_PREFIX.end(), address.bytes.begin())) {
        std::copy_n(address.bytes.begin() + 12, 4, address.bytes.begin());
        std::fill(address.bytes.begin() + 4, address.bytes.end(), 0);
        return address;
    }
    address.family = IpAddress::Family::v6;
    return address;
}

bool in_subnet(const IpAddress& address, const IpAddress& network, int prefix_length) {
    if (address.family != network.family) return false;
    // A prefix of 40 on v4 acts as 32; a negative one acts as 0, which matches any address of the
    // family.
    const int bits = std::clamp(prefix_length, 0, address.bit_length());
    const auto whole = static_cast<std::size_t>(bits / 8);
    if (!std::equal(address.bytes.begin(), address.bytes.begin() + whole, network.bytes.begin()))
        return false;
    if (bits % 8 == 0) return true;
    const auto mask = static_cast<std::uint8_t>(0xFF << (8 - bits % 8));
    return (address.bytes[whole] & mask) == (network.bytes[whole] & mask);
}

bool is_loopback(const IpAddress& address) {
    if (address.family == IpAddress::Family::v4) return address.bytes[0] == 127;
    IpAddress one{IpAddress::Family::v6, {}};
    one.bytes[15] = 1;
    return address == one;
}

bool is_unspecified(const IpAddress& address) {
    if (address.family == IpAddress::Family::v4) return address.bytes[0] == 0;
    return address == IpAddress{IpAddress::Family::v6, {}};
}

bool is_multicast(const IpAddress& address) {
    if (address.family == IpAddress::Family::v4) return (address.bytes[0] & 0xF0) == 0xE0;
    return address.bytes[0] == 0xFF;
}

bool is_limited_broadcast(const IpAddress& address) {
    return address.family == IpAddress::Family::v4 &&
           std::all_of(address.bytes.begin(), address.bytes.begin() + 4,
                       [](std::uint8_t byte) { return byte == 0xFF; });
}

bool is_subnet_broadcast(const IpAddress& address, const LocalAddress& local) {
    if (address.family != IpAddress::Family::v4 || local.prefix_length > 30) return false;
    if (!in_subnet(address, local.address, local.prefix_length)) return false;
    for (int bit = std::max(local.prefix_length, 0); bit < 32; ++bit) {
        const auto byte = address.bytes[static_cast<std::size_t>(bit / 8)];
        if ((byte & (0x80 >> (bit % 8))) == 0) return false;
    }
    return true;
}

}  // namespace quorvel::net
