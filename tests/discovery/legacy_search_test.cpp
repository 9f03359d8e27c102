// The legacy broadcast search against stand-in devices in the test's own
// network namespace: the request, the rows, the walk over the adapters.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "app/app_test_support.h"
#include "discovery/discovery_fakes.h"
#include "discovery/legacy_search.h"
#include "quorveldevice/device_registry.h"
#include "support/time_bounds.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using test::LOAD_SLACK;
using testing::adapter;
using testing::add_local_range;
using testing::add_test_address;
using testing::Clock;
using testing::FakeListener;
using testing::in_private_namespace;
using testing::Seen;
using testing::send_from;

class LegacySearchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(in_private_namespace()) << "run me through tests/tools/run-test --netns";
        for (const char* address :
             {"10.77.0.2", "10.77.0.3", "10.77.0.4", "10.77.0.5", "10.77.0.6"})
            ASSERT_TRUE(add_test_address(address));
    }

    LegacySearchContext context(std::vector<net::Adapter> adapters) {
        LegacySearchContext ctx;
        ctx.destroy_flag = &destroy_flag;
        ctx.report = &report;
        ctx.registry = &registry;
        ctx.get_adapters = [adapters] { return adapters; };
        return ctx;
    }

    // The addresses the devices saw requests from, in order (the copies of
    // one address's request counted once).
    static std::vector<std::string> sources(const FakeListener& devices) {
        std::vector<std::string> out;
        for (const Seen& s : devices.seen())
            if (out.empty() || out.back() != s.sender.address) out.push_back(s.sender.address);
        return out;
    }

    std::vector<std::string> rows() {
        std::vector<std::string> names;
        for (const auto& row : registry.snapshot()->old_devices) names.push_back(row->name);
        return names;
    }

    Event destroy_flag;
    ErrorReport report;
    DeviceRegistry registry;
};

// Answers the requests sent from `to` (every request when absent) from each
// of `from`, `repeat` times, to the port the request came from.
FakeListener::Handler answer_from(std::vector<std::string> from, int repeat = 1,
                                  std::optional<std::set<std::string>> to = std::nullopt) {
    return [from, repeat, to](const Seen& s) {
        if (to && !to->contains(s.sender.address)) return;
        for (const std::string& device : from)
            for (int i = 0; i < repeat; ++i)
                send_from(device, "ZENTRIVOL_DEVICE", s.sender.address, s.sender.port);
    };
}

TEST_F(LegacySearchTest, RequestNamesTheSocketsPortAndEachAnsweringAddressIsOneRow) {
    FakeListener devices(8008, answer_from({"10.77.0.6", "10.77.0.5"}, 3));
    const auto start = Clock::now();
    old_search(context({adapter("quorvel0", {"10.77.0.1"})}));

    // The request goes out in copies, a little apart, all from one socket:
    // each one its interval after the one before was due. Counted from the
    // start (a copy is never early, and it is heard after it went out): a
    // late copy may be followed closely by the next.
    const auto seen = devices.seen();
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(LEGACY_REQUEST_COPIES));
    for (std::size_t i = 0; i < seen.size(); ++i) {
        EXPECT_EQ(seen[i].sender, seen[0].sender);
        EXPECT_EQ(seen[i].data,
                  "DISCOVER_ZENTRIVOL_REQUEST " + std::to_string(seen[0].sender.port));
        EXPECT_GE(seen[i].at - start, static_cast<int>(i) * LEGACY_REQUEST_COPY_INTERVAL);
    }
    EXPECT_EQ(seen[0].sender.address, "10.77.0.1");
    EXPECT_EQ(legacy_request(40123), "DISCOVER_ZENTRIVOL_REQUEST 40123");

    const auto found = registry.snapshot()->old_devices;
    ASSERT_EQ(found.size(), 2u);
    EXPECT_EQ(found[0]->name, "10.77.0.5");
    EXPECT_EQ(found[0]->link, "http://10.77.0.5");
    EXPECT_EQ(found[0]->tag, QuorvelDeviceTag::OLD_LOCAL);
    EXPECT_EQ(found[1]->name, "10.77.0.6");
    // Both answered the request socket of the one address searched from.
    EXPECT_EQ(found[0]->adapter, "10.77.0.1");
    EXPECT_EQ(found[1]->adapter, "10.77.0.1");
    EXPECT_TRUE(report.copy().empty());
}

TEST_F(LegacySearchTest, ADeviceThatHearsOnlyTheLastCopyIsFound) {
    // As on a network that lost the first copies.
    std::atomic<int> requests{0};
    FakeListener devices(8008, [&](const Seen& s) {
        if (++requests == LEGACY_REQUEST_COPIES)
            send_from("10.77.0.5", "ZENTRIVOL_DEVICE", s.sender.address, s.sender.port);
    });
    old_search(context({adapter("quorvel0", {"10.77.0.1"})}));
    EXPECT_EQ(rows(), std::vector<std::string>{"10.77.0.5"});
}

struct WalkCase {
    const char* name;
    std::vector<net::Adapter> adapters;
    std::set<std::string> answered;             // request sources the device answers
    std::vector<std::string> expected_sources;  // where requests came from, in order
};

void PrintTo(const WalkCase& c, std::ostream* os) {
    *os << c.name;
}

class LegacyWalkTest : public LegacySearchTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(LegacyWalkTest, SendsFromTheExpectedAddresses) {
    const WalkCase& c = GetParam();
    FakeListener devices(8008, answer_from({"10.77.0.6"}, 1, c.answered));
    old_search(context(c.adapters));
    EXPECT_EQ(sources(devices), c.expected_sources);
    EXPECT_EQ(rows().size(), c.answered.empty() ? 0u : 1u);
    EXPECT_TRUE(report.copy().empty()) << report.copy();
}

INSTANTIATE_TEST_SUITE_P(
    Walk, LegacyWalkTest,
    ::testing::Values(
        // Answers on an adapter's first address spare its second address, but
        // the next adapter is still tried, from its first address only.
        WalkCase{
            "AnsweredAdapterIsLeft",
            {adapter("a", {"10.77.0.1", "10.77.0.2"}), adapter("b", {"10.77.0.3", "10.77.0.4"})},
            {"10.77.0.1"},
            {"10.77.0.1", "10.77.0.3"}},
        WalkCase{"SilentAddressGoesOnToTheNext",
                 {adapter("a", {"10.77.0.2", "10.77.0.1", "10.77.0.3"})},
                 {"10.77.0.1"},
                 {"10.77.0.2", "10.77.0.1"}},
        WalkCase{"NobodyAnswers",
                 {adapter("a", {"10.77.0.1", "10.77.0.2"})},
                 {},
                 {"10.77.0.1", "10.77.0.2"}},
        WalkCase{
            "LoopbackIPv6AndUnbindableAddressesAreSkipped",
            {adapter("lo", {"127.0.0.1", std::nullopt}), adapter("a", {"192.0.2.1", "10.77.0.1"})},
            {"10.77.0.1"},
            {"10.77.0.1"}},
        WalkCase{"OnlyLoopbackSendsNothing", {adapter("lo", {"127.0.0.1", std::nullopt})}, {}, {}}),
    [](const ::testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });

TEST_F(LegacySearchTest, ClosingAddsNoRowAndDoesNotListen) {
    FakeListener devices(8008, answer_from({"10.77.0.5"}));
    destroy_flag.set();
    const auto start = Clock::now();
    old_search(context({adapter("a", {"10.77.0.1", "10.77.0.2"})}));
    // At once: listening would take two addresses at least 0.9 s each.
    EXPECT_LT(Clock::now() - start, LOAD_SLACK);
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(rows().empty());
}

TEST_F(LegacySearchTest, ADeviceThatKeepsTalkingKeepsTheAddressListening) {
    // Seven answers 0.2 s apart from the first request on: each one restarts
    // the 0.5 s window (which the copies alone would end at 0.9 s).
    constexpr int ANSWERS = 7;
    const std::chrono::milliseconds APART = 200ms;
    std::atomic<bool> answered{false};
    std::thread talker;
    FakeListener devices(8008, [&](const Seen& s) {
        if (answered.exchange(true)) return;
        talker = std::thread([to = s.sender, APART] {
            for (int i = 0; i < ANSWERS; ++i) {
                if (i > 0) std::this_thread::sleep_for(APART);
                send_from("10.77.0.5", "x", to.address, to.port);
            }
        });
    });
    const auto start = Clock::now();
    old_search(context({adapter("a", {"10.77.0.1"})}));
    const auto took = Clock::now() - start;
    talker.join();
    // The last answer came 1.2 s after the first request at the earliest,
    // and its window followed; the silence, not the 3 s cap, ended it (1.3 s
    // of slack).
    EXPECT_GE(took, (ANSWERS - 1) * APART + LEGACY_RECEIVE_TIMEOUT);
    EXPECT_LT(took, LEGACY_LISTEN_MAX);
    EXPECT_EQ(rows(), std::vector<std::string>{"10.77.0.5"});
}

TEST_F(LegacySearchTest, ASenderThatNeverFallsSilentIsHeardForThreeSecondsAtMost) {
    // Every 0.1 s until the test ends: once that kept the address listening
    // for as long as it went on.
    std::atomic<bool> talking{true};
    std::atomic<bool> answered{false};
    std::thread talker;
    FakeListener devices(8008, [&](const Seen& s) {
        if (answered.exchange(true)) return;
        talker = std::thread([&talking, to = s.sender] {
            const auto give_up = Clock::now() + 20s;
            while (talking && Clock::now() < give_up) {
                send_from("10.77.0.5", "ZENTRIVOL_DEVICE", to.address, to.port);
                std::this_thread::sleep_for(100ms);
            }
        });
    });
    const auto start = Clock::now();
    old_search(context({adapter("a", {"10.77.0.1"})}));
    const auto took = Clock::now() - start;
    talking = false;
    talker.join();
    EXPECT_GT(took, LEGACY_LISTEN_MAX - 200ms);
    EXPECT_LT(took, LEGACY_LISTEN_MAX + LOAD_SLACK);
    EXPECT_EQ(rows(), std::vector<std::string>{"10.77.0.5"});
}

TEST_F(LegacySearchTest, SendersBeyondTheRowLimitAreIgnoredWithOneLogLine) {
    // 1100 distinct senders answer every copy of the request.
    ASSERT_TRUE(add_local_range("10.78.0.0/16"));
    constexpr int SENDERS = 1100;
    testing::LogRecorder log(log::Level::error);
    FakeListener devices(8008, [](const Seen& s) {
        for (int i = 0; i < SENDERS; ++i) {
            const std::string from =
                "10.78." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250);
            send_from(from, "ZENTRIVOL_DEVICE", s.sender.address, s.sender.port);
            // Paced, so that the search's receive buffer keeps up.
            if (i % 50 == 49) std::this_thread::sleep_for(2ms);
        }
    });
    old_search(context({adapter("a", {"10.77.0.1"})}));

    EXPECT_EQ(rows().size(), LEGACY_MAX_DEVICES);
    const auto lines = log.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.find("legacy search") != std::string::npos;
                            }),
              1)
        << ::testing::PrintToString(lines);
    EXPECT_TRUE(report.copy().empty());
}

TEST_F(LegacySearchTest, EnumeratorFailureIsReported) {
    LegacySearchContext ctx = context({});
    ctx.get_adapters = []() -> std::vector<net::Adapter> { throw std::runtime_error("gone"); };
    old_search(ctx);
    EXPECT_EQ(report.copy(), std::string(LEGACY_SEARCH_FAILURE_TEXT) + "std::runtime_error: gone");
}

}  // namespace
}  // namespace quorvel
