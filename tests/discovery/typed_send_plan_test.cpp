// The typed search's send order on a simulated clock: the rate each
// protocol promises, every address asked exactly twice per protocol (IPv6
// addresses the M-SEARCH only), the copies spread, and the two protocols
// interleaved so that a /20 is sent in about four seconds.
#include "discovery/typed_send_plan.h"

#include <gtest/gtest.h>

#include <map>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Clock = TypedSendPlan::Clock;

// What the typed search promises the networks it asks: per protocol, at most
// this many datagrams in any second.
constexpr int PROMISED_RATE = 2000;

struct Sent {
    Clock::duration at;
    std::string address;
};

// Every datagram of the plan as the search sends it: each one as soon as it
// is due, on a clock that only the plan moves, except that the sender
// stalls for `stall` before its datagram number `stall_at` (then sends all
// that are due at once).
std::map<TypedProtocol, std::vector<Sent>> drive(const std::vector<std::string>& ipv4,
                                                 const std::vector<std::string>& ipv6,
                                                 std::size_t stall_at = 0,
                                                 Clock::duration stall = {}) {
    std::vector<std::string> ssdp = ipv4;
    ssdp.insert(ssdp.end(), ipv6.begin(), ipv6.end());
    const Clock::time_point start{};
    TypedSendPlan plan(ssdp, ipv4, start);
    std::map<TypedProtocol, std::vector<Sent>> sent;
    Clock::time_point now = start;
    for (std::size_t count = 1; !plan.done(); ++count) {
        now = std::max(now, plan.next_due());
        if (count == stall_at) now += stall;
        sent[plan.protocol()].push_back({now - start, plan.address()});
        plan.advance(now);
    }
    return sent;
}

std::vector<std::string> ipv4_hosts(int count) {
    std::vector<std::string> out;
    for (int i = 1; i <= count; ++i)
        out.push_back("10.99." + std::to_string(16 + i / 256) + "." + std::to_string(i % 256));
    return out;
}

TEST(TypedSendPlan, EachProtocolKeepsItsRateAndAsksEveryAddressTwice) {
    const struct {
        const char* name;
        std::vector<std::string> ipv4;
        std::vector<std::string> ipv6;
        std::size_t stall_at = 0;
    } cases[] = {
        {"one IPv4 address", {"10.99.2.7"}, {}},
        {"IPv6 only", {}, {"fd77::1:1", "fe80::1:3%qdev0"}},
        {"a /20 and IPv6", ipv4_hosts(4094), {"fd77::1:1", "2001:db8::7"}},
        // Catching up after a stall must not crowd a second.
        {"a /20 after a stall", ipv4_hosts(4094), {}, 3000},
        {"a /29 after a stall", ipv4_hosts(6), {}, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto sent = drive(c.ipv4, c.ipv6, c.stall_at, 700ms);
        ASSERT_EQ(sent.count(TypedProtocol::legacy), c.ipv4.empty() ? 0u : 1u)
            << "the legacy request is IPv4 only";
        for (const auto& [protocol, datagrams] : sent) {
            SCOPED_TRACE(protocol == TypedProtocol::ssdp ? "M-SEARCH" : "legacy");
            // Any PROMISED_RATE + 1 datagrams in a row span a second at least.
            for (std::size_t i = 0; i + PROMISED_RATE < datagrams.size(); ++i)
                ASSERT_GE(datagrams[i + PROMISED_RATE].at - datagrams[i].at, 1s) << i;
            std::map<std::string, std::vector<Clock::duration>> asked;
            for (const Sent& s : datagrams) asked[s.address].push_back(s.at);
            const std::size_t expected =
                protocol == TypedProtocol::ssdp ? c.ipv4.size() + c.ipv6.size() : c.ipv4.size();
            EXPECT_EQ(asked.size(), expected);
            for (const auto& [address, times] : asked) {
                ASSERT_EQ(times.size(), 2u) << address;
                EXPECT_GE(times[1] - times[0], 200ms) << address << ": the copies are spread";
            }
        }
    }
}

TEST(TypedSendPlan, TheProtocolsInterleaveSoASlash20IsSentInAboutFourSeconds) {
    const std::vector<std::string> range = ipv4_hosts(4094);
    const auto sent = drive(range, {});
    const auto& ssdp = sent.at(TypedProtocol::ssdp);
    const auto& legacy = sent.at(TypedProtocol::legacy);
    // 8188 datagrams a protocol at 2000/s: the last goes at 4.09 s, leaving
    // the collection and the descriptions time within the /20's 8 s.
    EXPECT_LT(std::max(ssdp.back().at, legacy.back().at), 4200ms);
    // An address hears its M-SEARCH and its legacy request side by side.
    EXPECT_EQ(ssdp[0].address, range[0]);
    EXPECT_EQ(legacy[0].address, range[0]);
    EXPECT_EQ(ssdp[100].at, legacy[100].at);
}

}  // namespace
}  // namespace quorvel
