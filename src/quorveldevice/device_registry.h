#pragma once
// The devices of the current search, shared by the threads that find them
// and the window that shows them: the ordered device list and its lock. The
// window never reads the list itself; it draws a snapshot taken under the
// lock, so no worker ever waits for the X server.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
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

// One moment on both clocks: the steady one measures max-ages, the wall
// clock names the time for the operator.
struct Moment {
    std::chrono::steady_clock::time_point steady;
    std::chrono::system_clock::time_point wall;
    static Moment now() {
        return {std::chrono::steady_clock::now(), std::chrono::system_clock::now()};
    }
};

// "HH:MM:SS" of `wall` in local time.
std::string local_clock_text(std::chrono::system_clock::time_point wall);

// What an answer or announcement said of a device's presence.
struct Heard {
    // Who the device is across its reports: its USN's UUID, or its address.
    std::string identity;
    // The description it named: a new one means the row is out of date.
    std::string location;
    // How long it counts as present without another word from it.
    std::chrono::seconds max_age{1800};
    Moment at;
    // An announcement of a device listed under another LOCATION: its rows
    // give way to the new one instead of the newcomer being a duplicate.
    bool replace = false;
};

// What the list knew of a device that announced itself.
enum class Known {
    unknown,       // not listed: it is admitted like a new device
    same,          // listed with this LOCATION: its presence is refreshed
    new_location,  // listed with another LOCATION: its row is to be fetched again
};

// One change of the list as a watcher reports it.
struct DeviceChange {
    enum class Kind { added, changed, gone, back };
    Kind kind;
    DeviceRowPtr row;  // the row as it is after the change
    std::chrono::system_clock::time_point at;
};
const char* change_name(DeviceChange::Kind kind);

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
    // `heard`: what the report said of the device's presence (none: no
    // presence is kept for it, the row never goes).
    void add_row_ssdp_item(const std::string& name, const std::string& link,
                           const std::string& ip_address, const std::optional<std::string>& uuid,
                           DeviceProperties other_data, QuorvelDeviceTag tag,
                           const std::string& adapter = {}, const Heard* heard = nullptr);
    // Any thread. Adds a legacy-protocol device named by its address (legacy
    // search). A duplicate link is dropped silently.
    void add_row_old_item(const std::string& name, const std::string& link, QuorvelDeviceTag tag,
                          const std::string& adapter = {});
    // Any thread. A listed device heard again at another IPv6 `address`,
    // its description not read again: its row (the first of its identity)
    // lists the address, and its presence takes what `heard` says (its
    // LOCATION is then a known one). False when no row has the identity.
    bool add_address(const Heard& heard, const std::string& address);
    // Any thread. Empties the list (a new search).
    void clear_all();

    // --- Presence (any thread) ---
    // An alive (or answer) from `identity` naming `location`: a listed device
    // counts as present for `max_age` from `at` again, and one marked gone
    // comes back. Tells what the list knew of it.
    Known heard(const std::string& identity, const std::string& location,
                std::chrono::seconds max_age, const Moment& at);
    // A byebye: the device's rows are marked gone ("Said goodbye at ...").
    // False when no row has this identity (the byebye is ignored).
    bool said_goodbye(const std::string& identity, const Moment& at);
    // Marks gone every device whose max-age has passed at `now` ("Not heard
    // since ..."); returns how many.
    std::size_t expire(const Moment& now);
    // When the next present device's max-age passes; absent when none is present.
    std::optional<std::chrono::steady_clock::time_point> next_expiry() const;

    // Any thread. Called after every change of the list, on the thread that
    // made it, outside the lock; must not block.
    void set_on_change(std::function<void()> on_change);
    // Any thread. While on, every change is kept (at most MAX_KEPT_CHANGES,
    // the oldest dropped) until take_changes().
    static constexpr std::size_t MAX_KEPT_CHANGES = 16384;
    void keep_changes(bool on);
    std::vector<DeviceChange> take_changes();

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
    // Under the lock.
    void changed();
    void record(DeviceChange::Kind kind, DeviceRowPtr row, const Moment& at);
    // Marks the rows of `identity` gone (with `reason`) or back; true when one changed.
    bool set_gone(const std::string& identity, bool gone, const std::string& reason,
                  const Moment& at);
    // Outside the lock: tells the watcher.
    void notify() const;

    // A device that was heard: its locations (a device on several networks
    // may name one per network), its max-age and when it last spoke.
    // A device names few locations; more are forgotten, oldest kept.
    static constexpr std::size_t MAX_LOCATIONS = 8;
    struct Presence {
        std::set<std::string> locations;
        std::chrono::seconds max_age{1800};
        Moment last_heard;
        bool gone = false;
        // A report of the device: its LOCATION is one of its own, and it
        // counts as present for its max-age from when it was heard.
        void take(const Heard& heard) {
            if (locations.size() < MAX_LOCATIONS) locations.insert(heard.location);
            max_age = heard.max_age;
            last_heard = heard.at;
        }
    };

    mutable std::mutex _lock;  // guards everything below
    QuorvelDeviceList _list;
    std::unordered_map<std::string, Presence> _presence;
    std::function<void()> _on_change;
    bool _keep_changes = false;
    std::vector<DeviceChange> _changes;
    std::uint64_t _generation = 0;
    mutable DeviceSnapshotPtr _snapshot;
};

}  // namespace quorvel
