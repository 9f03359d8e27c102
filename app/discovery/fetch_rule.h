#pragma once
// Where a device's description may be fetched from. LOCATION is the
// device's own text, so it alone must not choose what this computer
// connects to: only the device that sent it, or a host on the subnet the
// datagram came in on, and never this computer itself.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "net/ip_address.h"

namespace quorvel {

// Why the description at `location` must not be fetched, or absent when it
// may be. It may be fetched when its host is an IP address that is the
// datagram's `sender`, or that lies in the subnet of `local` (the local
// address the datagram came in on, its prefix taken from `own`; empty or
// not in `own`: no subnet counts). Never when the URL has user information
// or an IPv6 zone (the link is the one the datagram came in on),
// nor from a loopback, unspecified, multicast or broadcast address, nor from
// any address in `own` (this computer's addresses on every interface), its
// subnets' broadcast addresses included. Pure.
// IPv6: the sender and the local address may carry a zone
// ("fe80::20%eth0"); a link-local host is fetched only when the datagram
// came in on a link (fetch_zone is not empty), and then through that link.
std::optional<std::string> description_fetch_refusal(std::string_view location,
                                                     std::string_view sender,
                                                     std::string_view local,
                                                     std::span<const net::LocalAddress> own);

// True for an IPv6 link-local literal, in brackets or not. Pure.
bool is_link_local_host(std::string_view host);

// The interface ("eth0") a link-local description is fetched through: the
// zone of the sender when it is link-local, else of the local address the
// datagram came in on; empty when neither is. Pure.
std::string fetch_zone(std::string_view sender, std::string_view local);

}  // namespace quorvel
