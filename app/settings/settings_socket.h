#pragma once
// The sockets of a settings change as the change uses them, so that tests can
// hand it sockets that yield scripted datagrams and time-outs.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "net/udp_socket.h"

namespace quorvel {

// One IPv4 UDP socket of the change. Failing calls throw std::system_error
// as the socket calls do; a receive time-out is a value.
class SettingsSocket {
  public:
    virtual ~SettingsSocket() = default;

    // Closes the socket and opens a fresh, unbound one in its place.
    virtual void reopen() = 0;
    virtual void set_reuse_addr() = 0;
    virtual void set_multicast_ttl(int ttl) = 0;
    // Joins `group` on the interface that holds `local_address`.
    virtual void add_membership(const std::string& group, const std::string& local_address) = 0;
    // Per receive; never zero (that would block for ever).
    virtual void set_receive_timeout(std::chrono::milliseconds timeout) = 0;
    // An empty address binds to every local address.
    virtual void bind(const std::string& address, int port) = 0;
    virtual void send_to(std::string_view data, const std::string& address, int port) = 0;
    // Waits at most the receive time-out; absent when it passes.
    virtual std::optional<net::Datagram> receive_from(std::size_t max_bytes) = 0;
    // Harmless on a closed socket.
    virtual void close() noexcept = 0;
};

// The change's socket over a system UDP socket: either one of its own (the
// MIPAS socket of one address) or the application's notify socket, which
// reopen() then replaces in place.
class SystemSettingsSocket final : public SettingsSocket {
  public:
    // Opens a socket of its own; throws std::system_error when the system has none to give.
    SystemSettingsSocket();
    // Works on `sock`, which must outlive this object.
    explicit SystemSettingsSocket(net::UdpSocket& sock) : _sock(&sock) {}
    SystemSettingsSocket(const SystemSettingsSocket&) = delete;
    SystemSettingsSocket& operator=(const SystemSettingsSocket&) = delete;

    void reopen() override;
    void set_reuse_addr() override { _sock->set_reuse_addr(); }
    void set_multicast_ttl(int ttl) override { _sock->set_multicast_ttl(ttl); }
    void add_membership(const std::string& group, const std::string& local_address) override {
        _sock->add_membership(group, local_address);
    }
    void set_receive_timeout(std::chrono::milliseconds timeout) override {
        _sock->set_receive_timeout(timeout);
    }
    void bind(const std::string& address, int port) override { _sock->bind(address, port); }
    void send_to(std::string_view data, const std::string& address, int port) override {
        _sock->send_to(data, address, port);
    }
    std::optional<net::Datagram> receive_from(std::size_t max_bytes) override {
        return _sock->receive_from(max_bytes);
    }
    void close() noexcept override { _sock->close(); }

  private:
    std::optional<net::UdpSocket> _own;
    net::UdpSocket* _sock;
};

}  // namespace quorvel
