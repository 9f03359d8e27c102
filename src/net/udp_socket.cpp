#include "net/udp_socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>
#include <vector>

namespace quorvel::net {
namespace {

[[noreturn]] void fail(const std::string& what) {
    throw std::system_error(errno, std::generic_category(), what);
}

in_addr parse_ipv4(const std::string& address, const char* what) {
    in_addr out{};
    if (inet_pton(AF_INET, address.c_str(), &out) != 1)
        throw std::system_error(EINVAL, std::generic_category(), std::string(what) + " " + address);
    return out;
}

std::string endpoint(const std::string& address, int port) {
    return (address.empty() ? std::string("0.0.0.0") : address) + ":" + std::to_string(port);
}

}  // namespace

std::string to_text(const Sender& sender) {
    return "('" + sender.address + "', " + std::to_string(sender.port) + ")";
}

UdpSocket::UdpSocket() {
    _fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP);
    if (_fd < 0) fail("socket");
}

UdpSocket::UdpSocket(UdpSocket&& other) noexcept : _fd(other._fd) {
    other._fd = -1;
}

UdpSocket& UdpSocket::operator=(UdpSocket&& other) noexcept {
    if (this != &other) {
        close();
        _fd = other._fd;
        other._fd = -1;
    }
    return *this;
}

void UdpSocket::close() noexcept {
    if (_fd >= 0) {
        // shutdown wakes a thread blocked in recvfrom on this socket.
        ::shutdown(_fd, SHUT_RDWR);
        ::close(_fd);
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
    unsigned char value = static_cast<unsigned char>(ttl);
    if (::setsockopt(_fd, IPPROTO_IP, IP_MULTICAST_TTL, &value, sizeof value) != 0)
        fail("setsockopt IP_MULTICAST_TTL");
}

void UdpSocket::set_multicast_interface(const std::string& local_address) {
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

void UdpSocket::set_receive_local_address() {
    int one = 1;
    if (::setsockopt(_fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof one) != 0)
        fail("setsockopt IP_PKTINFO");
}

void UdpSocket::set_receive_timeout(std::chrono::duration<double> timeout) {
    const double seconds = timeout.count();
    timeval value{};
    value.tv_sec = static_cast<time_t>(std::floor(seconds));
    value.tv_usec = static_cast<suseconds_t>((seconds - std::floor(seconds)) * 1e6);
    if (::setsockopt(_fd, SOL_SOCKET, SO_RCVTIMEO, &value, sizeof value) != 0)
        fail("setsockopt SO_RCVTIMEO");
}

void UdpSocket::bind(const std::string& address, int port) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(port));
    local.sin_addr.s_addr =
        address.empty() ? htonl(INADDR_ANY) : parse_ipv4(address, "bind").s_addr;
    if (::bind(_fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0)
        fail("bind " + endpoint(address, port));
}

int UdpSocket::local_port() const {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (::getsockname(_fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) fail("getsockname");
    return ntohs(local.sin_port);
}

std::string UdpSocket::local_address() const {
    sockaddr_in local{};
    socklen_t size = sizeof local;
    if (::getsockname(_fd, reinterpret_cast<sockaddr*>(&local), &size) != 0) fail("getsockname");
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &local.sin_addr, text, sizeof text);
    return text;
}

void UdpSocket::send_to(std::string_view data, const std::string& address, int port) {
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<uint16_t>(port));
    peer.sin_addr = parse_ipv4(address, "send to");
    const ssize_t sent = ::sendto(_fd, data.data(), data.size(), 0,
                                  reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
    if (sent < 0) fail("sendto " + endpoint(address, port));
}

std::optional<Datagram> UdpSocket::receive_from(std::size_t max_bytes) {
    std::vector<char> buffer(max_bytes);
    sockaddr_in peer{};
    iovec part{buffer.data(), buffer.size()};
    // Room for the one control message asked for (IP_PKTINFO), when it was.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))];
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
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return std::nullopt;
        fail("recvmsg");
    }
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    const auto length = static_cast<std::size_t>(got);
    Datagram datagram{std::string(buffer.data(), std::min(length, max_bytes)),
                      Sender{text, ntohs(peer.sin_port)},
                      length > max_bytes,
                      {}};
    for (cmsghdr* header = CMSG_FIRSTHDR(&message); header != nullptr;
         header = CMSG_NXTHDR(&message, header)) {
        if (header->cmsg_level != IPPROTO_IP || header->cmsg_type != IP_PKTINFO) continue;
        in_pktinfo info{};
        std::memcpy(&info, CMSG_DATA(header), sizeof info);
        // ipi_spec_dst: the local address of the receiving interface (for
        // a multicast datagram, ipi_addr would be the group).
        char local[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &info.ipi_spec_dst, local, sizeof local);
        datagram.local = local;
    }
    return datagram;
}

}  // namespace quorvel::net
