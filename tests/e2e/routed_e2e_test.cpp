// Devices behind a router (netlab --far): the real program's --scan finds
// them by a typed range and by a description URL, and a local search does
// not; the router counts what crossed it, so each address asked is seen
// asked twice and nothing else, and an interface left out sends nothing.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "e2e/lab_app.h"
#include "where/search_config.h"
#include "where/target_dialog.h"

namespace quorvel {
namespace {

using testing::Lab;
using Json = nlohmann::ordered_json;

// Scenario files live in the source tree, so each test reads the same device lists whatever the
// build directory is.
const std::filesystem::path kData =
    std::filesystem::path(QUORVEL_SOURCE_DIR) / "tests" / "data" / "e2e";
// Each scan runs this binary as a child process, not the in-process application that the window
// test drives.
const std::string kProgram = std::string(QUORVEL_BINARY_DIR) + "/app/quorvel";

// What crosses the router from the program's side: forwarded to the far
// side by port, all UDP forwarded, and what the router itself hears of the
// program's multicast and broadcast.
const char* const kCounters = R"(
table inet qcount {
    counter ssdp_forwarded {}
    counter legacy_forwarded {}
    counter udp_forwarded {}
    counter heard {}
    chain forward {
        type filter hook forward priority 0; policy accept;
        iifname "qrtr0" udp dport 1900 counter name "ssdp_forwarded"
        iifname "qrtr0" udp dport 8008 counter name "legacy_forwarded"
        iifname "qrtr0" meta l4proto udp counter name "udp_forwarded"
    }
    chain input {
        type filter hook input priority 0; policy accept;
        iifname "qrtr0" udp dport { 1900, 8008 } counter name "heard"
    }
}
)";

// The outcome of one `--scan` run. `status` stays -1 unless the child exited normally. `list` is a
// discarded JSON value when the output did not parse, so `is_array()` is false.
struct ScanRun {
    int status = -1;
    Json list;
    std::string err;
};

// Each test gets a fresh lab: a local peer, a far peer behind the router, and newly loaded
// counters. Counts therefore start at zero in every test and only grow within it.
class RoutedEndToEnd : public ::testing::Test {
  protected:
    // The counters go onto the router before the app side is entered and before any scan runs, so
    // every datagram the test sends is counted. A failed ASSERT here skips the test body.
    void SetUp() override {
        lab = std::make_unique<Lab>(1, 3);
        lab->start_peer(kData / "routed_local.json");
        lab->start_peer(kData / "routed_far.json", "far");
        const auto rules = lab->dir / "counters.nft";
        std::ofstream(rules) << kCounters;
        ASSERT_EQ(lab->run_on("rtr", {"nft", "-f", rules.string()}, lab->dir / "nft.log"), 0)
            << Lab::read(lab->dir / "nft.log");
        lab->enter_app_side();
    }

    // Runs `nft list` on the router and takes the first "packets N" in its output. It returns -1
    // if the command fails or nothing matches, so an expected count cannot pass by accident.
    long counter(const std::string& name) {
        const auto out = lab->dir / ("counter-" + name);
        if (lab->run_on("rtr", {"nft", "list", "counter", "inet", "qcount", name}, out) != 0)
            return -1;
        std::smatch match;
        const std::string text = Lab::read(out);
        return std::regex_search(text, match, std::regex("packets ([0-9]+)"))
                   ? std::stol(match[1].str())
                   : -1;
    }

    // Blocks until the child exits. DISPLAY is removed through env so the program runs without a
    // window. The label keeps each run's output and error files apart.
    ScanRun scan(const std::string& label, std::vector<std::string> args) {
        const auto out = lab->dir / ("scan-" + label + ".out");
        const auto err = lab->dir / ("scan-" + label + ".err");
        std::vector<std::string> argv = {"/usr/bin/env", "-u",       "DISPLAY", kProgram,
                                         "--scan",       "--format", "json"};
        argv.insert(argv.end(), args.begin(), args.end());
        const pid_t pid = Lab::spawn(argv, out, err);
        int status = 0;
        ScanRun run;
        // A child killed by a signal leaves `status` at -1.
        if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status))
            run.status = WEXITSTATUS(status);
        run.err = Lab::read(err);
        // Parses without exceptions, so an empty or truncated output fails the `is_array` check
        // with `err` attached, instead of throwing.
        run.list = Json::parse(Lab::read(out), nullptr, false);
        return run;
    }

    // Returns names in the program's output order; a non-array gives an empty vector.
    static std::vector<std::string> names(const Json& list) {
        std::vector<std::string> out;
        if (list.is_array())
            for (const Json& device : list) out.push_back(device["name"]);
        return out;
    }

    // The unicast M-SEARCH datagrams the far device at `address` received.
    std::vector<std::string> searches_heard_by(const std::string& address) {
        // Each line of the far peer's log is one JSON event. Unparseable lines become discarded
        // values and are skipped by the `is_object` check.
        std::vector<std::string> texts;
        std::istringstream log(Lab::read(lab->dir / "far-peer.log"));
        for (std::string line; std::getline(log, line);) {
            const Json event = Json::parse(line, nullptr, false);
            if (!event.is_object() || event.value("event", "") != "recv") continue;
            // The socket name ties the datagram to the far device's own address, so searches sent
            // to other far devices are not counted here.
            if (event.value("socket", "") != "ssdp@" + address) continue;
            texts.push_back(event.value("text", ""));
        }
        return texts;
    }

    std::unique_ptr<Lab> lab;
};

TEST_F(RoutedEndToEnd, ScanFindsFarDevicesByRangeAndUrlAndAsksEachAddressTwice) {
    // The /30 holds four addresses; .0 and .3 are network and broadcast, leaving .1 and .2 to be
    // asked. The URL target reaches .3's description directly. .2 appears under its address alone.
    const ScanRun run = scan(
        "typed", {"--target", "10.97.1.0/30", "--target", "http://10.97.1.3:80/description/2.xml"});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_TRUE(run.list.is_array()) << run.err;
    std::vector<std::string> found = names(run.list);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"10.97.1.2", "Far Camera", "Far Meter"}))
        << run.list.dump(2) << run.err;
    for (const Json& device : run.list) EXPECT_EQ(device["adapter"], "typed address");
    for (const Json& device : run.list)
        if (device["name"] == "Far Camera") {
            EXPECT_EQ(device["link"], "http://10.97.1.1:80/");
            EXPECT_TRUE(device["maker"]);
        }

    // Two addresses in the range (its network and broadcast never asked),
    // each asked twice on each port, and no other datagram crossed.
    EXPECT_EQ(counter("ssdp_forwarded"), 4);
    // 2 addresses × 2 asks = 4 on port 1900 and 4 on port 8008. All UDP being 8 = 4 + 4 shows
    // nothing else crossed.
    EXPECT_EQ(counter("legacy_forwarded"), 4);
    EXPECT_EQ(counter("udp_forwarded"), 8);
    // `heard` counts only multicast and broadcast reaching the router itself; typed targets are
    // unicast and forwarded.
    EXPECT_EQ(counter("heard"), 0) << "no local search ran";
    const std::vector<std::string> searches = searches_heard_by("10.97.1.1");
    // Both asks reach .1 as unicast, each with a HOST header naming that address rather than the
    // multicast group.
    ASSERT_EQ(searches.size(), 2u);
    for (const std::string& text : searches)
        EXPECT_NE(text.find("HOST:10.97.1.1:1900"), std::string::npos) << text;
}

// Counters accumulate over the three scans in this test, so `heard` is snapshotted once and later
// runs are compared with it.
TEST_F(RoutedEndToEnd, LocalSearchReachesNoFarDeviceAndALeftOutInterfaceSendsNothing) {
    const ScanRun local = scan("local", {});
    ASSERT_EQ(local.status, 0) << local.err;
    EXPECT_EQ(names(local.list), (std::vector<std::string>{"Local Camera"})) << local.err;
    EXPECT_EQ(counter("udp_forwarded"), 0) << "multicast and broadcast stop at the router";
    const long heard = counter("heard");
    EXPECT_GT(heard, 0) << "the local search went out of the router's interface too";

    // `heard` staying equal after excluding qapp1 shows the router is reached only through qapp1.
    const ScanRun left_out = scan("left-out", {"--exclude-interface", "qapp1"});
    ASSERT_EQ(left_out.status, 0) << left_out.err;
    EXPECT_EQ(names(left_out.list), (std::vector<std::string>{"Local Camera"}));
    EXPECT_EQ(counter("heard"), heard) << "nothing was sent from the interface left out";

    // Limited to qapp1, the search reaches the router, so `heard` grows, but finds no device.
    const ScanRun only = scan("only", {"--interface", "qapp1"});
    ASSERT_EQ(only.status, 0) << only.err;
    EXPECT_EQ(names(only.list), (std::vector<std::string>{})) << "the local device is on qapp0";
    EXPECT_GT(counter("heard"), heard);

    // With --local, the typed targets and the local network together.
    const ScanRun both = scan("both", {"--local", "--target", "10.97.1.1"});
    ASSERT_EQ(both.status, 0) << both.err;
    std::vector<std::string> found = names(both.list);
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, (std::vector<std::string>{"Far Camera", "Local Camera"})) << both.err;
}

// No fixture here: the application runs in this process against the same two scenarios, without
// the router counters.
TEST(RoutedWindow, AddressDialogFindsFarDevicesThatTheSearchButtonDoesNot) {
    Lab lab(1, 3);
    lab.start_peer(kData / "routed_local.json");
    lab.start_peer(kData / "routed_far.json", "far");
    testing::LabApp lab_app(lab);
    Quorvel2& app = *lab_app.app;
    const auto config = lab.dir / "config" / "quorvel" / "search.json";
    app.set_config_path(config);
    const auto names = [&] {
        std::vector<std::string> out;
        for (const auto& row : testing::ssdp_rows(app)) out.push_back(row.name);
        return out;
    };

    ASSERT_TRUE(lab_app.search());
    EXPECT_EQ(names(), (std::vector<std::string>{"Local Camera"}));

    EXPECT_NE(app.root()("bind", ".", "<Control-l>").str(), "") << "Ctrl+L opens the dialog";
    // The hook fills the entry 100 ms after the dialog opens and presses OK.
    app.set_dialog_hooks(
        [&](TargetDialog& dialog) {
            app.root().after(100, [&dialog] {
                dialog.entry.call("delete", 0, "end");
                dialog.entry.call("insert", 0,
                                  "10.97.1.0/30, http://10.97.1.3:80/description/2.xml");
                dialog.ok();
            });
        },
        {});
    // "Search address…" of the Search button's menu.
    app.search_menu().call("invoke", 0);
    // Waiting first for "Searching..." ensures the address search has begun; otherwise the wait
    // for "Search" could pass at once on the idle button.
    ASSERT_TRUE(testing::pump_until([&] { return lab_app.button_text() == "Searching..."; },
                                    std::chrono::seconds(3)));
    ASSERT_TRUE(testing::pump_until([&] { return lab_app.button_text() == "Search"; },
                                    std::chrono::seconds(20)));
    // The far devices join the rows already listed.
    EXPECT_EQ(names(), (std::vector<std::string>{"Far Camera", "Far Meter", "Local Camera"}))
        << app.finder().report().copy();
    // .2 is listed only among the legacy rows, not among the SSDP names above.
    EXPECT_EQ(testing::legacy_rows(app), (std::vector<std::string>{"10.97.1.2"}));
    // The saved targets are the entry's text exactly as typed, separators included.
    EXPECT_EQ(read_search_config(config).last_targets,
              "10.97.1.0/30, http://10.97.1.3:80/description/2.xml");
}

}  // namespace
}  // namespace quorvel
