/*
 * Decides whether a description URL from a datagram may be fetched, and returns the text of the
 * first rule that refuses it. The URL's form is checked first: scheme, user information, zone and
 * a literal IP host. Next come addresses no device has, then this computer's own addresses, then
 * the link-local rule. Only after all of these does it allow the sender or a host on the arrival
 * subnet.
 */
#include "discovery/fetch_rule.h"

#include <algorithm>

#include "net/http_fetch.h"
#include "net/udp_socket.h"

namespace quorvel {
namespace {

// What makes an address no device's, whatever sent it; absent for an
// ordinary unicast address.
std::optional<std::string_view> special_kind(const net::IpAddress& address) {
    if (net::is_loopback(address)) return "a loopback address";
    if (net::is_unspecified(address)) return "an unspecified address";
    if (net::is_multicast(address)) return "a multicast address";
    if (net::is_limited_broadcast(address)) return "the broadcast address";
    return std::nullopt;
}

}  // namespace

bool is_link_local_host(std::string_view host) {
    // Only a pair of outer brackets is stripped, so "[fe80::1]" is tested as "fe80::1", while a
    // lone "[" is tested as it stands.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return net::is_ipv6_link_local(host);
}

std::string fetch_zone(std::string_view sender, std::string_view local) {
    // The sender is tried first, so its zone wins: sender "fe80::5%eth1" with local "fe80::2%eth0"
    // gives "eth1", and a zoned address that is not link-local is passed over.
    for (const std::string_view address : {sender, local}) {
        const std::size_t percent = address.find('%');
        if (percent != std::string_view::npos && net::is_ipv6_link_local(address))
            return std::string(address.substr(percent + 1));
    }
    return {};
}

std::optional<std::string> description_fetch_refusal(std::string_view location,
                                                     std::string_view sender,
                                                     std::string_view local,
                                                     std::span<const net::LocalAddress> own) {
    const std::string url(location);
    const std::optional<net::UrlTarget> target = net::url_target(url);
    if (!target) return "not an http or https URL: " + url;
    if (target->has_user_info) return "a URL with user information is not fetched";
    // The link is the one the datagram came in on, never one the URL names.
    if (target->has_zone) return "a URL with an interface zone is not fetched";
    const std::string& host = target->host;
    const std::optional<net::IpAddress> address = net::parse_ip(host);
    if (!address) return "descriptions are fetched from an IP address only, not from " + host;
    if (const auto kind = special_kind(*address))
        return "descriptions are not fetched from " + host + ", " + std::string(*kind);
    // This runs before the sender test, so a URL naming this computer is refused even when the
    // datagram's sender is that same address.
    for (const net::LocalAddress& mine : own) {
        if (mine.address == *address)
            return "descriptions are not fetched from " + host + ", an address of this computer";
        if (net::is_subnet_broadcast(*address, mine))
            return "descriptions are not fetched from " + host +
                   ", the broadcast address of a local network";
    }
    // A link-local address is one only on its link: it is reached through
    // the interface the datagram came in on, which a zone names.
    if (is_link_local_host(host) && fetch_zone(sender, local).empty())
        return "descriptions are not fetched from " + host +
               ", a link-local address, for a datagram that came in on no link-local address";
    // The sender's zone is dropped before comparing. A sender that does not parse gives an empty
    // optional, which never equals the engaged host address, so the subnet test follows.
    if (net::parse_ip(net::without_zone(sender)) == address) return std::nullopt;

    const std::optional<net::IpAddress> arrival = net::parse_ip(net::without_zone(local));
    const auto on = std::find_if(own.begin(), own.end(), [&](const net::LocalAddress& mine) {
        return arrival && mine.address == *arrival;
    });
    if (on != own.end() && net::in_subnet(*address, on->address, on->prefix_length))
        return std::nullopt;
    const std::string network = on != own.end() ? "the network of " + std::string(local) + "/" +
                                                      std::to_string(on->prefix_length)
                                                : "the network it came in on (not known)";
    return host + " is neither the sender " + std::string(sender) + " nor on " + network;
}

}  // namespace quorvel
