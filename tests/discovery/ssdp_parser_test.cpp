// Parsing of SSDP datagrams into records: the four headers, the tolerant
// SERVER rules, LOCATION normalisation and the reported failures.
#include "discovery/ssdp_parser.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

namespace quorvel {
namespace {

const net::Sender SENDER{"10.0.0.9", 1900};
// The value a record key keeps when the datagram did not set it. The table lists only the keys
// that differ, so any key missing from expected is compared with this.
const std::string NP = "Not provided";

// One row of the datagram table. Its name is also the gtest parameter name given by the suite's
// lambda, so it must be a valid test-name identifier and unique within the table.
struct ParseCase {
    const char* name;
    std::string datagram;
    // Keys whose value is not "Not provided".
    std::map<std::string, std::string> expected;
    // The report must start with this; empty: the report stays empty.
    std::string report_start;
    // The whole standard-output text.
    std::string output;
};

// gtest calls this overload when it prints a failing parameter. Printing only the name keeps raw
// datagrams out of the log, such as the one holding escape bytes.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

// Carries no state. It only binds ParseCase as the parameter type for TEST_P and
// INSTANTIATE_TEST_SUITE_P.
class ParseSsdpData : public testing::TestWithParam<ParseCase> {};

// Each case parses once with a fresh report and output stream. It then checks three results
// separately: the record values and key order, the report text, and the exact standard-output text
// (the SERVER warnings).
TEST_P(ParseSsdpData, FillsRecordReportAndWarnings) {
    const ParseCase& c = GetParam();
    ErrorReport report;
    std::ostringstream out;
    // The parser returns the record and also writes into report and out. From the table, USN
    // format failures and stopped parses go to the report, while SERVER format warnings go to out.
    const SSDPRecord record = parse_ssdp_data(c.datagram, SENDER, report, out);

    // Keys are gathered in iteration order so the order check below can compare the whole sequence
    // at once.
    std::vector<std::string> keys;
    for (const auto& [key, value] : record) {
        keys.push_back(key);
        const auto expected = c.expected.find(key);
        // A key absent from expected must equal NP. In NoKnownHeaderLeavesAllNotProvided, for
        // example, all nine keys are checked against "Not provided". The streamed key shows which
        // one failed.
        EXPECT_EQ(value, expected == c.expected.end() ? NP : expected->second) << "key " << key;
    }
    // The record always iterates the same nine keys in this order, whichever headers the datagram
    // had. This one comparison checks both the count and the order.
    EXPECT_EQ(keys, (std::vector<std::string>{"server", "version", "location", "ssdp_url", "uuid",
                                              "location_url", "os", "os_version", "mipas"}));
    // An empty report_start means the parse must report nothing at all. Otherwise only the prefix
    // is fixed and the failure details after it are left free.
    if (c.report_start.empty()) {
        EXPECT_EQ(report.copy(), "");
    } else {
        EXPECT_TRUE(report.copy().starts_with(c.report_start)) << report.copy();
        // Requiring strictly more text than the prefix catches a report that wrote only its
        // heading and no description of the failure.
        EXPECT_GT(report.copy().size(), c.report_start.size()) << "failure details missing";
    }
    // Compared exactly, so a warning the case does not expect also fails, not only a missing one.
    EXPECT_EQ(out.str(), c.output);
}

// Heading of the report when the parse stops part-way. Cases using it expect the record keys read
// before the failing line to stay set, as in UrlWithPortNotAtTheStartStopsTheParse.
const std::string ERROR_IN_PARSING = "Error in parsing ('10.0.0.9', 1900) SSDP data:\n";

INSTANTIATE_TEST_SUITE_P(
    Datagrams, ParseSsdpData,
    testing::Values(
        ParseCase{
            "NoKnownHeaderLeavesAllNotProvided",
            "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\nST: upnp:rootdevice\r\n\r\n",
            {},
            "",
            ""},
        ParseCase{"RegularAnswer",
                  "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\n"
                  "LOCATION: http://192.168.1.5:80/desc.xml\r\nSERVER: unix/5.1 UPnP/2.0 "
                  "Tarvok-M1/4.7.9\r\n"
                  "ST: upnp:rootdevice\r\nUSN: "
                  "uuid:2f402f80-da50-11e1-9b23-00178809ea66::upnp:rootdevice\r\n"
                  "MIPAS: Accepted\r\n\r\n",
                  {{"server", "Tarvok-M1"},
                   {"version", "4.7.9"},
                   {"location", "http://192.168.1.5:80/desc.xml"},
                   {"ssdp_url", "192.168.1.5"},
                   {"uuid", "2f402f80-da50-11e1-9b23-00178809ea66"},
                   {"location_url", "http://192.168.1.5:80"},
                   {"os", "unix"},
                   {"os_version", "5.1"},
                   {"mipas", "Accepted"}},
                  "",
                  ""},
        ParseCase{"NotifyWithLowerCaseNames",
                  "NOTIFY * HTTP/1.1\r\nserver: Linux/3.4 UPnP/1.0 "
                  "Cam/2\r\nlocation:http://1.2.3.4:80\r\n",
                  {{"server", "Cam"},
                   {"version", "2"},
                   {"location", "http://1.2.3.4:80"},
                   {"ssdp_url", "1.2.3.4"},
                   {"location_url", "http://1.2.3.4:80"},
                   {"os", "Linux"},
                   {"os_version", "3.4"}},
                  "",
                  ""},
        ParseCase{"ServerWithThreeSpacesGivesEmptyOs",
                  "SERVER:   x",
                  {{"os", ""}, {"server", "x"}},
                  "",
                  ""},
        ParseCase{"ServerWithTrailingSpaceWarnsAndKeepsSpaces",
                  "SERVER: a/1 UPnP/1.0 b/2 ",
                  {{"os", "a"}, {"os_version", "1 "}, {"server", "b"}, {"version", "2 "}},
                  "",
                  "Warning: SERVER header line with incorrect format: 'a/1 UPnP/1.0 b/2 '. "
                  "Whitespaces shouldn't be "
                  "used in the OS and product names.\n"},
        ParseCase{"ServerWithSpacesInNames",
                  "SERVER: Linux/5.4 build 7 UPnP/1.0 Cam One/2.3",
                  {{"os", "Linux"},
                   {"os_version", "5.4 build 7 "},
                   {"server", "Cam One"},
                   {"version", "2.3"}},
                  "",
                  "Warning: SERVER header line with incorrect format: 'Linux/5.4 build 7 UPnP/1.0 "
                  "Cam One/2.3'. "
                  "Whitespaces shouldn't be used in the OS and product names.\n"},
        // The record keeps the text; only the line on the terminal is escaped.
        ParseCase{"ServerWarningShowsControlCharactersEscaped",
                  "SERVER: Cam\x1b[2J One\xC2\x9B UPnP/1.0 P/1",
                  {{"os", "Cam\x1b[2J One\xC2\x9B "}, {"server", "P"}, {"version", "1"}},
                  "",
                  "Warning: SERVER header line with incorrect format: 'Cam\\u001b[2J "
                  "One\\u009b UPnP/1.0 P/1'. Whitespaces shouldn't be used in the OS and "
                  "product names.\n"},
        ParseCase{
            "ServerWithoutUpnpResetsServerKeysAndGoesOn",
            "SERVER: unix/5.1 UPnP/2.0 Prod/1.0\r\nSERVER: OnlyName\r\nUSN: "
            "uuid:abc::upnp:rootdevice",
            {{"uuid", "abc"}},
            "",
            "Warning: SERVER header line with incorrect format: 'OnlyName'. Whitespaces shouldn't "
            "be used in "
            "the OS and product names.Can't parse SERVER header line without UPnP field at all: "
            "'OnlyName'.\n"},
        ParseCase{"ServerWithNothingAfterUpnpStopsTheParse",
                  "SERVER: Linux/3.4 UPnP/1.0\r\nUSN: uuid:abc::upnp:rootdevice",
                  {},
                  ERROR_IN_PARSING,
                  ""},
        ParseCase{"EmptyServerLinesChangeNothing",
                  "SERVER: unix/5.1 UPnP/2.0 Prod/1.0\r\nSERVER:\r\nSERVER: \r\nserver",
                  {{"os", "unix"}, {"os_version", "5.1"}, {"server", "Prod"}, {"version", "1.0"}},
                  "",
                  ""},
        ParseCase{"ServerWithEmptyProductName",
                  "SERVER: a/b/c UPnP/1.0 /9",
                  {{"os", "a"}, {"os_version", "b"}, {"server", ""}, {"version", "9"}},
                  "",
                  ""},
        ParseCase{
            "SpaceBeforeColonIsNoServerLine", "Server : unix/5.1 UPnP/2.0 Prod/1.0", {}, "", ""},
        ParseCase{"SixDigitPortKeepsLocationAndCutsLocationUrl",
                  "LOCATION: http://1.2.3.4:123456/d.xml",
                  {{"location", "http://1.2.3.4:123456/d.xml"},
                   {"ssdp_url", "1.2.3.4"},
                   {"location_url", "http://1.2.3.4:12345"}},
                  "",
                  ""},
        // The datagram goes on after a LOCATION without a port (port 80 is implied).
        ParseCase{"PortlessLocationIsNormalisedAndParsingGoesOn",
                  "HTTP/1.1 200 OK\r\nLOCATION: http://192.168.1.5/desc.xml\r\n"
                  "USN: uuid:abc::upnp:rootdevice\r\nSERVER: unix/5.1 UPnP/2.0 Prod/1.0\r\n\r\n",
                  {{"location", "http://192.168.1.5:80/desc.xml"},
                   {"ssdp_url", "192.168.1.5"},
                   {"location_url", "http://192.168.1.5:80"},
                   {"uuid", "abc"},
                   {"os", "unix"},
                   {"os_version", "5.1"},
                   {"server", "Prod"},
                   {"version", "1.0"}},
                  "",
                  ""},
        ParseCase{"LocationWithoutAddressUsesTheSender",
                  "LOCATION: /desc.xml\r\nMIPAS: Accepted",
                  {{"location", "http://10.0.0.9:80/desc.xml"},
                   {"ssdp_url", "10.0.0.9"},
                   {"location_url", "http://10.0.0.9:80"},
                   {"mipas", "Accepted"}},
                  "",
                  ""},
        ParseCase{"UpperCaseSchemeIsNoUrl",
                  "LOCATION: HTTP://192.168.1.5:80/d.xml",
                  {{"location", "http://10.0.0.9:80HTTP://192.168.1.5:80/d.xml"},
                   {"ssdp_url", "10.0.0.9"},
                   {"location_url", "http://10.0.0.9:80"}},
                  "",
                  ""},
        ParseCase{"UrlWithPortNotAtTheStartStopsTheParse",
                  "LOCATION: <http://1.2.3.4:80/d.xml>\r\nUSN: uuid:abc::x",
                  {{"location", "<http://1.2.3.4:80/d.xml>"}, {"ssdp_url", "1.2.3.4"}},
                  ERROR_IN_PARSING,
                  ""},
        ParseCase{"BareLocationWordStopsTheParse",
                  "location\r\nUSN: uuid:abc::x",
                  {},
                  ERROR_IN_PARSING,
                  ""},
        ParseCase{"MalformedUsnIsReportedAndParsingGoesOn",
                  "USN: foo\r\nMIPAS: Accepted",
                  {{"mipas", "Accepted"}},
                  "USN of ('10.0.0.9', 1900) has incorrect format: USN: foo. It should be:\n"
                  "USN: uuid:00000000-0000-0000-0000-000000000000::<device-type>.\n",
                  ""},
        ParseCase{"BareUsnWordIsAUsnLine",
                  "usn",
                  {},
                  "USN of ('10.0.0.9', 1900) has incorrect format: usn. It should be:\n",
                  ""},
        ParseCase{"UsnKeepsSpaceAfterColon", "USN: uuid: abc::x", {{"uuid", " abc"}}, "", ""},
        ParseCase{"SecondMipasWinsAndSpacesGo",
                  "MIPAS: Rejected\r\nMIPAS: Acc ep ted",
                  {{"mipas", "Accepted"}},
                  "",
                  ""},
        ParseCase{"MipasWithoutValueIsEmpty", "MIPAS:", {{"mipas", ""}}, "", ""},
        ParseCase{"MipasWithoutColonIsEmpty", "mipas", {{"mipas", ""}}, "", ""},
        ParseCase{"BareLineFeedsMakeOneLine",
                  "HTTP/1.1 200 OK\nSERVER: unix/5.1 UPnP/2.0 Prod/1.0\nUSN: uuid:abc::x\n",
                  {},
                  "",
                  ""}),
    [](const testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

// An IPv6 LOCATION: the URL keeps its brackets; the device's address is the
// literal, and a link-local one takes the zone of the sender (the interface
// it came in on), without which it names no host.
TEST(ParseSsdpData, Ipv6LocationsKeepBracketsAndTakeTheSendersZone) {
    // Each row gives a LOCATION, the sender it came from, and the three record values expected.
    // The sender's zone is the part after '%'.
    const struct {
        const char* name;
        std::string location;
        net::Sender sender;
        // The stored location is normalised: hex digits are lower-cased and port 80 is added when
        // absent, as the "upper case, no port" row shows.
        const char* stored;  // location
        const char* ssdp_url;
        const char* location_url;
    } cases[] = {
        {"unique-local",
         "http://[fd77::20]:49152/d.xml",
         {"fd77::20", 1900},
         "http://[fd77::20]:49152/d.xml",
         "fd77::20",
         "http://[fd77::20]:49152"},
        {"link-local from a link-local sender",
         "http://[fe80::20]:49152/d.xml",
         {"fe80::20%eth0", 1900},
         "http://[fe80::20]:49152/d.xml",
         "fe80::20%eth0",
         "http://[fe80::20]:49152"},
        {"upper case, no port",
         "http://[FE80::20]/d.xml",
         {"fe80::21%eth1", 1900},
         "http://[fe80::20]:80/d.xml",
         "fe80::20%eth1",
         "http://[fe80::20]:80"},
        {"link-local from a global sender",
         "http://[fe80::20]:80/d.xml",
         {"fd77::20", 1900},
         "http://[fe80::20]:80/d.xml",
         "fe80::20",
         "http://[fe80::20]:80"},
        {"global from a link-local sender: no zone",
         "https://[2001:db8::5]:443/d.xml",
         {"fe80::20%eth0", 1900},
         "https://[2001:db8::5]:443/d.xml",
         "2001:db8::5",
         "https://[2001:db8::5]:443"},
    };
    // All rows share one test body, so SCOPED_TRACE tags any failure with the row's name.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ErrorReport report;
        std::ostringstream out;
        // The LOCATION is wrapped in a minimal answer with no SERVER or USN, so only the three
        // location keys depend on the row.
        const SSDPRecord record = parse_ssdp_data(
            "HTTP/1.1 200 OK\r\nLOCATION: " + c.location + "\r\n\r\n", c.sender, report, out);
        EXPECT_EQ(record.get("location"), c.stored);
        EXPECT_EQ(record.get("ssdp_url"), c.ssdp_url);
        EXPECT_EQ(record.get("location_url"), c.location_url);
        // None of these IPv6 forms produces a report entry.
        EXPECT_EQ(report.copy(), "");
    }
}

// One call of _parse_location_url: the input value and the expected address, port and rest triple.
struct LocationCase {
    const char* name;
    std::string value;
    // An empty {} address or port means no value was found, as in the relative and no-port rows.
    LocationParts expected;
};

void PrintTo(const LocationCase& c, std::ostream* os) {
    *os << c.name;
}

class ParseLocationUrl : public testing::TestWithParam<LocationCase> {};

// Tests the address, port and rest split directly, outside parse_ssdp_data.
TEST_P(ParseLocationUrl, SplitsAddressPortAndRest) {
    EXPECT_EQ(_parse_location_url(GetParam().value), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Values, ParseLocationUrl,
    testing::Values(
        LocationCase{
            "WithPort", "http://192.168.1.5:80/desc.xml", {"192.168.1.5", "80", "/desc.xml"}},
        LocationCase{"Https", "https://10.0.0.1:8443/x", {"10.0.0.1", "8443", "/x"}},
        LocationCase{
            "WithoutPort", "http://192.168.1.5/desc.xml", {"192.168.1.5", {}, "/desc.xml"}},
        LocationCase{"Relative", "/desc.xml", {{}, {}, "/desc.xml"}},
        LocationCase{"LeadingZeroIsNoAddress",
                     "http://192.168.001.5:80/",
                     {{}, {}, "http://192.168.001.5:80/"}},
        LocationCase{
            "OctetAbove255IsNoAddress", "http://256.1.1.1/", {{}, {}, "http://256.1.1.1/"}},
        // The rest is the value less as many characters as the URL has, wherever the URL was.
        LocationCase{"UrlAfterText", "x http://1.2.3.4:80/y", {"1.2.3.4", "80", "80/y"}},
        LocationCase{
            "CountsCharactersNotBytes", "\xC3\xA9 http://1.2.3.4:80/y", {"1.2.3.4", "80", "80/y"}},
        LocationCase{
            "Ipv6WithPort", "http://[fd77::20]:49152/d.xml", {"fd77::20", "49152", "/d.xml"}},
        LocationCase{"Ipv6WithoutPort", "http://[fe80::20]/d.xml", {"fe80::20", {}, "/d.xml"}},
        LocationCase{
            "Ipv6MappedIpv4", "http://[::ffff:10.0.0.1]:80/", {"::ffff:10.0.0.1", "80", "/"}},
        LocationCase{
            "Ipv6NotAnAddress", "http://[fd77:::20]:80/", {{}, {}, "http://[fd77:::20]:80/"}},
        // A zone in a LOCATION means nothing to this computer (it names the device's interface).
        LocationCase{"Ipv6WithZoneIsNoAddress",
                     "http://[fe80::20%25eth0]:80/",
                     {{}, {}, "http://[fe80::20%25eth0]:80/"}}),
    [](const testing::TestParamInfo<LocationCase>& info) { return std::string(info.param.name); });

// Only a datagram without a LOCATION header has none; one whose value holds
// no URL still names the sender's page.
TEST(SsdpRecord, HasALocationWhenTheDatagramHadTheHeader) {
    // location is the has_location result expected for the record parsed from the datagram.
    const struct {
        const char* name;
        std::string datagram;
        bool location;
    } cases[] = {
        {"URL", "NOTIFY * HTTP/1.1\r\nLOCATION: http://10.0.0.9:80/d.xml\r\n\r\n", true},
        {"lower-case header", "NOTIFY * HTTP/1.1\r\nlocation:http://10.0.0.9\r\n\r\n", true},
        {"no URL in the value", "NOTIFY * HTTP/1.1\r\nLOCATION: /d.xml\r\n\r\n", true},
        {"byebye",
         "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: upnp:rootdevice\r\nNTS: "
         "ssdp:byebye\r\nUSN: uuid:gone::upnp:rootdevice\r\n\r\n",
         false},
        {"neither SERVER nor LOCATION", "NOTIFY * HTTP/1.1\r\nUSN: uuid:x::y\r\n\r\n", false},
        {"SERVER alone", "NOTIFY * HTTP/1.1\r\nSERVER: L/1 UPnP/1.0 Cam/1\r\n\r\n", false},
        {"empty", "", false},
    };
    // Each datagram is parsed with a fresh report and stream. Only has_location on the resulting
    // record is checked, not the parse's other outputs.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ErrorReport report;
        std::ostringstream out;
        // True for the three datagrams that carry a LOCATION header, even one whose value is a
        // bare path. False for the byebye, USN-only, SERVER-only and empty datagrams.
        EXPECT_EQ(has_location(parse_ssdp_data(c.datagram, SENDER, report, out)), c.location);
    }
}

// A default-constructed record already holds all nine keys in SSDP_RECORD_KEYS order, each set to
// NP. This is the starting state the table test's order and default checks depend on.
TEST(SsdpRecord, StartsWithNineNotProvidedValuesInOrder) {
    const SSDPRecord record;
    // ASSERT stops the test here if the size is wrong, before the loop indexes SSDP_RECORD_KEYS by
    // position.
    ASSERT_EQ(record.size(), 9u);
    std::size_t i = 0;
    for (const auto& [key, value] : record) {
        EXPECT_EQ(key, SSDP_RECORD_KEYS[i++]);
        EXPECT_EQ(value, NP);
    }
}

}  // namespace
}  // namespace quorvel

// The presence headers: what says whether a device is there and for how long.
namespace quorvel {
namespace {

// One row for parse_ssdp_presence: a datagram and the NTS kind, NT, USN and max-age expected from
// it.
struct PresenceCase {
    const char* name;
    std::string datagram;
    SsdpPresence::Nts nts;
    std::string nt;
    std::string usn;
    // nullopt means max_age must stay unset, whether CACHE-CONTROL is absent, unreadable or too
    // large.
    std::optional<long> max_age;
};

void PrintTo(const PresenceCase& c, std::ostream* os) {
    *os << c.name;
}

class ParseSsdpPresence : public testing::TestWithParam<PresenceCase> {};

// The presence parse takes only the datagram text, with no sender, report or output stream.
TEST_P(ParseSsdpPresence, ReadsNtsNtUsnAndMaxAge) {
    const PresenceCase& c = GetParam();
    const SsdpPresence presence = parse_ssdp_presence(c.datagram);
    EXPECT_EQ(presence.nts, c.nts);
    EXPECT_EQ(presence.nt, c.nt);
    EXPECT_EQ(presence.usn, c.usn);
    if (c.max_age) {
        // ASSERT ends the test before max_age is dereferenced when it is unexpectedly empty.
        ASSERT_TRUE(presence.max_age.has_value());
        EXPECT_EQ(presence.max_age->count(), *c.max_age);
    } else {
        // gtest evaluates the streamed message only when the check fails, that is only when
        // max_age holds a value, so the count shown is the one the parser wrongly read.
        EXPECT_FALSE(presence.max_age.has_value()) << presence.max_age->count();
    }
}

using Nts = SsdpPresence::Nts;
// NTS is matched in any case with surrounding spaces ignored, so " SSDP:ByeBye " is byebye. An
// unknown NTS is other, and no NTS at all is none. max-age is found among other directives, in any
// case, with spaces around "=" and quotes, so "60" is read as 60. The first CACHE-CONTROL that
// yields a number wins: "private" is skipped and 30 beats 40. A value too large to read, such as
// the 20-digit one, leaves max_age unset.
INSTANTIATE_TEST_SUITE_P(
    Datagrams, ParseSsdpPresence,
    testing::Values(
        PresenceCase{"Alive",
                     "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nCACHE-CONTROL: "
                     "max-age=120\r\nNT: upnp:rootdevice\r\nNTS: ssdp:alive\r\nUSN: "
                     "uuid:abc::upnp:rootdevice\r\n\r\n",
                     Nts::alive, "upnp:rootdevice", "uuid:abc::upnp:rootdevice", 120},
        PresenceCase{
            "ByebyeNeedsNoCacheControlAndNamesInAnyCase",
            "NOTIFY * HTTP/1.1\r\nnt:uuid:abc\r\nnts:  SSDP:ByeBye \r\nusn:uuid:abc\r\n\r\n",
            Nts::byebye, "uuid:abc", "uuid:abc", std::nullopt},
        PresenceCase{"AnAnswerHasNoNts",
                     "HTTP/1.1 200 OK\r\nCache-Control: no-cache, MAX-AGE = \"60\"\r\nST: "
                     "upnp:rootdevice\r\n\r\n",
                     Nts::none, "", "", 60},
        PresenceCase{"OtherNtsAndAnUnreadableMaxAge",
                     "NOTIFY * HTTP/1.1\r\nNTS: ssdp:update\r\nCACHE-CONTROL: max-age=soon\r\n\r\n",
                     Nts::other, "", "", std::nullopt},
        PresenceCase{"AHugeMaxAgeIsNotRead",
                     "NOTIFY * HTTP/1.1\r\nNTS: ssdp:alive\r\nCACHE-CONTROL: "
                     "max-age=99999999999999999999\r\n\r\n",
                     Nts::alive, "", "", std::nullopt},
        PresenceCase{"FirstReadableCacheControlWins",
                     "NOTIFY * HTTP/1.1\r\nCACHE-CONTROL: private\r\nCACHE-CONTROL: "
                     "max-age=30\r\nCACHE-CONTROL: max-age=40\r\n\r\n",
                     Nts::none, "", "", 30}));

}  // namespace
}  // namespace quorvel
