#pragma once
// Stand-in devices for the search tests. They run in the test's own network
// namespace (run-test --netns: lo plus quorvel0 with 10.77.0.1/24) and talk
// to the search over real sockets on the namespace's addresses.
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/adapters.h"
#include "net/udp_socket.h"
#include "support/process_figures.h"

namespace quorvel::testing {

using Clock = std::chrono::steady_clock;

// An adapter as the enumerator reports it; an absent entry is an address
// without text (IPv6).
inline net::Adapter adapter(std::string name, std::vector<std::optional<std::string>> ips) {
    net::Adapter out{std::move(name), {}};
    for (auto& ip : ips) out.ips.push_back(net::AdapterAddress{std::move(ip)});
    return out;
}

// The same with IPv6 addresses too: `v6` are IPv6 address texts (a
// link-local one without its zone), the adapter's index `index`.
inline net::Adapter adapter6(std::string name, unsigned index,
                             std::vector<std::optional<std::string>> ips,
                             const std::vector<std::string>& v6) {
    net::Adapter out = adapter(std::move(name), std::move(ips));
    out.index = index;
    for (const std::string& address : v6)
        out.ips.push_back(net::AdapterAddress{
            std::nullopt, 128, net::Ipv6Address{address, 64, address.starts_with("fe80:")}});
    return out;
}

// True inside the namespace that run-test --netns makes: its only adapters
// are lo and quorvel0 (with quorvel0p, the other end of a veth pair, where
// the kernel has no dummy driver), so nothing can leave it. The search tests
// send multicast and broadcast and must never run anywhere else.
inline bool in_private_namespace() {
    return only_adapters({"lo", "quorvel0", "quorvel0p"}, "quorvel0");
}

// Adds an IPv4 address to quorvel0 (inside the test namespace only).
inline bool add_test_address(const std::string& address) {
    if (!in_private_namespace()) return false;
    // An address left from an earlier case of the same run is fine too.
    const std::string add = "ip addr add " + address + "/24 dev quorvel0 2>/dev/null";
    const std::string has = "ip -4 addr show dev quorvel0 | grep -q 'inet " + address + "/'";
    return std::system(add.c_str()) == 0 || std::system(has.c_str()) == 0;
}

// Makes every address of `prefix` (such as "10.78.0.0/16") local, so that
// tests can send from as many addresses as they like (inside the test
// namespace only).
inline bool add_local_range(const std::string& prefix) {
    if (!in_private_namespace()) return false;
    const std::string add = "ip route replace local " + prefix + " dev lo";
    return std::system(add.c_str()) == 0;
}

inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
    const auto end = Clock::now() + deadline;
    while (Clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

// One received datagram and when it arrived.
struct Seen {
    std::string data;
    net::Sender sender;
    Clock::time_point at;
};

// Listens on a UDP port on every address, or on `bind_address` only
// (sharing it with the program's own sockets), and calls `on_datagram` for
// each datagram on its own thread.
class FakeListener {
  public:
    using Handler = std::function<void(const Seen&)>;

    FakeListener(int port, Handler handler, const std::string& group = "",
                 const std::string& group_interface = "10.77.0.1",
                 const std::string& bind_address = "")
        : _handler(std::move(handler)),
          _sock(net::is_ipv6_text(bind_address) ? net::IpFamily::v6 : net::IpFamily::v4) {
        _sock.set_reuse_addr();
        _sock.set_reuse_port();
        _sock.bind(bind_address, port);
        if (!group.empty()) _sock.add_membership(group, group_interface);
        _sock.set_receive_timeout(std::chrono::milliseconds(20));
        _thread = std::thread([this] { run(); });
    }
    // An IPv6 one, member of `groups` on the interface with this index.
    FakeListener(int port, Handler handler, const std::vector<std::string>& groups,
                 unsigned interface_index)
        : _handler(std::move(handler)), _sock(net::IpFamily::v6) {
        _sock.set_reuse_addr();
        _sock.set_reuse_port();
        _sock.bind("", port);
        for (const std::string& group : groups) _sock.join_group(group, interface_index);
        _sock.set_receive_timeout(std::chrono::milliseconds(20));
        _thread = std::thread([this] { run(); });
    }
    FakeListener(const FakeListener&) = delete;
    FakeListener& operator=(const FakeListener&) = delete;
    ~FakeListener() {
        _stop = true;
        _thread.join();
    }

    std::vector<Seen> seen() const {
        std::lock_guard lock(_mutex);
        return _seen;
    }

  private:
    void run() {
        while (!_stop) {
            auto datagram = _sock.receive_from(65536);
            if (!datagram) continue;
            Seen seen{datagram->data, datagram->sender, Clock::now()};
            {
                std::lock_guard lock(_mutex);
                _seen.push_back(seen);
            }
            if (_handler) _handler(seen);
        }
    }

    Handler _handler;
    net::UdpSocket _sock;
    std::atomic<bool> _stop{false};
    mutable std::mutex _mutex;  // guards _seen
    std::vector<Seen> _seen;
    std::thread _thread;
};

// Sends one datagram from `from_address` (port chosen by the system, or `from_port`).
inline void send_from(const std::string& from_address, std::string_view data,
                      const std::string& to_address, int to_port, int from_port = 0) {
    net::UdpSocket sock(net::is_ipv6_text(from_address) ? net::IpFamily::v6 : net::IpFamily::v4);
    if (from_port != 0) {
        sock.set_reuse_addr();
        sock.set_reuse_port();
    }
    sock.bind(from_address, from_port);
    sock.send_to(data, to_address, to_port);
}

}  // namespace quorvel::testing
