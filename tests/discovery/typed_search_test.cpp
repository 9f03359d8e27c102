// The search of typed targets against stand-in devices in the test's own
// network namespace: what is sent to whom and how often, whose answers
// count, the rate, the end of the collection and the description URLs.
#include "discovery/typed_search.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "discovery/admission.h"
#include "discovery/discovery_fakes.h"
#include "discovery/legacy_search.h"
#include "protocol.h"
#include "quorveldevice/device_registry.h"
#include "support/time_bounds.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::LOAD_SLACK;
using testing::add_local_range;
using testing::Clock;
using testing::FakeListener;
using testing::in_private_namespace;
using testing::Seen;
using testing::send_from;

// Template of a root-device SSDP answer; every {addr} in its LOCATION and USN is filled in by
// answer_from.
const std::string ANSWER =
    "HTTP/1.1 200 OK\r\n"
    "SERVER:Linux UPnP/1.0 FarCam/2.1\r\n"
    "LOCATION:http://{addr}:80/desc.xml\r\n"
    "USN:uuid:far-{addr}::upnp:rootdevice\r\n"
    "\r\n";

std::string answer_from(const std::string& address) {
    std::string text = ANSWER;
    for (std::size_t at; (at = text.find("{addr}")) != std::string::npos;)
        text.replace(at, 6, address);
    return text;
}

// The four arguments of one ctx.admit call, kept in the order they were passed.
struct Admitted {
    SSDPRecord record;
    net::Sender sender;
    std::string adapter;
    std::string typed_host;
};

// Each test runs typed_search with a context wired to this fixture, then checks what the listeners
// heard, what was admitted, the returned counts and the error report. Listener and admit callbacks
// lock mutex before touching the shared records, and the readers below lock it too.
class TypedSearchTest : public ::testing::Test {
  protected:
    // An ASSERT failure here ends the test before its body runs.
    void SetUp() override {
        ASSERT_TRUE(in_private_namespace()) << "run me through tests/tools/run-test --netns";
        // Every address of the far range is this namespace's own: what is
        // sent to them reaches the listeners below.
        ASSERT_TRUE(add_local_range("10.78.0.0/16"));
    }

    // Points every hook of the context at this fixture's members, so the fixture must outlive the
    // search. The admit hook only records its arguments. open_socket is left as the context sets
    // it, except where a test overrides it.
    TypedSearchContext context() {
        TypedSearchContext ctx;
        ctx.destroy_flag = &destroy_flag;
        ctx.report = &report;
        ctx.registry = &registry;
        ctx.admit = [this](const SSDPRecord& record, const net::Sender& sender,
                           const std::string& adapter, const std::string& typed_host) {
            std::lock_guard lock(mutex);
            admitted.push_back({record, sender, adapter, typed_host});
        };
        ctx.out = &out;
        return ctx;
    }

    // EXPECT, not ASSERT: a refusal is reported and the search still runs with whatever targets
    // were parsed.
    TypedSearchCounts search(const std::string& typed) {
        const ParsedTargets parsed = parse_targets(typed);
        EXPECT_TRUE(parsed.ok()) << refusals_text(parsed);
        return typed_search(context(), parsed.targets);
    }

    // A listener on `port` of each of `addresses`, recording what it hears.
    void listen_on(const std::vector<std::string>& addresses, int port,
                   const std::function<void(const std::string& at, const Seen&)>& answer = {}) {
        // The callback records the datagram and its time under the lock, then calls answer only
        // after the lock is released. A send made from inside answer therefore never waits on a
        // lock this callback holds. last_heard ends up as the time of the latest datagram heard by
        // any listener.
        for (const std::string& address : addresses)
            devices.push_back(std::make_unique<FakeListener>(
                port,
                [this, address, port, answer](const Seen& s) {
                    {
                        std::lock_guard lock(mutex);
                        heard[{address, port}].push_back(s);
                        last_heard = s.at;
                    }
                    if (answer) answer(address, s);
                },
                "", "", address));
    }

    // Makes each address (a link-local one with its zone) one of this
    // namespace's, as a /64 on quorvel0, and waits until datagrams reach it.
    void add_ipv6_addresses(const std::vector<std::string>& addresses) {
        // without_zone drops the %zone that the ip command does not take. "replace" also succeeds
        // when the address is already present, and nodad skips duplicate address detection, which
        // would otherwise hold the address back. An ASSERT here returns only from this helper, so
        // callers check HasFatalFailure.
        for (const std::string& address : addresses) {
            const std::string bare(net::without_zone(address));
            ASSERT_EQ(
                std::system(
                    ("ip -6 addr replace " + bare + "/64 dev quorvel0 nodad 2>/dev/null").c_str()),
                0)
                << address;
        }
        // The kernel takes a moment after an IPv6 address is added before it
        // delivers every datagram to it: the search starts once it does.
        for (const std::string& address : addresses) {
            // The probe listens on port 9 of the address and is sent "probe" from that same
            // address, over and over, until it hears one.
            const FakeListener probe(9, {}, "", "", address);
            ASSERT_TRUE(testing::wait_until([&] {
                send_from(address, "probe", address, 9);
                return !probe.seen().empty();
            })) << address;
        }
    }

    // Returns a copy taken under the lock. operator[] inserts an empty vector for a pair never
    // heard, so an empty result means nothing arrived.
    std::vector<Seen> heard_at(const std::string& address, int port) {
        std::lock_guard lock(mutex);
        return heard[{address, port}];
    }

    // Setting this event makes typed_search stop; see ClosingStopsTheSearchAtOnce.
    Event destroy_flag;
    ErrorReport report;
    DeviceRegistry registry;
    std::ostringstream out;
    std::mutex mutex;  // guards admitted, heard and last_heard
    std::vector<Admitted> admitted;
    std::map<std::pair<std::string, int>, std::vector<Seen>> heard;
    Clock::time_point last_heard;
    // Owns the listeners, which stay open until the fixture is destroyed.
    std::vector<std::unique_ptr<FakeListener>> devices;
};

// The /29 spans .0 to .7, eight addresses. Without the network and broadcast addresses, six hosts
// remain, and each gets two M-SEARCH copies on port 1900 and two legacy requests: 6 × 4 = 24 sent.
TEST_F(TypedSearchTest, AsksEachHostOfTheRangeTwiceOnBothPortsAndNothingElse) {
    std::vector<std::string> range;
    for (int i = 0; i < 8; ++i) range.push_back("10.78.1." + std::to_string(i));
    listen_on(range, protocol::SSDP_MULTICAST_PORT);
    listen_on(range, protocol::LEGACY_PORT);

    const TypedSearchCounts counts = search("10.78.1.0/29");

    EXPECT_EQ(counts.sent, 6u * 4);
    EXPECT_EQ(counts.unsent, 0u);
    // The network and broadcast addresses of the range hear nothing.
    for (const std::string& edge : {range.front(), range.back()}) {
        EXPECT_TRUE(heard_at(edge, protocol::SSDP_MULTICAST_PORT).empty()) << edge;
        EXPECT_TRUE(heard_at(edge, protocol::LEGACY_PORT).empty()) << edge;
    }
    std::set<int> legacy_ports;
    for (std::size_t i = 1; i + 1 < range.size(); ++i) {
        const std::vector<Seen> searches = heard_at(range[i], protocol::SSDP_MULTICAST_PORT);
        ASSERT_EQ(searches.size(), 2u) << range[i];
        for (const Seen& s : searches)
            EXPECT_EQ(s.data, "M-SEARCH * HTTP/1.1\r\nHOST:" + range[i] +
                                  ":1900\r\nST:upnp:rootdevice\r\nMAN:\"ssdp:discover\"\r\n\r\n");
        // 10ms of tolerance below the interval.
        EXPECT_GE(searches[1].at - searches[0].at, TYPED_SEARCH_COPY_INTERVAL - 10ms)
            << "the copies to one address are spread";
        const std::vector<Seen> requests = heard_at(range[i], protocol::LEGACY_PORT);
        ASSERT_EQ(requests.size(), 2u) << range[i];
        for (const Seen& s : requests) {
            // legacy_request builds the request text from the sender port, so each request must
            // name the port it left from.
            EXPECT_EQ(s.data, legacy_request(s.sender.port)) << "names the port it came from";
            legacy_ports.insert(s.sender.port);
        }
    }
    // One source port across every legacy request means all of them left through one socket.
    EXPECT_EQ(legacy_ports.size(), 1u);
    EXPECT_EQ(report.copy(), "");
}

TEST_F(TypedSearchTest, TakesAnswersOnlyFromTheAddressesAsked) {
    const std::string far = "10.78.2.5";
    const std::string stranger = "10.78.2.99";  // not asked, answers anyway
    const auto answer = [&](const std::string& at, const Seen& s) {
        // Datagrams recorded with sender port 0 get no reply.
        if (s.sender.port == 0) return;
        const bool legacy = s.data.starts_with(protocol::LEGACY_REQUEST_PREFIX);
        const std::string text = legacy ? "ZENTRIVOL_DEVICE" : answer_from(at);
        send_from(at, text, s.sender.address, s.sender.port);
        send_from(stranger, legacy ? "ZENTRIVOL_DEVICE" : answer_from(stranger), s.sender.address,
                  s.sender.port);
    };
    listen_on({far}, protocol::SSDP_MULTICAST_PORT, answer);
    listen_on({far}, protocol::LEGACY_PORT, answer);

    const TypedSearchCounts counts = search(far + ",10.78.2.6");

    std::lock_guard lock(mutex);
    // The two M-SEARCH copies draw two identical answers from far, and they lead to a single
    // admission.
    ASSERT_EQ(admitted.size(), 1u) << "both copies answered alike: one admission";
    EXPECT_EQ(admitted[0].sender.address, far);
    EXPECT_EQ(admitted[0].record.get("location"), "http://" + far + ":80/desc.xml");
    EXPECT_EQ(admitted[0].adapter, TYPED_ADDRESS_ADAPTER);
    EXPECT_EQ(admitted[0].typed_host, "") << "an answer's LOCATION gets no exception";
    EXPECT_EQ(counts.ssdp_answers, 1u);
    // The legacy reply shows up in the registry as one old device named by its address.
    const DeviceSnapshotPtr rows = registry.snapshot();
    ASSERT_EQ(rows->old_devices.size(), 1u);
    EXPECT_EQ(rows->old_devices[0]->name, far);
    EXPECT_EQ(rows->old_devices[0]->adapter, TYPED_ADDRESS_ADAPTER);
    EXPECT_EQ(counts.legacy_devices, 1u);
    EXPECT_EQ(counts.ignored, 4u) << "the stranger's answer to each copy of each request";
}

// fd78::99 plays the stranger here. Two asked addresses with two M-SEARCH copies each and no
// legacy request give 4 sent. Each asked address's two answers count as one, giving 2 SSDP
// answers.
TEST_F(TypedSearchTest, AsksAnIpv6AddressTwiceByMsearchOnlyAndTakesOnlyItsAnswer) {
    // Global and link-local addresses of this namespace stand for the devices.
    add_ipv6_addresses({"fd78::5", "fd78::99", "fe80::5%quorvel0"});
    if (HasFatalFailure()) return;
    const std::vector<std::string> asked = {"fd78::5", "fe80::5%quorvel0"};
    const auto answer = [](const std::string& at, const Seen& s) {
        // The LOCATION host is the address bracketed and without its zone, as a URL needs.
        const std::string host = "[" + std::string(net::without_zone(at)) + "]";
        send_from(at, answer_from(host), s.sender.address, s.sender.port);
        send_from("fd78::99", answer_from("[fd78::99]"), s.sender.address, s.sender.port);
    };
    listen_on(asked, protocol::SSDP_MULTICAST_PORT, answer);
    listen_on(asked, protocol::LEGACY_PORT);

    const TypedSearchCounts counts = search("fd78::5, fe80::5%quorvel0");

    EXPECT_EQ(counts.sent, 4u);
    EXPECT_EQ(counts.unsent, 0u);
    for (const std::string& address : asked) {
        const std::vector<Seen> searches = heard_at(address, protocol::SSDP_MULTICAST_PORT);
        ASSERT_EQ(searches.size(), 2u) << address;
        for (const Seen& s : searches)
            EXPECT_EQ(s.data, unicast_msearch_request(address)) << address;
        EXPECT_TRUE(heard_at(address, protocol::LEGACY_PORT).empty())
            << address << ": the legacy request is IPv4 only";
    }
    EXPECT_EQ(counts.ssdp_answers, 2u);
    EXPECT_EQ(counts.ignored, 4u) << "the stranger's answer to each copy to each address";
    std::lock_guard lock(mutex);
    std::set<std::string> senders;
    for (const Admitted& a : admitted) senders.insert(a.sender.address);
    // A link-local sender keeps its zone, so the two hosts remain distinct.
    EXPECT_EQ(senders, (std::set<std::string>{"fd78::5", "fe80::5%quorvel0"}));
    EXPECT_EQ(report.copy(), "");
}

// A typed IPv6 address and its twin of the other scope are two hosts: an
// answer from the twin, claiming to be the asked device, is not taken.
TEST_F(TypedSearchTest, AnIpv6AddressIsNotAnsweredForByItsTwinOfTheOtherScope) {
    // fd78::15 and fe80::16 are asked, and their twins fe80::15 and fd78::16 are not.
    add_ipv6_addresses({"fd78::15", "fe80::15%quorvel0", "fd78::16", "fe80::16%quorvel0"});
    if (HasFatalFailure()) return;
    const std::map<std::string, std::string> twin_of = {{"fd78::15", "fe80::15%quorvel0"},
                                                        {"fe80::16%quorvel0", "fd78::16"}};
    // The twin replies with an answer whose LOCATION names the asked address, never the twin's
    // own.
    const auto twin_answers = [&](const std::string& at, const Seen& s) {
        send_from(twin_of.at(at), answer_from("[" + std::string(net::without_zone(at)) + "]"),
                  s.sender.address, s.sender.port);
    };
    listen_on({"fd78::15", "fe80::16%quorvel0"}, protocol::SSDP_MULTICAST_PORT, twin_answers);

    const TypedSearchCounts counts = search("fd78::15 fe80::16%quorvel0");

    EXPECT_EQ(counts.sent, 4u);
    EXPECT_EQ(counts.ssdp_answers, 0u);
    EXPECT_EQ(counts.ignored, 4u) << "each twin's answer to each copy";
    std::lock_guard lock(mutex);
    EXPECT_TRUE(admitted.empty()) << admitted[0].sender.address;
}

// The /24 has 254 hosts, each sent two copies per protocol: 508 datagrams per protocol, 1016 in
// all. Only the highest host, .254, listens, on the legacy port.
TEST_F(TypedSearchTest, KeepsItsRateAndCollectsForItsTimeAfterTheLastDatagram) {
    listen_on({"10.78.3.254"}, protocol::LEGACY_PORT);
    const Clock::time_point start = Clock::now();
    const TypedSearchCounts counts = search("10.78.3.0/24");
    const Clock::time_point end = Clock::now();

    ASSERT_EQ(counts.sent, 254u * 4);
    // Each protocol's last of 508 datagrams may leave no sooner than 507 /
    // rate after its first.
    const auto sending = std::chrono::duration<double>(507.0 / TYPED_SEARCH_RATE_PER_PROTOCOL);
    // 20ms of tolerance below the least possible duration.
    EXPECT_GE(end - start, sending + TYPED_SEARCH_COLLECT - 20ms);
    ASSERT_EQ(heard_at("10.78.3.254", protocol::LEGACY_PORT).size(), 2u);
    std::lock_guard lock(mutex);
    // The search must keep collecting for about TYPED_SEARCH_COLLECT after the last datagram
    // heard, and no longer than that plus LOAD_SLACK.
    EXPECT_GE(end - last_heard, TYPED_SEARCH_COLLECT - 20ms) << "collects after the last one";
    EXPECT_LE(end - last_heard, TYPED_SEARCH_COLLECT + LOAD_SLACK);
}

// The record fields come from the URL itself. ssdp_url is its host, location_url is scheme, host
// and port, and typed_host is set, unlike the empty typed_host of an SSDP answer.
TEST_F(TypedSearchTest, DescriptionUrlIsAdmittedAsIfItsDeviceHadAnsweredWithIt) {
    const TypedSearchCounts counts = search("http://10.78.4.4:8080/dev/desc.xml");
    EXPECT_EQ(counts.sent, 0u) << "a URL alone sends no datagram";
    std::lock_guard lock(mutex);
    ASSERT_EQ(admitted.size(), 1u);
    const Admitted& a = admitted[0];
    EXPECT_EQ(a.record.get("location"), "http://10.78.4.4:8080/dev/desc.xml");
    EXPECT_EQ(a.record.get("ssdp_url"), "10.78.4.4");
    EXPECT_EQ(a.record.get("location_url"), "http://10.78.4.4:8080");
    EXPECT_EQ(a.sender.address, "10.78.4.4");
    EXPECT_EQ(a.typed_host, "10.78.4.4");
    EXPECT_EQ(a.adapter, TYPED_ADDRESS_ADAPTER);
}

TEST_F(TypedSearchTest, AnUnreachableNetworkIsReportedOnceAndTheRestStillAsked) {
    listen_on({"10.78.5.1"}, protocol::SSDP_MULTICAST_PORT);
    // The namespace has no route to 10.250.0.0/16.
    const TypedSearchCounts counts = search("10.250.0.1 10.78.5.1");
    EXPECT_EQ(counts.unsent, 4u);
    EXPECT_EQ(counts.sent, 4u);
    EXPECT_EQ(heard_at("10.78.5.1", protocol::SSDP_MULTICAST_PORT).size(), 2u);
    const std::vector<std::string> entries = report.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NE(entries[0].find("could not send 4 of its 8 datagrams (first to 10.250.0.1)"),
              std::string::npos)
        << entries[0];
}

TEST_F(TypedSearchTest, WithoutIpv6TheIpv6AddressesAreReportedUnsentAndIpv4StillAsked) {
    listen_on({"10.78.6.1"}, protocol::SSDP_MULTICAST_PORT);
    TypedSearchContext ctx = context();
    ctx.open_socket = [](net::IpFamily family) {
        if (family == net::IpFamily::v6)
            throw std::system_error(EAFNOSUPPORT, std::generic_category(), "socket");
        return std::make_unique<net::UdpSocket>(family);
    };
    const TypedSearchCounts counts = typed_search(ctx, parse_targets("fd78::7 10.78.6.1").targets);
    EXPECT_EQ(counts.sent, 4u);
    EXPECT_EQ(counts.unsent, 2u);
    EXPECT_EQ(heard_at("10.78.6.1", protocol::SSDP_MULTICAST_PORT).size(), 2u);
    const std::vector<std::string> entries = report.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_NE(entries[0].find("could not send 2 of its 6 datagrams (first to fd78::7): socket"),
              std::string::npos)
        << entries[0];
}

TEST_F(TypedSearchTest, ClosingStopsTheSearchAtOnce) {
    listen_on({"10.78.16.1"}, protocol::SSDP_MULTICAST_PORT);
    // With the flag already set, nothing at all is sent.
    destroy_flag.set();
    EXPECT_EQ(search("10.78.16.0/20").sent, 0u);
    EXPECT_TRUE(heard_at("10.78.16.1", protocol::SSDP_MULTICAST_PORT).empty());

    destroy_flag.clear();
    // A second thread sets the flag 300ms into a /20 search. That search has 4094 hosts, 16376
    // datagrams in all.
    std::thread closer([this] {
        std::this_thread::sleep_for(300ms);
        destroy_flag.set();
    });
    const Clock::time_point start = Clock::now();
    const TypedSearchCounts counts = search("10.78.16.0/20");
    const auto took = Clock::now() - start;
    closer.join();
    EXPECT_LT(counts.sent, 4094u * 4) << "stopped before the end";
    // The search must return soon after the flag is set, not at the end of its rate-bound sending
    // and collection.
    EXPECT_LT(took, 300ms + LOAD_SLACK);
}

}  // namespace
}  // namespace quorvel
