// The registry that discovery fills and the window draws from: snapshots are
// consistent and cheap, and adding never waits for a reader.
#include "quorveldevice/device_registry.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <thread>
#include <vector>

namespace quorvel {
namespace {

using Tag = QuorvelDeviceTag;

void add_ssdp(DeviceRegistry& registry, const std::string& name, const std::string& ip) {
    registry.add_row_ssdp_item(name, "http://" + ip + "/", ip, std::nullopt,
                               std::make_shared<const PropertyMap>(), Tag::LOCAL);
}

TEST(DeviceRegistry, ASnapshotStaysAsTakenAndIsReusedUntilTheListChanges) {
    DeviceRegistry registry;
    const DeviceSnapshotPtr empty = registry.snapshot();
    EXPECT_TRUE(empty->ssdp_devices.empty());
    EXPECT_EQ(registry.snapshot(), empty) << "nothing changed: the same snapshot";

    add_ssdp(registry, "b", "10.0.0.2");
    registry.add_row_old_item("10.0.0.9", "http://10.0.0.9", Tag::OLD_LOCAL);
    const DeviceSnapshotPtr two = registry.snapshot();
    ASSERT_NE(two, empty);
    EXPECT_GT(two->generation, empty->generation);
    EXPECT_TRUE(empty->ssdp_devices.empty()) << "an old snapshot never changes";
    ASSERT_EQ(two->ssdp_devices.size(), 1u);
    EXPECT_EQ(two->old_devices.size(), 1u);

    add_ssdp(registry, "b", "10.0.0.2");  // a duplicate changes nothing
    EXPECT_EQ(registry.snapshot(), two);

    add_ssdp(registry, "a", "10.0.0.1");
    const DeviceSnapshotPtr three = registry.snapshot();
    ASSERT_EQ(three->ssdp_devices.size(), 2u);
    EXPECT_EQ(three->ssdp_devices[0]->name, "a");
    EXPECT_EQ(three->ssdp_devices[1], two->ssdp_devices[0]) << "rows are shared, not copied";

    registry.clear_all();
    const DeviceSnapshotPtr cleared = registry.snapshot();
    EXPECT_TRUE(cleared->ssdp_devices.empty());
    EXPECT_TRUE(cleared->old_devices.empty());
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
                std::snprintf(name, sizeof name, "device %d-%03d", w, i);
                add_ssdp(registry, name, ip);
            }
        });
    }
    std::size_t seen = 0;
    while (seen < WRITERS * EACH) {
        const DeviceSnapshotPtr snapshot = registry.snapshot();
        ASSERT_GE(snapshot->ssdp_devices.size(), seen) << "a list never shrinks while filled";
        seen = snapshot->ssdp_devices.size();
    }
    for (auto& writer : writers) writer.join();
    const DeviceSnapshotPtr all = registry.snapshot();
    ASSERT_EQ(all->ssdp_devices.size(), static_cast<std::size_t>(WRITERS * EACH));
    for (std::size_t i = 1; i < all->ssdp_devices.size(); ++i)
        EXPECT_LT(all->ssdp_devices[i - 1]->name, all->ssdp_devices[i]->name);
}

}  // namespace
}  // namespace quorvel
