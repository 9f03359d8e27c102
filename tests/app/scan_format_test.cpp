// What `quorvel --scan` prints, from device rows as the list holds them: the
// fields of each device, and the text, JSON and CSV forms with device text
// that is made to break them.
#include <gtest/gtest.h>

#include <chrono>

#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "scan/scan_device.h"
#include "scan/scan_format.h"
#include "support/csv_reader.h"
#include "util/text_cut.h"

namespace quorvel {
namespace {

using testing::read_csv;

const std::string NP = "Not provided";

DeviceRowPtr ssdp_row(std::string name, std::string link, std::optional<std::string> uuid,
                      PropertyMap properties, QuorvelDeviceTag tag = QuorvelDeviceTag::LOCAL,
                      bool mipas = false) {
    const auto type = uuid || mipas ? QuorvelDeviceType::OUR : QuorvelDeviceType::OTHER;
    return std::make_shared<const QuorvelDeviceRow>(
        std::move(name), type, std::make_shared<const PropertyMap>(std::move(properties)),
        std::move(link), "10.0.0.5", std::move(uuid), tag, false, mipas, "10.0.0.1");
}

DeviceRowPtr legacy_row(const std::string& address) {
    return std::make_shared<const QuorvelDeviceRow>(
        address, std::nullopt, nullptr, "http://" + address, address, std::nullopt,
        QuorvelDeviceTag::OLD_LOCAL, true, false, "10.0.0.1");
}

// A description map as admission leaves it, keys in the order it sets them.
PropertyMap described(const std::string& presentation) {
    return PropertyMap{{"deviceType", "urn:x"},
                       {"friendlyName", "Cam"},
                       {"presentationURL", presentation},
                       {"UDN", "uuid:abc"},
                       {"server", "Tarvok-M1"},
                       {"version", "4.7.9"},
                       {"location", "http://10.0.0.5/d.xml"},
                       {"ssdp_url", "10.0.0.5"},
                       {"uuid", "abc"},
                       {"location_url", "http://10.0.0.5"},
                       {"os", "Linux"},
                       {"os_version", NP},
                       {"mipas", NP},
                       {"ssdp_server", "Tarvok-M1"}};
}

using Properties = std::vector<std::pair<std::string, std::string>>;

// The fields of a device are those its row shows and offers.
TEST(ScanDevice, FieldsAreWhatTheRowShowsAndOffers) {
    const struct {
        const char* name;
        DeviceRowPtr row;
        bool maker;
        std::string uuid;
        bool settings;
    } cases[] = {
        {"maker with UUID", ssdp_row("a", "l", "abc", {}), true, "abc", true},
        {"maker with too old firmware", ssdp_row("a", "l", "", {}), true, "", false},
        // The empty UUID with MIPAS support: the settings button is on.
        {"old firmware but MIPAS", ssdp_row("a", "l", "", {}, QuorvelDeviceTag::LOCAL, true), true,
         "", true},
        {"other device", ssdp_row("a", "l", std::nullopt, {}), false, "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScanDevice device = scan_device(*c.row);
        EXPECT_EQ(device.kind, "ssdp");
        EXPECT_EQ(device.maker, c.maker);
        EXPECT_EQ(device.uuid, c.uuid);
        EXPECT_EQ(device.settings, c.settings);
        EXPECT_EQ(device.adapter, "10.0.0.1");
        EXPECT_EQ(device.address, "10.0.0.5");
    }
    const ScanDevice legacy = scan_device(*legacy_row("10.0.0.9"));
    EXPECT_EQ(legacy, (ScanDevice{"legacy",
                                  "10.0.0.9",
                                  "http://10.0.0.9",
                                  "10.0.0.9",
                                  false,
                                  "",
                                  false,
                                  "10.0.0.1",
                                  {}}));
}

// Properties: only the dialog's keys, in its order from top to bottom, with
// the values it shows.
TEST(ScanDevice, PropertiesAreWhatTheDialogShowsInItsOrder) {
    const ScanDevice device = scan_device(
        *ssdp_row("Cam", "http://10.0.0.5/index.html", "abc", described("/index.html")));
    EXPECT_EQ(device.properties, (Properties{{"friendlyName", "Cam"},
                                             {"UDN", "uuid:abc"},
                                             {"presentationURL", "http://10.0.0.5/index.html"},
                                             {"os", "Linux"},
                                             {"os_version", NP},
                                             {"server", "Tarvok-M1"},
                                             {"version", "4.7.9"},
                                             {"uuid", "abc"},
                                             {"ssdp_url", "10.0.0.5"},
                                             {"location", "http://10.0.0.5/d.xml"}}));
    // No presentationURL in the description: the dialog says "Not provided".
    const ScanDevice without = scan_device(*ssdp_row("Cam", "10.0.0.5", "abc", described("-")));
    EXPECT_EQ(without.properties[2], (std::pair<std::string, std::string>{"presentationURL", NP}));
}

TEST(ScanDevice, ListKeepsTheTablesOrderSsdpThenLegacy) {
    DeviceSnapshot snapshot;
    snapshot.ssdp_devices = {ssdp_row("B", "l", "u", {}), ssdp_row("a", "l", std::nullopt, {})};
    snapshot.old_devices = {legacy_row("10.0.0.12"), legacy_row("10.0.0.9")};
    const std::vector<DeviceRowPtr> rows = scan_rows(snapshot);
    std::vector<std::string> names;
    for (const DeviceRowPtr& row : rows) names.push_back(row->name);
    EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "10.0.0.12", "10.0.0.9"}));

    // Written one device at a time, the list is what the whole-list forms give.
    std::vector<ScanDevice> devices;
    for (const DeviceRowPtr& row : rows) devices.push_back(scan_device(*row));
    for (const ScanFormat format : {ScanFormat::text, ScanFormat::json, ScanFormat::csv}) {
        std::ostringstream written;
        write_scan(written, rows, format);
        EXPECT_EQ(written.str(), format_scan(devices, format));
        std::ostringstream none;
        write_scan(none, {}, format);
        EXPECT_EQ(none.str(), format_scan({}, format));
    }
}

// Device texts made to break a list: quoting, scripts, shells, other scripts.
const std::vector<std::string> HOSTILE_NAMES = {
    "Cam, \"front\" door",
    "line one\r\nline two",
    "[exec touch /tmp/pwned]; $(rm -rf ~) `id` ${HOME} {braces} \\back",
    "\xe6\x9d\xb1\xe4\xba\xac \xd0\x9a\xd0\xb0\xd0\xbc\xd0\xb5\xd1\x80\xd0\xb0 "
    "\xce\xba\xce\xac\xce\xbc\xce\xb5\xcf\x81\xce\xb1",
    "",
};

std::vector<ScanDevice> hostile_devices() {
    std::vector<ScanDevice> devices;
    for (const std::string& name : HOSTILE_NAMES)
        devices.push_back({"ssdp",
                           name,
                           "http://10.0.0.5/?a=1,b=\"2\"",
                           "10.0.0.5",
                           true,
                           "u",
                           true,
                           "10.0.0.1",
                           {{"friendlyName", name}}});
    return devices;
}

TEST(ScanFormat, CsvQuotesWhatNeedsItAndReadsBackToTheSameValues) {
    const struct {
        std::string value;
        std::string written;
    } fields[] = {
        {"plain", "plain"},
        {"", ""},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\ronly", "\"cr\ronly\""},
        {" spaced ", " spaced "},
        {"$(id);`id`|[exec x]", "$(id);`id`|[exec x]"},
        // What a spreadsheet would run stays text.
        {"=HYPERLINK(\"http://x\",\"y\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"y\"\")\""},
        {"+1", "'+1"},
        {"-2+3", "'-2+3"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tx", "'\tx"},
        {"a=b", "a=b"},
        // Blanks in front do not hide a formula; fullwidth signs count too.
        {" =1+1", "' =1+1"},
        {"  @cmd", "'  @cmd"},
        {"\n-1", "\"'\n-1\""},
        {"\xC2\xA0+1", "'\xC2\xA0+1"},
        {"\xE3\x80\x80=1", "'\xE3\x80\x80=1"},
        {"\xEF\xBC\x9D"
         "1+1",
         "'\xEF\xBC\x9D"
         "1+1"},
        {"\xEF\xBC\x8B"
         "1",
         "'\xEF\xBC\x8B"
         "1"},
        {" \xEF\xBC\x8D"
         "1",
         "' \xEF\xBC\x8D"
         "1"},
        {"\xEF\xBC\xA0"
         "x",
         "'\xEF\xBC\xA0"
         "x"},
        {"   ", "   "},
        {" a=b", " a=b"},
        {"\xEF\xBC\x9E"
         "1",
         "\xEF\xBC\x9E"
         "1"},  // fullwidth ">" starts no formula
    };
    for (const auto& f : fields) EXPECT_EQ(csv_field(f.value), f.written) << f.value;

    const std::string csv = format_scan_csv(hostile_devices());
    EXPECT_TRUE(csv.starts_with("kind,name,link,address,maker,uuid,settings,adapter\r\n")) << csv;
    EXPECT_TRUE(csv.ends_with("\r\n"));
    const auto records = read_csv(csv);
    ASSERT_EQ(records.size(), HOSTILE_NAMES.size() + 1);
    for (std::size_t i = 0; i < HOSTILE_NAMES.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i + 1], (std::vector<std::string>{
                                      "ssdp", HOSTILE_NAMES[i], "http://10.0.0.5/?a=1,b=\"2\"",
                                      "10.0.0.5", "true", "u", "true", "10.0.0.1"}));
    }
    EXPECT_EQ(format_scan_csv({}), "kind,name,link,address,maker,uuid,settings,adapter\r\n");
}

// CSV is printed on terminals too: a record holds device text escaped as
// the text form writes it, except the tabs and line ends that RFC 4180 carries
// in a quoted field. The formula guard looks at what is written.
TEST(ScanFormat, CsvRecordEscapesWhatATerminalWouldActOn) {
    const struct {
        const char* name;
        std::string value;
        std::string written;
    } cases[] = {
        {"window title and clear screen", "\x1b]0;title\x07\x1b[2J",
         "\\u001b]0;title\\u0007\\u001b[2J"},
        {"C1 control sequence introducer",
         "a\xC2\x9b"
         "31m",
         "a\\u009b31m"},
        {"DEL and NUL", std::string("x\x7f\0y", 4), "x\\u007f\\u0000y"},
        {"vertical tab and form feed",
         "a\x0b\x0c"
         "b",
         "a\\u000b\\u000cb"},
        {"bytes that are no UTF-8", "bad \xff\xC0\x9b byte", "bad \\xff\\xc0\\x9b byte"},
        {"right-to-left override", "photo\xE2\x80\xAEgpj.exe", "photo\\u202egpj.exe"},
        {"isolates", "\xE2\x81\xA6x\xE2\x81\xA9", "\\u2066x\\u2069"},
        {"tab kept", "a\tb", "a\tb"},
        {"line ends kept, quoted", "one\r\ntwo\nthree", "\"one\r\ntwo\nthree\""},
        {"a CR on its own would overwrite the line", "Printer\rCamera", "Printer\\u000dCamera"},
        {"an escaped control starts no formula", "\x1b=1", "\\u001b=1"},
        {"formula after a tab", "\t=1", "'\t=1"},
        {"non-Latin text as it is", HOSTILE_NAMES[3], HOSTILE_NAMES[3]},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ScanDevice device{"ssdp",  c.value, c.value, c.value, false,
                                c.value, false,   c.value, {}};
        const std::string& w = c.written;
        EXPECT_EQ(csv_record(device),
                  "ssdp," + w + "," + w + "," + w + ",false," + w + ",false," + w);
    }
}

TEST(ScanFormat, JsonReadsBackToTheSameValues) {
    const std::vector<ScanDevice> devices = hostile_devices();
    const auto list = nlohmann::json::parse(format_scan_json(devices));
    ASSERT_TRUE(list.is_array());
    ASSERT_EQ(list.size(), devices.size());
    for (std::size_t i = 0; i < devices.size(); ++i) {
        SCOPED_TRACE(i);
        const auto& item = list[i];
        EXPECT_EQ(item["kind"], "ssdp");
        EXPECT_EQ(item["name"], HOSTILE_NAMES[i]);
        EXPECT_EQ(item["link"], "http://10.0.0.5/?a=1,b=\"2\"");
        EXPECT_EQ(item["address"], "10.0.0.5");
        EXPECT_EQ(item["maker"], true);
        EXPECT_EQ(item["uuid"], "u");
        EXPECT_EQ(item["settings"], true);
        EXPECT_EQ(item["adapter"], "10.0.0.1");
        EXPECT_EQ(item["properties"], nlohmann::json({{"friendlyName", HOSTILE_NAMES[i]}}));
    }
    // Written element by element, it is laid out as a dump of the whole array.
    EXPECT_EQ(format_scan_json(devices),
              nlohmann::ordered_json::parse(format_scan_json(devices)).dump(2) + "\n");
    // Non-Latin text is written as it is, not as escapes.
    EXPECT_NE(format_scan_json(devices).find(HOSTILE_NAMES[3]), std::string::npos);
    EXPECT_EQ(format_scan_json({}), "[]\n");
}

// No device text can reach a terminal as a control sequence, in the text
// form, in CSV and in JSON (which escapes C0 itself; C1 is escaped too).
TEST(ScanFormat, ControlCharactersNeverReachTheTerminal) {
    const std::string name =
        "Cam\x1b]0;owned\x07 \xc2\x9b"
        "31m red";
    const ScanDevice device{"ssdp", name,       "http://x/\x1b[2J",      "10.0.0.5", false, "",
                            false,  "10.0.0.1", {{"friendlyName", name}}};
    for (const std::string& out :
         {format_scan_text({device}), format_scan_json({device}), format_scan_csv({device})}) {
        SCOPED_TRACE(out);
        EXPECT_EQ(out.find('\x1b'), std::string::npos);
        EXPECT_EQ(out.find('\x07'), std::string::npos);
        EXPECT_EQ(out.find("\xc2\x9b"), std::string::npos);
    }
    // Bidirectional controls would reorder a terminal's line: the terminal
    // forms escape them; JSON keeps text as it is, for programs to read.
    const std::string override_name =
        "Cam \xE2\x80\xAE"
        "gpj.exe \xE2\x81\xA6x\xE2\x81\xA9";
    const ScanDevice reordering{"ssdp", override_name, "l", "a", false, "", false, "", {}};
    for (const std::string& out : {format_scan_text({reordering}), format_scan_csv({reordering})}) {
        SCOPED_TRACE(out);
        EXPECT_EQ(out.find("\xE2\x80\xAE"), std::string::npos);
        EXPECT_EQ(out.find("\xE2\x81\xA6"), std::string::npos);
        EXPECT_NE(out.find("Cam \\u202egpj.exe \\u2066x\\u2069"), std::string::npos);
    }
    EXPECT_EQ(nlohmann::json::parse(format_scan_json({reordering}))[0]["name"], override_name);
    EXPECT_EQ(nlohmann::json::parse(format_scan_json({device}))[0]["name"], name);
    // Bytes that are no UTF-8 do not stop the list.
    const ScanDevice broken{"ssdp", "bad \xff byte", "l", "a", false, "", false, "", {}};
    EXPECT_EQ(nlohmann::json::parse(format_scan_json({broken}))[0]["name"],
              "bad \xef\xbf\xbd byte");
}

// --watch: one line per change, the device as the JSON list has it, safe on
// a terminal, the time in RFC 3339 UTC.
TEST(ScanFormat, AWatchLineIsOneJsonObjectOnOneLine) {
    const std::string name = "Cam\n\x1b[2J \xc2\x9b";
    const ScanDevice device{"ssdp", name,       "http://10.0.0.5/",      "10.0.0.5", true, "u",
                            true,   "10.0.0.1", {{"friendlyName", name}}};
    // 2026-12-16 10:04:05.007 UTC.
    const auto at = std::chrono::system_clock::time_point(std::chrono::milliseconds(1797415445007));
    EXPECT_EQ(rfc3339_utc(at), "2026-12-16T10:04:05.007Z");
    const std::string line = watch_line("gone", at, device);
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1) << "one line, whatever the device says";
    EXPECT_EQ(line.find('\x1b'), std::string::npos);
    EXPECT_EQ(line.find("\xc2\x9b"), std::string::npos);
    const auto parsed = nlohmann::ordered_json::parse(line);
    std::vector<std::string> keys;
    for (const auto& item : parsed.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"event", "time", "device"}));
    EXPECT_EQ(parsed["event"], "gone");
    EXPECT_EQ(parsed["time"], "2026-12-16T10:04:05.007Z");
    EXPECT_EQ(parsed["device"], nlohmann::ordered_json::parse(format_scan_json({device}))[0]);
}

TEST(ScanFormat, TextAlignsColumnsMarksMakersAndCutsLongNames) {
    const std::string long_name(100, 'n');
    const std::vector<ScanDevice> devices = {
        {"ssdp", "Office Camera", "http://10.0.0.5/", "10.0.0.5", true, "u", true, "10.0.0.1", {}},
        {"ssdp", long_name, "10.0.0.6", "10.0.0.6", false, "", false, "10.0.0.1", {}},
        {"legacy", "10.0.0.12", "http://10.0.0.12", "10.0.0.12", false, "", false, "10.0.0.1", {}},
        // Characters of other scripts take one column each, like Latin ones.
        {"ssdp", HOSTILE_NAMES[3], "http://10.0.0.7/", "10.0.0.7", false, "", false, "", {}},
    };
    const std::string text = format_scan_text(devices);
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1)
        lines.push_back(text.substr(at, end - at));
    ASSERT_EQ(lines.size(), 5u) << text;
    const std::string cut_name = std::string(SCAN_NAME_COLUMN_MAX - 1, 'n') + "\u2026";
    EXPECT_EQ(lines[0].substr(0, 22), "MAKER  KIND    NAME   ");
    EXPECT_EQ(lines[1].substr(0, 15 + 13), "*      ssdp    Office Camera");
    EXPECT_NE(lines[2].find(cut_name + "  10.0.0.6"), std::string::npos) << lines[2];
    EXPECT_EQ(lines[3].substr(0, 24), "       legacy  10.0.0.12");
    // Every line's LINK column starts at the same character.
    const std::size_t link_column = 15 + SCAN_NAME_COLUMN_MAX + 2;
    const auto column_of = [](const std::string& line, const std::string& what) {
        return char_count(line.substr(0, line.find(what)));
    };
    EXPECT_EQ(column_of(lines[0], "LINK"), link_column);
    EXPECT_EQ(column_of(lines[1], "http://10.0.0.5/"), link_column);
    EXPECT_EQ(column_of(lines[4], "http://10.0.0.7/"), link_column);
    for (const auto& line : lines) EXPECT_FALSE(line.ends_with(" ")) << line;
    EXPECT_EQ(format_scan_text({}), "");
}

}  // namespace
}  // namespace quorvel
