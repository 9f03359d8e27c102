#pragma once
// The devices of the current search, shared by the threads that find them
// and the window that shows them: the ordered device list and its lock. The
// window never reads the list itself; it draws a snapshot taken under the
// lock, so no worker ever waits for the X server.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "quorveldevice/quorvel_device.h"
#include "quorveldevice/quorvel_device_list.h"

namespace quorvel {

// The rows of both sections in display order at one moment. Never changed
// once made.
struct DeviceSnapshot {
    // Grows with every change of the list (a clear included).
    std::uint64_t generation = 0;
    std::vector<DeviceRowPtr> ssdp_devices;
    std::vector<DeviceRowPtr> old_devices;
};
using DeviceSnapshotPtr = std::shared_ptr<const DeviceSnapshot>;

class DeviceRegistry {
  public:
    DeviceRegistry() = default;
    DeviceRegistry(const DeviceRegistry&) = delete;
    DeviceRegistry& operator=(const DeviceRegistry&) = delete;

    // Any thread. Adds an SSDP device (device admission). `uuid` absent means
    // no settings change; the device is the maker's (OUR) when it has a uuid
    // or its other_data announces MIPAS support. A duplicate is dropped
    // silently. Throws what the list throws (nothing is changed then).
    // `adapter`: the local address the device was found through.
    void add_row_ssdp_item(const std::string& name, const std::string& link,
                           const std::string& ip_address, const std::optional<std::string>& uuid,
                           DeviceProperties other_data, QuorvelDeviceTag tag,
                           const std::string& adapter = {});
    // Any thread. Adds a legacy-protocol device named by its address (legacy
    // search). A duplicate link is dropped silently.
    void add_row_old_item(const std::string& name, const std::string& link, QuorvelDeviceTag tag,
                          const std::string& adapter = {});
    // Any thread. Empties the list (a new search).
    void clear_all();

    // Any thread. The list as it is now. The same object is returned until
    // the list changes, so comparing pointers or generations tells a reader
    // whether anything is new.
    DeviceSnapshotPtr snapshot() const;

    // Any thread. Calls `read(const QuorvelDeviceList&)` under the lock and
    // returns its result: for readers that need the list's keys as well as
    // its rows. `read` must not call back into the registry.
    template <class Read>
    auto inspect(Read&& read) const {
        std::lock_guard lock(_lock);
        return read(static_cast<const QuorvelDeviceList&>(_list));
    }

  private:
    void changed();

    mutable std::mutex _lock;  // guards _list, _generation and _snapshot
    QuorvelDeviceList _list;
    std::uint64_t _generation = 0;
    mutable DeviceSnapshotPtr _snapshot;
};

}  // namespace quorvel
