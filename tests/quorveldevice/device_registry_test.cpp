// The registry that discovery fills and the window draws from: snapshots are
// consistent and cheap, and adding never waits for a reader.
#include "quorveldevice/device_registry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <ctime>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using Tag = QuorvelDeviceTag;

// Tests DeviceRegistry. Snapshots are immutable shared values stamped with a generation, and rows
// are deduplicated and listed in name order. Concurrent writers are watched by a polling reader.
// Presence is driven by explicit Moments rather than real clocks. add_ssdp and add_heard add an
// SSDP row with an empty property map; add_heard also passes a Heard record, so the row takes part
// in expiry, byebye and relocation. Tests that read the change log call keep_changes(true) first
// and read it with take_changes, which empties it; one test counts set_on_change callbacks
// instead.
void add_ssdp(DeviceRegistry& registry, const std::string& name, const std::string& ip) {
    registry.add_row_ssdp_item(name, "http://" + ip + "/", ip, std::nullopt,
                               std::make_shared<const PropertyMap>(), Tag::LOCAL);
}

TEST(DeviceRegistry, ASnapshotStaysAsTakenAndIsReusedUntilTheListChanges) {
    DeviceRegistry registry;
    const DeviceSnapshotPtr empty = registry.snapshot();
    EXPECT_TRUE(empty->ssdp_devices.empty());
    // snapshot hands back the same pointer while nothing has changed, so comparing pointers tells
    // whether the list moved.
    EXPECT_EQ(registry.snapshot(), empty) << "nothing changed: the same snapshot";

    add_ssdp(registry, "b", "10.0.0.2");
    registry.add_row_old_item("10.0.0.9", "http://10.0.0.9", Tag::OLD_LOCAL);
    const DeviceSnapshotPtr two = registry.snapshot();
    ASSERT_NE(two, empty);
    // The generation only grows, so a newer snapshot can be told apart by its number as well.
    EXPECT_GT(two->generation, empty->generation);
    EXPECT_TRUE(empty->ssdp_devices.empty()) << "an old snapshot never changes";
    ASSERT_EQ(two->ssdp_devices.size(), 1u);
    EXPECT_EQ(two->old_devices.size(), 1u);

    // Same name, link and address as an existing row: no new snapshot is made.
    add_ssdp(registry, "b", "10.0.0.2");  // a duplicate changes nothing
    EXPECT_EQ(registry.snapshot(), two);

    add_ssdp(registry, "a", "10.0.0.1");
    const DeviceSnapshotPtr three = registry.snapshot();
    ASSERT_EQ(three->ssdp_devices.size(), 2u);
    // Rows are in name order, so "a" goes before the earlier "b", which moves to index 1 as the
    // same shared row.
    EXPECT_EQ(three->ssdp_devices[0]->name, "a");
    EXPECT_EQ(three->ssdp_devices[1], two->ssdp_devices[0]) << "rows are shared, not copied";

    registry.clear_all();
    const DeviceSnapshotPtr cleared = registry.snapshot();
    EXPECT_TRUE(cleared->ssdp_devices.empty());
    EXPECT_TRUE(cleared->old_devices.empty());
    // Clearing is a change too, so its generation passes every earlier one.
    EXPECT_GT(cleared->generation, three->generation);
}

// A row's information button hands on its properties; the row that owns
// them tells how the device was found. Equal properties of another device
// are not its own.
TEST(DeviceRegistry, ManyWritersAndAReaderSeeEveryDeviceOnceInOrder) {
    DeviceRegistry registry;
    constexpr int WRITERS = 4;
    constexpr int EACH = 250;
    std::vector<std::thread> writers;
    for (int w = 0; w < WRITERS; ++w) {
        writers.emplace_back([&registry, w] {
            for (int i = 0; i < EACH; ++i) {
                const std::string ip = "10." + std::to_string(w) + "." + std::to_string(i / 200) +
                                       "." + std::to_string(i % 200);
                char name[32];
                // The index is padded to three digits so that text order matches numeric order
                // ("device 0-010" before "device 0-100"), which the sorted check at the end relies
                // on.
                std::snprintf(name, sizeof name, "device %d-%03d", w, i);
                add_ssdp(registry, name, ip);
            }
        });
    }
    std::size_t seen = 0;
    // The reader polls while the writers run and stops once it has seen all 1000 rows. Each
    // snapshot must hold at least as many rows as the one before.
    while (seen < WRITERS * EACH) {
        const DeviceSnapshotPtr snapshot = registry.snapshot();
        ASSERT_GE(snapshot->ssdp_devices.size(), seen) << "a list never shrinks while filled";
        seen = snapshot->ssdp_devices.size();
    }
    for (auto& writer : writers) writer.join();
    const DeviceSnapshotPtr all = registry.snapshot();
    ASSERT_EQ(all->ssdp_devices.size(), static_cast<std::size_t>(WRITERS * EACH));
    // Strictly less: the final list is sorted by name and holds no name twice.
    for (std::size_t i = 1; i < all->ssdp_devices.size(); ++i)
        EXPECT_LT(all->ssdp_devices[i - 1]->name, all->ssdp_devices[i]->name);
}

// --- Presence: a fake clock drives every time the registry is told ---

using namespace std::chrono_literals;

// A moment `offset` after a fixed start, on both clocks; the wall clock's
// start is 10:00:00 local time.
Moment at(std::chrono::seconds offset) {
    // The fields give a fixed local day at 10:00:00. tm_isdst -1 lets mktime settle daylight
    // saving itself, so the local hour stays 10.
    std::tm start{};
    start.tm_year = 126;
    start.tm_mon = 11;
    start.tm_mday = 16;
    start.tm_hour = 10;
    start.tm_isdst = -1;
    const auto wall = std::chrono::system_clock::from_time_t(std::mktime(&start));
    // The steady clock starts an hour past its epoch and the wall clock at that local moment. The
    // same offset moves both, so a gone reason shows 10:00:50 for an offset of 50 s.
    return {std::chrono::steady_clock::time_point(1h) + offset, wall + offset};
}

Heard heard_of(const std::string& identity, const std::string& location,
               std::chrono::seconds max_age, std::chrono::seconds offset, bool replace = false) {
    // replace marks a Heard whose location replaces the device's rows, as the relocation test
    // shows.
    return {identity, location, max_age, at(offset), replace};
}

void add_heard(DeviceRegistry& registry, const std::string& name, const std::string& ip,
               const Heard& heard) {
    registry.add_row_ssdp_item(name, "http://" + ip + "/", ip, std::nullopt,
                               std::make_shared<const PropertyMap>(), Tag::LOCAL, {}, &heard);
}

TEST(DevicePresence, MaxAgePassingMarksTheRowGoneAndAnAliveBringsItBack) {
    DeviceRegistry registry;
    registry.keep_changes(true);
    add_heard(registry, "cam", "10.0.0.5", heard_of("uuid-1", "http://10.0.0.5/d.xml", 60s, 0s));
    add_ssdp(registry, "no presence", "10.0.0.6");  // found without presence: never goes
    // The first expiry is the time last heard plus the max-age: 0 s + 60 s.
    EXPECT_EQ(registry.next_expiry(), at(60s).steady);

    EXPECT_EQ(registry.expire(at(59s)), 0u) << "still within its max-age";
    // Known::same means both the identity and this location are already listed.
    EXPECT_EQ(registry.heard("uuid-1", "http://10.0.0.5/d.xml", 60s, at(50s)), Known::same);
    EXPECT_EQ(registry.next_expiry(), at(110s).steady) << "an alive restarts the max-age";
    EXPECT_EQ(registry.expire(at(100s)), 0u);

    const std::uint64_t before = registry.snapshot()->generation;
    // Expiry at exactly 110 s (the last alive at 50 s plus 60 s) marks the row; expire returns how
    // many rows it marked.
    EXPECT_EQ(registry.expire(at(110s)), 1u);
    const DeviceSnapshotPtr expired = registry.snapshot();
    EXPECT_GT(expired->generation, before);
    ASSERT_EQ(expired->ssdp_devices.size(), 2u) << "a gone row stays listed";
    const DeviceRowPtr cam = expired->ssdp_devices[0];
    EXPECT_TRUE(cam->gone);
    // The reason names the time the device was last heard, not the time expiry ran.
    EXPECT_EQ(cam->gone_reason, "Not heard since 10:00:50");
    EXPECT_FALSE(expired->ssdp_devices[1]->gone);
    EXPECT_EQ(registry.next_expiry(), std::nullopt) << "nothing present is left to expire";
    EXPECT_EQ(registry.expire(at(500s)), 0u) << "a gone row is not marked twice";

    // An alive for a gone row clears gone and its reason, and is logged as "back".
    EXPECT_EQ(registry.heard("uuid-1", "http://10.0.0.5/d.xml", 60s, at(600s)), Known::same);
    EXPECT_FALSE(registry.snapshot()->ssdp_devices[0]->gone);
    EXPECT_EQ(registry.snapshot()->ssdp_devices[0]->gone_reason, "");

    std::vector<std::string> kinds;
    for (const DeviceChange& change : registry.take_changes())
        kinds.push_back(std::string(change_name(change.kind)) + " " + change.row->name);
    EXPECT_EQ(kinds,
              (std::vector<std::string>{"added cam", "added no presence", "gone cam", "back cam"}));
    // take_changes emptied the log, so a second call finds nothing.
    EXPECT_TRUE(registry.take_changes().empty());
}

TEST(DevicePresence, AByebyeMarksTheDevicesRowsAndOneFromAStrangerIsIgnored) {
    DeviceRegistry registry;
    int notified = 0;
    registry.set_on_change([&notified] { ++notified; });
    // One device seen through two networks: both of its rows go.
    add_heard(registry, "cam a", "10.0.0.5",
              heard_of("uuid-1", "http://10.0.0.5/d.xml", 1800s, 0s));
    add_heard(registry, "cam b", "10.1.0.5",
              heard_of("uuid-1", "http://10.1.0.5/d.xml", 1800s, 0s));
    add_heard(registry, "other", "10.0.0.7",
              heard_of("uuid-2", "http://10.0.0.7/d.xml", 1800s, 0s));
    // Each of the three adds is one change and one callback.
    EXPECT_EQ(notified, 3);

    EXPECT_FALSE(registry.said_goodbye("uuid-9", at(5s)));
    EXPECT_EQ(notified, 3) << "nothing changed";
    // An identity never listed is Known::unknown, whatever its location.
    EXPECT_EQ(registry.heard("uuid-9", "http://10.0.0.9/", 1800s, at(5s)), Known::unknown);

    // 3661 s past 10:00:00 is 11:01:01, the time the reason shows; both rows with identity uuid-1
    // go.
    EXPECT_TRUE(registry.said_goodbye("uuid-1", at(3661s)));
    const DeviceSnapshotPtr after = registry.snapshot();
    for (const DeviceRowPtr& row : after->ssdp_devices) {
        EXPECT_EQ(row->gone, row->identity == "uuid-1") << row->name;
        if (row->gone) {
            EXPECT_EQ(row->gone_reason, "Said goodbye at 11:01:01");
        }
    }
    EXPECT_EQ(notified, 4);
    // said_goodbye still returns true for an identity already gone, yet the snapshot pointer stays
    // the same, so nothing was rebuilt.
    EXPECT_TRUE(registry.said_goodbye("uuid-1", at(3662s)));
    EXPECT_EQ(registry.snapshot(), after) << "a second byebye changes nothing";
    // At 10000 s, only uuid-2's row, heard at 0 s with 1800 s, is still present to expire.
    EXPECT_EQ(registry.expire(at(10000s)), 1u) << "only the device still present expires";

    EXPECT_EQ(registry.heard("uuid-1", "http://10.1.0.5/d.xml", 1800s, at(10001s)), Known::same)
        << "either of its locations is known";
    // A known identity at a location that none of its rows has is Known::new_location.
    EXPECT_EQ(registry.heard("uuid-1", "http://10.2.0.5/d.xml", 1800s, at(10002s)),
              Known::new_location);
}

TEST(DevicePresence, AnAnnouncedNewLocationReplacesTheRowsOfTheDevice) {
    DeviceRegistry registry;
    registry.keep_changes(true);
    add_heard(registry, "cam", "10.0.0.5", heard_of("uuid-1", "http://10.0.0.5/d.xml", 1800s, 0s));
    add_heard(registry, "zeta", "10.0.0.9", heard_of("uuid-2", "http://10.0.0.9/d.xml", 1800s, 0s));
    ASSERT_TRUE(registry.said_goodbye("uuid-1", at(1s)));
    // Emptying the log here leaves only the relocation's change for the check below.
    registry.take_changes();

    // The device moved to 10.0.0.50 and is listed there, no longer gone.
    add_heard(registry, "cam", "10.0.0.50",
              heard_of("uuid-1", "http://10.0.0.50/d.xml", 1800s, 2s, true));
    DeviceSnapshotPtr now = registry.snapshot();
    ASSERT_EQ(now->ssdp_devices.size(), 2u);
    EXPECT_EQ(now->ssdp_devices[0]->ip_address, "10.0.0.50");
    EXPECT_FALSE(now->ssdp_devices[0]->gone);
    EXPECT_EQ(registry.heard("uuid-1", "http://10.0.0.5/d.xml", 1800s, at(3s)), Known::new_location)
        << "the old location is forgotten";
    const auto changes = registry.take_changes();
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0].kind, DeviceChange::Kind::changed);

    // Its old address works for a newcomer again: the old keys went with the row.
    add_heard(registry, "cam", "10.0.0.5", heard_of("uuid-3", "http://10.0.0.5/d.xml", 1800s, 4s));
    // uuid-3 at the freed address and link is a new row, so there are three in all.
    EXPECT_EQ(registry.snapshot()->ssdp_devices.size(), 3u);

    // A replacement the list refuses (the name and link of another row)
    // leaves the device's row as it was.
    add_heard(registry, "zeta", "10.0.0.9",
              heard_of("uuid-1", "http://10.0.0.9/other.xml", 1800s, 5s, true));
    now = registry.snapshot();
    ASSERT_EQ(now->ssdp_devices.size(), 3u);
    std::vector<std::string> rows;
    for (const DeviceRowPtr& row : now->ssdp_devices)
        rows.push_back(row->identity + "@" + row->ip_address);
    EXPECT_EQ(rows,
              (std::vector<std::string>{"uuid-3@10.0.0.5", "uuid-1@10.0.0.50", "uuid-2@10.0.0.9"}));
}

// What --watch prints: each row as it was listed, once, and nothing for a duplicate.
TEST(DevicePresence, EveryNewRowOfBothSectionsIsKeptAsAdded) {
    DeviceRegistry registry;
    registry.keep_changes(true);
    registry.add_row_old_item("10.0.0.9", "http://10.0.0.9", Tag::OLD_LOCAL);
    registry.add_row_old_item("10.0.0.12", "http://10.0.0.12", Tag::OLD_LOCAL);
    // A duplicate old row and a duplicate SSDP row log nothing, which leaves three changes.
    registry.add_row_old_item("10.0.0.9", "http://10.0.0.9", Tag::OLD_LOCAL);
    add_ssdp(registry, "cam", "10.0.0.5");
    add_ssdp(registry, "cam", "10.0.0.5");
    const DeviceSnapshotPtr now = registry.snapshot();
    const auto changes = registry.take_changes();
    ASSERT_EQ(changes.size(), 3u);
    const DeviceRowPtr expected[] = {now->old_devices.at(1), now->old_devices.at(0),
                                     now->ssdp_devices.at(0)};
    for (std::size_t k = 0; k < changes.size(); ++k) {
        EXPECT_EQ(changes[k].kind, DeviceChange::Kind::added) << k;
        EXPECT_EQ(changes[k].row, expected[k]) << k;
    }
}

// --watch speaks of devices: a device found again at another address (its
// row grows, or gives way to a better-shown one) is "changed", never a
// second "added".
TEST(DevicePresence, ADeviceFoundAtAnotherAddressIsChangedNotAddedAgain) {
    DeviceRegistry registry;
    registry.keep_changes(true);
    const Heard heard = heard_of("u", "http://[fd77::5]/d.xml", 1800s, 0s);
    // Every add passes the identity u and the same Heard, so all three land on one device.
    const auto add = [&](const std::string& ip, const std::string& link) {
        registry.add_row_ssdp_item("cam", link, ip, "u", std::make_shared<const PropertyMap>(),
                                   Tag::LOCAL, {}, &heard);
    };
    add("fd77::5", "http://[fd77::5]/");
    // add_address gives the row a second IPv6 address and logs it as changed.
    EXPECT_TRUE(registry.add_address(heard, "fe80::5%qapp0"));
    add("10.0.0.5", "http://10.0.0.5/");
    const DeviceSnapshotPtr now = registry.snapshot();
    ASSERT_EQ(now->ssdp_devices.size(), 1u);
    EXPECT_EQ(now->ssdp_devices[0]->ip_address, "10.0.0.5");
    const auto changes = registry.take_changes();
    ASSERT_EQ(changes.size(), 3u);
    const DeviceChange::Kind expected[] = {DeviceChange::Kind::added, DeviceChange::Kind::changed,
                                           DeviceChange::Kind::changed};
    for (std::size_t k = 0; k < changes.size(); ++k) EXPECT_EQ(changes[k].kind, expected[k]) << k;
    // The logged change holds the row as it was then, with both IPv6 addresses.
    EXPECT_EQ(changes[1].row->ipv6_addresses,
              (std::vector<std::string>{"fd77::5", "fe80::5%qapp0"}));
    EXPECT_EQ(changes[2].row, now->ssdp_devices[0]);
}

TEST(DevicePresence, TheListHoldsAtMostMaxRowsOfBothSections) {
    DeviceRegistry registry;
    // Addresses follow 10.(i/256).(i%256).1 and stay distinct; for example, i=5 gives 10.0.5.1.
    for (std::size_t i = 0; i < QuorvelDeviceList::MAX_ROWS - 1; ++i)
        add_ssdp(registry, "d" + std::to_string(i),
                 "10." + std::to_string(i / 256) + "." + std::to_string(i % 256) + ".1");
    registry.add_row_old_item("10.200.0.1", "http://10.200.0.1", Tag::OLD_LOCAL);
    // The first old row took the last free place, so this one and the next SSDP row are refused.
    registry.add_row_old_item("10.200.0.2", "http://10.200.0.2", Tag::OLD_LOCAL);
    add_ssdp(registry, "one too many", "10.201.0.1");
    const DeviceSnapshotPtr full = registry.snapshot();
    EXPECT_EQ(full->ssdp_devices.size() + full->old_devices.size(), QuorvelDeviceList::MAX_ROWS);
    // The cap counts both sections together: MAX_ROWS - 1 SSDP rows plus one old row.
    EXPECT_EQ(full->old_devices.size(), 1u);
}

}  // namespace
}  // namespace quorvel
