// The device list behind the table: both de-duplication tests, the display
// order with its row numbers, and the two entry points of discovery.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

#include "quorveldevice/quorvel_device_list.h"

namespace quorvel {
namespace {

using Type = QuorvelDeviceType;
using Tag = QuorvelDeviceTag;

DeviceProperties props(std::initializer_list<PropertyMap::value_type> items) {
    return std::make_shared<const PropertyMap>(PropertyMap(items));
}

class DeviceListTest : public testing::Test {
  protected:
    // Adds an SSDP device the way admission does.
    void add(const std::string& name, const std::string& link, const std::string& ip,
             const std::string& uuid) {
        list_.add_row_ssdp_item(name, link, ip, uuid, props({{"mipas", "Not provided"}}),
                                Tag::LOCAL);
    }
    void add_other(const std::string& name, const std::string& link, const std::string& ip) {
        list_.add_row_ssdp_item(name, link, ip, std::nullopt, props({{"UDN", "uuid:" + ip}}),
                                Tag::NOT_LOCAL);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        for (const auto& row : list().ssdp_devices) out.push_back(row->name);
        return out;
    }
    std::vector<int> rows() const {
        std::vector<int> out;
        for (const auto& row : list().ssdp_devices) out.push_back(row->get_row());
        return out;
    }
    const QuorvelDeviceList& list() const { return list_; }

    QuorvelDeviceList list_;
};

// A device found on IPv4 and IPv6 (by its UUID) is one row, shown by its
// best address (IPv4, then global IPv6, then link-local) and listing every
// IPv6 address, whichever report came first; multi-homed IPv4 devices and
// devices without a UUID keep a row per address.
TEST_F(DeviceListTest, OneRowPerDeviceAcrossFamilies) {
    struct Report {
        const char* name;
        const char* ip;
        const char* uuid;
    };
    const struct {
        const char* case_name;
        std::vector<Report> reports;
        std::vector<std::string> shown;      // names, in order
        std::vector<std::string> addresses;  // of the row named "Cam"
        std::vector<std::string> ipv6;       // its IPv6 addresses
    } cases[] = {
        {"IPv4 first",
         {{"Cam", "10.0.0.5", "u"}, {"Cam6", "fd77::5", "u"}, {"CamL", "fe80::5%eth0", "u"}},
         {"Cam"},
         {"10.0.0.5", "fd77::5", "fe80::5%eth0"},
         {"fd77::5", "fe80::5%eth0"}},
        {"IPv6 first",
         {{"CamL", "fe80::5%eth0", "u"}, {"Cam6", "fd77::5", "u"}, {"Cam", "10.0.0.5", "u"}},
         {"Cam"},
         {"10.0.0.5", "fe80::5%eth0", "fd77::5"},
         {"fe80::5%eth0", "fd77::5"}},
        {"IPv6 only: global shown",
         {{"CamL", "fe80::5%eth0", "u"}, {"Cam", "fd77::5", "u"}},
         {"Cam"},
         {"fe80::5%eth0", "fd77::5"},
         {"fe80::5%eth0", "fd77::5"}},
        {"same IPv6 report twice",
         {{"Cam", "fd77::5", "u"}, {"Cam", "fd77::5", "u"}},
         {"Cam"},
         {"fd77::5"},
         {"fd77::5"}},
        {"multi-homed IPv4 keeps its rows",
         {{"Cam", "10.0.0.5", "u"}, {"Cam B", "10.1.0.5", "u"}, {"Cam6", "fd77::5", "u"}},
         {"Cam B", "Cam"},
         {"10.0.0.5", "fd77::5"},
         {"fd77::5"}},
        {"other UUIDs stay apart",
         {{"Cam", "10.0.0.5", "u"}, {"Other", "fd77::6", "v"}},
         {"Cam", "Other"},
         {"10.0.0.5"},
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.case_name);
        list_.clear_all();
        for (const Report& r : c.reports)
            add(r.name, std::string("http://") + r.ip + "/", r.ip, r.uuid);
        EXPECT_EQ(names(), c.shown);
        for (const auto& row : list().ssdp_devices) {
            if (row->name != "Cam") continue;
            EXPECT_EQ(row->ipv6_addresses, c.ipv6);
            EXPECT_EQ(all_addresses(row->get_dict()), c.addresses);
        }
    }
}

// The maker's settings request is IPv4 multicast: a maker's device found on
// IPv6 only has it unavailable; a link-local page is no link a browser opens.
TEST(RowButtons, Ipv6OnlyMakersDevicesNeedIpv4AndLinkLocalPagesAreNoLinks) {
    EXPECT_TRUE(row_buttons(std::string("u"), false, true).needs_ipv4);
    EXPECT_STREQ(row_buttons(std::string("u"), false, true).state, "disabled");
    EXPECT_STREQ(row_buttons(std::nullopt, true, true).state, "disabled");
    EXPECT_STREQ(row_buttons(std::string("u"), false, false).state, "normal");
    EXPECT_FALSE(row_buttons(std::string("u"), false, false).needs_ipv4);
    // Other devices have no settings button at all, wherever found.
    EXPECT_EQ(row_buttons(std::nullopt, false, true).type, Type::OTHER);
    EXPECT_FALSE(row_buttons(std::nullopt, false, true).needs_ipv4);

    for (const char* url : {"http://[fe80::20]:80/", "https://[FE80::1]/", "http://[febf::1]/"})
        EXPECT_TRUE(links_to_link_local(url)) << url;
    for (const char* url : {"http://[fd77::20]:80/", "http://10.0.0.5/", "http://[fec0::1]/",
                            "10.0.0.5", "fe80::20%eth0", "http://x/?[fe80::1]"})
        EXPECT_FALSE(links_to_link_local(url)) << url;
}

TEST_F(DeviceListTest, SameAddressAndUuidIsRejectedWhateverItsNameAndLink) {
    add("Cam", "http://10.0.0.5/", "10.0.0.5", "u1");
    add("Other name", "http://10.0.0.5/other", "10.0.0.5", "u1");
    EXPECT_EQ(names(), std::vector<std::string>{"Cam"});
}

TEST_F(DeviceListTest, SameNameAndLinkOnSecondAddressIsRejectedButItsAddressKeyStays) {
    add("Cam", "http://cam/", "10.0.0.5", "u1");
    add("Cam", "http://cam/", "10.0.0.6", "u2");
    EXPECT_EQ(names(), std::vector<std::string>{"Cam"});
    EXPECT_EQ(list().ip_dict_whole.count("10.0.0.6u2"), 1u);
    // The address key recorded for the rejected report now turns away a new name too.
    add("Another", "http://another/", "10.0.0.6", "u2");
    EXPECT_EQ(names(), std::vector<std::string>{"Cam"});
}

TEST_F(DeviceListTest, AddressKeyFallsBackToUdnThenToTheBareAddress) {
    list_.add_row_ssdp_item("A", "la", "10.0.0.5", std::nullopt, props({{"UDN", "uuid:1111"}}),
                            Tag::LOCAL);
    list_.add_row_ssdp_item("B", "lb", "10.0.0.5", std::nullopt, props({{"UDN", "uuid:2222"}}),
                            Tag::LOCAL);
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(list().ip_dict_whole.count("10.0.0.51111"), 1u);

    // Neither UUID nor UDN: both have the bare address as key.
    list_.add_row_ssdp_item("C", "lc", "10.0.0.7", std::nullopt, props({{"server", "x"}}),
                            Tag::NOT_LOCAL);
    list_.add_row_ssdp_item("D", "ld", "10.0.0.7", std::nullopt, nullptr, Tag::NOT_LOCAL);
    EXPECT_EQ(names(), (std::vector<std::string>{"A", "B", "C"}));
}

TEST_F(DeviceListTest, NameAndLinkAreJoinedWithoutSeparator) {
    add("ab", "c", "10.0.0.5", "u1");
    add("a", "bc", "10.0.0.6", "u2");
    EXPECT_EQ(names(), std::vector<std::string>{"ab"});
}

TEST_F(DeviceListTest, OurDevicesComeFirstEachGroupCaseInsensitiveRowsAsInserted) {
    add("beta", "http://x", "10.0.0.1", "u1");
    add_other("Aardvark", "http://x", "10.0.0.3");
    add("Alpha", "http://x", "10.0.0.2", "u2");
    EXPECT_EQ(names(), (std::vector<std::string>{"Alpha", "beta", "Aardvark"}));
    // Each row keeps the number it got when it was inserted.
    EXPECT_EQ(rows(), (std::vector<int>{1, 1, 2}));
}

TEST_F(DeviceListTest, EqualKeysOnceUpperCasedKeepTheirOrderOfAcceptance) {
    add_other("cam", "http://x", "10.0.0.1");
    add_other("CAM", "http://x", "10.0.0.2");
    EXPECT_EQ(names(), (std::vector<std::string>{"cam", "CAM"}));
    EXPECT_EQ(rows(), (std::vector<int>{1, 2}));

    // Unicode upper-casing: "straße" and "STRASSE" are equal keys, so the later one goes after.
    add("stra\xC3\x9F"
        "e",
        "", "10.0.0.3", "u3");
    add("STRASSE", "", "10.0.0.4", "u4");
    EXPECT_EQ(names(), (std::vector<std::string>{"stra\xC3\x9F"
                                                 "e",
                                                 "STRASSE", "cam", "CAM"}));
    EXPECT_EQ(rows(), (std::vector<int>{1, 2, 1, 2}));
}

TEST_F(DeviceListTest, TypeFollowsUuidAndMipasSupport) {
    struct Case {
        std::optional<std::string> uuid;
        std::string mipas;
        Type type;
        bool mipas_support;
    } cases[] = {
        {"abc", "Not provided", Type::OUR, false},
        {"", "Not provided", Type::OUR, false},  // listed product, firmware too old
        {std::nullopt, "", Type::OUR,
         true},  // a MIPAS header without a value still announces support
        {std::nullopt, "Accepted", Type::OUR, true},
        {std::nullopt, "Not provided", Type::OTHER, false},
    };
    int i = 0;
    for (const Case& c : cases) {
        const std::string ip = "10.0.1." + std::to_string(++i);
        list_.add_row_ssdp_item("dev" + std::to_string(i), "l", ip, c.uuid,
                                props({{"mipas", c.mipas}}), Tag::LOCAL);
        const auto& rows = list().ssdp_devices;
        const auto row = std::find_if(rows.begin(), rows.end(),
                                      [&](const auto& r) { return r->ip_address == ip; });
        ASSERT_NE(row, rows.end()) << i;
        const QuorvelDeviceDict dict = (*row)->get_dict();
        EXPECT_EQ(dict.type, c.type) << i;
        EXPECT_EQ(dict.mipas, c.mipas_support) << i;
        EXPECT_EQ(dict.uuid, c.uuid) << i;
        EXPECT_FALSE(dict.legacy);
    }
}

// The settings button of a row, decided once for the table and the scan.
TEST(RowButtons, SettingsButtonFollowsUuidAndMipasSupport) {
    const struct {
        std::optional<std::string> uuid;
        bool mipas;
        Type type;
        std::string state;
    } cases[] = {
        {"abc", false, Type::OUR, "normal"},
        {"", false, Type::OUR, "disabled"},  // listed product, firmware too old
        {"", true, Type::OUR, "normal"},     // ... but it announces MIPAS
        {std::nullopt, true, Type::OUR, "normal"},
        {std::nullopt, false, Type::OTHER, "normal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uuid.value_or("(none)") + (c.mipas ? " mipas" : ""));
        const RowButtons buttons = row_buttons(c.uuid, c.mipas);
        EXPECT_EQ(buttons.type, c.type);
        EXPECT_EQ(buttons.state, c.state);
        EXPECT_EQ(settings_available(buttons), c.type == Type::OUR && c.state == "normal");
    }
}

// Taking a row out takes every key it holds, however the row was made: the
// device is listed again at each of its addresses, and a later report of a
// multi-homed device joins the row it keeps.
TEST_F(DeviceListTest, ARemovedRowLeavesNoKeyBehind) {
    struct Report {
        const char* name;
        const char* ip;
    };
    const struct {
        const char* case_name;
        std::vector<Report> reports;
        std::set<std::string> keys_left;  // ip_dict_whole once "Cam" is out
        std::vector<Report> later;
        std::vector<std::string> shown;  // names, in order, after the later reports
        std::vector<std::string> ipv6;   // of the first row shown
    } cases[] = {
        {"a row of its own", {{"Cam", "10.0.0.5"}}, {}, {{"Cam", "10.0.0.5"}}, {"Cam"}, {}},
        {"a row that took a link-local row's place",
         {{"CamL", "fe80::5%eth0"}, {"Cam", "10.0.0.5"}},
         {},
         {{"CamL", "fe80::5%eth0"}, {"Cam", "10.0.0.5"}},
         {"Cam"},
         {"fe80::5%eth0"}},
        {"a row that took a second address",
         {{"Cam", "10.0.0.5"}, {"Cam6", "fd77::5"}},
         {},
         {{"Cam6", "fd77::5"}},
         {"Cam6"},
         {"fd77::5"}},
        {"one of a multi-homed device's rows",
         {{"Cam", "10.0.0.5"}, {"Cam B", "10.1.0.5"}},
         {"10.1.0.5u"},
         {{"Cam6", "fd77::5"}},
         {"Cam B"},
         {"fd77::5"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.case_name);
        list_.clear_all();
        for (const Report& r : c.reports)
            add(r.name, std::string("http://") + r.ip + "/", r.ip, "u");
        const auto cam = std::find_if(list().ssdp_devices.begin(), list().ssdp_devices.end(),
                                      [](const DeviceRowPtr& row) { return row->name == "Cam"; });
        ASSERT_NE(cam, list().ssdp_devices.end());
        const std::size_t index = static_cast<std::size_t>(cam - list().ssdp_devices.begin());
        EXPECT_EQ(list_.remove_ssdp_device(index)->name, "Cam");

        std::set<std::string> keys;
        for (const auto& [key, name] : list().ip_dict_whole) keys.insert(key);
        EXPECT_EQ(keys, c.keys_left);
        EXPECT_EQ(list().ssdp_dict.find("Cam" + std::string("http://10.0.0.5/")), nullptr);

        for (const Report& r : c.later) add(r.name, std::string("http://") + r.ip + "/", r.ip, "u");
        EXPECT_EQ(names(), c.shown);
        ASSERT_FALSE(list().ssdp_devices.empty());
        EXPECT_EQ(list().ssdp_devices[0]->ipv6_addresses, c.ipv6);
    }
}

// The adders hand back the row they listed, which is the row the list holds.
TEST_F(DeviceListTest, AnAdderReturnsTheRowItListed) {
    const Listing ssdp =
        list_.add_row_ssdp_item("Cam", "http://10.0.0.5/", "10.0.0.5", "u", props({}), Tag::LOCAL);
    const Listing legacy_b = list_.add_row_old_item("10.0.0.9", "http://10.0.0.9", Tag::OLD_LOCAL);
    const Listing legacy_a =
        list_.add_row_old_item("10.0.0.12", "http://10.0.0.12", Tag::OLD_LOCAL);
    ASSERT_TRUE(ssdp.changed && legacy_a.changed && legacy_b.changed);
    EXPECT_EQ(ssdp.row, list().ssdp_devices.at(0));
    EXPECT_EQ(legacy_a.row, list().old_devices.at(0));  // sorted in before the first
    EXPECT_EQ(legacy_b.row, list().old_devices.at(1));

    const struct {
        const char* case_name;
        Listing listing;
    } unlisted[] = {
        {"the same SSDP report", list_.add_row_ssdp_item("Cam", "http://10.0.0.5/", "10.0.0.5", "u",
                                                         props({}), Tag::LOCAL)},
        {"the same legacy report",
         list_.add_row_old_item("10.0.0.9", "http://10.0.0.9", Tag::OLD_LOCAL)},
    };
    for (const auto& c : unlisted) {
        EXPECT_FALSE(c.listing.changed) << c.case_name;
        EXPECT_EQ(c.listing.row, nullptr) << c.case_name;
    }

    // A second address of a listed device: the row it grew into, known.
    const Listing grown =
        list_.add_row_ssdp_item("Cam6", "http://[fd77::5]/", "fd77::5", "u", props({}), Tag::LOCAL);
    EXPECT_TRUE(grown.changed && grown.known);
    EXPECT_EQ(grown.row, list().ssdp_devices.at(0));
    EXPECT_EQ(grown.row->ipv6_addresses, std::vector<std::string>{"fd77::5"});
}

// A device listed by IPv6 first gives way to its IPv4 report: the new row
// is listed, and known, so that it is a change of the device and not a
// second device.
TEST_F(DeviceListTest, AnIpv6RowThatGivesWayToIpv4IsKnown) {
    const Listing first =
        list_.add_row_ssdp_item("Cam6", "http://[fd77::5]/", "fd77::5", "u", props({}), Tag::LOCAL);
    EXPECT_TRUE(first.changed);
    EXPECT_FALSE(first.known);
    const Listing better =
        list_.add_row_ssdp_item("Cam", "http://10.0.0.5/", "10.0.0.5", "u", props({}), Tag::LOCAL);
    EXPECT_TRUE(better.changed && better.known);
    ASSERT_EQ(list().ssdp_devices.size(), 1u);
    EXPECT_EQ(better.row, list().ssdp_devices.at(0));
    EXPECT_EQ(better.row->ip_address, "10.0.0.5");
}

// Any device can claim a listed device's UUID. One whose description names
// another device neither takes the row (IPv4 over IPv6, global over
// link-local) nor grows it: it gets a row of its own, and the listed device
// keeps its name, link and addresses.
TEST_F(DeviceListTest, AnotherDeviceClaimingTheUuidGetsARowOfItsOwn) {
    const DeviceProperties camera = props({{"friendlyName", "Cam"}, {"serialNumber", "1"}});
    const DeviceProperties impostor = props({{"friendlyName", "Evil"}, {"serialNumber", "1"}});
    const struct {
        const char* case_name;
        const char* listed_ip;
        const char* claimant_ip;
    } cases[] = {
        {"IPv4 over an IPv6-only row", "fd77::5", "10.0.0.66"},
        {"global over a link-local row", "fe80::5%qapp0", "fd77::66"},
        {"IPv6 growing an IPv4 row", "10.0.0.5", "fd77::66"},
    };
    for (const auto& c : cases) {
        QuorvelDeviceList list;
        const std::string listed_link = std::string("http://") + c.listed_ip + "/";
        ASSERT_TRUE(
            list.add_row_ssdp_item("Cam", listed_link, c.listed_ip, "u", camera, Tag::LOCAL));
        const Listing claim =
            list.add_row_ssdp_item("Evil", std::string("http://") + c.claimant_ip + "/",
                                   c.claimant_ip, "u", impostor, Tag::LOCAL);
        EXPECT_TRUE(claim.changed && !claim.known) << c.case_name;
        ASSERT_EQ(list.ssdp_devices.size(), 2u) << c.case_name;
        const auto cam = std::find_if(list.ssdp_devices.begin(), list.ssdp_devices.end(),
                                      [](const DeviceRowPtr& row) { return row->name == "Cam"; });
        ASSERT_NE(cam, list.ssdp_devices.end()) << c.case_name;
        EXPECT_EQ((*cam)->ip_address, c.listed_ip) << c.case_name;
        EXPECT_EQ((*cam)->link, listed_link) << c.case_name;
        for (const std::string& address : (*cam)->ipv6_addresses)
            EXPECT_NE(address, c.claimant_ip) << c.case_name;

        // The device itself at that address is one row, as before.
        QuorvelDeviceList same;
        same.add_row_ssdp_item("Cam", listed_link, c.listed_ip, "u", camera, Tag::LOCAL);
        EXPECT_TRUE(same.add_row_ssdp_item("Cam", std::string("http://") + c.claimant_ip + "/",
                                           c.claimant_ip, "u", camera, Tag::LOCAL)
                        .known)
            << c.case_name;
        EXPECT_EQ(same.ssdp_devices.size(), 1u) << c.case_name;
    }
}

// The address a device was found through goes with its row and is no part
// of its identity: the same device heard through a second adapter is the
// same device.
TEST_F(DeviceListTest, TheAdapterTravelsWithTheRowAndTellsNoDevicesApart) {
    list_.add_row_ssdp_item("Cam", "http://10.0.0.5/", "10.0.0.5", "u1", props({}), Tag::LOCAL,
                            "10.0.0.1");
    list_.add_row_ssdp_item("Cam", "http://10.0.0.5/", "10.0.0.5", "u1", props({}), Tag::LOCAL,
                            "192.168.1.1");
    list_.add_row_old_item("10.0.0.9", "http://10.0.0.9", Tag::OLD_LOCAL, "10.0.0.1");
    list_.add_row_old_item("10.0.0.9", "http://10.0.0.9", Tag::OLD_LOCAL, "192.168.1.1");
    ASSERT_EQ(list().ssdp_devices.size(), 1u);
    EXPECT_EQ(list().ssdp_devices[0]->adapter, "10.0.0.1");
    EXPECT_EQ(list().ssdp_devices[0]->get_dict().adapter, "10.0.0.1");
    ASSERT_EQ(list().old_devices.size(), 1u);
    EXPECT_EQ(list().old_devices[0]->adapter, "10.0.0.1");
}

TEST_F(DeviceListTest, LegacyDevicesSortByTextAndRejectAKnownLink) {
    list_.add_row_old_item("10.0.0.9", "http://10.0.0.9", Tag::OLD_LOCAL);
    list_.add_row_old_item("10.0.0.12", "http://10.0.0.12", Tag::OLD_LOCAL);
    list_.add_row_old_item("10.0.0.9", "http://10.0.0.9", Tag::OLD_LOCAL);
    const auto& old = list().old_devices;
    ASSERT_EQ(old.size(), 2u);
    EXPECT_EQ(old[0]->name, "10.0.0.12");
    EXPECT_EQ(old[1]->name, "10.0.0.9");
    EXPECT_EQ(old[0]->get_row(), 1);
    EXPECT_EQ(old[1]->get_row(), 1);
    const QuorvelDeviceDict dict = old[0]->get_dict();
    EXPECT_EQ(dict.type, std::nullopt);
    EXPECT_EQ(dict.uuid, std::nullopt);
    EXPECT_EQ(dict.other_data, nullptr);
    EXPECT_EQ(dict.ip_address, "10.0.0.12");
    EXPECT_EQ(dict.tag, Tag::OLD_LOCAL);
    EXPECT_TRUE(dict.legacy);
    EXPECT_TRUE(list().ssdp_devices.empty());
}

TEST_F(DeviceListTest, ClearAllAdmitsTheSameDevicesAgain) {
    add("Cam", "http://cam/", "10.0.0.5", "u1");
    list_.add_row_old_item("10.0.0.9", "http://10.0.0.9", Tag::OLD_LOCAL);
    list_.clear_all();
    EXPECT_TRUE(list().ssdp_devices.empty());
    EXPECT_TRUE(list().ip_dict_whole.empty());
    add("Cam", "http://cam/", "10.0.0.5", "u1");
    list_.add_row_old_item("10.0.0.9", "http://10.0.0.9", Tag::OLD_LOCAL);
    EXPECT_EQ(names(), std::vector<std::string>{"Cam"});
    EXPECT_EQ(rows(), std::vector<int>{1});  // nothing of the old search counts in its place
    EXPECT_EQ(list().old_devices.size(), 1u);
}

// The one decision behind the blue link, the click and the menu's "Open page".
TEST(LinkOpens, OnlyWebLinksOfDevicesWhosePageWasRead) {
    struct Case {
        Tag tag;
        const char* link;
        bool opens;
    } cases[] = {
        {Tag::LOCAL, "http://10.0.0.5/", true},
        {Tag::LOCAL, "https://10.0.0.5:8443/index.html", true},
        {Tag::OLD_LOCAL, "http://10.0.0.9", true},
        {Tag::LOCAL, "10.0.0.5", false},
        {Tag::NOT_LOCAL, "http://10.0.0.5/", false},
        {Tag::LOCAL, "HTTP://10.0.0.5/", false},
        {Tag::LOCAL, "httpfoo:bar", false},
        {Tag::LOCAL, "http://", false},
        {Tag::LOCAL, "", false},
    };
    for (const auto& c : cases) {
        const QuorvelDeviceRow row("dev", QuorvelDeviceType::OTHER, {}, c.link, "10.0.0.5",
                                   std::nullopt, c.tag, c.tag == Tag::OLD_LOCAL);
        EXPECT_EQ(link_opens(row), c.opens) << tag_value(c.tag) << " " << c.link;
    }
}

TEST(QuorvelDeviceTag, EachTagHasItsText) {
    for (const auto& [tag, text] :
         {std::pair{Tag::LOCAL, "local"}, std::pair{Tag::NOT_LOCAL, "not_local"},
          std::pair{Tag::OLD_LOCAL, "old_local"}}) {
        EXPECT_EQ(tag_value(tag), text);
    }
}

}  // namespace
}  // namespace quorvel
