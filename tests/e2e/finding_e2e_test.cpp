// Whether one Search finds every device and links to its page: devices that
// answer by NOTIFY as late as MX allows, a network that loses a fifth of the
// datagrams, and presentation links relative to the description.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "e2e/lab_app.h"
#include "info/stand_in_opener.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::Lab;
using testing::LabApp;
using testing::pump_until;
using testing::ShownRow;
using testing::ssdp_rows;

// Figures go to the test's output and into its XML record.
void figure(const std::string& name, double value) {
    std::printf("[ figure   ] %s = %.3f\n", name.c_str(), value);
    ::testing::Test::RecordProperty(name, std::to_string(value));
}

// One scenario entry per device address, from "key": JSON value pairs (the
// texts here need no escaping).
using Keys = std::vector<std::pair<std::string, std::string>>;

std::filesystem::path write_scenario(const Lab& lab,
                                     const std::function<Keys(std::size_t index)>& device) {
    std::string text = "{\"devices\": [\n";
    for (std::size_t i = 0; i < lab.device_addresses.size(); ++i) {
        text += i == 0 ? "  {" : ",\n  {";
        text += "\"address\": \"" + lab.device_addresses[i] + "\", \"record\": []";
        for (const auto& [key, value] : device(i)) text += ", \"" + key + "\": " + value;
        text += "}";
    }
    text += "\n]}\n";
    const auto path = lab.dir / "scenario.json";
    std::ofstream(path) << text;
    return path;
}

std::string quoted(const std::string& text) {
    return "\"" + text + "\"";
}

std::string device_name(std::size_t index) {
    char name[32];
    std::snprintf(name, sizeof name, "Device %03zu", index);
    return name;
}

std::set<std::string> names_of(const std::vector<ShownRow>& rows) {
    std::set<std::string> names;
    for (const auto& row : rows) names.insert(row.name);
    return names;
}

TEST(FindingEndToEnd, MakerDevicesAnsweringByLateNotifyAreAllListed) {
    // They answer each copy of the search with a multicast NOTIFY after a
    // random delay below MX; one search once listed about half of them.
    constexpr std::size_t DEVICES = 40;
    Lab lab(DEVICES);
    lab.start_peer(write_scenario(lab, [](std::size_t i) {
        return Keys{{"friendlyName", quoted(device_name(i))},
                    {"product", quoted("Tarvok-M1")},
                    {"firmware", quoted("4.7.10")},
                    {"search_answer", quoted("notify")}};
    }));
    LabApp lab_app(lab);
    Quorvel2& app = *lab_app.app;

    ASSERT_TRUE(lab_app.search());
    const auto rows = ssdp_rows(app);
    figure("notify.listed", static_cast<double>(rows.size()));
    figure("notify.search_button_back_s",
           std::chrono::duration<double>(lab_app.back_at - lab_app.searched_at).count());
    EXPECT_EQ(rows.size(), DEVICES);
    std::set<std::string> expected;
    for (std::size_t i = 0; i < DEVICES; ++i) expected.insert(device_name(i));
    EXPECT_EQ(names_of(rows), expected);
    for (const auto& row : rows) EXPECT_TRUE(row.bold) << row.name;
    EXPECT_TRUE(app.finder().report().copy().empty()) << app.finder().report().copy();
}

TEST(FindingEndToEnd, OneSearchListsNearlyAllDevicesOnANetworkThatLosesAFifth) {
    constexpr std::size_t DEVICES = 200;
    Lab lab(DEVICES);
    lab.start_peer(write_scenario(lab, [](std::size_t i) {
        return Keys{{"friendlyName", quoted(device_name(i))}};
    }));
    lab.set_loss(20);
    LabApp lab_app(lab);
    Quorvel2& app = *lab_app.app;

    ASSERT_TRUE(lab_app.search(60s));
    const auto rows = ssdp_rows(app);
    figure("lossy.listed", static_cast<double>(rows.size()));
    figure("lossy.search_button_back_s",
           std::chrono::duration<double>(lab_app.back_at - lab_app.searched_at).count());
    // Each device answers every copy of the search, and is missed only when
    // all its answers are lost (0.2 to the power of the copies).
    EXPECT_GE(rows.size(), DEVICES * 98 / 100);
    // Nothing is listed twice, and nothing that is not a device.
    EXPECT_EQ(names_of(rows).size(), rows.size());
    for (const auto& name : names_of(rows)) EXPECT_TRUE(name.starts_with("Device ")) << name;
}

TEST(FindingEndToEnd, PresentationLinksResolveAgainstTheDescriptionEverywhere) {
    // The peer serves device i's description at /description/<i>.xml.
    struct LinkDevice {
        std::string name;
        std::string presentation;
        std::string link;  // in the table, the properties dialog and the browser
    };
    const std::vector<LinkDevice> devices = {
        {"Relative", "index.html", "http://10.99.1.1:80/description/index.html"},
        {"Absolute", "http://10.99.1.2:80/abs/page.html", "http://10.99.1.2:80/abs/page.html"},
        {"Upper", "HTTP://10.99.1.3:80/Upper", "http://10.99.1.3:80/Upper"},
        {"Parent", "../up/page.html", "http://10.99.1.4:80/up/page.html"},
    };
    Lab lab(static_cast<int>(devices.size()));
    lab.start_peer(write_scenario(lab, [&](std::size_t i) {
        return Keys{{"friendlyName", quoted(devices[i].name)},
                    {"presentationURL", quoted(devices[i].presentation)}};
    }));
    test::StandInOpener opener;
    LabApp lab_app(lab);
    Quorvel2& app = *lab_app.app;

    ASSERT_TRUE(lab_app.search());
    const auto rows = ssdp_rows(app);
    ASSERT_EQ(rows.size(), devices.size());
    std::multiset<std::string> expected_opened;
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const auto device = std::find_if(devices.begin(), devices.end(), [&](const LinkDevice& d) {
            return d.name == rows[r].name;
        });
        ASSERT_NE(device, devices.end()) << rows[r].name;
        SCOPED_TRACE(device->name);
        EXPECT_EQ(rows[r].link, device->link);
        EXPECT_EQ(rows[r].link_colour, "blue");

        // The table's link goes to the browser; so does the dialog's. Each
        // opening is waited for, so a lost one is named.
        const auto opened_all = [&] { return opener.runs().size() >= expected_opened.size(); };
        app.open_link(testing::ssdp_row_widgets(app, r).link_label.path());
        expected_opened.insert(device->link);
        EXPECT_TRUE(test::wait_for(opened_all)) << "from the table";
        const auto shown = testing::dialog_texts(
            app.root(),
            [&] { testing::ssdp_row_widgets(app, r).buttons->button_view().call("invoke"); },
            device->link);
        EXPECT_NE(std::find(shown.begin(), shown.end(), device->link), shown.end())
            << ::testing::PrintToString(shown);
        expected_opened.insert(device->link);
        EXPECT_TRUE(test::wait_for(opened_all)) << "from the dialog";
    }
    std::multiset<std::string> opened;
    for (const auto& run : opener.runs()) {
        EXPECT_EQ(run.arguments.size(), 1u);
        if (!run.arguments.empty()) opened.insert(run.arguments[0]);
    }
    EXPECT_EQ(opened, expected_opened);
}

}  // namespace
}  // namespace quorvel
