/*
 * Opens a non-blocking netlink route socket subscribed to the kernel's IPv4 and IPv6 address
 * groups, then lets changed() drain everything queued on it. The destructor closes the socket.
 */
#include "net/address_watch.h"

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

namespace quorvel::net {

AddressWatch::AddressWatch() {
    _fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_ROUTE);
    if (_fd < 0) throw std::system_error(errno, std::generic_category(), "netlink socket");
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
    if (::bind(_fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        // errno is saved first because close may overwrite it.
        const int error = errno;
        ::close(_fd);
        throw std::system_error(error, std::generic_category(), "netlink bind");
    }
}

AddressWatch::~AddressWatch() {
    ::close(_fd);
}

bool AddressWatch::changed() {
    bool any = false;
    std::array<char, 8192> buffer{};
    while (true) {
        // Reads until the queue is empty (EAGAIN) and only then returns. A signal interruption
        // simply retries.
        const ssize_t got = ::recv(_fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EINTR) continue;
            // ENOBUFS: messages were dropped, whatever they said.
            if (errno == ENOBUFS) any = true;
            return any;
        }
        if (got == 0) return any;
        // One read may hold several messages: NLMSG_OK and NLMSG_NEXT step through them while
        // counting down the bytes left. Any message type other than an address added or removed is
        // ignored.
        auto remaining = static_cast<unsigned>(got);
        for (const auto* message = reinterpret_cast<const nlmsghdr*>(buffer.data());
             NLMSG_OK(message, remaining); message = NLMSG_NEXT(message, remaining))
            if (message->nlmsg_type == RTM_NEWADDR || message->nlmsg_type == RTM_DELADDR)
                any = true;
    }
}

}  // namespace quorvel::net
