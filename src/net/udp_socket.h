#pragma once
// An owned IPv4 UDP socket. Failing system calls throw std::system_error
// naming the call and its context; a receive time-out is a value, not an error.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvel::net {

// Where a datagram came from: the address text and the port.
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
    // set_receive_local_address(), else empty.
    std::string local;
};

class UdpSocket {
  public:
    // Opens an IPv4 datagram socket.
    UdpSocket();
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
    // Every datagram received from now on tells the local address of the
    // interface it arrived on (Datagram::local): for a socket bound to every
    // address, which of them a device reached (IP_PKTINFO).
    void set_receive_local_address();
    // Receive time-out; zero means block.
    void set_receive_timeout(std::chrono::duration<double> timeout);

    // An empty address binds to every local address.
    void bind(const std::string& address, int port);
    // The bound port (after bind, or after the first send).
    int local_port() const;
    // The bound address as text ("0.0.0.0" when bound to every address).
    std::string local_address() const;

    void send_to(std::string_view data, const std::string& address, int port);
    // Waits at most the receive time-out; absent when it passes. A longer
    // datagram gives its first `max_bytes` bytes, marked truncated.
    std::optional<Datagram> receive_from(std::size_t max_bytes);

    // Harmless on a closed socket.
    void close() noexcept;
    bool is_open() const { return _fd >= 0; }
    int fd() const { return _fd; }

  private:
    int _fd = -1;
};

}  // namespace quorvel::net
