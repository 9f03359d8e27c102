// The UDP socket type on loopback: datagrams and their senders, time-outs as
// values, long datagrams cut to the receive size and marked, and failures
// that name the call.
#include "net/udp_socket.h"

#include "net/adapters.h"

#include <gtest/gtest.h>

#include <net/if.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <system_error>
#include <vector>

namespace quorvel::net {
namespace {

using namespace std::chrono_literals;

struct Pair {
    Pair() {
        receiver.bind("127.0.0.1", 0);
        receiver.set_receive_timeout(2s);
        sender.bind("127.0.0.1", 0);
    }
    void send(const std::string& data) { sender.send_to(data, "127.0.0.1", receiver.local_port()); }
    UdpSocket receiver;
    UdpSocket sender;
};

TEST(UdpSocket, ReceivesDatagramsWithTheirSenderAndCutsLongOnes) {
    const struct {
        std::size_t size;
        std::size_t max;
        bool truncated;
    } cases[] = {{0, 16, false},     {16, 16, false},  {17, 16, true},
                 {9000, 8192, true}, {3, 8192, false}, {20, 16, true}};
    Pair pair;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        std::string data(c.size, 'a');
        for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
        pair.send(data);
        const std::optional<Datagram> got = pair.receiver.receive_from(c.max);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->data, data.substr(0, c.max));
        EXPECT_EQ(got->truncated, c.truncated);
        EXPECT_EQ(got->sender, (Sender{"127.0.0.1", pair.sender.local_port()}));
    }
}

// Senders that differ in one byte of their address, heard in turn by one
// receiver, then all of them again: each datagram is told by its own sender,
// also after hundreds of others.
TEST(UdpSocket, EachDatagramNamesItsOwnSender) {
    UdpSocket receiver;
    receiver.bind("", 0);
    receiver.set_receive_timeout(2s);
    std::vector<std::string> senders = {"127.0.0.1", "127.0.0.2", "127.1.0.1"};
    for (int i = 0; i < 600; ++i)
        senders.push_back("127.2." + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1));
    for (int round = 0; round < 2; ++round) {
        for (const std::string& from : senders) {
            SCOPED_TRACE(from);
            UdpSocket sender;
            sender.bind(from, 0);
            sender.send_to(from, "127.0.0.1", receiver.local_port());
            const std::optional<Datagram> got = receiver.receive_from(64);
            ASSERT_TRUE(got);
            EXPECT_EQ(got->data, from);
            ASSERT_EQ(got->sender, (Sender{from, sender.local_port()}));
        }
    }
}

TEST(UdpSocket, ATimeOutIsNoDatagramAndNoError) {
    UdpSocket sock;
    sock.bind("127.0.0.1", 0);
    sock.set_receive_timeout(50ms);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(sock.receive_from(64));
    // The receive waited for its time-out (50 ms); a wait is never shorter.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);
}

TEST(UdpSocket, FailuresNameTheCallAndTheAddress) {
    UdpSocket first;
    first.bind("127.0.0.1", 0);
    UdpSocket second;
    try {
        second.bind("127.0.0.1", first.local_port());
        FAIL() << "a second bind to a taken port must fail";
    } catch (const std::system_error& e) {
        EXPECT_EQ(e.code().value(), EADDRINUSE);
        EXPECT_NE(
            std::string(e.what()).find("bind 127.0.0.1:" + std::to_string(first.local_port())),
            std::string::npos)
            << e.what();
    }
    EXPECT_THROW(second.bind("not an address", 0), std::system_error);
    first.close();
    first.close();  // harmless twice
    EXPECT_FALSE(first.is_open());
}

// The namespace's own adapter address (run-test --netns gives one), or empty.
std::string adapter_address() {
    for (const Adapter& adapter : get_adapters())
        for (const AdapterAddress& address : adapter.ips)
            if (address.ipv4 && !address.ipv4->starts_with("127.")) return *address.ipv4;
    return "";
}

// A socket bound to every address learns which one each datagram reached:
// the search's notify socket tells by it which adapter found a device.
TEST(UdpSocket, ReceivingLocalAddressIsTheInterfaceTheDatagramArrivedOn) {
    const std::string adapter = adapter_address();
    ASSERT_FALSE(adapter.empty()) << "needs an adapter besides loopback (run-test --netns)";
    UdpSocket receiver;
    receiver.bind("", 0);
    EXPECT_EQ(receiver.local_address(), "0.0.0.0");
    receiver.set_receive_timeout(2s);
    receiver.set_receive_local_address();
    const struct {
        const char* name;
        std::string from;      // the sender's bound address
        std::string to;        // where the datagram goes
        std::string expected;  // Datagram::local
    } cases[] = {
        {"loopback", "127.0.0.1", "127.0.0.1", "127.0.0.1"},
        {"second loopback address", "127.0.0.1", "127.0.0.2", "127.0.0.2"},
        {"adapter", adapter, adapter, adapter},
        // A multicast datagram names the group as its destination; the
        // interface it came in on is the adapter's.
        {"multicast on the adapter", adapter, "239.255.255.250", adapter},
    };
    receiver.add_membership("239.255.255.250", adapter);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UdpSocket sender;
        sender.bind(c.from, 0);
        EXPECT_EQ(sender.local_address(), c.from);
        sender.send_to(c.name, c.to, receiver.local_port());
        const std::optional<Datagram> got = receiver.receive_from(64);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->data, c.name);
        EXPECT_EQ(got->local, c.expected);
    }
    // Without asking, nothing is told.
    Pair pair;
    pair.send("plain");
    const std::optional<Datagram> plain = pair.receiver.receive_from(64);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->local, "");
}

// IPv6: a link-local sender is told with its zone (the interface's name), a
// multicast datagram with the interface it came in on, and a socket sends
// from the address it is bound to out of the interface it is told.
TEST(UdpSocket, Ipv6CarriesZonesAndInterfaces) {
    ASSERT_EQ(std::system("ip addr add fe80::77:1/64 dev quorvel0 nodad && "
                          "ip addr add fd77::1/64 dev quorvel0 nodad && "
                          "ip addr add fd77::2/64 dev quorvel0 nodad"),
              0)
        << "run me through tests/tools/run-test --netns";
    const unsigned index = if_nametoindex("quorvel0");
    ASSERT_NE(index, 0U);

    UdpSocket receiver(IpFamily::v6);
    receiver.set_reuse_addr();
    receiver.bind("", 0);
    EXPECT_EQ(receiver.local_address(), "::");
    receiver.set_receive_timeout(2s);
    receiver.set_receive_local_address();
    receiver.join_group("ff02::c", index);
    receiver.join_group("ff05::c", index);

    const struct {
        const char* name;
        std::string from;
        std::string to;
        std::string local;  // Datagram::local: empty for a group
    } cases[] = {
        {"link-local to the link's group", "fe80::77:1%quorvel0", "ff02::c", ""},
        {"unique-local to the site's group", "fd77::1", "ff05::c", ""},
        {"unique-local unicast", "fd77::1", "fd77::1", "fd77::1"},
        {"another unique-local sender", "fd77::2", "fd77::1", "fd77::1"},
        {"the first sender again", "fd77::1", "fd77::1", "fd77::1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UdpSocket sender(IpFamily::v6);
        sender.bind(c.from, 0);
        EXPECT_EQ(sender.local_address(), c.from);
        sender.set_multicast_interface_index(index);
        sender.send_to(c.name, c.to, receiver.local_port());
        const std::optional<Datagram> got = receiver.receive_from(64);
        ASSERT_TRUE(got);
        EXPECT_EQ(got->data, c.name);
        EXPECT_EQ(got->sender, (Sender{c.from, sender.local_port()}));
        EXPECT_EQ(got->local, c.local);
        if (c.local.empty()) {
            EXPECT_EQ(got->interface_index, index);
        }
    }

    // IPv6 only: an IPv4 socket may hold the same port.
    UdpSocket v4;
    EXPECT_NO_THROW(v4.bind("", receiver.local_port()));

    // A zone that names no interface, and an address of the other family.
    UdpSocket bad(IpFamily::v6);
    EXPECT_THROW(bad.bind("fe80::77:1%nosuchif0", 0), std::system_error);
    EXPECT_THROW(bad.bind("10.77.0.1", 0), std::system_error);
    try {
        bad.send_to("x", "fe80::1%nosuchif0", 1900);
        FAIL() << "an unknown zone must not be sent to";
    } catch (const std::system_error& e) {
        EXPECT_NE(std::string(e.what()).find("fe80::1%nosuchif0"), std::string::npos) << e.what();
    }
}

TEST(Ipv6Text, ZonesAndLinkLocalAreToldFromTheText) {
    const struct {
        std::string_view text;
        bool ipv6;
        std::string_view bare;
        bool link_local;
    } cases[] = {
        {"192.168.0.20", false, "192.168.0.20", false},
        {"fe80::20%eth0", true, "fe80::20", true},
        {"FE80::20", true, "FE80::20", true},
        {"febf::1", true, "febf::1", true},
        {"fec0::1", true, "fec0::1", false},
        {"fd77::20", true, "fd77::20", false},
        {"2001:db8::1%3", true, "2001:db8::1", false},
        {"not an address", false, "not an address", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(is_ipv6_text(c.text), c.ipv6);
        EXPECT_EQ(without_zone(c.text), c.bare);
        EXPECT_EQ(is_ipv6_link_local(c.text), c.link_local);
    }
}

TEST(Sender, IsWrittenAsAQuotedAddressAndAPort) {
    EXPECT_EQ(to_text({"192.168.0.20", 1900}), "('192.168.0.20', 1900)");
    EXPECT_EQ(to_text({"fe80::20%eth0", 1900}), "('fe80::20%eth0', 1900)");
}

}  // namespace
}  // namespace quorvel::net
