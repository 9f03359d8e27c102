// What a row's context menu offers for each kind of device, what its copies
// hold, and which form an export file takes. No window.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "export/list_export.h"
#include "export/row_actions.h"

namespace quorvel {
namespace {

// The UUID text the "device that named no UUID" cases put in the property map; with it the menu
// has no "Copy UUID" entry and device_uuid gives std::nullopt.
const std::string NP = "Not provided";

// Builds an SSDP row where `uuid` and `property_uuid` are separate on purpose. An engaged `uuid`,
// even an empty one, makes the row OUR, and std::nullopt makes it OTHER. The expected UUID comes
// from the properties: the "old firmware" case passes "" with "u-old" and expects "u-old".
DeviceRowPtr ssdp_row(std::string name, std::string link, std::optional<std::string> uuid,
                      std::string property_uuid, QuorvelDeviceTag tag = QuorvelDeviceTag::LOCAL) {
    auto properties = std::make_shared<PropertyMap>(
        PropertyMap{{"server", "Tarvok-M1"}, {"uuid", std::move(property_uuid)}});
    // The type depends only on whether `uuid` holds a value. The "maker's device, old firmware"
    // case passes an empty string and still gets OUR.
    const auto type = uuid ? QuorvelDeviceType::OUR : QuorvelDeviceType::OTHER;
    return std::make_shared<const QuorvelDeviceRow>(std::move(name), type, std::move(properties),
                                                    std::move(link), "10.0.0.5", std::move(uuid),
                                                    tag, false, false, "10.0.0.1");
}

DeviceRowPtr legacy_row(const std::string& address) {
    return std::make_shared<const QuorvelDeviceRow>(
        address, std::nullopt, nullptr, "http://" + address, address, std::nullopt,
        QuorvelDeviceTag::OLD_LOCAL, true, false, "10.0.0.1");
}

// Takes only the labels, so a whole menu can be compared with one of the expected lists below in a
// single EXPECT_EQ.
std::vector<std::string> labels(const std::vector<RowMenuEntry>& entries) {
    std::vector<std::string> result;
    for (const auto& entry : entries) result.push_back(entry.label);
    return result;
}

// "Copy UUID" sits between "Copy address" and "Copy row". It appears only when the row yields a
// UUID, so SSDP_WITHOUT_UUID and LEGACY are this list without it.
const std::vector<std::string> SSDP_WITH_UUID{"Open page", "Properties",    "Copy name",
                                              "Copy link", "Copy address",  "Copy UUID",
                                              "Copy row",  "Export list..."};
const std::vector<std::string> SSDP_WITHOUT_UUID{"Open page",     "Properties",   "Copy name",
                                                 "Copy link",     "Copy address", "Copy row",
                                                 "Export list..."};
const std::vector<std::string> LEGACY{"Open page",    "Properties", "Copy name",     "Copy link",
                                      "Copy address", "Copy row",   "Export list..."};

TEST(RowMenuEntries, EachKindOfRowGetsItsEntries) {
    const struct {
        const char* name;
        DeviceRowPtr row;
        std::vector<std::string> labels;
        bool opens;
        std::optional<std::string> uuid;
    } cases[] = {
        {"maker's device with a UUID", ssdp_row("cam", "http://10.0.0.5/", "u-5", "u-5"),
         SSDP_WITH_UUID, true, "u-5"},
        // Listed product, firmware too old: its answer still named a UUID.
        {"maker's device, old firmware", ssdp_row("cam", "http://10.0.0.5/", "", "u-old"),
         SSDP_WITH_UUID, true, "u-old"},
        {"plain UPnP device", ssdp_row("tv", "https://10.0.0.6:8443/", std::nullopt, "u-tv"),
         SSDP_WITH_UUID, true, "u-tv"},
        {"device whose link is its address", ssdp_row("nas", "10.0.0.7", std::nullopt, "u-nas"),
         SSDP_WITH_UUID, false, "u-nas"},
        {"device that named no UUID", ssdp_row("box", "http://10.0.0.8/", std::nullopt, NP),
         SSDP_WITHOUT_UUID, true, std::nullopt},
        {"description failed",
         ssdp_row("Tarvok-M1", "10.0.0.9", std::nullopt, "u-rec", QuorvelDeviceTag::NOT_LOCAL),
         SSDP_WITH_UUID, false, "u-rec"},
        // Drawn black whatever its link: its page could not be read.
        {"description failed, http link",
         ssdp_row("x", "http://10.0.0.9/", std::nullopt, NP, QuorvelDeviceTag::NOT_LOCAL),
         SSDP_WITHOUT_UUID, false, std::nullopt},
        {"legacy device", legacy_row("10.0.0.10"), LEGACY, true, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto entries = row_menu_entries(*c.row);
        EXPECT_EQ(labels(entries), c.labels);
        EXPECT_EQ(link_opens(*c.row), c.opens);
        for (const auto& entry : entries) {
            SCOPED_TRACE(entry.label);
            // Only "Open page" and a legacy device's "Properties" are ever
            // greyed: the others always act.
            bool enabled = true;
            // The "Open page" entry follows link_opens, and "Properties" is greyed only for legacy
            // rows. Any other action must stay enabled.
            if (entry.action == RowAction::open_page) enabled = c.opens;
            if (entry.action == RowAction::properties) enabled = !c.row->legacy;
            EXPECT_EQ(entry.enabled, enabled);
            // Separators come only before "Copy name" and "Export list...". That splits the menu
            // into the open, copy and export groups.
            const bool separated =
                entry.action == RowAction::copy_name || entry.action == RowAction::export_list;
            EXPECT_EQ(entry.separator_before, separated);
        }
        // In every list the entry before last is "Copy row", so Ctrl+C is checked on it and Ctrl+S
        // on "Export list...".
        EXPECT_EQ(entries[entries.size() - 2].accelerator, "Ctrl+C");
        EXPECT_EQ(entries.back().accelerator, "Ctrl+S");
        // device_uuid and the copy_uuid text must agree. Where the menu has no "Copy UUID" entry,
        // copy_text still answers, with std::nullopt.
        EXPECT_EQ(device_uuid(*c.row), c.uuid);
        EXPECT_EQ(copy_text(*c.row, RowAction::copy_uuid), c.uuid);
    }
}

TEST(CopyText, CopiesAreTheWholeValuesAndTheRowIsItsCsvRecord) {
    // 600 characters, so the test shows that copy_name gives the full value and not the cut text
    // the table shows.
    const std::string long_name = std::string(600, 'n');  // the table cuts it on screen
    const auto cam = ssdp_row(long_name, "http://10.0.0.5/[x] $y", "u-5", "u-5");
    EXPECT_EQ(copy_text(*cam, RowAction::copy_name), long_name);
    EXPECT_EQ(copy_text(*cam, RowAction::copy_link), "http://10.0.0.5/[x] $y");
    EXPECT_EQ(copy_text(*cam, RowAction::copy_address), "10.0.0.5");
    // The record's fields are kind, name, link, address, maker, UUID, settings and adapter.
    // Characters like "[", "$" and spaces in the link cause no quoting.
    EXPECT_EQ(copy_text(*cam, RowAction::copy_row),
              "ssdp," + long_name + ",http://10.0.0.5/[x] $y,10.0.0.5,true,u-5,true,10.0.0.1");

    // Quoted as RFC 4180 wants, and kept from being run as a formula.
    const auto hostile = ssdp_row("=HYPERLINK(\"x\"),\nnext", "10.0.0.6", std::nullopt, NP);
    // A comma, quote or newline wraps the field in quotes and doubles each inner quote. The
    // leading "=" gets a "'" inserted before it, inside the quotes. The empty UUID leaves an empty
    // field between "false" and "false".
    EXPECT_EQ(copy_text(*hostile, RowAction::copy_row),
              "ssdp,\"'=HYPERLINK(\"\"x\"\"),\nnext\",10.0.0.6,10.0.0.5,false,,false,10.0.0.1");
    // Only the row record is quoted and guarded; the name copy keeps the raw text, "=" and newline
    // included.
    EXPECT_EQ(copy_text(*hostile, RowAction::copy_name), "=HYPERLINK(\"x\"),\nnext");

    const auto old = legacy_row("10.0.0.10");
    EXPECT_EQ(copy_text(*old, RowAction::copy_address), "10.0.0.10");
    // A legacy record reads "legacy", then the address used as name, the link, the address, false,
    // an empty UUID and false.
    EXPECT_EQ(copy_text(*old, RowAction::copy_row),
              "legacy,10.0.0.10,http://10.0.0.10,10.0.0.10,false,,false,10.0.0.1");

    // Actions that copy nothing give std::nullopt rather than an empty string.
    for (RowAction action : {RowAction::open_page, RowAction::properties, RowAction::export_list})
        EXPECT_EQ(copy_text(*cam, action), std::nullopt);
}

// The extension check ignores case ("LIST.Json"). It looks only at the last extension of the file
// name, so "list.json.txt" and a ".json" directory give CSV, and so does a file named just
// ".json".
TEST(ExportFormat, JsonOnlyForAJsonExtension) {
    const struct {
        const char* file;
        ScanFormat format;
    } cases[] = {
        {"/tmp/list.json", ScanFormat::json},    {"/tmp/LIST.Json", ScanFormat::json},
        {"/tmp/list.csv", ScanFormat::csv},      {"/tmp/list", ScanFormat::csv},
        {"/tmp/list.json.txt", ScanFormat::csv}, {"/tmp/a.json/list", ScanFormat::csv},
        {"/tmp/.json", ScanFormat::csv},
    };
    for (const auto& c : cases) EXPECT_EQ(export_format(c.file), c.format) << c.file;
}

}  // namespace
}  // namespace quorvel
