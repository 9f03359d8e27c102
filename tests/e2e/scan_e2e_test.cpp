// `quorvel --scan`, the real program without any X display, in the
// application side of a network lab with simulated devices: every field of
// the JSON and CSV lists for each kind of device, device text made to run,
// and the same devices in the same order as one Search in the window of the
// same lab.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "discovery/legacy_search.h"
#include "discovery/ssdp_search.h"
#include "e2e/lab_app.h"
#include "protocol.h"
#include "scan/scan_format.h"
#include "support/csv_reader.h"
#include "util/text_cut.h"

namespace quorvel {
namespace {

using testing::read_csv;

using testing::Lab;
using testing::LabApp;
using Json = nlohmann::ordered_json;

const std::filesystem::path kScenario =
    std::filesystem::path(QUORVEL_SOURCE_DIR) / "tests" / "data" / "e2e" / "scan.json";
const std::string kProgram = std::string(QUORVEL_BINARY_DIR) + "/app/quorvel";
const std::string HOSTILE_NAME =
    "[exec touch /tmp/qscan-tcl]; $(touch /tmp/qscan-sh) \"q\", \u00fc \u6771\u4eac";

struct ScanRun {
    int status = -1;
    std::string out;
    std::string err;
};

// The program's --scan in this process's network namespace, without DISPLAY.
ScanRun scan(const Lab& lab, const std::string& format) {
    const auto out = lab.dir / ("scan-" + format + ".out");
    const auto err = lab.dir / ("scan-" + format + ".err");
    const pid_t pid = Lab::spawn(
        {"/usr/bin/env", "-u", "DISPLAY", kProgram, "--scan", "--format", format}, out, err);
    int status = 0;
    ScanRun run;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) run.status = WEXITSTATUS(status);
    run.out = Lab::read(out);
    run.err = Lab::read(err);
    return run;
}

// The program's JSON --scan with more options (-4, -6).
Json scan_json(const Lab& lab, const std::string& label, std::vector<std::string> options) {
    const auto out = lab.dir / ("scan-" + label + ".out");
    const auto err = lab.dir / ("scan-" + label + ".err");
    std::vector<std::string> argv = {"/usr/bin/env", "-u",       "DISPLAY", kProgram,
                                     "--scan",       "--format", "json"};
    argv.insert(argv.end(), options.begin(), options.end());
    const pid_t pid = Lab::spawn(argv, out, err);
    int status = 0;
    const bool exited = ::waitpid(pid, &status, 0) == pid && WIFEXITED(status);
    EXPECT_TRUE(exited && WEXITSTATUS(status) == 0) << Lab::read(err);
    return Json::parse(Lab::read(out), nullptr, false);
}

// The peer's log, one JSON object a line.
std::vector<Json> peer_events(const Lab& lab) {
    std::vector<Json> events;
    std::istringstream log(Lab::read(lab.peer_log));
    for (std::string line; std::getline(log, line);)
        if (!line.empty()) events.push_back(Json::parse(line, nullptr, false));
    return events;
}

std::vector<std::string> names_of(const Json& list) {
    std::vector<std::string> names;
    for (const Json& device : list) names.push_back(device["name"]);
    std::sort(names.begin(), names.end());
    return names;
}

const Json& by_name(const Json& list, const std::string& name) {
    for (const Json& device : list)
        if (device["name"] == name) return device;
    static const Json none;
    ADD_FAILURE() << "no device named " << name << " in " << list.dump(2);
    return none;
}

// A description as the peer serves it: the dialog's keys in its order.
Json described(const std::string& name, const std::string& address, int index,
               const std::string& product, const std::string& firmware, const std::string& uuid) {
    const std::string base = "http://" + address + ":80/";
    return Json{{"friendlyName", name},
                {"manufacturer", "Simulated Devices"},
                {"manufacturerURL", "http://example.invalid/"},
                {"modelDescription", "Simulated device"},
                {"modelName", product},
                {"modelNumber", firmware},
                {"serialNumber", std::to_string(index)},
                {"UDN", "uuid:" + uuid},
                {"presentationURL", base},
                {"os", "Linux"},
                {"os_version", "6.1"},
                {"server", product},
                {"version", firmware},
                {"uuid", uuid},
                {"ssdp_url", address},
                {"location", base + "description/" + std::to_string(index) + ".xml"}};
}

TEST(ScanEndToEnd, JsonAndCsvListEveryFieldAsTheWindowShowsIt) {
    std::filesystem::remove("/tmp/qscan-tcl");
    std::filesystem::remove("/tmp/qscan-sh");
    Lab lab(7);
    lab.start_peer(kScenario);
    // The window's application object in the lab's application side; the
    // scans below run there too, as separate processes without a display.
    LabApp lab_app(lab);
    Quorvel2& app = *lab_app.app;

    const ScanRun json_run = scan(lab, "json");
    ASSERT_EQ(json_run.status, 0) << json_run.err;
    const Json list = Json::parse(json_run.out);
    ASSERT_TRUE(list.is_array());
    ASSERT_EQ(list.size(), 7u) << list.dump(2);
    // Problems and progress on standard error only: the 404 of BrokenBox.
    EXPECT_NE(json_run.err.find("Exception for xml_dict http://10.99.1.3:80/description/2.xml"),
              std::string::npos)
        << json_run.err;
    EXPECT_NE(json_run.err.find("quorvel: 7 devices (6 SSDP, 1 legacy)"), std::string::npos)
        << json_run.err;

    // The maker's device with current firmware: bold, its UUID, settings on.
    const Json& camera = by_name(list, "Office Camera");
    const std::string camera_uuid = camera["uuid"];
    ASSERT_FALSE(camera_uuid.empty());
    EXPECT_EQ(camera, (Json{{"kind", "ssdp"},
                            {"name", "Office Camera"},
                            {"link", "http://10.99.1.1:80/"},
                            {"address", "10.99.1.1"},
                            {"maker", true},
                            {"uuid", camera_uuid},
                            {"settings", true},
                            {"adapter", "10.99.0.1"},
                            {"properties", described("Office Camera", "10.99.1.1", 0, "Tarvok-M1",
                                                     "4.7.10", camera_uuid)}}));
    // A plain UPnP device: no UUID for a settings change.
    const Json& media = by_name(list, "Media Server");
    const std::string udn = media["properties"]["UDN"];
    ASSERT_TRUE(udn.starts_with("uuid:")) << udn;
    EXPECT_EQ(media, (Json{{"kind", "ssdp"},
                           {"name", "Media Server"},
                           {"link", "http://10.99.1.2:80/"},
                           {"address", "10.99.1.2"},
                           {"maker", false},
                           {"uuid", ""},
                           {"settings", false},
                           {"adapter", "10.99.0.1"},
                           {"properties", described("Media Server", "10.99.1.2", 1, "AcmeMedia",
                                                    "3.2", udn.substr(5))}}));
    // A device whose description failed: its SSDP facts only.
    const Json& broken = by_name(list, "BrokenBox");
    const std::string broken_uuid = broken["properties"]["uuid"];
    EXPECT_EQ(broken, (Json{{"kind", "ssdp"},
                            {"name", "BrokenBox"},
                            {"link", "10.99.1.3"},
                            {"address", "10.99.1.3"},
                            {"maker", false},
                            {"uuid", ""},
                            {"settings", false},
                            {"adapter", "10.99.0.1"},
                            {"properties",
                             {{"os", "Linux"},
                              {"os_version", "6.1"},
                              {"server", "BrokenBox"},
                              {"version", "1.0"},
                              {"uuid", broken_uuid},
                              {"ssdp_url", "10.99.1.3"},
                              {"location", "http://10.99.1.3:80/description/2.xml"}}}}));
    // A legacy device: no properties.
    EXPECT_EQ(list.back(), (Json{{"kind", "legacy"},
                                 {"name", "10.99.1.4"},
                                 {"link", "http://10.99.1.4"},
                                 {"address", "10.99.1.4"},
                                 {"maker", false},
                                 {"uuid", ""},
                                 {"settings", false},
                                 {"adapter", "10.99.0.1"},
                                 {"properties", Json::object()}}));
    // Found by its NOTIFY alone: the adapter is the interface it came in on.
    EXPECT_EQ(by_name(list, "Announcer")["adapter"], "10.99.0.1");
    // A maker's device by its MIPAS header alone.
    EXPECT_EQ(by_name(list, "Zentrivol Bridge")["maker"], true);
    EXPECT_EQ(by_name(list, "Zentrivol Bridge")["settings"], true);
    // Device text made to run comes out as it is, and nothing ran.
    EXPECT_EQ(by_name(list, HOSTILE_NAME)["properties"]["friendlyName"], HOSTILE_NAME);

    // CSV: the same devices, in the same order, with the same fields.
    const ScanRun csv_run = scan(lab, "csv");
    ASSERT_EQ(csv_run.status, 0) << csv_run.err;
    const auto records = read_csv(csv_run.out);
    ASSERT_EQ(records.size(), list.size() + 1) << csv_run.out;
    EXPECT_EQ(records[0], (std::vector<std::string>{"kind", "name", "link", "address", "maker",
                                                    "uuid", "settings", "adapter"}));
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Json& device = list[i];
        SCOPED_TRACE(device.dump());
        EXPECT_EQ(records[i + 1],
                  (std::vector<std::string>{device["kind"], device["name"], device["link"],
                                            device["address"], device["maker"] ? "true" : "false",
                                            device["uuid"], device["settings"] ? "true" : "false",
                                            device["adapter"]}));
    }
    EXPECT_NE(csv_run.out.find("\"[exec touch /tmp/qscan-tcl]; $(touch /tmp/qscan-sh) \"\"q\"\", "),
              std::string::npos)
        << csv_run.out;

    // Text: the same names, one line each after the header, makers marked.
    const ScanRun text_run = scan(lab, "text");
    ASSERT_EQ(text_run.status, 0) << text_run.err;
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = text_run.out.find('\n', at)) != std::string::npos;
         at = end + 1)
        lines.push_back(text_run.out.substr(at, end - at));
    ASSERT_EQ(lines.size(), list.size() + 1) << text_run.out;
    for (std::size_t i = 0; i < list.size(); ++i) {
        // Long names are cut for their column.
        const std::string shown =
            cut_to_chars(list[i]["name"].get<std::string>(), SCAN_NAME_COLUMN_MAX);
        EXPECT_NE(lines[i + 1].find(shown), std::string::npos) << lines[i + 1];
        EXPECT_EQ(lines[i + 1].starts_with("*"), list[i]["maker"].get<bool>()) << lines[i + 1];
    }
    EXPECT_FALSE(std::filesystem::exists("/tmp/qscan-tcl"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/qscan-sh"));

    // One Search in the window of the same lab: the same devices in the same order.
    ASSERT_TRUE(lab_app.search());
    testing::pump_until([] { return false; }, std::chrono::milliseconds(1500));
    std::vector<std::pair<std::string, std::string>> window;
    for (const auto& row : testing::ssdp_rows(app)) window.emplace_back(row.name, row.link);
    for (const auto& name : testing::legacy_rows(app)) window.emplace_back(name, "http://" + name);
    std::vector<std::pair<std::string, std::string>> scanned;
    for (const Json& device : list) scanned.emplace_back(device["name"], device["link"]);
    EXPECT_EQ(scanned, window);
    // Bold in the window is "maker" in the scan; the settings button likewise.
    const auto rows = testing::ssdp_rows(app);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(rows[i].bold, list[i]["maker"].get<bool>());
        EXPECT_EQ(rows[i].settings == "normal", list[i]["settings"].get<bool>());
    }

    // The properties dialog of the maker's device shows each value of its
    // "properties", and the adapter as its last row.
    const auto at = std::find_if(rows.begin(), rows.end(),
                                 [](const auto& row) { return row.name == "Office Camera"; });
    ASSERT_NE(at, rows.end());
    const std::vector<std::string> texts = testing::dialog_texts(app.root(), [&] {
        testing::ssdp_row_widgets(app, at - rows.begin()).buttons->button_view().call("invoke");
    });
    for (const auto& [key, value] : camera["properties"].items())
        EXPECT_NE(std::find(texts.begin(), texts.end(), value.get<std::string>()), texts.end())
            << key;
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Found through: "), texts.end());
    EXPECT_NE(std::find(texts.begin(), texts.end(), "10.99.0.1"), texts.end());
}

}  // namespace
}  // namespace quorvel

namespace quorvel {
namespace {

// IPv6: an IPv6-only device, a dual-stack one, a link-local-only one and an
// IPv4 one are listed after one scan, each once; the dual-stack device by
// its IPv4 address with its IPv6 one beside it; the link-local device's
// description read through the interface it answered on; -4 and -6 list
// one family's devices.
TEST(ScanEndToEnd, Ipv6DevicesAreListedOnceEachAndLinkLocalIsFetchedWithItsZone) {
    Lab lab(5, -1, true);
    const auto scenario = lab.dir / "ipv6.json";
    std::ofstream(scenario) << testing::IPV6_SCENARIO;
    lab.start_peer(scenario);
    lab.enter_app_side();

    const Json both = scan_json(lab, "both", {});
    ASSERT_TRUE(both.is_array()) << both.dump(2);
    EXPECT_EQ(names_of(both),
              (std::vector<std::string>{"Dual", "LinkLocal", "Maker6", "Only4", "Only6"}));

    const Json& only6 = by_name(both, "Only6");
    EXPECT_EQ(only6["address"], "fd77::1:1");
    EXPECT_EQ(only6["link"], "http://[fd77::1:1]:80/");
    EXPECT_EQ(only6["addresses"], Json::array({"fd77::1:1"}));
    EXPECT_EQ(only6["properties"]["friendlyName"], "Only6");

    const Json& dual = by_name(both, "Dual");
    EXPECT_EQ(dual["address"], "10.99.1.2");
    EXPECT_EQ(dual["link"], "http://10.99.1.2:80/");
    EXPECT_EQ(dual["adapter"], "10.99.0.1");
    EXPECT_EQ(dual["addresses"], Json::array({"10.99.1.2", "fd77::1:2"}));

    const Json& link_local = by_name(both, "LinkLocal");
    EXPECT_EQ(link_local["address"], "fe80::1:3%qapp0");
    EXPECT_EQ(link_local["link"], "http://[fe80::1:3]:80/");
    // It hears the search of both the link's address and the unique-local
    // one, and answers each: it is found through whichever answer came first.
    EXPECT_THAT(link_local["adapter"].get<std::string>(),
                ::testing::AnyOf("fe80::1%qapp0", "fd77::1"));
    EXPECT_EQ(link_local["properties"]["friendlyName"], "LinkLocal");
    EXPECT_EQ(link_local["properties"]["ssdp_url"], "fe80::1:3%qapp0");

    const Json& only4 = by_name(both, "Only4");
    EXPECT_EQ(only4["address"], "10.99.1.4");
    EXPECT_FALSE(only4.contains("addresses"));

    // The maker's settings request is IPv4: not offered for this one.
    const Json& maker = by_name(both, "Maker6");
    EXPECT_EQ(maker["maker"], true);
    EXPECT_EQ(maker["settings"], false);

    // The link-local description was asked for from the program's own
    // link-local address: through the link, with its zone.
    bool fetched_on_link = false;
    for (const Json& event : peer_events(lab))
        if (event["event"] == "http" && event["device"] == "LinkLocal" &&
            event["from"].is_array() && event["from"][0] == "fe80::1")
            fetched_on_link = true;
    EXPECT_TRUE(fetched_on_link);

    EXPECT_EQ(names_of(scan_json(lab, "ipv4", {"-4"})),
              (std::vector<std::string>{"Dual", "Only4"}));
    const Json v6 = scan_json(lab, "ipv6", {"-6"});
    EXPECT_EQ(names_of(v6), (std::vector<std::string>{"Dual", "LinkLocal", "Maker6", "Only6"}));
    EXPECT_EQ(by_name(v6, "Dual")["address"], "fd77::1:2");
}

// Typed IPv6 targets: a unique-local and a link-local address (with its
// zone) each asked by unicast M-SEARCH exactly twice and nothing else sent,
// their devices listed as found by address; a description URL with an IPv6
// host read as typed; and '-4' refuses such a target before anything goes.
TEST(ScanEndToEnd, TypedIpv6TargetsAreAskedTwiceEachAndNothingElse) {
    Lab lab(5, -1, true);
    const auto scenario = lab.dir / "ipv6.json";
    std::ofstream(scenario) << testing::IPV6_SCENARIO;
    lab.start_peer(scenario);
    lab.enter_app_side();

    const Json list = scan_json(lab, "typed6",
                                {"--target", "fd77::1:1, fe80::1:3%qapp0", "--target",
                                 "http://[fd77::1:5]:80/description/4.xml"});
    ASSERT_TRUE(list.is_array()) << list.dump(2);
    EXPECT_EQ(names_of(list), (std::vector<std::string>{"LinkLocal", "Maker6", "Only6"}));
    for (const Json& device : list) EXPECT_EQ(device["adapter"], "typed address");
    EXPECT_EQ(by_name(list, "Only6")["address"], "fd77::1:1");
    EXPECT_EQ(by_name(list, "LinkLocal")["address"], "fe80::1:3%qapp0");
    EXPECT_EQ(by_name(list, "LinkLocal")["properties"]["friendlyName"], "LinkLocal");
    EXPECT_EQ(by_name(list, "Maker6")["link"], "http://[fd77::1:5]:80/");

    std::map<std::string, std::vector<std::string>> heard;  // socket: texts
    for (const Json& event : peer_events(lab))
        if (event["event"] == "recv") heard[event["socket"]].push_back(event["text"]);
    const std::string search =
        "M-SEARCH * HTTP/1.1\r\nHOST:[{}]:1900\r\nST:upnp:rootdevice\r\n"
        "MAN:\"ssdp:discover\"\r\n\r\n";
    const auto search_of = [&](const std::string& host) {
        std::string text = search;
        return text.replace(text.find("{}"), 2, host);
    };
    using Texts = std::vector<std::string>;
    EXPECT_EQ(heard, (std::map<std::string, Texts>{
                         {"ssdp@fd77::1:1", Texts(2, search_of("fd77::1:1"))},
                         {"ssdp@fe80::1:3%qdev0", Texts(2, search_of("fe80::1:3"))}}))
        << "the M-SEARCH twice to each address asked, no legacy request, no multicast";

    const auto err = lab.dir / "scan-minus4.err";
    const pid_t pid = Lab::spawn(
        {"/usr/bin/env", "-u", "DISPLAY", kProgram, "--scan", "-4", "--target", "fd77::1:1"},
        lab.dir / "scan-minus4.out", err);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 2);
    EXPECT_NE(Lab::read(err).find("'fd77::1:1' is IPv6, and '-4' searches IPv4 only"),
              std::string::npos)
        << Lab::read(err);
    std::size_t events = 0;
    for (const Json& event : peer_events(lab)) events += event["event"] == "recv" ? 1 : 0;
    EXPECT_EQ(events, 4u) << "the refused scan sent nothing";
}

// A lab without IPv6 carries exactly the traffic an IPv4 search always
// made: the M-SEARCH copies and the legacy request copies of its one address, and
// nothing on IPv6.
TEST(ScanEndToEnd, AnIpv4OnlyLabSeesOnlyTheIpv4Search) {
    Lab lab(1);
    const auto scenario = lab.dir / "ipv4.json";
    std::ofstream(scenario) << R"({"devices": [{"name": "Cam", "address": "10.99.1.1"}]})";
    lab.start_peer(scenario);
    lab.enter_app_side();
    const Json list = scan_json(lab, "ipv4-lab", {});
    EXPECT_EQ(names_of(list), std::vector<std::string>{"Cam"});

    int searches = 0;
    int legacy = 0;
    int other = 0;
    for (const Json& event : peer_events(lab)) {
        if (event["event"] != "recv") continue;
        const std::string text = event["text"];
        const bool from_app = event["from"][0] == Lab::APP_ADDRESS;
        if (event["socket"] == "ssdp" && from_app && text.starts_with("M-SEARCH")) {
            EXPECT_EQ(text, std::string(protocol::SSDP_MSEARCH_REQUEST));
            ++searches;
        } else if (event["socket"] == "legacy" && from_app) {
            ++legacy;
        } else {
            ++other;
        }
    }
    EXPECT_EQ(searches, SSDP_SEARCH_COPIES);
    EXPECT_EQ(legacy, LEGACY_REQUEST_COPIES);
    EXPECT_EQ(other, 0);
}

}  // namespace
}  // namespace quorvel
