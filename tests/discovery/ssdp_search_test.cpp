// The SSDP search against stand-in devices in the test's own network
// namespace: what goes out, which answers and announcements reach admission,
// the slots of the pool, the search state at the end, failures and floods.
#include <gtest/gtest.h>

#include <net/if.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <stdexcept>
#include <system_error>

#include "discovery/discovery_fakes.h"
#include "discovery/ssdp_search.h"
#include "protocol.h"
#include "support/time_bounds.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::LOAD_SLACK;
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

// One hand-over to admission.
struct Admitted {
    SSDPRecord record;
    net::Sender sender;
    std::string adapter;
};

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
        ctx->admit = [this](const SSDPRecord& record, const net::Sender& sender,
                            const std::string& adapter, const Heard&) {
            std::lock_guard lock(mutex);
            EXPECT_FALSE(begun.empty()) << "handed over before admission knew the search";
            admitted.push_back({record, sender, adapter});
        };
        ctx->begin_admissions = [this](const std::vector<net::Adapter>& adapters) {
            std::lock_guard lock(mutex);
            std::vector<std::string> names;
            for (const net::Adapter& a : adapters) names.push_back(a.name);
            begun.push_back(names);
        };
        ctx->show_info = [this] {
            std::lock_guard lock(mutex);
            reports_shown.push_back(report.copy());
            // The walk is over and its threads are listening (each NOTIFY
            // listener had its head start to take its task).
            busy_at_show.clear();
            for (std::size_t i = 0; i < pool.size(); ++i)
                busy_at_show.push_back(pool.notify_thread(i)->task_in_process());
        };
        ctx->get_adapters = [adapters] { return adapters; };
        return ctx;
    }
    SsdpSearchContextPtr context() { return context({adapter("quorvel0", {"10.77.0.1"})}); }

    std::vector<Admitted> admissions() {
        std::lock_guard lock(mutex);
        return admitted;
    }
    std::size_t admitted_with_uuid(const std::string& uuid) {
        auto all = admissions();
        return std::count_if(all.begin(), all.end(),
                             [&](const auto& item) { return item.record.get("uuid") == uuid; });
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
    std::mutex mutex;  // guards admitted, begun and reports_shown
    std::vector<Admitted> admitted;
    // Per search: the adapters admission was told this computer has.
    std::vector<std::vector<std::string>> begun;
    std::vector<std::string> reports_shown;
    std::vector<bool> busy_at_show;  // per slot, its NOTIFY listener when the report was shown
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
    EXPECT_EQ(busy_at_show, (std::vector<bool>{true, false, true, false, false, false}));

    // Each address sends its copies of the M-SEARCH, byte for byte the same,
    // spread over the first part of its window.
    const std::size_t copies = 2 * SSDP_SEARCH_COPIES;
    ASSERT_TRUE(wait_until([&] {
        auto seen = device.seen();
        return std::count_if(seen.begin(), seen.end(), [](const Seen& s) {
                   return s.data.starts_with("M-SEARCH");
               }) >= static_cast<long>(copies);
    }));
    std::map<std::string, std::vector<Seen>> searches;
    for (const Seen& s : device.seen())
        if (s.data.starts_with("M-SEARCH")) searches[s.sender.address].push_back(s);
    const std::string expected =
        "M-SEARCH * HTTP/1.1\r\nHOST:239.255.255.250:1900\r\nST:upnp:rootdevice\r\nMX:2\r\n"
        "MAN:\"ssdp:discover\"\r\n\r\n";
    ASSERT_EQ(expected.size(), 97u);
    ASSERT_EQ(searches.size(), 2u);
    // Each address's first copy waits for its NOTIFY listener's head start,
    // the address before it for its own; each further copy comes its interval
    // later. Counted from the start (a copy is never early, and it is heard
    // after it went out): a late copy may be followed closely by the next.
    const std::vector<std::string> walked = {"10.77.0.1", "10.77.0.2"};
    for (std::size_t k = 0; k < walked.size(); ++k) {
        SCOPED_TRACE(walked[k]);
        const std::vector<Seen>& sent = searches[walked[k]];
        ASSERT_EQ(sent.size(), static_cast<std::size_t>(SSDP_SEARCH_COPIES));
        for (std::size_t i = 0; i < sent.size(); ++i) {
            EXPECT_EQ(sent[i].data, expected);
            EXPECT_EQ(sent[i].sender.port, sent[0].sender.port);  // all from its own socket
            EXPECT_GE(sent[i].at - start, static_cast<int>(k + 1) * SSDP_NOTIFY_HEAD_START +
                                              static_cast<int>(i) * SSDP_SEARCH_COPY_INTERVAL);
        }
        EXPECT_NE(sent[0].sender.port, 1900);
        // The copies are spread over 0.6 s, early in the window.
        EXPECT_LT(sent.back().at - sent.front().at,
                  (SSDP_SEARCH_COPIES - 1) * SSDP_SEARCH_COPY_INTERVAL + LOAD_SLACK);
    }

    // The report is shown at the end of the walk, while the NOTIFY listeners
    // still listen (busy_at_show above); the task returns once they are done
    // (SSDP_NOTIFY_TIMEOUT), and the answers are listened for until MX after
    // the last copy (SSDP_TIMEOUT).
    EXPECT_GT(returned - start, SSDP_NOTIFY_TIMEOUT - 100ms);
    EXPECT_LT(returned - start, SSDP_NOTIFY_TIMEOUT + LOAD_SLACK);
    wait_search_end();
    const auto listened = Clock::now() - start;
    EXPECT_GT(listened, SSDP_TIMEOUT);
    EXPECT_LT(listened, SSDP_TIMEOUT + 3s);  // 3 s of slack: the pool is polled every 5 ms
    EXPECT_TRUE(shown().size() == 1 && shown()[0].empty());
    EXPECT_TRUE(admissions().empty());  // our own M-SEARCH is no announcement
    // Admission learns every adapter the search was given, once.
    std::lock_guard lock(mutex);
    EXPECT_EQ(begun, (std::vector<std::vector<std::string>>{{"lo", "quorvel0", "other"}}));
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
    for (const auto& [record, sender, found_through] : admissions()) {
        EXPECT_EQ(sender.address, DEVICE);
        // Answers come to the search socket of the one searched address.
        EXPECT_EQ(found_through, "10.77.0.1");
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

// Which local address found a device: the search socket's for an answer,
// the receiving interface's for an announcement on the shared notify socket.
TEST_F(SsdpSearchTest, EveryReportCarriesTheLocalAddressItWasFoundThrough) {
    FakeListener device(
        1900,
        [&](const Seen& s) {
            if (!s.data.starts_with("M-SEARCH")) return;
            const std::string via = s.sender.address;
            send_from(DEVICE, answer("SERVER: L/1 UPnP/1.0 Cam/1\r\n", "answer-" + via),
                      s.sender.address, s.sender.port);
            send_from(DEVICE, notify("NOTIFY * HTTP/1.1", "notify-" + via), GROUP, 1900);
        },
        GROUP);
    ssdp_search_task(context({adapter("quorvel0", {"10.77.0.1", "10.77.0.2"})}));
    wait_search_end();

    std::map<std::string, std::string> found_through;
    for (const auto& [record, sender, via] : admissions()) found_through[record.get("uuid")] = via;
    EXPECT_EQ(found_through["answer-10.77.0.1"], "10.77.0.1");
    EXPECT_EQ(found_through["answer-10.77.0.2"], "10.77.0.2");
    // The announcements come in on quorvel0: the kernel names the address a
    // reply to the device would come from, one of the adapter's (here the
    // device's own address is local too, so it may be that one).
    const std::vector<std::string> local = {"10.77.0.1", "10.77.0.2", DEVICE};
    for (const char* uuid : {"notify-10.77.0.1", "notify-10.77.0.2"}) {
        ASSERT_TRUE(found_through.contains(uuid)) << uuid;
        EXPECT_NE(std::find(local.begin(), local.end(), found_through[uuid]), local.end())
            << uuid << " found through '" << found_through[uuid] << "'";
    }
}

// IPv6 on quorvel0: its link-local and unique-local addresses, and a device
// at fd77::5 and fe80::77:5 (local too, so the test can send from them).
class SsdpSearch6Test : public SsdpSearchTest {
  protected:
    void SetUp() override {
        SsdpSearchTest::SetUp();
        for (const char* address : {"fe80::77:1", "fd77::1", "fd77::5", "fe80::77:5"}) {
            const std::string add =
                std::string("ip addr add ") + address + "/64 dev quorvel0 nodad 2>/dev/null";
            const std::string has =
                std::string("ip -6 addr show dev quorvel0 | grep -q 'inet6 ") + address + "/'";
            ASSERT_TRUE(std::system(add.c_str()) == 0 || std::system(has.c_str()) == 0) << address;
        }
        index = if_nametoindex("quorvel0");
        ASSERT_NE(index, 0u);
        notify_sock6 = open_notify_socket_v6(1900);
    }
    SsdpSearchContextPtr context6(bool ipv4, bool ipv6) {
        auto base = context(
            {testing::adapter6("quorvel0", index, {"10.77.0.1"}, {"fe80::77:1", "fd77::1"})});
        auto ctx = std::make_shared<SsdpSearchContext>(*base);
        ctx->sock_notify6 = notify_sock6.get();
        ctx->search_ipv4 = ipv4;
        ctx->search_ipv6 = ipv6;
        return ctx;
    }
    // The M-SEARCH copies heard, by sender address.
    static std::map<std::string, std::vector<std::string>> searches(const FakeListener& listener) {
        std::map<std::string, std::vector<std::string>> out;
        for (const Seen& s : listener.seen())
            if (s.data.starts_with("M-SEARCH")) out[s.sender.address].push_back(s.data);
        return out;
    }

    unsigned index = 0;
    std::unique_ptr<net::UdpSocket> notify_sock6;
};

// From the link-local address to ff02::c and from the unique-local one to
// ff05::c, each with its group in HOST, as many copies as on IPv4; answers
// and announcements reach admission with the address they were found
// through, a link-local one with its zone.
TEST_F(SsdpSearch6Test, SearchesBothGroupsAndAdmitsWhatAnswers) {
    const std::string link = "fe80::77:1%quorvel0";
    FakeListener v4(1900, nullptr, GROUP);
    FakeListener v6(
        1900,
        [&](const Seen& s) {
            if (!s.data.starts_with("M-SEARCH")) return;
            // Unicast between two link-local addresses of one host does not
            // arrive here (the lab's end-to-end tests answer across a link).
            if (s.data.find("HOST:[FF05::C]:1900") != std::string::npos)
                send_from("fd77::5", answer("SERVER: L/1 UPnP/1.0 Cam/1\r\n", "answer-site"),
                          s.sender.address, s.sender.port);
            send_from("fe80::77:5%quorvel0", notify("NOTIFY * HTTP/1.1", "notify6"), "ff02::c",
                      1900);
        },
        {"ff02::c", "ff05::c"}, index);
    ssdp_search_task(context6(true, true));
    wait_search_end();

    const auto request = [](const std::string& host) {
        return "M-SEARCH * HTTP/1.1\r\nHOST:" + host +
               "\r\nST:upnp:rootdevice\r\nMX:2\r\nMAN:\"ssdp:discover\"\r\n\r\n";
    };
    auto heard6 = searches(v6);
    EXPECT_EQ(heard6.size(), 2u);
    EXPECT_EQ(heard6[link],
              std::vector<std::string>(SSDP_SEARCH_COPIES, request("[FF02::C]:1900")));
    EXPECT_EQ(heard6["fd77::1"],
              std::vector<std::string>(SSDP_SEARCH_COPIES, request("[FF05::C]:1900")));
    auto heard4 = searches(v4);
    EXPECT_EQ(heard4.size(), 1u);
    EXPECT_EQ(heard4["10.77.0.1"].size(), static_cast<std::size_t>(SSDP_SEARCH_COPIES));

    std::map<std::string, Admitted> found;
    for (const Admitted& a : admissions()) found.emplace(a.record.get("uuid"), a);
    ASSERT_TRUE(found.contains("answer-site"));
    EXPECT_EQ(found["answer-site"].adapter, "fd77::1");
    EXPECT_EQ(found["answer-site"].sender.address, "fd77::5");
    // Sent to the link's group: found through the interface's link-local address.
    ASSERT_TRUE(found.contains("notify6"));
    EXPECT_EQ(found["notify6"].adapter, link);
    EXPECT_EQ(found["notify6"].sender.address, "fe80::77:5%quorvel0");
}

// The scan's -4 and -6: one family's search leaves the other's silent.
TEST_F(SsdpSearch6Test, OneFamilyOnly) {
    for (const bool ipv4 : {true, false}) {
        SCOPED_TRACE(ipv4 ? "IPv4 only" : "IPv6 only");
        FakeListener v4(1900, nullptr, GROUP);
        FakeListener v6(1900, nullptr, {"ff02::c", "ff05::c"}, index);
        ssdp_search_task(context6(ipv4, !ipv4));
        wait_search_end();
        EXPECT_EQ(searches(v4).size(), ipv4 ? 1u : 0u);
        EXPECT_EQ(searches(v6).size(), ipv4 ? 0u : 2u);
    }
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
        // Without LOCATION there is nothing to read or show: a byebye as
        // devices send it, and an announcement with neither SERVER nor LOCATION.
        "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: upnp:rootdevice\r\nNTS: "
        "ssdp:byebye\r\nUSN: uuid:byebye-bare::upnp:rootdevice\r\n\r\n",
        "NOTIFY * HTTP/1.1\r\nNTS: ssdp:alive\r\nUSN: uuid:no-location::upnp:rootdevice\r\n\r\n",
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
    EXPECT_EQ(admitted_with_uuid("byebye"), 0u) << "a device that leaves is not listed";
    EXPECT_EQ(admitted_with_uuid("empty-product"), 1u);  // no product test for announcements
    EXPECT_EQ(admitted_with_uuid("lower-case"), 0u);
    EXPECT_EQ(admitted_with_uuid("trailing-space"), 0u);
    EXPECT_EQ(admitted_with_uuid("bytes"), 0u);
    EXPECT_EQ(admitted_with_uuid("after-bad-bytes"), 1u);
    EXPECT_EQ(admitted_with_uuid("byebye-bare"), 0u);
    EXPECT_EQ(admitted_with_uuid("no-location"), 0u);
    EXPECT_EQ(admissions().size(), 3u);
}

TEST_F(SsdpSearchTest, ReportsToTheLastCopyAreHeardUpToMxLaterOnBothSockets) {
    // A device that answers the last copy of the M-SEARCH almost MX later, by
    // NOTIFY and by answer: both are heard (the NOTIFY listening once ended
    // 1.1 s after it began). Reports long after the window are not.
    std::atomic<int> copies{0};
    std::vector<std::thread> senders;
    std::mutex senders_mutex;  // guards senders
    FakeListener device(
        1900,
        [&](const Seen& s) {
            if (!s.data.starts_with("M-SEARCH")) return;
            const net::Sender to = s.sender;
            const int copy = ++copies;
            std::lock_guard lock(senders_mutex);
            if (copy == SSDP_SEARCH_COPIES) {
                senders.emplace_back([to] {
                    std::this_thread::sleep_for(protocol::SSDP_MSEARCH_MX - 150ms);
                    send_from(DEVICE, notify("NOTIFY * HTTP/1.1", "late-notify"), GROUP, 1900);
                    send_from(DEVICE, answer("SERVER: L/1 UPnP/1.0 P/1\r\n", "late-answer"),
                              to.address, to.port);
                });
            } else if (copy == 1) {
                senders.emplace_back([to] {
                    std::this_thread::sleep_for(SSDP_NOTIFY_TIMEOUT + 800ms);
                    send_from(DEVICE, notify("NOTIFY * HTTP/1.1", "after-window"), GROUP, 1900);
                });
                send_from(DEVICE, notify("NOTIFY * HTTP/1.1", "early-notify"), GROUP, 1900);
            }
        },
        GROUP);
    ssdp_search_task(context());
    wait_search_end();
    {
        std::lock_guard lock(senders_mutex);
        for (auto& sender : senders) sender.join();
    }
    std::this_thread::sleep_for(200ms);  // in case the late one were still read

    EXPECT_EQ(copies, SSDP_SEARCH_COPIES);
    EXPECT_EQ(admitted_with_uuid("early-notify"), 1u);
    EXPECT_EQ(admitted_with_uuid("late-notify"), 1u);
    EXPECT_EQ(admitted_with_uuid("late-answer"), 1u);
    EXPECT_EQ(admitted_with_uuid("after-window"), 0u);
}

TEST_F(SsdpSearchTest, RepeatedCopiesDoubleNoAdmissionAndNoReportEntry) {
    // The device answers every copy: the same answer, an answer whose DATE
    // changes, an answer with a broken USN, and a NOTIFY. Each is one report
    // and one admission, and the broken USN one entry of the error report.
    std::atomic<int> copies{0};
    FakeListener device(
        1900,
        [&](const Seen& s) {
            if (!s.data.starts_with("M-SEARCH")) return;
            const int copy = ++copies;
            const std::string server = "SERVER: Linux/6.1 UPnP/1.0 Prod/1.0\r\n";
            send_from(DEVICE, answer(server, "same"), s.sender.address, s.sender.port);
            send_from(DEVICE,
                      answer(server + "DATE: copy " + std::to_string(copy) + "\r\n", "dated"),
                      s.sender.address, s.sender.port);
            send_from(DEVICE,
                      "HTTP/1.1 200 OK\r\n" + server + "USN: broken\r\nX-KIND: bad-usn\r\n\r\n",
                      s.sender.address, s.sender.port);
            send_from(DEVICE, notify("NOTIFY * HTTP/1.1", "announced"), GROUP, 1900);
        },
        GROUP);
    ssdp_search_task(context());
    wait_search_end();

    EXPECT_EQ(copies, SSDP_SEARCH_COPIES);
    EXPECT_EQ(admitted_with_uuid("same"), 1u);
    EXPECT_EQ(admitted_with_uuid("dated"), 1u);
    EXPECT_EQ(admitted_with_uuid("announced"), 1u);
    EXPECT_EQ(admitted_with_uuid("Not provided"), 1u);  // the broken USN
    EXPECT_EQ(admissions().size(), 4u);
    const std::string text = report.copy();
    std::size_t entries = 0;
    for (auto at = text.find("has incorrect format"); at != std::string::npos;
         at = text.find("has incorrect format", at + 1))
        ++entries;
    EXPECT_EQ(entries, 1u) << text;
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
    // The flood keeps no listener beyond its time (SSDP_NOTIFY_TIMEOUT); 2 s of slack.
    EXPECT_LT(busy, std::chrono::duration<double>(SSDP_NOTIFY_TIMEOUT + 2s).count());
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
    // The first address was served; the task returned once its listening was
    // over, and the search state ended with it.
    EXPECT_EQ(busy_at_show, (std::vector<bool>{true, false}));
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
    auto ctx = std::make_shared<SsdpSearchContext>(*context({adapter("quorvel0", many)}));
    // The close comes while the third address is served.
    int opened = 0;  // only the walk (this thread) opens sockets
    ctx->open_socket = [this, &opened] {
        if (++opened == 3) destroy_flag.set();
        return std::make_shared<net::UdpSocket>();
    };
    ssdp_search_task(ctx);
    // The walk stopped at the next address: no socket and no thread after it.
    EXPECT_EQ(opened, 3);
    EXPECT_TRUE(shown().empty());
    EXPECT_FALSE(pool[3]->task_in_process());
    EXPECT_FALSE(pool.notify_thread(3)->task_in_process());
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

TEST(AdmissionGate, ReadsEachDatagramTextOncePerSenderAddress) {
    AdmissionGate gate;
    const net::Sender device{"10.0.0.5", 1900};
    const net::Sender other_port{"10.0.0.5", 40000};
    const net::Sender other_address{"10.0.0.6", 1900};
    EXPECT_TRUE(gate.first_datagram(device, "NOTIFY a"));
    EXPECT_FALSE(gate.first_datagram(device, "NOTIFY a"));
    EXPECT_FALSE(gate.first_datagram(other_port, "NOTIFY a"));
    EXPECT_TRUE(gate.first_datagram(other_address, "NOTIFY a"));
    EXPECT_TRUE(gate.first_datagram(device, "NOTIFY b"));
    EXPECT_TRUE(gate.first_datagram(device, std::string("NOTIFY a\0", 9)));
    // Datagrams are not reports: the report gate is untouched.
    EXPECT_EQ(gate.admitted(), 0u);

    // Past its memory, every datagram is read again rather than lost.
    for (std::size_t i = 0; i < AdmissionGate::MAX_DATAGRAMS; ++i)
        gate.first_datagram(device, "fill " + std::to_string(i));
    EXPECT_TRUE(gate.first_datagram(device, "one more"));
    EXPECT_TRUE(gate.first_datagram(device, "one more"));
    EXPECT_FALSE(gate.first_datagram(device, "NOTIFY a"));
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
