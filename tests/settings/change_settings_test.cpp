// The settings change in-process: fake adapters, fake sockets that yield
// scripted datagrams and time-outs on a fake clock, and recorded boxes. No
// network and no window; the real wiring is in change_settings_netns_test.
#include "settings/change_settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <sstream>
#include <system_error>

#include "settings/settings_test_support.h"
#include "util/log.h"

namespace quorvel {
namespace {
using namespace std::chrono_literals;
using namespace testing;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The default sender of scripted datagrams, and the one usable address in the default adapter
// list.
constexpr const char* LOCAL = "10.77.0.1";
// The destination as the fake socket records a send; every MIPAS request the tests expect goes
// here.
constexpr const char* GROUP_1900 = "239.255.255.250:1900";
// A password with a semicolon and bytes above 0x7F, so that both a field separator and non-ASCII
// data travel in the request.
const MIPASSettings SETTINGS{"s3cr;t\xC3\xA4\xE2\x82\xAC", 0, "10.77.0.50", "255.255.255.0",
                             "10.77.0.254"};

// A box as the change hands it to the window.
struct VerdictBox {
    Verdict icon;
    std::string title;
    std::string message;
    std::string parent;
};

// A verdict box as the operator sees it.
struct Shown {
    Verdict icon;
    std::string text;
};
// The three verdict boxes: info with OK_TEXT for an Accepted verdict, error for a Rejected one,
// and warning when no verdict came.
const Shown SHOWN_OK{Verdict::info, OK_TEXT};
const Shown SHOWN_ERROR{Verdict::error, ERROR_TEXT};
const Shown SHOWN_UNKNOWN{Verdict::warning, UNKNOWN_TEXT};

// Fake time: starts at zero when the change starts and moves only when a
// fake receive waits.
Clock::time_point at(milliseconds ms) {
    // The fake clock's epoch plus ms, that is, how long the change has waited so far.
    return Clock::time_point{} + ms;
}

// Time starts at zero for each case and moves only through advance_to, which the fake receives
// call.
struct FakeClock {
    Clock::time_point now{};
    // Called with every new time, e.g. to close the program at a given moment.
    std::function<void(Clock::time_point)> on_advance;
    void advance_to(Clock::time_point t) {
        // Equal or earlier times are ignored, so a datagram scheduled in the past never rewinds
        // the clock and on_advance never sees a time twice.
        if (t <= now) return;
        now = t;
        if (on_advance) on_advance(t);
    }
};

// What one fake socket will yield and what was done with it. Shared between
// the socket (which the change owns and drops) and the test.
struct SocketScript {
    // A scripted arrival: when the clock reaches `at`, the receive returns the datagram, or throws
    // if it is absent.
    struct Incoming {
        Clock::time_point at;
        std::optional<net::Datagram> datagram;  // absent: the receive fails
    };
    std::deque<Incoming> incoming;
    bool fail_bind = false;
    bool fail_send = false;
    bool fail_membership = false;

    // The socket operations in order, as strings the tests compare; `sent` keeps the payloads that
    // went out.
    std::vector<std::string> calls;
    std::vector<std::string> sent;
    std::size_t received = 0;  // datagrams handed out
    bool open = true;
    // Zero until set_receive_timeout is called. A receive at zero throws logic_error, so an
    // unbounded wait shows up as a failure instead of hanging the test.
    milliseconds timeout{0};  // the receive time-out as it stands

    // The default sender is LOCAL port 1900, the address the malformed-answer report names.
    void add(milliseconds when, std::string data, net::Sender from = {LOCAL, 1900}) {
        incoming.push_back({at(when), net::Datagram{std::move(data), std::move(from), false, {}}});
    }
    void add_error(milliseconds when) { incoming.push_back({at(when), std::nullopt}); }
};
using ScriptPtr = std::shared_ptr<SocketScript>;

// The change's socket, driven by a script. Receives consume arrivals in time order and move the
// fake clock, so the change's own waiting decides the test's time.
class FakeSocket final : public SettingsSocket {
  public:
    FakeSocket(ScriptPtr script, FakeClock& clock) : _s(std::move(script)), _clock(clock) {}
    // Dropping the socket marks the script closed, which the tests read as the change having
    // released that socket.
    ~FakeSocket() override { _s->open = false; }

    // Replays a recreated notify socket: the script is open again with no time-out, and arrivals
    // due before now are dropped, so only datagrams that arrive during the new socket's life are
    // read.
    void reopen() override {
        _s->calls.push_back("reopen");
        _s->open = true;
        _s->timeout = 0ms;
        // What came before belonged to the old socket.
        while (!_s->incoming.empty() && _s->incoming.front().at < _clock.now)
            _s->incoming.pop_front();
    }
    void set_reuse_addr() override { _s->calls.push_back("reuse_addr"); }
    void set_multicast_ttl(int ttl) override { _s->calls.push_back("ttl " + std::to_string(ttl)); }
    void add_membership(const std::string& group, const std::string& local) override {
        _s->calls.push_back("membership " + group + " " + local);
        if (_s->fail_membership) throw std::system_error(EADDRINUSE, std::generic_category());
    }
    // Rejects zero and negative time-outs, just as the receive does.
    void set_receive_timeout(milliseconds timeout) override {
        if (timeout <= 0ms) throw std::logic_error("a receive without time-out blocks for ever");
        _s->timeout = timeout;
        // Only the per-receive values are recorded; shortened ones vary with the traffic.
        if (timeout == MIPAS_RECEIVE_TIMEOUT || timeout == NOTIFY_RECEIVE_TIMEOUT)
            _s->calls.push_back("timeout " + std::to_string(timeout.count()));
    }
    void bind(const std::string& address, int port) override {
        _s->calls.push_back("bind " + address + ":" + std::to_string(port));
        if (_s->fail_bind) throw std::system_error(EADDRNOTAVAIL, std::generic_category(), "bind");
    }
    void send_to(std::string_view data, const std::string& address, int port) override {
        _s->calls.push_back("send " + address + ":" + std::to_string(port));
        if (_s->fail_send) throw std::system_error(ENETUNREACH, std::generic_category(), "send");
        _s->sent.emplace_back(data);
    }
    // Returns the front arrival if it comes within the time-out from now, moving the clock to its
    // time; otherwise the clock moves to the end of the time-out and nullopt comes back. At 0 with
    // a 1000 ms time-out and an arrival at 1200, it returns nullopt at 1000, and the next call
    // returns the arrival at 1200.
    std::optional<net::Datagram> receive_from(std::size_t max_bytes) override {
        if (!_s->open) throw std::system_error(EBADF, std::generic_category(), "recvfrom");
        if (_s->timeout <= 0ms)
            throw std::logic_error("a receive without time-out blocks for ever");
        const Clock::time_point limit = _clock.now + _s->timeout;
        if (_s->incoming.empty() || _s->incoming.front().at > limit) {
            _clock.advance_to(limit);
            return std::nullopt;
        }
        SocketScript::Incoming next = std::move(_s->incoming.front());
        _s->incoming.pop_front();
        _clock.advance_to(next.at);
        // The clock has already moved to the arrival's time when the error is thrown.
        if (!next.datagram) throw std::system_error(ECONNREFUSED, std::generic_category(), "recv");
        ++_s->received;
        // Truncates to max_bytes, as a receive into a buffer of that size would.
        next.datagram->data.resize(std::min(next.datagram->data.size(), max_bytes));
        return next.datagram;
    }
    // Records the close; the script reads closed whether the change calls this or destroys the
    // socket.
    void close() noexcept override {
        _s->calls.push_back("close");
        _s->open = false;
    }

  private:
    ScriptPtr _s;
    FakeClock& _clock;
};

// Builds an adapter. nullopt entries stand for addresses without text, which the change skips.
net::Adapter adapter(std::string name, std::vector<std::optional<std::string>> ips) {
    net::Adapter out{std::move(name), {}};
    for (auto& ip : ips) out.ips.push_back(net::AdapterAddress{std::move(ip)});
    return out;
}

// The change over fake adapters, sockets and clock, with what it showed recorded.
class SettingsChangeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Captures every log line as "<level>: <text>", so the tests can count the no-verdict
        // line.
        log::set_sink([this](log::Level level, std::string_view text) {
            lines.push_back(std::string(log::level_name(level)) + ": " + std::string(text));
        });
    }
    // Detaches the sink, whose lambda captures this fixture.
    void TearDown() override { log::set_sink(nullptr); }

    // The MIPAS socket of the next address; addresses beyond the prepared
    // ones get a silent socket.
    ScriptPtr next_socket() {
        // Scripts are queued here; open_socket hands them out first in, first out, one per address
        // tried.
        prepared.push_back(std::make_shared<SocketScript>());
        return prepared.back();
    }

    // Wires the change to this fixture. The flags, report and notify socket are passed by pointer
    // and shared over all addresses, and the callbacks record what they are given instead of
    // showing it.
    SettingsChangeContext context() {
        SettingsChangeContext ctx;
        ctx.destroy_flag = &destroy_flag;
        ctx.changing_settings = &changing;
        ctx.report = &report;
        ctx.sock_notify = &notify_socket;
        ctx.get_adapters = [this] {
            // A failure set by the test is thrown from inside the change, so the test can check
            // how it is reported.
            if (adapters_fail) throw *adapters_fail;
            return adapters;
        };
        ctx.open_socket = [this] {
            if (sockets_fail) throw *sockets_fail;
            ScriptPtr script;
            // Past the prepared scripts, each address gets an empty script, which stays silent
            // until its time-outs run out.
            if (prepared.empty()) {
                script = std::make_shared<SocketScript>();
            } else {
                script = prepared.front();
                prepared.pop_front();
            }
            // Every socket opened, in order, for bound_addresses and the open checks.
            opened.push_back(script);
            return std::make_unique<FakeSocket>(script, clock);
        };
        ctx.now = [this] { return clock.now; };
        ctx.show_box = [this](Verdict icon, const std::string& title, const std::string& text) {
            boxes.push_back(VerdictBox{icon, title, text, "."});
            shown.push_back("box " + title + ": " + text);
            // Records whether the change flag was still set when the box came up.
            changing_at_box.push_back(changing.is_set());
        };
        // Records the report only when it is not empty, so a clean change adds nothing to shown.
        ctx.show_info = [this] {
            const std::string text = report.copy();
            if (!text.empty()) shown.push_back("report: " + text);
        };
        ctx.end_program = [this] { shown.push_back("end"); };
        ctx.out = &out;
        return ctx;
    }
    // For the next case of a table: time from zero, nothing shown, logged,
    // reported or waiting on the notify socket.
    void next_case() {
        // Resets the clock and the records. The notify socket and its recorded calls persist; only
        // its arrivals and its count are cleared.
        clock = FakeClock{};
        boxes.clear();
        shown.clear();
        changing_at_box.clear();
        lines.clear();
        report.clear();
        opened.clear();
        notify_script->incoming.clear();
        notify_script->received = 0;
    }
    // The change runs synchronously on this thread, and its flag must be clear afterwards whatever
    // happened.
    void change(const std::string& uuid = TARGET, const MIPASSettings& settings = SETTINGS) {
        change_ip_multicast_task(context(), uuid, settings);
        EXPECT_FALSE(changing.is_set()) << "the change must always clear its flag";
    }
    void expect_only_verdict(Verdict icon, const std::string& text) {
        ASSERT_EQ(boxes.size(), 1u) << (boxes.size() > 1 ? boxes[1].message : "");
        EXPECT_EQ(boxes[0].title, CHANGE_TITLE);
        EXPECT_EQ(boxes[0].icon, icon);
        EXPECT_EQ(boxes[0].message, text);
        // shown must hold exactly the one box: no report and no end.
        EXPECT_EQ(shown.size(), 1u) << shown.back();
    }
    std::size_t no_verdict_lines() const {
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), NO_VERDICT_LINE));
    }
    // The first recorded call of each opened socket is its bind, even when the bind fails, which
    // gives the addresses tried, in order.
    std::vector<std::string> bound_addresses() const {
        std::vector<std::string> out;
        for (const ScriptPtr& s : opened) out.push_back(s->calls.at(0));
        return out;
    }

    FakeClock clock;
    Event destroy_flag;
    Event changing;
    ErrorReport report;
    // One notify socket exists for the whole fixture, and the change reopens it for each address.
    ScriptPtr notify_script = std::make_shared<SocketScript>();
    FakeSocket notify_socket{notify_script, clock};
    // Default adapters: loopback, which the change skips, and quorvel0 with LOCAL and an address
    // without text, so exactly one address is tried.
    std::vector<net::Adapter> adapters = {adapter("lo", {"127.0.0.1"}),
                                          adapter("quorvel0", {LOCAL, std::nullopt})};
    std::optional<std::system_error> adapters_fail;
    std::optional<std::system_error> sockets_fail;
    std::deque<ScriptPtr> prepared;
    std::vector<ScriptPtr> opened;
    std::vector<VerdictBox> boxes;
    // What the operator was shown, in order: a box ("box <title>: <text>"),
    // the error report ("report: <text>", only when not empty), or "end".
    std::vector<std::string> shown;
    std::vector<bool> changing_at_box;
    std::vector<std::string> lines;
    std::ostringstream out;
};

// With two addresses on quorvel0 and a second adapter, an Accepted at 50 ms on the first socket
// ends everything: one socket opened, the clock at 50 ms, and the queued NOTIFY never read.
TEST_F(SettingsChangeTest, DirectAcceptedEndsTheChangeAtOnce) {
    adapters = {adapter("quorvel0", {LOCAL, "10.77.0.2"}), adapter("eth1", {"10.78.0.1"})};
    ScriptPtr mipas = next_socket();
    mipas->add(50ms, direct(TARGET, "Accepted"));
    // Waiting on the notify socket: only a phase 2 would read it.
    notify_script->add(10ms, notify("someone-else", "Rejected"));
    change();
    expect_only_verdict(Verdict::info, OK_TEXT);
    EXPECT_EQ(changing_at_box, std::vector<bool>{true});  // Search greyed out meanwhile
    EXPECT_EQ(clock.now, at(50ms));
    ASSERT_EQ(opened.size(), 1u);  // no further address or adapter
    // The MIPAS socket binds to the local address on any port, sets a 1000 ms receive time-out,
    // sends to the group and closes.
    EXPECT_EQ(mipas->calls, (std::vector<std::string>{"bind 10.77.0.1:0", "timeout 1000",
                                                      "send " + std::string(GROUP_1900), "close"}));
    EXPECT_EQ(mipas->sent, std::vector<std::string>{build_mipas_request(TARGET, SETTINGS)});
    EXPECT_FALSE(mipas->open);
    // The notify socket replaced: address reuse, no port reuse.
    EXPECT_EQ(notify_script->calls,
              (std::vector<std::string>{"reopen", "reuse_addr", "ttl 32", "bind :1900",
                                        "membership 239.255.255.250 10.77.0.1", "timeout 500"}));
    // Phase 2 never ran, so the Rejected queued at 10 ms stayed unread.
    EXPECT_EQ(notify_script->received, 0u);
    EXPECT_EQ(no_verdict_lines(), 0u);
    EXPECT_TRUE(report.copy().empty());
}

// Phase 1 reads the direct socket with 1000 ms time-outs; after a silence, phase 2 reads the
// notify socket with 500 ms time-outs. A Rejected from any UUID is a verdict, while an Accepted
// counts only for the target. The end time shows which time-outs ran.
TEST_F(SettingsChangeTest, AnswersDecideTheVerdict) {
    using Answers = std::vector<std::pair<milliseconds, std::string>>;
    struct Case {
        const char* name;
        Answers direct_answers;
        Answers notify_answers;
        Shown shown;
        milliseconds ends_at;
        std::string target = TARGET;
    };
    const Case cases[] = {
        {"accepted only by NOTIFY, after 1 s of silence",
         {},
         {{1200ms, notify(TARGET, "Accepted")}},
         SHOWN_OK,
         1200ms},
        {"rejected by another device",
         {{100ms, direct("another-device", "Rejected")}},
         {},
         SHOWN_ERROR,
         100ms},
        {"rejected by NOTIFY",
         {},
         {{1200ms, notify("another-device", "Rejected")}},
         SHOWN_ERROR,
         1200ms},
        // Each datagram starts the receive's wait anew: 100 + 1000, then 500 after 1200.
        {"accepted for another UUID is no verdict",
         {{100ms, direct("another-device", "Accepted")}},
         {{1200ms, notify("another", "Accepted")}},
         SHOWN_UNKNOWN,
         1700ms},
        {"a NOTIFY start line that is not exact",
         {},
         {{1200ms, answer("NOTIFY * HTTP/1.0", TARGET, "Rejected")}},
         SHOWN_UNKNOWN,
         1700ms},
        {"a direct answer needs no NOTIFY start line",
         {{100ms, answer("HELLO", TARGET, "Accepted")}},
         {},
         SHOWN_OK,
         100ms},
        {"a NOTIFY verdict on the direct socket counts",
         {{100ms, notify(TARGET, "Accepted")}},
         {},
         SHOWN_OK,
         100ms},
        {"verdict word compared exactly",
         {{100ms, direct(TARGET, "accepted")}},
         {},
         SHOWN_UNKNOWN,
         1600ms},
        {"spaces around the verdict word do not matter",
         {{100ms, answer("HTTP/1.1 200 OK", TARGET, " Acc epted ")}},
         {},
         SHOWN_OK,
         100ms},
        {"empty target UUID", {{100ms, direct("", "Accepted")}}, {}, SHOWN_OK, 100ms, ""},
        {"the first verdict wins",
         {{100ms, direct(TARGET, "Accepted")}, {200ms, direct("x", "Rejected")}},
         {},
         SHOWN_OK,
         100ms},
    };
    // Each case gets a fresh clock and fresh records, and one prepared socket for its one address.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        next_case();
        ScriptPtr mipas = next_socket();
        for (const auto& [when, data] : c.direct_answers) mipas->add(when, data);
        for (const auto& [when, data] : c.notify_answers) notify_script->add(when, data);
        change(c.target);
        expect_only_verdict(c.shown.icon, c.shown.text);
        // The end time shows how many waits ran out. For example, 1600 means a datagram at 100,
        // direct silence until 1100, then 500 ms on the notify socket.
        EXPECT_EQ(clock.now, at(c.ends_at));
        ASSERT_EQ(opened.size(), 1u);
        EXPECT_EQ(mipas->sent, std::vector<std::string>{build_mipas_request(c.target, SETTINGS)});
    }
}

// A device whose datagram is no text must not cost the verdict that follows.
TEST_F(SettingsChangeTest, DatagramThatIsNotUtf8IsDroppedAndTheWaitGoesOn) {
    // Bytes after the MIPAS header that are not valid UTF-8.
    const std::string not_utf8 = "HTTP/1.1 200 OK\r\nMIPAS: \xFF\xFE\r\n\r\n";
    const std::string notify_not_utf8 = "NOTIFY * HTTP/1.1\r\nMIPAS: Rejected\xC0\xAF\r\n\r\n";
    struct Case {
        const char* name;
        bool on_notify;
        std::string bad;
        std::string verdict;
        milliseconds verdict_at;
    };
    const Case cases[] = {
        {"direct", false, not_utf8, direct(TARGET, "Accepted"), 200ms},
        {"NOTIFY", true, notify_not_utf8, notify(TARGET, "Accepted"), 1200ms},
    };
    // The bad datagram arrives 100 ms before the verdict on the same socket. Both must be received
    // and the verdict must still count. For NOTIFY, 1200 lies inside phase 2, which starts at
    // 1000.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        next_case();
        ScriptPtr mipas = next_socket();
        SocketScript& sock = c.on_notify ? *notify_script : *mipas;
        sock.add(c.verdict_at - 100ms, c.bad);
        sock.add(c.verdict_at, c.verdict);
        change();
        expect_only_verdict(Verdict::info, OK_TEXT);
        EXPECT_EQ(clock.now, at(c.verdict_at));
        EXPECT_EQ(sock.received, 2u);
        EXPECT_EQ(report.copy(), "");  // dropped quietly, not a failure of the change
    }
}

// However busy the network, each phase ends 3 s after it began; the
// receive's own time-out is cut to what is left of the phase.
TEST_F(SettingsChangeTest, NotifyStreamEndsPhase2ThreeSecondsAfterItBegan) {
    // Two stream rates. Each NOTIFY restarts the receive's wait, so only the 3 s phase bound can
    // end phase 2.
    for (const milliseconds every : {100ms, 300ms}) {
        SCOPED_TRACE(every.count());
        next_case();
        // A NOTIFY that is no verdict, for 10 s.
        for (milliseconds t = every; t <= 10s; t += every)
            notify_script->add(t, notify("a-busy-device", ""));
        change();
        expect_only_verdict(Verdict::warning, UNKNOWN_TEXT);
        EXPECT_EQ(clock.now, at(1000ms + VERDICT_PHASE_MAX));  // 1 s of silence, then 3 s
        // Arrivals queued before phase 2 are still taken, so the count covers every arrival up to
        // 4000 ms: 40 at every 100 ms, and 13 at every 300 ms (4000/300, truncated).
        EXPECT_EQ(notify_script->received, static_cast<std::size_t>(4s / every));
        EXPECT_EQ(no_verdict_lines(), 1u);
        EXPECT_EQ(notify_script->timeout, NOTIFY_RECEIVE_TIMEOUT) << "kept for later readers";
    }
}

// Direct arrivals every 100 ms keep phase 1 going until its bound at 3000 ms, with 30 received.
// Phase 2 then finds the Accepted NOTIFY at 3500.
TEST_F(SettingsChangeTest, DirectStreamEndsPhase1ThreeSecondsAfterItBeganAndPhase2Follows) {
    ScriptPtr mipas = next_socket();
    for (milliseconds t = 100ms; t <= 10s; t += 100ms) mipas->add(t, direct("another", "Accepted"));
    notify_script->add(3500ms, notify(TARGET, "Accepted"));
    change();
    expect_only_verdict(Verdict::info, OK_TEXT);
    EXPECT_EQ(clock.now, at(3500ms));
    EXPECT_EQ(mipas->received, 30u);
}

// A failing receive on the direct socket ends this address's wait at 100 ms with no phase 2, so
// the Accepted NOTIFY queued at 50 ms is never read.
TEST_F(SettingsChangeTest, ReceiveErrorOnTheDirectSocketEndsTheWaitWithoutPhase2) {
    next_socket()->add_error(100ms);
    notify_script->add(50ms, notify(TARGET, "Accepted"));  // would be a verdict in phase 2
    change();
    expect_only_verdict(Verdict::warning, UNKNOWN_TEXT);
    EXPECT_EQ(clock.now, at(100ms));
    EXPECT_EQ(notify_script->received, 0u);
    EXPECT_EQ(no_verdict_lines(), 1u);
}

// Two addresses, each with 1000 ms of direct silence plus 500 ms of NOTIFY silence, end at 3000
// ms. Each gives one no-verdict line, both sockets are released, and the notify socket is reopened
// and joined for each address.
TEST_F(SettingsChangeTest, NoAnswerWarnsAndLogsOncePerAddress) {
    adapters.push_back(adapter("quorvel1", {"10.77.0.2"}));
    change();
    expect_only_verdict(Verdict::warning, UNKNOWN_TEXT);
    EXPECT_EQ(bound_addresses(),
              (std::vector<std::string>{"bind 10.77.0.1:0", "bind 10.77.0.2:0"}));
    EXPECT_EQ(no_verdict_lines(), 2u);
    EXPECT_EQ(clock.now, at(3000ms));  // 1 s + 0.5 s of silence per address
    for (const ScriptPtr& sock : opened) EXPECT_FALSE(sock->open);
    EXPECT_EQ(std::count(notify_script->calls.begin(), notify_script->calls.end(), "reopen"), 2);
    // The notify socket is left with the 500 ms time-out.
    EXPECT_EQ(notify_script->calls.back(), "timeout 500");
    EXPECT_NE(std::find(notify_script->calls.begin(), notify_script->calls.end(),
                        "membership 239.255.255.250 10.77.0.2"),
              notify_script->calls.end());
}

// The request loops back to the notify socket at 1 ms. It is read, but it must not count as a
// verdict.
TEST_F(SettingsChangeTest, OwnLoopedBackRequestIsNoVerdict) {
    // Read as a record, our own request with this password would say "Rejected".
    MIPASSettings settings = SETTINGS;
    settings.password = "Rejected:x";
    notify_script->add(1ms, build_mipas_request(TARGET, settings));
    change(TARGET, settings);
    expect_only_verdict(Verdict::warning, UNKNOWN_TEXT);
    EXPECT_EQ(notify_script->received, 1u);
    EXPECT_EQ(no_verdict_lines(), 1u);
}

// Addresses are tried in adapter order. Sockets are prepared up to the answering index, and the
// last of them gets an Accepted at 100 ms.
TEST_F(SettingsChangeTest, AddressesAreTriedInOrderUntilAVerdict) {
    struct Case {
        const char* name;
        std::vector<net::Adapter> adapters;
        int answering;  // index of the socket that gets the verdict; -1: none
        std::vector<std::string> bound;
        Verdict icon;
    };
    const Case cases[] = {
        {"a later address gets the verdict",
         {adapter("quorvel0", {LOCAL, "10.77.0.2"})},
         1,
         {"bind 10.77.0.1:0", "bind 10.77.0.2:0"},
         Verdict::info},
        {"a verdict on the first adapter ends the change",
         {adapter("quorvel0", {LOCAL}), adapter("quorvel1", {"10.78.0.1"})},
         0,
         {"bind 10.77.0.1:0"},
         Verdict::info},
        {"only 127.0.0.1 and addresses without text are skipped",
         {adapter("lo", {"127.0.0.1", "127.0.0.2", std::nullopt}), adapter("quorvel0", {LOCAL})},
         -1,
         {"bind 127.0.0.2:0", "bind 10.77.0.1:0"},
         Verdict::warning},
        {"no adapter", {}, -1, {}, Verdict::warning},
        {"no usable address",
         {adapter("lo", {"127.0.0.1", std::nullopt})},
         -1,
         {},
         Verdict::warning},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        next_case();
        adapters = c.adapters;
        // i runs up to answering, so -1 prepares no socket and every address stays silent.
        for (int i = 0; i <= c.answering; ++i) {
            ScriptPtr sock = next_socket();
            if (i == c.answering) sock->add(100ms, direct(TARGET, "Accepted"));
        }
        change();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].icon, c.icon);
        EXPECT_EQ(bound_addresses(), c.bound);
        // One line per address waited on without a verdict.
        EXPECT_EQ(no_verdict_lines(), c.bound.size() - (c.answering >= 0 ? 1 : 0));
        for (const ScriptPtr& sock : opened)
            EXPECT_EQ(sock->sent, std::vector<std::string>{build_mipas_request(TARGET, SETTINGS)});
    }
}

// The first address fails to bind, the second fails to send, and the third answers. A failing
// multicast join on the notify socket does not stop the change.
TEST_F(SettingsChangeTest, AddressWhoseBindOrSendFailsIsSkipped) {
    adapters = {adapter("quorvel0", {LOCAL, "10.77.0.2", "10.77.0.3"})};
    next_socket()->fail_bind = true;
    next_socket()->fail_send = true;
    next_socket()->add(100ms, direct(TARGET, "Accepted"));
    notify_script->fail_membership = true;  // ignored: direct answers still come
    change();
    expect_only_verdict(Verdict::info, OK_TEXT);
    EXPECT_EQ(bound_addresses(), (std::vector<std::string>{"bind 10.77.0.1:0", "bind 10.77.0.2:0",
                                                           "bind 10.77.0.3:0"}));
    EXPECT_TRUE(opened[0]->sent.empty());
    EXPECT_TRUE(opened[1]->sent.empty());
    for (const ScriptPtr& sock : opened) EXPECT_FALSE(sock->open);
    // Not replaced for the address that could not be bound.
    EXPECT_EQ(std::count(notify_script->calls.begin(), notify_script->calls.end(), "reopen"), 2);
    EXPECT_EQ(no_verdict_lines(), 0u);  // no wait on the skipped addresses
}

TEST_F(SettingsChangeTest, MalformedAnswerIsReportedAfterTheVerdict) {
    next_socket()->add(100ms, "HTTP/1.1 200 OK\r\nUSN: foo\r\nMIPAS: Rejected\r\n\r\n");
    change();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0], "box " + std::string(CHANGE_TITLE) + ": " + ERROR_TEXT);
    EXPECT_EQ(
        shown[1].rfind("report: USN of ('10.77.0.1', 1900) has incorrect format: USN: foo.", 0), 0u)
        << shown[1];
}

// A system_error thrown while reading the adapters or opening a socket ends the change without a
// verdict box. The report holds UNHANDLED_CHANGE_ERROR_TEXT followed by the error's type and
// message.
TEST_F(SettingsChangeTest, FailureInTheChangeIsReportedAndTheNextChangeRuns) {
    struct Case {
        const char* name;
        bool adapters;  // else the sockets
        std::string detail;
    };
    const Case cases[] = {
        {"the adapters cannot be read", true, "std::system_error: getifaddrs: Permission denied"},
        {"no socket left", false, "std::system_error: socket: Too many open files"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        next_case();
        (c.adapters ? adapters_fail : sockets_fail) =
            std::system_error(c.adapters ? EACCES : EMFILE, std::generic_category(),
                              c.adapters ? "getifaddrs" : "socket");
        change();
        ASSERT_EQ(shown.size(), 1u);  // no verdict box
        EXPECT_EQ(shown[0], std::string("report: ") + UNHANDLED_CHANGE_ERROR_TEXT + c.detail);
        // The flag is clear (change() checks it), so the next change runs normally.
        adapters_fail.reset();
        sockets_fail.reset();
        // With the failures removed, the next change gets its verdict as usual.
        next_socket()->add(100ms, direct(TARGET, "Accepted"));
        change();
        EXPECT_EQ(boxes.back().message, OK_TEXT);
    }
}

// The password must travel in the request, yet appear in no report, output stream, shown item or
// log line, across an accepted, a rejected, a silent, a malformed and a non-UTF-8 answer.
TEST_F(SettingsChangeTest, PasswordNeverAppearsInAnyOutput) {
    const std::string password = "Pa55;w\xC3\xB6rd-\xE2\x82\xAC";
    MIPASSettings settings = SETTINGS;
    settings.password = password;
    const std::vector<std::pair<bool, std::string>> scripts = {
        {false, direct(TARGET, "Accepted")},
        {true, notify("x", "Rejected")},
        {false, ""},  // no verdict
        {false, "HTTP/1.1 200 OK\r\nSERVER: a b c d\r\nUSN: bad\r\nLOCATION: x\r\n\r\n"},
        {false, "\xFF"},
    };
    std::string reports;
    // Each run gets a fresh clock and report, while boxes, shown, lines and out build up over all
    // five runs.
    for (const auto& [on_notify, data] : scripts) {
        clock = FakeClock{};
        report.clear();
        ScriptPtr mipas = next_socket();
        if (!data.empty()) (on_notify ? *notify_script : *mipas).add(100ms, data);
        change(TARGET, settings);
        ASSERT_EQ(mipas->sent.size(), 1u);
        EXPECT_NE(mipas->sent[0].find(password), std::string::npos);  // it did travel
        reports += report.copy();
    }
    EXPECT_GE(boxes.size(), scripts.size());
    EXPECT_FALSE(reports.empty());
    EXPECT_FALSE(out.str().empty());  // the parser's warning
    std::vector<std::string> outputs = {reports, out.str()};
    outputs.insert(outputs.end(), shown.begin(), shown.end());
    outputs.insert(outputs.end(), lines.begin(), lines.end());
    for (const std::string& text : outputs) {
        EXPECT_EQ(text.find(password), std::string::npos) << text;
        // Nor any part of it longer than a separator.
        for (const char* piece : {"Pa55", "rd-"}) EXPECT_EQ(text.find(piece), std::string::npos);
    }
}

// The destroy flag is set once the clock reaches 300 ms, during the first receive. The change must
// then show nothing, stop at that receive, and try neither phase 2 nor the second address.
TEST_F(SettingsChangeTest, ClosingDuringTheChangeShowsNothingAndTriesNoFurtherAddress) {
    adapters = {adapter("quorvel0", {LOCAL, "10.77.0.2"})};
    notify_script->add(1100ms, notify(TARGET, "Accepted"));  // a phase 2 would find it
    clock.on_advance = [this](Clock::time_point t) {
        if (t >= at(300ms)) destroy_flag.set();
    };
    next_socket()->add(300ms, direct("another", "Accepted"));
    change();
    EXPECT_TRUE(shown.empty());
    EXPECT_EQ(clock.now, at(300ms));  // left at the first receive after the close
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_EQ(notify_script->received, 0u);
    EXPECT_FALSE(opened[0]->open);
}

// Failing to bind the notify socket to port 1900 is fatal: an Error box, then the end callback,
// with the destroy flag set, the notify socket closed and nothing sent.
TEST_F(SettingsChangeTest, LosingPort1900EndsTheChange) {
    adapters = {adapter("quorvel0", {LOCAL, "10.77.0.2"})};
    notify_script->fail_bind = true;
    ScriptPtr mipas = next_socket();
    change();
    EXPECT_EQ(shown, (std::vector<std::string>{"box Error: \nSSDP port (1900) is already in use.",
                                               "end"}));
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, Verdict::error);
    EXPECT_TRUE(destroy_flag.is_set());
    EXPECT_FALSE(notify_script->open);
    EXPECT_EQ(opened.size(), 1u);  // no further address
    EXPECT_TRUE(mipas->sent.empty());
    EXPECT_FALSE(mipas->open);
    EXPECT_EQ(no_verdict_lines(), 0u);
}

}  // namespace
}  // namespace quorvel
