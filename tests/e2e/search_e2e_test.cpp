// From the Search button to the rows on screen: the whole application object
// under Xvfb in the application side of a network lab, with simulated devices
// (the peer, our own test program) or a real UPnP server (Debian's minidlna)
// on the device side.
#include <gtest/gtest.h>
#include <net/if.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/lab_app.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::beat;
using testing::description_fetches;
using testing::Heartbeat;
using testing::Lab;
using testing::LabApp;
using testing::legacy_rows;
using testing::pump_until;
using testing::ShownRow;
using testing::ssdp_rows;
using testing::udp_datagrams_received;

const std::filesystem::path kSourceDir = QUORVEL_SOURCE_DIR;

const std::filesystem::path kScenarios = kSourceDir / "tests" / "data" / "e2e";

std::vector<ShownRow> expected_mixed_rows() {
    // The maker's devices first (bold), then the others; each group in
    // case-insensitive order of name and link.
    return {
        {"Door Controller", "http://10.99.1.10:80/", true, "blue", "normal"},
        {"Gateway (old firmware)", "http://10.99.1.11:80/", true, "blue", "disabled"},
        {"lobby camera (old firmware)", "http://10.99.1.2:80/", true, "blue", "disabled"},
        {"Office Camera", "http://10.99.1.1:80/", true, "blue", "normal"},
        {"Zentrivol Bridge", "http://10.99.1.3:80/", true, "blue", "normal"},
        {"Announcer", "http://10.99.1.9:80/", false, "blue", "none"},
        {"BrokenBox", "10.99.1.7", false, "black", "none"},
        {"Media Server", "http://10.99.1.4:80/", false, "blue", "none"},
        {"NAS", "http://10.99.1.6:80/admin/index.html", false, "blue", "none"},
        {"Printer", "10.99.1.5", false, "black", "none"},
    };
}

void expect_rows(const std::vector<ShownRow>& shown, const std::vector<ShownRow>& expected) {
    ASSERT_EQ(shown.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i + 1) + " " + expected[i].name);
        EXPECT_EQ(shown[i].name, expected[i].name);
        EXPECT_EQ(shown[i].link, expected[i].link);
        EXPECT_EQ(shown[i].bold, expected[i].bold);
        EXPECT_EQ(shown[i].link_colour, expected[i].link_colour);
        EXPECT_EQ(shown[i].settings, expected[i].settings);
    }
}

TEST(SearchEndToEnd, MixedDevicesAppearSortedStyledAndAgainAfterASecondSearch) {
    Lab lab(11);
    lab.start_peer(kScenarios / "mixed.json");
    LabApp lab_app(lab);
    Quorvel2& app = *lab_app.app;

    ASSERT_TRUE(lab_app.search());
    // Every row is on screen when the button comes back; none comes later.
    const auto rows_at_end = ssdp_rows(app);
    expect_rows(rows_at_end, expected_mixed_rows());
    pump_until([] { return false; }, 1500ms);
    EXPECT_EQ(ssdp_rows(app).size(), rows_at_end.size());
    // The legacy section: one row per answering address, in text order.
    EXPECT_EQ(legacy_rows(app), (std::vector<std::string>{"10.99.1.10", "10.99.1.8"}));
    EXPECT_TRUE(app.finder().report().copy().empty()) << app.finder().report().copy();

    // A second search empties the table at once and fills it again.
    app.button().call("invoke");
    EXPECT_EQ(app.main_table().shown_ssdp_count(), 0u);
    EXPECT_EQ(app.main_table().shown_legacy_count(), 0u);
    ASSERT_TRUE(pump_until([&] { return lab_app.button_text() == "Searching..."; }, 3s));
    ASSERT_TRUE(pump_until([&] { return lab_app.button_text() == "Search"; }, 20s));
    expect_rows(ssdp_rows(app), expected_mixed_rows());
    EXPECT_EQ(legacy_rows(app), (std::vector<std::string>{"10.99.1.10", "10.99.1.8"}));

    // What went on the wire, as the devices' side logged it.
    const std::string log = Lab::read(lab.peer_log);
    EXPECT_NE(log.find("\"from\": [\"10.99.0.1\""), std::string::npos);
    EXPECT_NE(log.find("M-SEARCH * HTTP/1.1\\r\\nHOST:239.255.255.250:1900\\r\\nST:upnp:rootdevice"
                       "\\r\\nMX:2\\r\\nMAN:\\\"ssdp:discover\\\"\\r\\n\\r\\n"),
              std::string::npos);
    EXPECT_NE(log.find("DISCOVER_ZENTRIVOL_REQUEST "), std::string::npos);
}

TEST(SearchEndToEnd, NotifyFloodDuringTheSearchChangesNothingOnScreen) {
    Lab lab(3);
    lab.start_peer(kScenarios / "flood.json");
    LabApp lab_app(lab);
    Quorvel2& app = *lab_app.app;

    // A heartbeat on the GUI thread: the longest pause between its beats
    // tells how long the window could not react.
    auto heartbeat = std::make_shared<Heartbeat>();
    beat(app.root(), heartbeat);
    const long datagrams_before = udp_datagrams_received();

    ASSERT_TRUE(lab_app.search());
    const auto rows = ssdp_rows(app);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].name, "Flooder");
    EXPECT_EQ(rows[1].name, "Quiet One");
    EXPECT_EQ(rows[2].name, "Quiet Two");
    // Hundreds of announcements arrived, yet they cost no more than a handful
    // of admissions, the window kept reacting and the button came back on time.
    EXPECT_GT(udp_datagrams_received() - datagrams_before, 300);
    EXPECT_LE(testing::thread_count(), 16) << "admission runs on a fixed set of threads";
    EXPECT_LE(description_fetches(lab, "flooder"), 2);
    EXPECT_LT(heartbeat->longest_pause, 1s);  // beats every 20 ms; a blocked loop stalls seconds
    EXPECT_LT(lab_app.back_at - lab_app.searched_at, 6s);
    heartbeat->running = false;
}

// A UPnP media server that nobody here wrote: Debian's minidlna, started on
// the device side with a configuration of its own in a temporary folder.
TEST(SearchEndToEnd, RealMinidlnaServerIsListedWithItsLinkAndProperties) {
    const std::filesystem::path minidlnad = "/usr/sbin/minidlnad";
    ASSERT_TRUE(std::filesystem::exists(minidlnad)) << "minidlna is missing: run scripts/bootstrap";
    Lab lab(0);
    const auto media = lab.dir / "media";
    const auto db = lab.dir / "db";
    const auto logs = lab.dir / "log";
    for (const auto& d : {media, db, logs}) std::filesystem::create_directories(d);
    const auto conf = lab.dir / "minidlna.conf";
    std::ofstream(conf) << "network_interface=" << Lab::DEV_INTERFACE << "\nport=8200\n"
                        << "friendly_name=Quorvel Test Media\nmedia_dir=" << media.string()
                        << "\ndb_dir=" << db.string() << "\nlog_dir=" << logs.string()
                        << "\ninotify=no\n";
    const auto out = lab.dir / "minidlna.out";
    const pid_t pid = lab.start_on_device_side(
        {minidlnad.string(), "-f", conf.string(), "-P", (lab.dir / "minidlna.pid").string(), "-d"},
        out);
    // It announces itself once its HTTP server and SSDP socket are up.
    ASSERT_TRUE(Lab::wait_for_output(pid, out, "Sending ssdp:alive")) << Lab::read(out);

    LabApp lab_app(lab);
    Quorvel2& app = *lab_app.app;
    ASSERT_TRUE(lab_app.search());

    const auto rows = ssdp_rows(app);
    ASSERT_EQ(rows.size(), 1u) << Lab::read(out);
    EXPECT_EQ(rows[0].name, "Quorvel Test Media");
    // presentationURL "/" is relative: joined to the description's address.
    EXPECT_EQ(rows[0].link, "http://10.99.0.2:8200/");
    EXPECT_EQ(rows[0].link_colour, "blue");
    EXPECT_FALSE(rows[0].bold);
    EXPECT_EQ(rows[0].settings, "none");

    // Its information button opens the properties dialog with what its
    // description and SSDP answer say; the operator reads it and presses OK.
    const std::vector<std::string> texts = testing::dialog_texts(app.root(), [&] {
        testing::ssdp_row_widgets(app, 0).buttons->button_view().call("invoke");
    });
    const auto has = [&](const std::string& text) {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    };
    EXPECT_TRUE(has("Quorvel Test Media"));
    EXPECT_TRUE(has("Justin Maggard"));
    EXPECT_TRUE(has("MiniDLNA on Linux"));
    EXPECT_TRUE(has("MiniDLNA"));
    EXPECT_TRUE(has("1.3.0"));
    EXPECT_TRUE(has("http://10.99.0.2:8200/rootDesc.xml"));
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// IPv6 in the window: one Search lists an IPv6-only, a dual-stack (once),
// a link-local-only and an IPv4 device; the link-local one's link is plain
// text, a maker's device found on IPv6 only has its settings unavailable,
// and the dual-stack device's properties list its IPv6 address.
TEST(SearchEndToEnd, Ipv6DevicesAreRowsOfTheirOwnAndDualStackIsOne) {
    Lab lab(5, -1, true);
    const auto scenario = lab.dir / "ipv6.json";
    std::ofstream(scenario) << testing::IPV6_SCENARIO;
    lab.start_peer(scenario);
    LabApp lab_app(lab);
    Quorvel2& app = *lab_app.app;
    ASSERT_TRUE(lab_app.search());

    const auto rows = testing::ssdp_rows(app);
    std::map<std::string, testing::ShownRow> by_name;
    for (const auto& row : rows) EXPECT_TRUE(by_name.emplace(row.name, row).second) << row.name;
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(by_name["Dual"].link, "http://10.99.1.2:80/");
    EXPECT_EQ(by_name["Only6"].link, "http://[fd77::1:1]:80/");
    EXPECT_EQ(by_name["Only6"].link_colour, "blue");
    EXPECT_EQ(by_name["LinkLocal"].link, "http://[fe80::1:3]:80/");
    EXPECT_NE(by_name["LinkLocal"].link_colour, "blue");
    EXPECT_EQ(by_name["Maker6"].settings, "disabled");
    // The maker's devices come first, as always.
    EXPECT_EQ(rows[0].name, "Maker6");

    std::size_t dual = 0;
    while (dual < rows.size() && rows[dual].name != "Dual") ++dual;
    ASSERT_LT(dual, rows.size());
    const std::vector<std::string> texts = testing::dialog_texts(app.root(), [&] {
        testing::ssdp_row_widgets(app, dual).buttons->button_view().call("invoke");
    });
    const auto has = [&](const std::string& text) {
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    };
    EXPECT_TRUE(has("IPv6 addresses: "));
    EXPECT_TRUE(has("fd77::1:2"));
    EXPECT_TRUE(has("10.99.1.2"));
}

}  // namespace
}  // namespace quorvel
