#pragma once
// An owned UDP socket, IPv4 or IPv6. Failing system calls throw
// std::system_error naming the call and its context; a receive time-out is a
// value, not an error.
//
// IPv6 addresses are written as text; a link-local one carries its zone, the
// interface's name ("fe80::20%eth0"), wherever it is given or received.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::net {

// Where a datagram came from: the address text (for IPv6 link-local with
// its zone: "fe80::20%eth0") and the port.
struct Sender {
    std::string address;
    int port = 0;
    bool operator==(const Sender&) const = default;
};

// The sender as it is written in report texts: ('192.168.0.20', 1900).
std::string to_text(const Sender& sender);

struct Datagram {
    std::string data;  // the bytes as received (at most the receive's max_bytes)
    Sender sender;
    bool truncated = false;  // the datagram was longer: `data` is its start
    // The local address of the interface it arrived on (the address a reply
    // would come from): set only on a socket that asked for it with
    // set_receive_local_address(), else empty. For IPv6 the datagram's
    // destination when that is no multicast group, else empty.
    std::string local;
    // The interface it arrived on, where the socket asked for it; 0 when unknown.
    unsigned interface_index = 0;
};

enum class IpFamily { v4, v6 };

// True for an IPv6 address text (it holds a colon). Pure.
bool is_ipv6_text(std::string_view address);
// The address without its zone: "fe80::20" of "fe80::20%eth0". Pure.
std::string_view without_zone(std::string_view address);
// True for an fe80::/10 address text, with or without zone. Pure.
bool is_ipv6_link_local(std::string_view address);

class UdpSocket {
  public:
    // Opens a datagram socket of the family. An IPv6 one takes IPv6 only
    // (IPV6_V6ONLY), so that it never shares a port with the IPv4 one.
    explicit UdpSocket(IpFamily family = IpFamily::v4);
    UdpSocket(UdpSocket&& other) noexcept;
    UdpSocket& operator=(UdpSocket&& other) noexcept;
    UdpSocket(const UdpSocket&) = delete;
    UdpSocket& operator=(const UdpSocket&) = delete;
    ~UdpSocket() { close(); }

    void set_reuse_addr();
    // Returns false where the platform lacks SO_REUSEPORT or refuses it with
    // ENOPROTOOPT; any other failure throws.
    bool set_reuse_port();
    void set_broadcast();
    void set_multicast_ttl(int ttl);
    // Sends multicast out of the interface that holds `local_address`.
    void set_multicast_interface(const std::string& local_address);
    // Joins `group` on the interface that holds `local_address`.
    void add_membership(const std::string& group, const std::string& local_address);
    // IPv6: sends multicast out of the interface with this index.
    void set_multicast_interface_index(unsigned interface_index);
    // IPv6: joins `group` ("ff02::c") on the interface with this index.
    void join_group(const std::string& group, unsigned interface_index);
    // Every datagram received from now on tells the local address of the
    // interface it arrived on (Datagram::local): for a socket bound to every
    // address, which of them a device reached (IP_PKTINFO; for IPv6
    // IPV6_RECVPKTINFO, which also gives Datagram::interface_index).
    void set_receive_local_address();
    // Receive time-out; zero means block.
    void set_receive_timeout(std::chrono::duration<double> timeout);

    // An empty address binds to every local address of the family.
    void bind(const std::string& address, int port);
    // The bound port (after bind, or after the first send).
    int local_port() const;
    // The bound address as text ("0.0.0.0" or "::" when bound to every address).
    std::string local_address() const;

    void send_to(std::string_view data, const std::string& address, int port);
    // Waits at most the receive time-out; absent when it passes. A longer
    // datagram gives its first `max_bytes` bytes, marked truncated.
    std::optional<Datagram> receive_from(std::size_t max_bytes);

    // Harmless on a closed socket.
    void close() noexcept;
    bool is_open() const { return _fd >= 0; }
    int fd() const { return _fd; }
    IpFamily family() const { return _family; }

  private:
    int _fd = -1;
    IpFamily _family = IpFamily::v4;
};

}  // namespace quorvel::net
