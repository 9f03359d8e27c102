// Device admission against a real HTTP server in the test's own namespace:
// the description map, the link and name choice, the UUID decision, failed
// fetches, where a fetch may go, the cuts and deadlines that bound a search,
// and the hand-over to the device list.
#include "discovery/admission.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <thread>

#include "discovery/admission_pipeline.h"
#include "discovery/presence_desk.h"
#include "net/http_test_server.h"
#include "quorveldevice/device_registry.h"
#include "support/time_bounds.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::LOAD_SLACK;

const std::string NP = "Not provided";
// The device, which serves its description: the test namespace's adapter
// (descriptions are never fetched from loopback).
const std::string HOST = "10.77.0.1";
const net::Sender SENDER{HOST, 1900};
// The local address the device was found through.
const std::string ADAPTER = "10.77.0.2";
// The addresses admission takes as this computer's: ADAPTER on the device's
// subnet, another interface's on a subnet of its own, and loopback. The
// device's address is none of them, though it lies in the namespace.
std::vector<net::LocalAddress> own_addresses() {
    return {{*net::parse_ip("127.0.0.1"), 8},
            {*net::parse_ip(ADAPTER), 24},
            {*net::parse_ip("10.78.0.2"), 24}};
}

std::string description(const std::string& device_elements) {
    return "<?xml version=\"1.0\"?>\n<root xmlns=\"urn:schemas-upnp-org:device-1-0\">"
           "<specVersion><major>1</major><minor>0</minor></specVersion><device>" +
           device_elements + "</device></root>";
}

const std::string CAMERA = "<friendlyName>Lab camera</friendlyName><UDN>uuid:abc</UDN>";

// The record an answer from a device would give.
SSDPRecord answer(const std::string& location, const std::string& product = "Cam/1.0",
                  const std::string& extra_headers = "USN: uuid:abc::upnp:rootdevice\r\n") {
    ErrorReport report;
    std::ostringstream ignored;
    std::string datagram = "HTTP/1.1 200 OK\r\nSERVER: unix/5.1 UPnP/2.0 " + product + "\r\n";
    if (!location.empty()) datagram += "LOCATION: " + location + "\r\n";
    SSDPRecord record = parse_ssdp_data(datagram + extra_headers + "\r\n", SENDER, report, ignored);
    EXPECT_EQ(report.copy(), "");
    return record;
}

class AdmissionTest : public testing::Test {
  protected:
    void TearDown() override {
        destroy_flag.set();
        pipeline.reset();
    }
    AdmissionPipeline& admissions() {
        if (!pipeline) {
            AdmissionContext ctx;
            ctx.registry = &registry;
            ctx.report = &report;
            ctx.destroy_flag = &destroy_flag;
            ctx.out = &out;
            ctx.limits = limits;
            pipeline = std::make_unique<AdmissionPipeline>(ctx);
            pipeline->begin_search(own_addresses());
        }
        return *pipeline;
    }
    // Admits the record and waits until the admission has ended.
    void admit(const SSDPRecord& record) {
        admissions().admit(record, SENDER, ADAPTER);
        ASSERT_TRUE(idle_within(15s));
    }
    bool idle_within(std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (admissions().busy()) {
            if (Clock::now() > end) return false;
            std::this_thread::sleep_for(2ms);
        }
        return true;
    }
    QuorvelDeviceRow only_device() {
        const DeviceSnapshotPtr snapshot = registry.snapshot();
        EXPECT_EQ(snapshot->ssdp_devices.size(), 1u);
        if (snapshot->ssdp_devices.empty()) return QuorvelDeviceRow("", {}, {}, "", "", {}, {});
        return *snapshot->ssdp_devices.at(0);
    }
    std::size_t address_keys() const {
        return registry.inspect(
            [](const QuorvelDeviceList& list) { return list.ip_dict_whole.size(); });
    }
    std::string location_url() const {
        return "http://" + HOST + ":" + std::to_string(server.port());
    }

    test::HttpTestServer server{HOST};
    DeviceRegistry registry;
    ErrorReport report;
    Event destroy_flag;
    std::ostringstream out;
    net::HttpLimits limits;
    std::unique_ptr<AdmissionPipeline> pipeline;
};

struct LinkCase {
    const char* name;
    std::string element;       // the presentationURL element, or nothing
    std::string link;          // "{base}" stands for the record's location_url
    std::string presentation;  // the map's presentationURL
    std::string root_extra;    // more children of the root (a URLBase)
};

void PrintTo(const LinkCase& c, std::ostream* os) {
    *os << c.name;
}

class PresentationUrl : public AdmissionTest, public testing::WithParamInterface<LinkCase> {};

std::string expand(std::string text, const std::string& base) {
    if (auto at = text.find("{base}"); at != std::string::npos) text.replace(at, 6, base);
    return text;
}

// The description lies below the server's root, so that relative links show
// what they are resolved against.
TEST_P(PresentationUrl, ChoosesTheLink) {
    const LinkCase& c = GetParam();
    std::string xml = description(CAMERA + c.element);
    xml.insert(xml.find("<device>"), c.root_extra);
    server.route("/dev/1/desc.xml", test::ok(xml));
    admit(answer(server.url("/dev/1/desc.xml")));

    const QuorvelDeviceRow& device = only_device();
    EXPECT_EQ(device.tag, QuorvelDeviceTag::LOCAL);
    EXPECT_EQ(device.name, "Lab camera");
    EXPECT_EQ(device.link, expand(c.link, location_url()));
    EXPECT_EQ(device.ip_address, HOST);
    EXPECT_EQ(device.adapter, ADAPTER);
    ASSERT_NE(device.other_data, nullptr);
    EXPECT_EQ(device.other_data->at("presentationURL"), expand(c.presentation, location_url()));
    EXPECT_EQ(report.copy(), "");
    EXPECT_EQ(out.str(), "");
}

LinkCase link_case(const char* name, const std::string& value, std::string link,
                   std::string root_extra = "") {
    return {name, "<presentationURL>" + value + "</presentationURL>", std::move(link), value,
            std::move(root_extra)};
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PresentationUrl,
    testing::Values(LinkCase{"Absent", "", HOST, "-", ""},
                    LinkCase{"Empty", "<presentationURL></presentationURL>", "{base}", "-", ""},
                    link_case("AbsolutePath", "/index.html", "{base}/index.html"),
                    // Once joined as it stood: http://10.77.0.1:PORTindex.html.
                    link_case("RelativePath", "index.html", "{base}/dev/1/index.html"),
                    link_case("ParentPath", "../web/../admin/./", "{base}/dev/admin/"),
                    link_case("QueryOnly", "?page=status", "{base}/dev/1/desc.xml?page=status"),
                    link_case("NetworkPath", "//10.0.0.1/admin", "http://10.0.0.1/admin"),
                    // Once taken for relative and appended.
                    link_case("UpperCaseScheme", "HTTP://10.0.0.1/Admin", "http://10.0.0.1/Admin"),
                    link_case("AbsoluteUrlAsItIs", "https://10.0.0.1/a/../b?x#y",
                              "https://10.0.0.1/a/../b?x#y"),
                    // No web page of the device: its own address instead.
                    link_case("OtherScheme", "javascript:alert(1)", "{base}"),
                    link_case("UrlBase", "index.html", "http://10.0.0.2:8080/web/index.html",
                              "<URLBase>http://10.0.0.2:8080/web/</URLBase>"),
                    link_case("RelativeUrlBase", "index.html", "{base}/web/index.html",
                              "<URLBase>/web/</URLBase>"),
                    link_case("EmptyUrlBase", "index.html", "{base}/dev/1/index.html",
                              "<URLBase></URLBase>"),
                    link_case("UrlBaseOfOtherScheme", "index.html", "{base}/dev/1/index.html",
                              "<URLBase>ftp://10.0.0.2/</URLBase>"),
                    link_case("AbsoluteUrlIgnoresUrlBase", "http://10.0.0.1/admin",
                              "http://10.0.0.1/admin", "<URLBase>http://10.0.0.2/</URLBase>")),
    [](const testing::TestParamInfo<LinkCase>& info) { return std::string(info.param.name); });

TEST_F(AdmissionTest, RecordOverridesDescriptionAndEmptyTextsBecomeNotProvided) {
    server.route("/desc.xml",
                 test::ok(description("<friendlyName></friendlyName><version>9.9</version>"
                                      "<location>elsewhere</location><UDN>uuid:abc</UDN>")));
    const SSDPRecord record = answer(server.url("/desc.xml"), "Cam/1.0");
    admit(record);

    const QuorvelDeviceRow& device = only_device();
    EXPECT_EQ(device.name, "Cam");  // an empty friendlyName gives way to the product name
    const PropertyMap& map = *device.other_data;
    for (const auto& [key, value] : record) EXPECT_EQ(map.at(key), value) << key;
    EXPECT_EQ(map.at("version"), "1.0");
    EXPECT_EQ(map.at("location"), server.url("/desc.xml"));
    EXPECT_EQ(map.at("friendlyName"), NP);
    EXPECT_EQ(map.at("ssdp_server"), "Cam");
    // Entries nothing shows or reads are not kept.
    EXPECT_EQ(map.find("device"), std::nullopt);
    EXPECT_EQ(map.find("major"), std::nullopt);
    EXPECT_EQ(device.uuid, std::nullopt);
    EXPECT_EQ(device.type, QuorvelDeviceType::OTHER);
}

TEST_F(AdmissionTest, FollowsARedirectToTheDescription) {
    server.route("/old.xml", test::redirect("/desc.xml"));
    server.route("/desc.xml", test::ok(description(CAMERA)));
    admit(answer(server.url("/old.xml")));
    EXPECT_EQ(only_device().tag, QuorvelDeviceTag::LOCAL);
    EXPECT_EQ(only_device().name, "Lab camera");
}

struct BrokenServerCase {
    const char* name;
    std::function<test::Route()> route;  // served at /desc.xml
};

void PrintTo(const BrokenServerCase& c, std::ostream* os) {
    *os << c.name;
}

class BrokenDescription : public AdmissionTest,
                          public testing::WithParamInterface<BrokenServerCase> {};

// A device whose description cannot be read is still listed, with its record as properties.
TEST_P(BrokenDescription, ListsTheDeviceWithItsRecord) {
    server.route("/desc.xml", GetParam().route());
    const SSDPRecord record = answer(server.url("/desc.xml"));
    const auto start = Clock::now();
    admit(record);
    // The fetch's own limits end it: the 5 s whole-fetch cap at the latest; 4 s of slack.
    EXPECT_LT(Clock::now() - start, 9s);

    const QuorvelDeviceRow& device = only_device();
    EXPECT_EQ(device.tag, QuorvelDeviceTag::NOT_LOCAL);
    EXPECT_EQ(device.name, "Cam");
    EXPECT_EQ(device.link, HOST);
    EXPECT_EQ(device.ip_address, HOST);
    ASSERT_NE(device.other_data, nullptr);
    PropertyMap kept;
    for (const auto& [key, value] : record) kept.set(key, value);
    EXPECT_EQ(*device.other_data, kept);
    EXPECT_TRUE(out.str().starts_with("Exception for xml_dict " + server.url("/desc.xml") + " "))
        << out.str();
    EXPECT_EQ(report.copy(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BrokenDescription,
    testing::Values(
        BrokenServerCase{"NotFound", [] { return test::respond(404, "Not Found", "gone"); }},
        BrokenServerCase{"ServerError",
                         [] { return test::respond(500, "Internal Server Error", CAMERA); }},
        BrokenServerCase{"NoResponse", [] { return test::hang(); }},
        BrokenServerCase{"NotUtf8",
                         [] {
                             return test::ok(
                                 "<root><device><friendlyName>\xE9t\xE9</friendlyName>"
                                 "</device></root>");
                         }},
        BrokenServerCase{"MalformedXml", [] { return test::ok("<root><device></root>"); }},
        BrokenServerCase{
            "OversizedBody",
            [] { return test::ok(description(std::string(2 * 1024 * 1024, ' ') + CAMERA)); }},
        BrokenServerCase{"SlowDrip", [] { return test::drip(100ms, 1000); }}),
    [](const testing::TestParamInfo<BrokenServerCase>& info) {
        return std::string(info.param.name);
    });

TEST_F(AdmissionTest, RefusedConnectionListsTheDeviceWithItsRecord) {
    // A port nothing listens on (the server's, once it is gone).
    const std::string url = [] {
        test::HttpTestServer gone(HOST);
        return gone.url("/desc.xml");
    }();
    admit(answer(url));
    EXPECT_EQ(only_device().tag, QuorvelDeviceTag::NOT_LOCAL);
    EXPECT_EQ(only_device().adapter, ADAPTER);
    EXPECT_TRUE(out.str().starts_with("Exception for xml_dict " + url + " ")) << out.str();
}

TEST_F(AdmissionTest, RecordWithoutLocationIsListedWithNotProvidedLink) {
    admit(answer(""));
    const QuorvelDeviceRow& device = only_device();
    EXPECT_EQ(device.tag, QuorvelDeviceTag::NOT_LOCAL);
    EXPECT_EQ(device.name, "Cam");
    EXPECT_EQ(device.link, NP);
    EXPECT_EQ(device.ip_address, NP);
    EXPECT_EQ(out.str(),
              "Exception for xml_dict Not provided not an http or https URL: Not provided\n");
}

TEST(ParseUpnpXml, FailureLineShowsControlCharactersEscaped) {
    net::HttpResponse refused;
    refused.error = net::HttpError::transport;
    refused.message = "refused\x1b]0;title\x07";
    std::ostringstream out;
    EXPECT_FALSE(parse_upnp_xml("http://127.0.0.1:80/\x1b[2J\r\n.xml", refused, out));
    EXPECT_EQ(out.str(),
              "Exception for xml_dict http://127.0.0.1:80/\\u001b[2J\\u000d\\u000a.xml "
              "refused\\u001b]0;title\\u0007\n");
    EXPECT_EQ(out.str().find('\x1b'), std::string::npos);
    EXPECT_EQ(out.str().find('\n'), out.str().size() - 1) << "one line";
}

TEST_F(AdmissionTest, ListedProductWithOldOrUnreadableFirmwareIsOursWithoutSettingsChange) {
    server.route("/desc.xml", test::ok(description(CAMERA)));
    for (const char* product : {"tarvok-m1/4.7.8", "Tarvok-M1/4.7", "Tarvok-M1"}) {
        SCOPED_TRACE(product);
        registry.clear_all();
        admit(answer(server.url("/desc.xml"), product));
        const QuorvelDeviceRow device = only_device();
        EXPECT_EQ(device.tag, QuorvelDeviceTag::LOCAL);
        EXPECT_EQ(device.uuid, std::string());
        EXPECT_EQ(device.type, QuorvelDeviceType::OUR);
        EXPECT_EQ(report.copy(), "") << "admitted, not failed";
    }
}

TEST_F(AdmissionTest, ClosingDuringTheFetchAddsNothingAndEndsTheFetch) {
    server.route("/desc.xml", test::hang());
    limits.no_data_timeout = 30s;
    limits.total_timeout = 30s;
    admissions().admit(answer(server.url("/desc.xml")), SENDER, ADAPTER);
    std::this_thread::sleep_for(200ms);
    const auto start = Clock::now();
    destroy_flag.set();
    admissions().stop();
    // A listening thread may hand over one more answer before it sees the flag.
    admissions().admit(answer(server.url("/desc.xml"), "Late/1.0"), SENDER, ADAPTER);
    EXPECT_TRUE(idle_within(3s));
    // At once, where the fetch's own limits would hold it 30 s.
    EXPECT_LT(Clock::now() - start, LOAD_SLACK);
    EXPECT_TRUE(registry.snapshot()->ssdp_devices.empty());
    EXPECT_TRUE(address_keys() == 0u);
    EXPECT_EQ(report.copy(), "");
}

TEST_F(AdmissionTest, TwoAdmissionsOfOneDeviceGiveOneRow) {
    server.route("/desc.xml", test::ok(description(CAMERA)));
    const SSDPRecord record = answer(server.url("/desc.xml"));
    admissions().admit(record, SENDER, ADAPTER);
    admissions().admit(record, SENDER, ADAPTER);
    ASSERT_TRUE(idle_within(15s));
    EXPECT_EQ(registry.snapshot()->ssdp_devices.size(), 1u);
}

// Flattening used to cost a linear search per element: a description of a
// hundred thousand distinct elements held a search for over half a minute
// (bench/xml_flatten_bench times it).
TEST_F(AdmissionTest, AWideDescriptionIsListedKeepingOnlyWhatIsShown) {
    std::string wide;
    for (int i = 0; i < 100000; ++i) {
        char element[16];
        std::snprintf(element, sizeof element, "<w%06d/>", i);
        wide += element;
    }
    server.route("/desc.xml", test::ok(description(CAMERA + wide)));
    admit(answer(server.url("/desc.xml")));
    const QuorvelDeviceRow device = only_device();
    EXPECT_EQ(device.tag, QuorvelDeviceTag::LOCAL);
    EXPECT_EQ(device.name, "Lab camera");
    ASSERT_NE(device.other_data, nullptr);
    EXPECT_EQ(device.other_data->find("w000001"), std::nullopt);
    EXPECT_LE(device.other_data->size(), DESCRIPTION_KEYS.size() + SSDPRecord().size());
    EXPECT_EQ(device.other_data->at("UDN"), "uuid:abc");
}

TEST_F(AdmissionTest, LongTextsAreCutToTheKeptSize) {
    // Three-byte characters, so that the cut falls inside one of them.
    std::string long_name;
    while (long_name.size() < 100000) long_name += "\u20ac";
    server.route("/desc.xml",
                 test::ok(description("<friendlyName>" + long_name +
                                      "</friendlyName>"
                                      "<modelName>short</modelName><UDN>uuid:abc</UDN>")));
    admit(answer(server.url("/desc.xml")));
    const QuorvelDeviceRow device = only_device();
    const std::string_view kept = device.other_data->at("friendlyName");
    EXPECT_LE(kept.size(), MAX_PROPERTY_BYTES);
    EXPECT_GT(kept.size(), MAX_PROPERTY_BYTES - 6);
    EXPECT_TRUE(kept.ends_with(CUT_MARK));
    EXPECT_EQ(kept.substr(0, kept.size() - CUT_MARK.size()),
              long_name.substr(0, kept.size() - CUT_MARK.size()));
    EXPECT_EQ(device.name, kept);
    EXPECT_EQ(device.other_data->at("modelName"), "short");
    // Sized for what it keeps, not for the text the device sent.
    std::size_t stored = 0;
    for (const auto& [key, value] : *device.other_data)
        stored += device.other_data->text_bytes_of(key, value);
    EXPECT_LE(device.other_data->text_capacity(), stored);
}

// The link is kept at the same 4 KiB as every value (4096 bytes: the row,
// its copies and the export all take it from here), not at the device's
// length.
TEST_F(AdmissionTest, ALongPageLinkIsCutTo4KiB) {
    const std::string page = location_url() + "/" + std::string(20000, 'p');
    server.route("/desc.xml",
                 test::ok(description("<friendlyName>Cam</friendlyName><UDN>uuid:abc</UDN>"
                                      "<presentationURL>" +
                                      page + "</presentationURL>")));
    admit(answer(server.url("/desc.xml")));
    const QuorvelDeviceRow device = only_device();
    EXPECT_LE(device.link.size(), 4096u);
    EXPECT_GT(device.link.size(), 4096u - 6);
    EXPECT_TRUE(device.link.ends_with(CUT_MARK));
    EXPECT_TRUE(page.starts_with(device.link.substr(0, device.link.size() - CUT_MARK.size())));
    EXPECT_LE(device.other_data->at("presentationURL").size(), 4096u);
}

struct WhereCase {
    const char* name;
    // The LOCATION value; {port} is the loopback server's port, {here} the
    // device server's address and port.
    std::string location;
    const char* why;  // in the "Exception for xml_dict" line
    std::string sender = HOST;
    std::string local = ADAPTER;      // the local address the datagram came in on
    bool device_is_own = false;       // the device server's address counts as this computer's
    std::size_t device_requests = 0;  // what the device server is asked
};

void PrintTo(const WhereCase& c, std::ostream* out) {
    *out << c.name;
}

class WhereTheFetchGoes : public AdmissionTest, public testing::WithParamInterface<WhereCase> {
  protected:
    test::HttpTestServer loopback;  // on 127.0.0.1: must never be asked
};

std::string fill(std::string text, const std::string& key, const std::string& value) {
    for (std::size_t at; (at = text.find(key)) != std::string::npos;)
        text.replace(at, key.size(), value);
    return text;
}

TEST_P(WhereTheFetchGoes, OnlyTheSenderOrItsSubnetServesTheDescription) {
    const WhereCase& c = GetParam();
    std::vector<net::LocalAddress> own = own_addresses();
    if (c.device_is_own) own.push_back({*net::parse_ip(HOST), 24});
    admissions().begin_search(own);
    loopback.route("/desc.xml", test::ok(description(CAMERA)));
    server.route("/desc.xml", test::ok(description(CAMERA)));
    server.route("/away.xml", test::redirect(loopback.url("/desc.xml")));
    const std::string location = fill(fill(c.location, "{port}", std::to_string(loopback.port())),
                                      "{here}", HOST + ":" + std::to_string(server.port()));
    admissions().admit(answer(location), {c.sender, 1900}, c.local);
    ASSERT_TRUE(idle_within(15s));
    EXPECT_TRUE(loopback.requests().empty()) << loopback.requests().front();
    EXPECT_EQ(server.requests().size(), c.device_requests);
    const QuorvelDeviceRow device = only_device();
    EXPECT_EQ(device.tag, QuorvelDeviceTag::NOT_LOCAL)
        << "listed as a device whose description could not be read";
    const std::string lines = out.str();
    EXPECT_NE(lines.find(c.why), std::string::npos) << lines;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << lines;
    EXPECT_EQ(report.copy(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WhereTheFetchGoes,
    testing::Values(
        WhereCase{"UserInformation", "http://10.77.0.1:80@127.0.0.1:{port}/desc.xml",
                  "user information"},
        WhereCase{"Loopback", "http://127.0.0.1:{port}/desc.xml", "not fetched from 127.0.0.1",
                  "127.0.0.1"},
        WhereCase{"RedirectToLoopback", "http://{here}/away.xml", "another host", HOST, ADAPTER,
                  false, 1},
        // The device's subnet is another interface's: it came in on 10.78.0.2.
        WhereCase{"OffLinkHost", "http://{here}/desc.xml",
                  "10.77.0.1 is neither the sender 10.78.0.9 nor on the network of 10.78.0.2/24",
                  "10.78.0.9", "10.78.0.2"},
        WhereCase{"ThisComputersAddress", "http://{here}/desc.xml",
                  "not fetched from 10.77.0.1, an address of this computer", HOST, ADAPTER, true}),
    [](const testing::TestParamInfo<WhereCase>& info) { return std::string(info.param.name); });

TEST_F(AdmissionTest, AnotherHostOnTheSubnetItCameInOnServesTheDescription) {
    server.route("/desc.xml", test::ok(description(CAMERA)));
    admissions().admit(answer(server.url("/desc.xml")), {"10.77.0.9", 1900}, ADAPTER);
    ASSERT_TRUE(idle_within(15s));
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(only_device().tag, QuorvelDeviceTag::LOCAL);
    EXPECT_EQ(only_device().ip_address, HOST);
}

TEST_F(AdmissionTest, TypedHostIsFetchedAsTypedAndNoOtherHost) {
    server.route("/desc.xml", test::ok(description(CAMERA)));
    const std::string url = location_url() + "/desc.xml";
    // As the typed search hands a typed URL over: from the typed host, found
    // through no local address, so neither the sender nor a subnet rule
    // would allow a host off this computer's subnets.
    const net::Sender far{"10.79.0.5", 0};
    admissions().admit(answer(url), far, "typed address", std::nullopt, true, "10.79.0.6");
    ASSERT_TRUE(idle_within(15s));
    EXPECT_EQ(only_device().tag, QuorvelDeviceTag::NOT_LOCAL) << "the typed host is another";
    EXPECT_TRUE(server.requests().empty());

    registry.clear_all();
    admissions().admit(answer(url), far, "typed address", std::nullopt, true, HOST);
    ASSERT_TRUE(idle_within(15s));
    EXPECT_EQ(only_device().tag, QuorvelDeviceTag::LOCAL) << out.str();
    EXPECT_EQ(server.requests().size(), 1u);

    // This computer's own addresses stay refused, typed or not.
    registry.clear_all();
    admissions().admit(answer("http://" + ADAPTER + ":80/desc.xml"), far, "typed address",
                       std::nullopt, true, ADAPTER);
    ASSERT_TRUE(idle_within(15s));
    EXPECT_EQ(only_device().tag, QuorvelDeviceTag::NOT_LOCAL);
}

// A dual-stack device answers a search on both families with one UUID: its
// description is read once, from the address that shows it best, and its
// other addresses join its row unread.
struct DualStackCase {
    const char* name;
    // The answers in the order they come: "v4" and "v6" from the device,
    // "other6" from another device on IPv6.
    std::vector<std::string> answers;
    // The IPv4 description is still on its way while the later answers come.
    bool v4_under_way = false;
    std::size_t v4_requests = 1;
    std::size_t v6_requests = 0;
    std::size_t rows = 1;
};

void PrintTo(const DualStackCase& c, std::ostream* out) {
    *out << c.name;
}

class DualStack : public AdmissionTest, public testing::WithParamInterface<DualStackCase> {
  protected:
    void SetUp() override {
        const std::string add = "ip addr add " + HOST6 + "/64 dev quorvel0 nodad 2>/dev/null";
        const std::string has = "ip -6 addr show dev quorvel0 | grep -q 'inet6 " + HOST6 + "/'";
        ASSERT_TRUE(std::system(add.c_str()) == 0 || std::system(has.c_str()) == 0);
        server6 = std::make_unique<test::HttpTestServer>(HOST6);
    }
    // The device at fd77::e1, found through fd77::e2; not this computer's.
    const std::string HOST6 = "fd77::e1";
    std::unique_ptr<test::HttpTestServer> server6;
};

TEST_P(DualStack, TheDescriptionIsReadOnceAndEveryAddressListed) {
    const DualStackCase& c = GetParam();
    const std::string other = "<friendlyName>Other</friendlyName><UDN>uuid:other</UDN>";
    server.route("/desc.xml",
                 c.v4_under_way ? test::held(description(CAMERA)) : test::ok(description(CAMERA)));
    server6->route("/desc.xml", test::ok(description(CAMERA)));
    server6->route("/other.xml", test::ok(description(other)));
    admissions();
    for (const std::string& which : c.answers) {
        const bool v6 = which != "v4";
        const net::Sender sender{v6 ? HOST6 : HOST, 1900};
        const SSDPRecord record = which == "v4"   ? answer(server.url("/desc.xml"))
                                  : which == "v6" ? answer(server6->url("/desc.xml"))
                                                  : answer(server6->url("/other.xml"), "Cam/1.0",
                                                           "USN: uuid:other::upnp:rootdevice\r\n");
        admissions().admit(record, sender, v6 ? "fd77::e2" : ADAPTER,
                           heard_from(record, {}, sender, Moment::now()));
        if (!c.v4_under_way) {
            ASSERT_TRUE(idle_within(15s));
        }
    }
    server.release();
    ASSERT_TRUE(idle_within(15s));

    EXPECT_EQ(server.requests().size(), c.v4_requests);
    EXPECT_EQ(server6->requests().size(), c.v6_requests);
    const DeviceSnapshotPtr snapshot = registry.snapshot();
    ASSERT_EQ(snapshot->ssdp_devices.size(), c.rows);
    const auto camera =
        std::find_if(snapshot->ssdp_devices.begin(), snapshot->ssdp_devices.end(),
                     [](const DeviceRowPtr& row) { return row->name == "Lab camera"; });
    ASSERT_NE(camera, snapshot->ssdp_devices.end());
    EXPECT_EQ((*camera)->ip_address, HOST) << "shown by its IPv4 address";
    EXPECT_EQ((*camera)->ipv6_addresses, std::vector<std::string>{HOST6});
    // Its IPv6 LOCATION is known: an announcement naming it costs no fetch.
    EXPECT_EQ(registry.heard("uuid:abc", server6->url("/desc.xml"), 1800s, Moment::now()),
              Known::same);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DualStack,
    testing::Values(DualStackCase{"IPv6AfterIPv4", {"v4", "v6"}},
                    DualStackCase{"IPv6WhileIPv4IsRead", {"v4", "v6"}, true},
                    // The IPv4 answer comes after the IPv6 one was read: the
                    // IPv4 address shows the device better, so it is read too.
                    DualStackCase{"IPv4AfterIPv6", {"v6", "v4"}, false, 1, 1},
                    // The IPv4 answer comes while the IPv6 one waits to be read:
                    // only the IPv4 address is read.
                    DualStackCase{"IPv4WhileIPv6Waits", {"v6", "v4"}, true},
                    DualStackCase{"AnotherDeviceOnIPv6", {"v4", "v6", "other6"}, false, 1, 1, 2}),
    [](const testing::TestParamInfo<DualStackCase>& info) { return std::string(info.param.name); });

TEST_F(AdmissionTest, DescriptionsStillUnreadWhenTheSearchEndsAreListedWithTheirRecord) {
    server.route("/slow.xml", test::hang());
    server.route("/fast.xml", test::ok(description(CAMERA)));
    limits.no_data_timeout = 30s;
    limits.total_timeout = 30s;
    admissions().begin_search(own_addresses());
    SSDPRecord slow =
        answer(server.url("/slow.xml"), "Slow/1.0", "USN: uuid:slow::upnp:rootdevice\r\n");
    admissions().admit(slow, SENDER, ADAPTER);
    const auto start = Clock::now();
    admissions().finish_by(start + 500ms);
    // What comes after the deadline was set, in the same search, ends with it too.
    SSDPRecord late =
        answer(server.url("/slow.xml"), "Late/1.0", "USN: uuid:late::upnp:rootdevice\r\n");
    admissions().admit(late, SENDER, ADAPTER);
    ASSERT_TRUE(idle_within(5s));
    // Ended at the search's time (0.5 s), never before it; 2.5 s of slack.
    EXPECT_GT(Clock::now() - start, 400ms);
    EXPECT_LT(Clock::now() - start, 3s);
    const auto rows = registry.snapshot()->ssdp_devices;
    ASSERT_EQ(rows.size(), 1u) << "one address, one row: the second has the same address key";
    EXPECT_EQ(rows[0]->tag, QuorvelDeviceTag::NOT_LOCAL);
    EXPECT_NE(out.str().find(std::string(ADMISSION_TIME_UP_TEXT)), std::string::npos) << out.str();

    // The next search has a time of its own.
    registry.clear_all();
    admissions().begin_search(own_addresses());
    admit(answer(server.url("/fast.xml")));
    EXPECT_EQ(only_device().tag, QuorvelDeviceTag::LOCAL);
}

struct UuidCase {
    std::string product;  // SERVER product token
    std::string headers;  // USN and MIPAS lines
    std::optional<std::string> uuid;
};

TEST(UuidDecision, FollowsTheEnhancedDeviceTable) {
    const std::string usn = "USN: uuid:abc::upnp:rootdevice\r\n";
    const UuidCase cases[] = {
        {"Tarvok-M1/4.7.9", usn, "abc"},
        {"Tarvok-M1/4.7.10", usn, "abc"},
        {"Tarvok-M1/4.8.0", usn, "abc"},
        {"Tarvok-M1/4.7.9.1", usn, "abc"},
        {"Tarvok-M1/5", usn, "abc"},
        {"Tarvok-M1/4.7.8", usn, ""},
        {"Tarvok-M1/4.6", usn, ""},
        {"Tarvok-M1/3.9.9", usn, ""},
        {"Tarvok-M1/3", usn, ""},
        {"tarvok-m1/4.7.8", usn, ""},
        {"TARVOK-M1/4.7.9", usn, "abc"},
        // Unreadable versions: listed, but no settings change.
        {"Tarvok-M1/4.7", usn, ""},
        {"Tarvok-M1/4.7.x", usn, ""},
        {"Tarvok-M1/5.0.x", usn, ""},
        {"Tarvok-M1", usn, ""},
        {"Nimbrel-X4/1.0.9", usn, ""},
        {"Nimbrel-X4/1.0.13", usn, "abc"},
        {"Pellix/6.0.1", usn, "abc"},
        {"Pellix/6.0.0", usn, ""},
        {" Tarvok-M1/9.9.9", usn, std::nullopt},  // whole names only, nothing trimmed
        {"Cam/1.0", usn, std::nullopt},
        {"Cam/1.0", usn + "MIPAS:\r\n", "abc"},
        {"Cam/1.0", "MIPAS: \r\n", "Not provided"},  // MIPAS without USN
    };
    for (const UuidCase& c : cases) {
        ErrorReport report;
        std::ostringstream ignored;
        const std::string datagram = "SERVER: unix/5.1 UPnP/2.0 " + c.product + "\r\n" + c.headers;
        SSDPRecord record = parse_ssdp_data(datagram, SENDER, report, ignored);
        // A product name with a leading space takes the tolerant SERVER path; set it as sent.
        if (c.product.starts_with(' '))
            record.set("server", c.product.substr(0, c.product.find('/')));
        EXPECT_EQ(_get_uuid_of_found(record), c.uuid) << c.product << " " << c.headers;
    }
}

TEST(CheckFirmware, ComparesThreeIntegerComponents) {
    const struct {
        const char* version;
        const char* min_fw;
        FirmwareCheck result;
    } cases[] = {
        {"1.0.13", "1.0.13", FirmwareCheck::supported},
        {"1.0.9", "1.0.13", FirmwareCheck::too_old},  // numbers, not text
        {"01.00.013", "1.0.13", FirmwareCheck::supported},
        {"99999999999999999999999.0.0", "4.7.9", FirmwareCheck::supported},
        {"-1.0.0", "0.0.0", FirmwareCheck::too_old},
        {"4.7.9", "", FirmwareCheck::supported},
        {"anything", "", FirmwareCheck::supported},
        {"4..9", "4.7.9", FirmwareCheck::unreadable},
        {"Not provided", "4.7.9", FirmwareCheck::unreadable},
        {"5", "4.7", FirmwareCheck::supported},
        {"4.7", "4.7", FirmwareCheck::unreadable},
    };
    for (const auto& c : cases)
        EXPECT_EQ(check_firmware(c.version, c.min_fw), c.result) << c.version;
}

TEST(AdmissionFailureEntry, WritesTheRecordInKeyOrderQuoted) {
    SSDPRecord record;
    record.set("server", "it's");
    record.set("version", "a\\b\n");
    const std::string entry =
        admission_failure_entry(record, {"192.168.0.20", 1900}, "std::runtime_error: boom");
    EXPECT_EQ(entry,
              "Error while trying to add new device ('192.168.0.20', 1900) with data_dict "
              "{'server': \"it's\", "
              "'version': 'a\\\\b\\n', 'location': 'Not provided', 'ssdp_url': 'Not provided', "
              "'uuid': 'Not provided', "
              "'location_url': 'Not provided', 'os': 'Not provided', 'os_version': 'Not provided', "
              "'mipas': 'Not "
              "provided'} to the table:\nstd::runtime_error: boom");
}

}  // namespace
}  // namespace quorvel
