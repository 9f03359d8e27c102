// The UDP socket type on loopback: datagrams and their senders, time-outs as
// values, long datagrams cut to the receive size and marked, and failures
// that name the call.
#include "net/udp_socket.h"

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

TEST(Sender, IsWrittenAsAQuotedAddressAndAPort) {
    EXPECT_EQ(to_text({"192.168.0.20", 1900}), "('192.168.0.20', 1900)");
}

}  // namespace
}  // namespace quorvel::net
