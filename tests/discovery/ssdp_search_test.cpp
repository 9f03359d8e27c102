// The SSDP search against stand-in devices in the test's own network
// namespace: what goes out, which answers and announcements reach admission,
// the slots of the pool, the search state at the end, failures and floods.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <system_error>

#include "discovery/discovery_fakes.h"
#include "discovery/ssdp_search.h"
#include "protocol.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::adapter;
using testing::add_test_address;
using testing::Clock;
using testing::FakeListener;
using testing::in_private_namespace;
using testing::Seen;
using testing::send_from;
using testing::wait_until;

const std::string GROUP = "239.255.255.250";
const std::string DEVICE = "10.77.0.5";

std::string answer(const std::string& server_line, const std::string& uuid) {
    return "HTTP/1.1 200 OK\r\n" + server_line + "LOCATION: http://" + DEVICE +
           ":80/desc.xml\r\nUSN: uuid:" + uuid + "::upnp:rootdevice\r\nST: upnp:rootdevice\r\n\r\n";
}

std::string notify(const std::string& start_line, const std::string& uuid,
                   const std::string& nts = "ssdp:alive",
                   const std::string& server = "Linux/6.1 UPnP/1.0 Prod/1.0") {
    return start_line + "\r\nHOST: 239.255.255.250:1900\r\nNT: upnp:rootdevice\r\nNTS: " + nts +
           "\r\nSERVER: " + server + "\r\nLOCATION: http://" + DEVICE +
           ":80/desc.xml\r\nUSN: uuid:" + uuid + "::upnp:rootdevice\r\n\r\n";
}

class SsdpSearchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(in_private_namespace()) << "run me through tests/tools/run-test --netns";
        ASSERT_TRUE(add_test_address(DEVICE));
        ASSERT_TRUE(add_test_address("10.77.0.2"));
        notify_sock.set_reuse_addr();
        notify_sock.set_reuse_port();
        notify_sock.bind("", 1900);
    }
    void TearDown() override {
        destroy_flag.set();
        pool.stop_all();
    }

    SsdpSearchContextPtr context(std::vector<net::Adapter> adapters) {
        auto ctx = std::make_shared<SsdpSearchContext>();
        ctx->destroy_flag = &destroy_flag;
        ctx->in_process = &in_process;
        ctx->in_process_after = &in_process_after;
        ctx->pool = &pool;
        ctx->sock_notify = &notify_sock;
        ctx->report = &report;
        ctx->admit = [this](const SSDPRecord& record, const net::Sender& sender) {
            std::lock_guard lock(mutex);
            admitted.emplace_back(record, sender);
        };
        ctx->show_info = [this] {
            std::lock_guard lock(mutex);
            reports_shown.push_back(report.copy());
            shown_at = Clock::now();
        };
        ctx->get_adapters = [adapters] { return adapters; };
        return ctx;
    }
    SsdpSearchContextPtr context() { return context({adapter("quorvel0", {"10.77.0.1"})}); }

    std::vector<std::pair<SSDPRecord, net::Sender>> admissions() {
        std::lock_guard lock(mutex);
        return admitted;
    }
    std::size_t admitted_with_uuid(const std::string& uuid) {
        auto all = admissions();
        return std::count_if(all.begin(), all.end(),
                             [&](const auto& item) { return item.first.get("uuid") == uuid; });
    }
    std::vector<std::string> shown() {
        std::lock_guard lock(mutex);
        return reports_shown;
    }
    // Waits for the pool's threads (admission is handed over synchronously here).
    void wait_search_end() {
        ASSERT_TRUE(wait_until([this] { return !pool.in_process(); }, 8s));
    }

    Event destroy_flag;
    Event in_process;
    Event in_process_after;
    SSDPSearchThread pool;
    net::UdpSocket notify_sock;
    ErrorReport report;
    std::mutex mutex;  // guards admitted and reports_shown
    std::vector<std::pair<SSDPRecord, net::Sender>> admitted;
    std::vector<std::string> reports_shown;
    Clock::time_point shown_at;
};

TEST_F(SsdpSearchTest, SendsTheMSearchFromEveryUsableAddressAndUsesSlotsInOrder) {
    FakeListener device(1900, nullptr, GROUP);
    // Slots: 127.0.0.1 and the IPv6 entries are skipped without taking one;
    // an address that cannot be bound takes one and leaves it idle.
    auto ctx = context({adapter("lo", {"127.0.0.1", std::nullopt}),
                        adapter("quorvel0", {"10.77.0.1", "192.0.2.1", "10.77.0.2"}),
                        adapter("other", {std::nullopt})});
    const auto start = Clock::now();
    ssdp_search_task(ctx);
    const auto returned = Clock::now();

    EXPECT_FALSE(in_process.is_set());
    EXPECT_TRUE(in_process_after.is_set());
    ASSERT_EQ(pool.size(), 6u);
    const std::vector<bool> used = {true, false, true, false, false, false};
    for (std::size_t i = 0; i < used.size(); ++i) {
        EXPECT_EQ(pool[i]->task_in_process(), used[i]) << "search slot " << i;
    }
    EXPECT_TRUE(pool.in_process());

    ASSERT_TRUE(wait_until([&] {
        auto seen = device.seen();
        return std::count_if(seen.begin(), seen.end(),
                             [](const Seen& s) { return s.data.starts_with("M-SEARCH"); }) >= 2;
    }));
    std::vector<Seen> searches;
    for (const Seen& s : device.seen())
        if (s.data.starts_with("M-SEARCH")) searches.push_back(s);
    ASSERT_EQ(searches.size(), 2u);
    const std::string expected =
        "M-SEARCH * HTTP/1.1\r\nHOST:239.255.255.250:1900\r\nST:upnp:rootdevice\r\nMX:2\r\n"
        "MAN:\"ssdp:discover\"\r\n\r\n";
    ASSERT_EQ(expected.size(), 97u);
    EXPECT_EQ(searches[0].data, expected);
    EXPECT_EQ(searches[1].data, expected);
    EXPECT_EQ(searches[0].sender.address, "10.77.0.1");
    EXPECT_EQ(searches[1].sender.address, "10.77.0.2");
    EXPECT_NE(searches[0].sender.port, 1900);
    // Each address's M-SEARCH waits for its NOTIFY listener's head start.
    EXPECT_GE(searches[0].at - start, 40ms);
    EXPECT_GE(searches[1].at - searches[0].at, 40ms);

    // The report is shown at the end of the walk, a fraction of a second in;
    // the task returns once its NOTIFY listeners are done (1.1 s), and the
    // answers are listened for about 2.2 s after each M-SEARCH.
    EXPECT_LT(shown_at - start, 600ms);
    EXPECT_GT(returned - start, 1000ms);
    EXPECT_LT(returned - start, 2000ms);
    wait_search_end();
    const double listened = std::chrono::duration<double>(Clock::now() - start).count();
    EXPECT_GT(listened, 2.2);
    EXPECT_LT(listened, 5.0);
    EXPECT_TRUE(shown().size() == 1 && shown()[0].empty());
    EXPECT_TRUE(admissions().empty());  // our own M-SEARCH is no announcement
}

TEST_F(SsdpSearchTest, AnswersReachAdmissionUnlessTheProductIsEmptyOrTheyAreNotText) {
    std::string oversized =
        "HTTP/1.1 200 OK\r\nUSN: uuid:big::upnp:rootdevice\r\nX-PAD: " + std::string(8300, 'x') +
        "\r\nSERVER: Linux/6.1 UPnP/1.0 Late/1.0\r\n\r\n";
    // The same, padded with three-byte characters so that the cut at 8192
    // bytes falls inside one: the start is still text and still read.
    std::string cut_inside = "HTTP/1.1 200 OK\r\nUSN: uuid:big-utf8::upnp:rootdevice\r\nX-PAD: ";
    while ((8192 - cut_inside.size()) % 3 != 1) cut_inside += 'x';
    while (cut_inside.size() < 9000) cut_inside += "\u20ac";
    const std::vector<std::string> answers = {
        answer("SERVER: Linux/6.1 UPnP/1.0 Prod/1.0\r\n", "normal"),
        answer("", "no-server"),
        answer("SERVER: a/1 UPnP/1.0 /9\r\n", "empty-product"),
        std::string(
            "HTTP/1.1 200 OK\r\nSERVER: \xff\xfe/1 UPnP/1.0 Bad/1\r\nUSN: uuid:bytes::x\r\n\r\n"),
        answer("SERVER: Linux/6.1 UPnP/1.0 Prod/1.0\r\n", "normal"),  // a repeat
        "garbage start line\r\n" + answer("SERVER: L/1 UPnP/1.0 Odd/2\r\n", "odd-start").substr(17),
        oversized,
        cut_inside + "\r\n\r\n",
        answer("SERVER: Linux/6.1 UPnP/1.0 After/1.0\r\n", "after-bad-bytes"),
    };
    FakeListener device(
        1900,
        [&](const Seen& s) {
            if (!s.data.starts_with("M-SEARCH")) return;
            for (const std::string& text : answers)
                send_from(DEVICE, text, s.sender.address, s.sender.port);
        },
        GROUP);
    ssdp_search_task(context());
    wait_search_end();

    EXPECT_EQ(admitted_with_uuid("normal"), 1u);
    EXPECT_EQ(admitted_with_uuid("no-server"), 1u);
    EXPECT_EQ(admitted_with_uuid("empty-product"), 0u);
    EXPECT_EQ(admitted_with_uuid("bytes"), 0u);
    EXPECT_EQ(admitted_with_uuid("odd-start"), 1u);
    EXPECT_EQ(admitted_with_uuid("after-bad-bytes"), 1u);
    ASSERT_EQ(admitted_with_uuid("big"), 1u);
    EXPECT_EQ(admitted_with_uuid("big-utf8"), 1u);
    for (const auto& [record, sender] : admissions()) {
        EXPECT_EQ(sender.address, DEVICE);
        // Only the first 8192 bytes of "big" are read: its SERVER line is lost.
        if (record.get("uuid") == "no-server" || record.get("uuid").starts_with("big")) {
            EXPECT_EQ(record.get("server"), "Not provided") << record.get("uuid");
        }
        if (record.get("uuid") == "normal") {
            EXPECT_EQ(record.get("server"), "Prod");
            EXPECT_EQ(record.get("location"), "http://" + DEVICE + ":80/desc.xml");
        }
    }
    EXPECT_EQ(admissions().size(), 6u);
}

TEST_F(SsdpSearchTest, OnlyExactNotifyAnnouncementsReachAdmission) {
    const std::vector<std::string> announcements = {
        notify("NOTIFY * HTTP/1.1", "alive"),
        notify("NOTIFY * HTTP/1.1", "byebye", "ssdp:byebye"),
        notify("NOTIFY * HTTP/1.1", "empty-product", "ssdp:alive", "a/1 UPnP/1.0 /9"),
        notify("notify * HTTP/1.1", "lower-case"),
        notify("NOTIFY * HTTP/1.1 ", "trailing-space"),
        std::string("NOTIFY * HTTP/1.1\r\nUSN: uuid:bytes::x\r\nX: \xc3\x28\r\n\r\n"),
        notify("NOTIFY * HTTP/1.1", "after-bad-bytes"),
    };
    FakeListener device(
        1900,
        [&](const Seen& s) {
            if (!s.data.starts_with("M-SEARCH")) return;
            for (const std::string& text : announcements) send_from(DEVICE, text, GROUP, 1900);
        },
        GROUP);
    ssdp_search_task(context());
    wait_search_end();

    EXPECT_EQ(admitted_with_uuid("alive"), 1u);
    EXPECT_EQ(admitted_with_uuid("byebye"), 1u);
    EXPECT_EQ(admitted_with_uuid("empty-product"), 1u);  // no product test for announcements
    EXPECT_EQ(admitted_with_uuid("lower-case"), 0u);
    EXPECT_EQ(admitted_with_uuid("trailing-space"), 0u);
    EXPECT_EQ(admitted_with_uuid("bytes"), 0u);
    EXPECT_EQ(admitted_with_uuid("after-bad-bytes"), 1u);
    EXPECT_EQ(admissions().size(), 4u);
}

TEST_F(SsdpSearchTest, AnnouncementsAreHeardForAboutOneSecondAndAnswersForAboutTwo) {
    // Late reports, 1.7 s after the search began: the NOTIFY listener has
    // stopped (at 1.1 s), the answer listener has not (2.2 s).
    FakeListener device(
        1900,
        [&](const Seen& s) {
            if (!s.data.starts_with("M-SEARCH")) return;
            const net::Sender to = s.sender;
            std::thread([to] {
                std::this_thread::sleep_for(1650ms);
                send_from(DEVICE, notify("NOTIFY * HTTP/1.1", "late-notify"), GROUP, 1900);
                send_from(DEVICE, answer("SERVER: L/1 UPnP/1.0 P/1\r\n", "late-answer"), to.address,
                          to.port);
            }).detach();
            send_from(DEVICE, notify("NOTIFY * HTTP/1.1", "early-notify"), GROUP, 1900);
        },
        GROUP);
    ssdp_search_task(context());
    wait_search_end();
    std::this_thread::sleep_for(200ms);  // the detached sender has long finished

    EXPECT_EQ(admitted_with_uuid("early-notify"), 1u);
    EXPECT_EQ(admitted_with_uuid("late-answer"), 1u);
    EXPECT_EQ(admitted_with_uuid("late-notify"), 0u);
}

TEST_F(SsdpSearchTest, NotifyFloodCostsOneAdmissionAndEndsOnTime) {
    std::atomic<bool> flooding{true};
    std::thread flood([&] {
        const std::string text = notify("NOTIFY * HTTP/1.1", "flood");
        net::UdpSocket sock;
        sock.bind(DEVICE, 0);
        while (flooding) {
            sock.send_to(text, GROUP, 1900);
            std::this_thread::sleep_for(2ms);  // about 500 a second
        }
    });
    const auto start = Clock::now();
    ssdp_search_task(context());
    ASSERT_TRUE(wait_until([this] { return !pool.in_process(); }, 8s));
    const double busy = std::chrono::duration<double>(Clock::now() - start).count();
    flooding = false;
    flood.join();
    wait_search_end();

    EXPECT_EQ(admitted_with_uuid("flood"), 1u);
    EXPECT_LT(busy, 4.0);  // the flood keeps no listener beyond its time
}

TEST_F(SsdpSearchTest, SecondSearchRebuildsThePoolAndStillHearsAnnouncements) {
    FakeListener device(
        1900,
        [&](const Seen& s) {
            if (s.data.starts_with("M-SEARCH"))
                send_from(DEVICE, notify("NOTIFY * HTTP/1.1", "again"), GROUP, 1900);
        },
        GROUP);
    auto ctx = context();
    ssdp_search_task(ctx);
    const auto first_slot = pool[0];
    // Without waiting: the second search waits for the first one's threads.
    ssdp_search_task(ctx);
    EXPECT_NE(pool[0], first_slot);
    EXPECT_FALSE(first_slot->task_in_process());
    wait_search_end();
    // One announcement per search; each search admits its own (the membership
    // already exists the second time, which is harmless).
    EXPECT_EQ(admitted_with_uuid("again"), 2u);
    EXPECT_EQ(shown().size(), 2u);
}

TEST_F(SsdpSearchTest, EnumeratorFailureIsReportedAndTheSearchStateEnds) {
    auto ctx = std::make_shared<SsdpSearchContext>(*context());
    ctx->get_adapters = []() -> std::vector<net::Adapter> {
        throw std::runtime_error("no adapters today");
    };
    ssdp_search_task(ctx);
    EXPECT_FALSE(in_process.is_set());
    EXPECT_FALSE(pool.in_process());
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_EQ(shown()[0],
              std::string(SSDP_SEARCH_FAILURE_TEXT) + "std::runtime_error: no adapters today");
}

// Opening the second address's socket fails (no descriptor left) after the
// first address has started its threads: the walk fails half-way. The
// shortage is simulated: really using up the descriptors would also starve
// the sanitizers' runtime, which needs a pipe to check a vtable.
TEST_F(SsdpSearchTest, FailureHalfWayThroughTheWalkStillEndsTheSearchState) {
    auto ctx = std::make_shared<SsdpSearchContext>(
        *context({adapter("quorvel0", {"10.77.0.1", "10.77.0.2"})}));
    int opened = 0;  // only the walk (this thread) opens sockets
    ctx->open_socket = [&opened] {
        if (++opened == 2) throw std::system_error(EMFILE, std::generic_category(), "socket");
        return std::make_shared<net::UdpSocket>();
    };

    ssdp_search_task(ctx);

    EXPECT_FALSE(in_process.is_set());
    ASSERT_EQ(shown().size(), 1u);
    EXPECT_TRUE(shown()[0].starts_with(SSDP_SEARCH_FAILURE_TEXT)) << shown()[0];
    EXPECT_NE(shown()[0].find("socket"), std::string::npos) << shown()[0];
    // The first address was served; without stop_notify the pool would stay busy for good.
    EXPECT_TRUE(pool[0]->task_in_process());
    EXPECT_TRUE(wait_until([this] { return !pool.in_process(); }, 5s));
}

TEST_F(SsdpSearchTest, ClosingDuringTheWalkReturnsWithoutReport) {
    std::vector<std::optional<std::string>> many;
    for (int i = 10; i < 30; ++i) {
        const std::string address = "10.77.0." + std::to_string(i);
        ASSERT_TRUE(add_test_address(address));
        many.push_back(address);
    }
    report.print_i("an earlier failure");
    auto ctx = context({adapter("quorvel0", many)});
    std::thread closer([this] {
        std::this_thread::sleep_for(200ms);
        destroy_flag.set();
    });
    const auto start = Clock::now();
    ssdp_search_task(ctx);
    const auto took = Clock::now() - start;
    closer.join();
    // 20 addresses take a second; the close cuts the walk at the next address.
    EXPECT_LT(took, 600ms);
    EXPECT_TRUE(shown().empty());
    EXPECT_FALSE(pool[19]->task_in_process());
    // The walk was cut short: the search state is left to the close sequence.
    EXPECT_TRUE(in_process.is_set());
}

TEST_F(SsdpSearchTest, ClosedProgramStartsNoSearch) {
    destroy_flag.set();
    FakeListener device(1900, nullptr, GROUP);
    ssdp_search_task(context());
    EXPECT_FALSE(in_process.is_set());
    EXPECT_FALSE(in_process_after.is_set());
    EXPECT_EQ(pool.size(), 0u);
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(device.seen().empty());
}

TEST(AdmissionGate, LetsEachReportThroughOncePerSearch) {
    SSDPRecord record;
    SSDPRecord other = record;
    other.set("uuid", "something else");
    const net::Sender device{"10.0.0.5", 1900};
    const net::Sender other_port{"10.0.0.5", 40000};
    const net::Sender other_address{"10.0.0.6", 1900};

    AdmissionGate gate;
    EXPECT_TRUE(gate.claim(device, record));
    EXPECT_FALSE(gate.claim(device, record));
    EXPECT_TRUE(gate.claim(device, other));
    // A repeat from a fresh socket of the same device is still a repeat.
    EXPECT_FALSE(gate.claim(other_port, record));
    EXPECT_TRUE(gate.claim(other_address, record));
    EXPECT_FALSE(gate.claim(other_address, record));
    EXPECT_EQ(gate.admitted(), 3u);
    EXPECT_EQ(gate.refused(), 3u);

    AdmissionGate next_search;
    EXPECT_TRUE(next_search.claim(device, record));
}

TEST(AdmissionGate, StopsAtItsLimitOfDifferentReports) {
    AdmissionGate gate;
    SSDPRecord record;
    const net::Sender device{"10.0.0.5", 1900};
    for (std::size_t i = 0; i < AdmissionGate::MAX_ADMISSIONS; ++i) {
        record.set("uuid", std::to_string(i));
        ASSERT_TRUE(gate.claim(device, record)) << i;
    }
    record.set("uuid", "one too many");
    EXPECT_FALSE(gate.claim(device, record));
    EXPECT_EQ(gate.admitted(), AdmissionGate::MAX_ADMISSIONS);
}

}  // namespace
}  // namespace quorvel
