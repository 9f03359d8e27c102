// What announcements do to the list: byebye, refresh, a moved device, and
// the bound of one description fetch per device per interval, on a fake clock.
#include "discovery/presence_desk.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Outcome = PresenceDesk::Outcome;

// Every datagram in these tests is taken as coming from this sender.
const net::Sender DEVICE{"10.0.0.5", 1900};

// Builds a Moment whose steady and system times both sit offset seconds past fixed starting
// points, so the two clocks advance in step.
Moment at(std::chrono::seconds offset) {
    return {std::chrono::steady_clock::time_point(1h) + offset,
            std::chrono::system_clock::time_point(1'000'000s) + offset};
}

// A NOTIFY from one camera whose USN yields the identity "uuid:cam-1". Passing an empty cache
// drops the CACHE-CONTROL line, which leaves the desk to fall back on its default max-age.
std::string notify(const std::string& nts, const std::string& location,
                   const std::string& cache = "CACHE-CONTROL: max-age=300\r\n") {
    return "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n" + cache +
           "NT: upnp:rootdevice\r\nNTS: " + nts +
           "\r\nSERVER: Linux/6.1 UPnP/1.0 Cam/1.0\r\nLOCATION: " + location +
           "\r\nUSN: uuid:cam-1::upnp:rootdevice\r\n\r\n";
}

// The desk's admit callback records each admitted report's LOCATION and Heard in place of a
// description fetch. list_last then plays the listing that a successful fetch would do.
class PresenceDeskTest : public ::testing::Test {
  protected:
    struct Admitted {
        std::string location;
        Heard heard;
    };

    // desk is declared after registry and admitted, so both exist when desk is built and when its
    // callback first writes to admitted.
    PresenceDeskTest()
        : desk(registry, [this](const SSDPRecord& record, const net::Sender&, const std::string&,
                                const Heard& heard) {
              admitted.push_back({record.get("location"), heard});
          }) {}

    // Parses one datagram and hands it to the desk as if heard at offset; parse errors and output
    // are discarded.
    Outcome take(const std::string& datagram, std::chrono::seconds offset) {
        ErrorReport report;
        std::ostringstream out;
        const SSDPRecord record = parse_ssdp_data(datagram, DEVICE, report, out);
        return desk.take(record, parse_ssdp_presence(datagram), DEVICE, "10.0.0.1", at(offset));
    }
    // What admission would do with the last report handed to it.
    void list_last() {
        const Admitted& last = admitted.back();
        const std::string ip = last.location.substr(7, last.location.find(':', 7) - 7);
        // Lists the device as a fetch would, handing over the report's Heard so the row takes its
        // identity and max-age.
        registry.add_row_ssdp_item("cam", "http://" + ip + "/", ip, std::nullopt,
                                   std::make_shared<const PropertyMap>(), QuorvelDeviceTag::LOCAL,
                                   "10.0.0.1", &last.heard);
    }
    std::vector<DeviceRowPtr> rows() { return registry.snapshot()->ssdp_devices; }

    DeviceRegistry registry;
    std::vector<Admitted> admitted;
    PresenceDesk desk;
};

TEST_F(PresenceDeskTest, AByebyeMarksAListedDeviceGoneAndIsNeverAdmitted) {
    EXPECT_EQ(take(notify("ssdp:byebye", "http://10.0.0.5:80/d.xml"), 0s), Outcome::ignored)
        << "a device never listed";
    EXPECT_TRUE(admitted.empty());
    EXPECT_TRUE(rows().empty());

    EXPECT_EQ(take(notify("ssdp:alive", "http://10.0.0.5:80/d.xml"), 1s), Outcome::admitted);
    ASSERT_EQ(admitted.size(), 1u);
    EXPECT_EQ(admitted[0].heard.identity, "uuid:cam-1");
    EXPECT_EQ(admitted[0].heard.max_age, 300s);
    EXPECT_FALSE(admitted[0].heard.replace);
    list_last();

    // The byebye carries no CACHE-CONTROL yet still marks the listed row gone.
    EXPECT_EQ(take(notify("ssdp:byebye", "http://10.0.0.5:80/d.xml", ""), 2s), Outcome::gone);
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_TRUE(rows()[0]->gone);
    EXPECT_TRUE(rows()[0]->gone_reason.starts_with("Said goodbye at ")) << rows()[0]->gone_reason;

    EXPECT_EQ(take(notify("ssdp:alive", "http://10.0.0.5:80/d.xml"), 3s), Outcome::refreshed);
    EXPECT_FALSE(rows()[0]->gone) << "an alive brings it back";
    EXPECT_EQ(admitted.size(), 1u) << "an unchanged LOCATION costs no fetch";
    // An ssdp:update changes nothing, even for a listed device.
    EXPECT_EQ(take(notify("ssdp:update", "http://10.0.0.5:80/d.xml"), 4s), Outcome::ignored);
}

TEST_F(PresenceDeskTest, WithoutCacheControlAnAliveHoldsForTheDefaultMaxAge) {
    take(notify("ssdp:alive", "http://10.0.0.5:80/d.xml", ""), 0s);
    ASSERT_EQ(admitted.size(), 1u);
    EXPECT_EQ(admitted[0].heard.max_age, 1800s);
    list_last();
    // The row expires exactly at its max-age after the alive: at 1799 s it is kept, at 1800 s it
    // is removed.
    EXPECT_EQ(registry.expire(at(1799s)), 0u);
    EXPECT_EQ(registry.expire(at(1800s)), 1u);
}

TEST_F(PresenceDeskTest, AFloodCostsOneFetchPerIntervalAndTheLastLocationWins) {
    take(notify("ssdp:alive", "http://10.0.0.5:80/d.xml"), 0s);
    list_last();
    // The device moves, then flaps between addresses inside one interval.
    EXPECT_EQ(take(notify("ssdp:alive", "http://10.0.0.6:80/d.xml"), 12s), Outcome::admitted);
    ASSERT_EQ(admitted.size(), 2u);
    EXPECT_TRUE(admitted[1].heard.replace) << "a listed device under a new LOCATION";
    list_last();
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0]->ip_address, "10.0.0.6");

    for (int i = 0; i < 50; ++i) {
        const std::string where = i % 2 ? "10.0.0.7" : "10.0.0.8";
        EXPECT_EQ(take(notify("ssdp:alive", "http://" + where + ":80/d.xml"), 13s),
                  Outcome::deferred);
    }
    EXPECT_EQ(admitted.size(), 2u) << "nothing more fetched inside the interval";
    // Due ten seconds after the fetch at 12 s.
    EXPECT_EQ(desk.next_due(), at(22s).steady);
    // Before the due time run_due fetches nothing and returns that same time.
    EXPECT_EQ(desk.run_due(at(21s)), at(22s).steady) << "not due yet";
    EXPECT_EQ(admitted.size(), 2u);

    EXPECT_EQ(desk.run_due(at(22s)), std::nullopt) << "nothing waits any more";
    ASSERT_EQ(admitted.size(), 3u);
    EXPECT_EQ(admitted[2].location, "http://10.0.0.7:80/d.xml") << "the last LOCATION heard";
    EXPECT_TRUE(admitted[2].heard.replace);
    list_last();
    ASSERT_EQ(rows().size(), 1u);
    EXPECT_EQ(rows()[0]->ip_address, "10.0.0.7");
}

TEST_F(PresenceDeskTest, AWaitingReportIsDroppedWhenTheDeviceIsBackWhereItIsListed) {
    take(notify("ssdp:alive", "http://10.0.0.5:80/d.xml"), 0s);
    list_last();
    take(notify("ssdp:alive", "http://10.0.0.6:80/d.xml"), 1s);  // deferred: fetched at 0 s
    EXPECT_EQ(take(notify("ssdp:alive", "http://10.0.0.5:80/d.xml"), 2s), Outcome::refreshed);
    EXPECT_EQ(desk.next_due(), std::nullopt);
    EXPECT_EQ(desk.run_due(at(30s)), std::nullopt);
    EXPECT_EQ(admitted.size(), 1u);

    // A byebye drops what waits too.
    take(notify("ssdp:alive", "http://10.0.0.9:80/d.xml"), 31s);
    list_last();
    take(notify("ssdp:alive", "http://10.0.0.10:80/d.xml"), 32s);
    EXPECT_TRUE(desk.next_due().has_value());
    take(notify("ssdp:byebye", "http://10.0.0.10:80/d.xml"), 33s);
    EXPECT_EQ(desk.next_due(), std::nullopt);
    EXPECT_TRUE(rows()[0]->gone);
}

}  // namespace
}  // namespace quorvel
