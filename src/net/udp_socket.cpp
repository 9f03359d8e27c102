/*
 * Wraps one POSIX UDP socket of a chosen family, along with the text forms of addresses and
 * endpoints used in its results and errors. A socket is created, given options, bound, and then
 * used with send_to and receive_from. Failures throw std::system_error carrying errno and the
 * call's name; a receive that timed out or was interrupted is not a failure. Per-thread caches
 * keep address texts and the receive buffer between calls. close shuts the socket down so that a
 * thread blocked in a receive wakes up.
 */
#include "net/udp_socket.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <system_error>
#include <vector>

namespace quorvel::net {
namespace {

// Reads errno when it runs, so it must come straight after the failing call, before anything else
// can change errno.
[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

// Accepts dotted-decimal IPv4 only. Anything else throws EINVAL, naming `what` and the text.
in_addr parse_ipv4(const std::string& address, const char* what) {
    in_addr out{};
    if (inet_pton(AF_INET, address.c_str(), &out) != 1)
        throw std::system_error(EINVAL, std::generic_category(), std::string(what) + " " + address);
    return out;
}

// "fe80::1%eth0" or "fe80::1%2": the zone's interface index; 0 without a zone.
unsigned zone_index(std::string_view address, const char* what) {
    // A zone is tried first as an interface name ("eth0"), then as an all-digit index. An empty
    // zone ("fe80::1%") or an unknown name throws ENXIO.
    const std::size_t percent = address.find('%');
    if (percent == std::string_view::npos) return 0;
    const std::string zone(address.substr(percent + 1));
    if (const unsigned index = if_nametoindex(zone.c_str()); index != 0) return index;
    if (!zone.empty() && zone.find_first_not_of("0123456789") == std::string::npos)
        return static_cast<unsigned>(std::stoul(zone));
    throw std::system_error(ENXIO, std::generic_category(),
                            std::string(what) + " " + std::string(address));
}

sockaddr_in6 parse_ipv6(const std::string& address, int port, const char* what) {
    sockaddr_in6 out{};
    out.sin6_family = AF_INET6;
    out.sin6_port = htons(static_cast<uint16_t>(port));
    // An empty address leaves sin6_addr zeroed, which means all interfaces; the port is still set.
    if (address.empty()) return out;  // in6addr_any
    // inet_pton takes no zone, so the zone is cut off here and becomes sin6_scope_id below.
    const std::string bare(without_zone(address));
    if (inet_pton(AF_INET6, bare.c_str(), &out.sin6_addr) != 1)
        throw std::system_error(EINVAL, std::generic_category(), std::string(what) + " " + address);
    out.sin6_scope_id = zone_index(address, what);
    return out;
}

// inet_ntop of a received datagram's address, remembered per thread: a
// search hears each device several times (every copy of the search, on both
// families), and inet_ntop formats through sprintf. A slot per address hash,
// the text kept in the slot: one look, no allocation. Only the address is
// the key; a zone is looked up anew each time.
std::string_view address_text(int family, const void* address) {
    struct Slot {
        int family = 0;  // 0: empty
        std::array<std::uint64_t, 2> bytes{};
        std::uint8_t size = 0;
        std::array<char, INET6_ADDRSTRLEN> text{};
    };
    static constexpr std::size_t SLOTS = 256;
    thread_local std::array<Slot, SLOTS> slots;
    std::array<std::uint64_t, 2> bytes{};
    // An IPv4 address fills only the first four bytes and the rest stay zero. The family is part
    // of both the hash and the key, which keeps v4 and v6 entries apart.
    std::memcpy(bytes.data(), address, family == AF_INET6 ? sizeof(in6_addr) : sizeof(in_addr));
    // Multiply-shift over both halves: the top byte picks the slot.
    const std::uint64_t mixed = (bytes[0] * 0x9e3779b97f4a7c15ULL) ^
                                (bytes[1] * 0xc2b2ae3d27d4eb4fULL) ^
                                static_cast<std::uint64_t>(family);
    // The top eight bits pick one of the 256 slots. Another address that lands in the same slot
    // replaces the entry, so the returned view holds only until the next call on this thread that
    // lands there.
    Slot& slot = slots[(mixed * 0x9e3779b97f4a7c15ULL) >> 56];
    if (slot.family != family || slot.bytes != bytes) {
        slot.family = family;
        slot.bytes = bytes;
        // The array is zeroed first so that strlen stops inside it even if inet_ntop fails.
        // INET6_ADDRSTRLEN fits in the byte-wide size.
        slot.text.fill('\0');
        inet_ntop(family, address, slot.text.data(), slot.text.size());
        slot.size = static_cast<std::uint8_t>(std::strlen(slot.text.data()));
    }
    return {slot.text.data(), slot.size};
}

// The text form of an IPv6 address: with the zone (the interface's name, or
// its number when it has none) for a link-local address.
std::string ipv6_text(const in6_addr& address, unsigned scope_id) {
    std::string out(address_text(AF_INET6, &address));
    // A zone is added only to a link-local address that has a scope, for example "fe80::1%eth0".
    if (IN6_IS_ADDR_LINKLOCAL(&address) != 0 && scope_id != 0) {
        char name[IF_NAMESIZE] = {};
        out += '%';
        out += if_indextoname(scope_id, name) != nullptr ? std::string(name)
                                                         : std::to_string(scope_id);
    }
    return out;
}

std::string endpoint(const std::string& address, int port) {
    // A colon means IPv6, which is bracketed so the port's colon stays apart: "[fe80::1]:1900". An
    // empty IPv4 address is shown as the wildcard it binds to.
    if (is_ipv6_text(address)) return "[" + address + "]:" + std::to_string(port);
    return (address.empty() ? std::string("0.0.0.0") : address) + ":" + std::to_string(port);
}

}  // namespace

bool is_ipv6_text(std::string_view address) {
    // Only the presence of a colon is checked; the text is not validated.
    return address.find(':') != std::string_view::npos;
}

std::string_view without_zone(std::string_view address) {
    // With no '%', find returns npos and the whole text comes back.
    return address.substr(0, address.find('%'));
}

bool is_ipv6_link_local(std::string_view address) {
    const std::string bare(without_zone(address));
    in6_addr parsed{};
    return inet_pton(AF_INET6, bare.c_str(), &parsed) == 1 && IN6_IS_ADDR_LINKLOCAL(&parsed) != 0;
}

std::string to_text(const Sender& sender) {
    return "('" + sender.address + "', " + std::to_string(sender.port) + ")";
}

UdpSocket::UdpSocket(IpFamily family) : _family(family) {
    _fd = ::socket(family == IpFamily::v6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC,
                   IPPROTO_UDP);
    if (_fd < 0) fail("socket");
    if (family == IpFamily::v6) {
        int one = 1;
        // With V6-only set, this socket takes IPv6 traffic alone, and no IPv4-mapped senders
        // arrive on it.
        if (::setsockopt(_fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one) != 0) {
            // errno is saved before close, which may change it. The descriptor is closed here
            // because a constructor that throws leaves no destructor to run.
            const int error = errno;
            ::close(_fd);
            _fd = -1;
            throw std::system_error(error, std::generic_category(), "setsockopt IPV6_V6ONLY");
        }
    }
}

UdpSocket::UdpSocket(UdpSocket&& other) noexcept : _fd(other._fd), _family(other._family) {
    // The moved-from socket gets -1, so its close and destructor leave the descriptor alone.
    other._fd = -1;
}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    if (this != &other) {
        // The socket's own descriptor is closed first. Self-move is skipped, because it would
        // otherwise close the descriptor it keeps.
        close();
        _fd = other._fd;
        _family = other._family;
        other._fd = -1;
    }
    return *this;
}

void UdpSocket::close() noexcept {
    if (_fd >= 0) {
        // shutdown wakes a thread blocked in recvfrom on this socket.
        ::shutdown(_fd, SHUT_RDWR);
        ::close(_fd);
        // Setting -1 makes later close calls and the destructor do nothing.
        _fd = -1;
    }
}

void UdpSocket::set_reuse_addr() {
    int one = 1;
    if (::setsockopt(_fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0)
        fail("setsockopt SO_REUSEADDR");
}

bool UdpSocket::set_reuse_port() {
#ifdef SO_REUSEPORT
    int one = 1;
    if (::setsockopt(_fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one) == 0) return true;
    // Returns false when the option is unsupported, either ENOPROTOOPT here or not defined at
    // build time. Any other error throws.
    if (errno == ENOPROTOOPT) return false;
    fail("setsockopt SO_REUSEPORT");
#else
    return false;
#endif
}

void UdpSocket::set_broadcast() {
    int one = 1;
    if (::setsockopt(_fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one) != 0)
        fail("setsockopt SO_BROADCAST");
}

void UdpSocket::set_multicast_ttl(int ttl) {
    if (_family == IpFamily::v6) {
        if (::setsockopt(_fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &ttl, sizeof ttl) != 0)
            fail("setsockopt IPV6_MULTICAST_HOPS");
        return;
    }
    // IPv4 takes a byte-wide TTL, so values above 255 wrap in the cast. IPv6 takes an int hop
    // count.
    unsigned char value = static_cast<unsigned char>(ttl);
    if (::setsockopt(_fd, IPPROTO_IP, IP_MULTICAST_TTL, &value, sizeof value) != 0)
        fail("setsockopt IP_MULTICAST_TTL");
}

void UdpSocket::set_multicast_interface(const std::string& local_address) {
    // Picks the outgoing IPv4 interface by one of its local addresses, not by index.
    in_addr iface = parse_ipv4(local_address, "multicast interface");
    if (::setsockopt(_fd, IPPROTO_IP, IP_MULTICAST_IF, &iface, sizeof iface) != 0)
        fail("setsockopt IP_MULTICAST_IF " + local_address);
}

void UdpSocket::add_membership(const std::string& group, const std::string& local_address) {
    ip_mreq request{};
    request.imr_multiaddr = parse_ipv4(group, "multicast group");
    request.imr_interface = parse_ipv4(local_address, "membership interface");
    if (::setsockopt(_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request) != 0)
        fail("setsockopt IP_ADD_MEMBERSHIP " + group + " on " + local_address);
}

void UdpSocket::set_multicast_interface_index(unsigned interface_index) {
    const auto index = static_cast<int>(interface_index);
    if (::setsockopt(_fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index) != 0)
        fail("setsockopt IPV6_MULTICAST_IF " + std::to_string(interface_index));
}

void UdpSocket::join_group(const std::string& group, unsigned interface_index) {
    ipv6_mreq request{};
    // Only the group address is used, even if it carries a zone; the interface comes from
    // interface_index.
    request.ipv6mr_multiaddr = parse_ipv6(group, 0, "multicast group").sin6_addr;
    request.ipv6mr_interface = interface_index;
    if (::setsockopt(_fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &request, sizeof request) != 0)
        fail("setsockopt IPV6_JOIN_GROUP " + group + " on " + std::to_string(interface_index));
}

// Must be called before receive_from can fill in a datagram's local address and interface index.
void UdpSocket::set_receive_local_address() {
    int one = 1;
    if (_family == IpFamily::v6) {
        if (::setsockopt(_fd, IPPROTO_IPV6, IPV6_RECVPKTINFO, &one, sizeof one) != 0)
            fail("setsockopt IPV6_RECVPKTINFO");
        return;
    }
    if (::setsockopt(_fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof one) != 0)
        fail("setsockopt IP_PKTINFO");
}

void UdpSocket::set_receive_timeout(std::chrono::duration<double> timeout) {
    const double seconds = timeout.count();
    timeval value{};
    value.tv_sec = static_cast<time_t>(std::floor(seconds));
    // The fraction becomes microseconds: 1.25 s gives tv_sec 1 and tv_usec 250000. A zero timeout
    // blocks without limit. When the timeout passes, receive_from returns nothing.
    value.tv_usec = static_cast<suseconds_t>((seconds - std::floor(seconds)) * 1e6);
    if (::setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0)
        fail("setsockopt SO_RCVTIMEO");
}

void UdpSocket::bind(const std::string& address, int port) {
    if (_family == IpFamily::v6) {
        const sockaddr_in6 local = parse_ipv6(address, port, "bind");
        if (::bind(_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
            fail("bind " + endpoint(address.empty() ? "::" : address, port));
        return;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(port));
    // An empty address binds every interface.
    local.sin_addr.s_addr =
        address.empty() ? htonl(INADDR_ANY) : parse_ipv4(address, "bind").s_addr;
    if (::bind(_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        fail("bind " + endpoint(address, port));
}

int UdpSocket::local_port() const {
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    if (::getsockname(_fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) fail("getsockname");
    // The port is read for whichever family the kernel reports, which also gives the port the
    // kernel chose after binding port 0.
    if (local.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6*>(&local)->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(&local)->sin_port);
}

std::string UdpSocket::local_address() const {
    sockaddr_storage local{};
    socklen_t size = sizeof local;
    if (::getsockname(_fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) fail("getsockname");
    if (local.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&local);
        return ipv6_text(in6->sin6_addr, in6->sin6_scope_id);
    }
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&local)->sin_addr, text, sizeof text);
    return text;
}

void UdpSocket::send_to(std::string_view data, const std::string& address, int port) {
    if (_family == IpFamily::v6) {
        const sockaddr_in6 peer = parse_ipv6(address, port, "send to");
        const ssize_t sent = ::sendto(_fd, data.data(), data.size(), 0,
                                      reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
        if (sent < 0) fail("sendto " + endpoint(address, port));
        return;
    }
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    peer.sin_addr = parse_ipv4(address, "send to");
    const ssize_t sent = ::sendto(_fd, data.data(), data.size(), 0,
                                  reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    if (sent < 0) fail("sendto " + endpoint(address, port));
}

std::optional<Datagram> UdpSocket::receive_from(std::size_t max_bytes) {
    // One buffer a thread, kept between receives: a search takes thousands of
    // datagrams, most of them copies, and none should cost a fresh zeroed
    // buffer. Only the received bytes are copied out.
    thread_local std::vector<char> buffer;
    // The buffer only grows. The iovec below uses max_bytes rather than the buffer's size, so a
    // larger buffer left by an earlier call is never read past max_bytes.
    if (buffer.size() < max_bytes) buffer.resize(max_bytes);
    sockaddr_storage peer{};
    iovec part{buffer.data(), max_bytes};
    // Room for the one control message asked for (IP_PKTINFO or
    // IPV6_PKTINFO), when it was.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in6_pktinfo))];
    msghdr message{};
    message.msg_name = &peer;
    message.msg_namelen = sizeof peer;
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // MSG_TRUNC: the datagram's real length, so that a cut one can be told.
    const ssize_t got = ::recvmsg(_fd, &message, MSG_TRUNC);
    if (got < 0) {
        // A receive timeout (EAGAIN or EWOULDBLOCK) or an interruption means nothing arrived, not
        // an error.
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return std::nullopt;
        fail("recvmsg");
    }
    Sender sender;
    if (peer.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&peer);
        sender = Sender{ipv6_text(in6->sin6_addr, in6->sin6_scope_id), ntohs(in6->sin6_port)};
    } else {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&peer);
        // An IPv4 sender skips ipv6_text because no zone applies.
        sender = Sender{std::string(address_text(AF_INET, &in->sin_addr)), ntohs(in->sin_port)};
    }
    const auto length = static_cast<std::size_t>(got);
    // With max_bytes 1500 and a 2000-byte datagram, got is 2000: 1500 bytes are kept and length >
    // max_bytes marks the datagram as cut.
    Datagram datagram{std::string(buffer.data(), std::min(length, max_bytes)),
                      std::move(sender),
                      length > max_bytes,
                      {}};
    // Packet info arrives only after set_receive_local_address. Without it, the local address and
    // interface index keep their initial values.
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level == IPPROTO_IPV6 && header->cmsg_type == IPV6_PKTINFO) {
            in6_pktinfo info{};
            std::memcpy(&info, CMSG_DATA(header), sizeof info);
            datagram.interface_index = info.ipi6_ifindex;
            // For a datagram sent to a multicast group, ipi6_addr is the group, so the local
            // address is left unset; the interface index is still taken.
            if (IN6_IS_ADDR_MULTICAST(&info.ipi6_addr) == 0)
                datagram.local = ipv6_text(info.ipi6_addr, info.ipi6_ifindex);
            continue;
        }
        if (header->cmsg_level != IPPROTO_IP || header->cmsg_type != IP_PKTINFO) continue;
        in_pktinfo info{};
        std::memcpy(&info, CMSG_DATA(header), sizeof info);
        // ipi_spec_dst: the local address of the receiving interface (for
        // a multicast datagram, ipi_addr would be the group).
        datagram.local = address_text(AF_INET, &info.ipi_spec_dst);
        datagram.interface_index = static_cast<unsigned>(info.ipi_ifindex);
    }
    return datagram;
}

}  // namespace quorvel::net
