// The UDP socket type on loopback: datagrams and their senders, time-outs as
// values, long datagrams cut to the receive size and marked, and failures
// that name the call.
#include "net/udp_socket.h"

#include "net/adapters.h"

#include <gtest/gtest.h>

#include <chrono>
#include <system_error>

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
    } cases[] = {{0, 16, false}, {16, 16, false}, {17, 16, true}, {9000, 8192, true}};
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

TEST(Sender, IsWrittenAsAQuotedAddressAndAPort) {
    EXPECT_EQ(to_text({"192.168.0.20", 1900}), "('192.168.0.20', 1900)");
}

}  // namespace
}  // namespace quorvel::net
