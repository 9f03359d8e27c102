/*
 * Keeps the device listing together with each identity's presence (locations, last hearing,
 * maximum age, gone or not), all under one lock. A mutator changes _list or _presence under the
 * lock. It records a DeviceChange per affected row when keeping is on, and calls changed(), which
 * bumps the generation and drops the cached snapshot. notify() then runs the change callback once
 * the lock is released. Rows are never edited in place: a changed copy takes the old row's place,
 * so an earlier snapshot keeps the rows it had. heard(), said_goodbye() and expire() move
 * identities between present and gone, and next_expiry() tells when expire() next has work.
 */
#include "quorveldevice/device_registry.h"

#include <algorithm>
#include <ctime>

namespace quorvel {

// Formats the wall time in the local time zone as "HH:MM:SS" (eight characters, e.g. "14:05:09"),
// which fits the 16-byte buffer with its terminator.
std::string local_clock_text(std::chrono::system_clock::time_point wall) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(wall);
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

const char* change_name(DeviceChange::Kind kind) {
    switch (kind) {
        case DeviceChange::Kind::added:
            return "added";
        case DeviceChange::Kind::changed:
            return "changed";
        case DeviceChange::Kind::gone:
            return "gone";
        case DeviceChange::Kind::back:
            return "back";
    }
    return "changed";
}

void DeviceRegistry::add_row_ssdp_item(const std::string& name, const std::string& link,
                                       const std::string& ip_address,
                                       const std::optional<std::string>& uuid,
                                       DeviceProperties other_data, QuorvelDeviceTag tag,
                                       const std::string& adapter, const Heard* heard) {
    {
        std::lock_guard lock(_lock);
        const std::string identity = heard ? heard->identity : std::string();
        // An announced new LOCATION: the device's old rows give way; they
        // come back as they were if the new row is refused.
        std::vector<DeviceRowPtr> replaced;
        // Only an announcement marked replace that carries an identity clears rows. The backward
        // loop keeps the indices still to visit valid as each removal shifts later rows.
        if (heard && heard->replace && !identity.empty()) {
            auto& rows = _list.ssdp_devices;
            for (std::size_t i = rows.size(); i-- > 0;)
                if (rows[i]->identity == identity) replaced.push_back(_list.remove_ssdp_device(i));
        }
        const Listing listed = _list.add_row_ssdp_item(
            name, link, ip_address, uuid, std::move(other_data), tag, adapter, identity);
        if (!listed) {
            // Refused (a duplicate of another device, or the list is full):
            // the old rows stay as they were.
            for (const DeviceRowPtr& row : replaced) _list.insert_row(*row);
            return;
        }
        // Presence is kept only for identified, listed devices. A replacing announcement forgets
        // every earlier location before the heard one is taken in.
        if (heard && !identity.empty()) {
            Presence& presence = _presence[identity];
            if (heard->replace) presence.locations.clear();
            presence.take(*heard);
            presence.gone = false;
        }
        // A device listed before under another address is a change of its
        // row, never a second "added".
        if (listed.row)
            record(replaced.empty() && !listed.known ? DeviceChange::Kind::added
                                                     : DeviceChange::Kind::changed,
                   listed.row, heard ? heard->at : Moment::now());
        changed();
    }
    // Runs after the lock's scope ends, so the callback runs with _lock released and may call back
    // into the registry, for example snapshot(). A refused row returned early and notifies no one.
    notify();
}

void DeviceRegistry::add_row_old_item(const std::string& name, const std::string& link,
                                      QuorvelDeviceTag tag, const std::string& adapter) {
    {
        std::lock_guard lock(_lock);
        Listing listed = _list.add_row_old_item(name, link, tag, adapter);
        if (!listed) return;
        record(DeviceChange::Kind::added, std::move(listed.row), Moment::now());
        changed();
    }
    notify();
}

bool DeviceRegistry::add_address(const Heard& heard, const std::string& address) {
    {
        std::lock_guard lock(_lock);
        auto& rows = _list.ssdp_devices;
        // An empty identity matches no row, not even a row whose identity is empty.
        const auto it = std::find_if(rows.begin(), rows.end(), [&](const DeviceRowPtr& row) {
            return !heard.identity.empty() && row->identity == heard.identity;
        });
        if (it == rows.end()) return false;
        _presence[heard.identity].take(heard);
        const auto& known = (*it)->ipv6_addresses;
        // A known address changes nothing: the early return skips the record, the generation bump
        // and notify, yet still reports the device as found.
        if ((*it)->ip_address == address ||
            std::find(known.begin(), known.end(), address) != known.end())
            return true;
        // A copy takes the new address, since listed rows may be held by snapshots.
        auto grown = std::make_shared<QuorvelDeviceRow>(**it);
        grown->ipv6_addresses.push_back(address);
        _list.replace_ssdp_device(static_cast<std::size_t>(it - rows.begin()), grown);
        record(DeviceChange::Kind::changed, std::move(grown), heard.at);
        changed();
    }
    notify();
    return true;
}

void DeviceRegistry::clear_all() {
    {
        std::lock_guard lock(_lock);
        _list.clear_all();
        // With presence cleared, heard() answers unknown for every identity.
        _presence.clear();
        changed();
    }
    notify();
}

Known DeviceRegistry::heard(const std::string& identity, const std::string& location,
                            std::chrono::seconds max_age, const Moment& at) {
    Known known = Known::same;
    bool came_back = false;
    {
        std::lock_guard lock(_lock);
        const auto found = _presence.find(identity);
        if (found == _presence.end()) return Known::unknown;
        Presence& presence = found->second;
        // The location is only compared here, not stored; a new one is reported to the caller.
        if (!presence.locations.contains(location)) known = Known::new_location;
        presence.max_age = max_age;
        // Every hearing restarts the age window that expire() and next_expiry() measure from
        // last_heard.
        presence.last_heard = at;
        if (presence.gone) {
            presence.gone = false;
            // Rows coming back get an empty reason. The generation moves only when some row
            // actually changed state.
            came_back = set_gone(identity, false, {}, at);
            if (came_back) changed();
        }
    }
    if (came_back) notify();
    return known;
}

bool DeviceRegistry::said_goodbye(const std::string& identity, const Moment& at) {
    bool marked = false;
    {
        std::lock_guard lock(_lock);
        const auto found = _presence.find(identity);
        if (found == _presence.end()) return false;
        if (found->second.gone) return true;
        found->second.gone = true;
        marked = set_gone(identity, true, "Said goodbye at " + local_clock_text(at.wall), at);
        if (marked) changed();
    }
    if (marked) notify();
    return true;
}

std::size_t DeviceRegistry::expire(const Moment& now) {
    std::size_t expired = 0;
    {
        std::lock_guard lock(_lock);
        for (auto& [identity, presence] : _presence) {
            // Due once last_heard.steady plus max_age is not after now: heard at 100 s with a
            // max_age of 1800 s, it expires from 1900 s on. The steady clock keeps wall-clock
            // jumps out of this.
            if (presence.gone || presence.last_heard.steady + presence.max_age > now.steady)
                continue;
            presence.gone = true;
            // The presence is marked gone even when no row changes. Only identities with a changed
            // row are counted.
            if (set_gone(identity, true,
                         "Not heard since " + local_clock_text(presence.last_heard.wall), now))
                ++expired;
        }
        if (expired > 0) changed();
    }
    if (expired > 0) notify();
    return expired;
}

std::optional<std::chrono::steady_clock::time_point> DeviceRegistry::next_expiry() const {
    std::lock_guard lock(_lock);
    std::optional<std::chrono::steady_clock::time_point> next;
    for (const auto& [identity, presence] : _presence) {
        if (presence.gone) continue;
        // Gone identities are skipped. A due time may already be past, and expire() then treats it
        // as due.
        const auto due = presence.last_heard.steady + presence.max_age;
        if (!next || due < *next) next = due;
    }
    return next;
}

bool DeviceRegistry::set_gone(const std::string& identity, bool gone, const std::string& reason,
                              const Moment& at) {
    // Called with _lock held by its callers. Rows already in the wanted state are left alone, so a
    // repeated call records nothing; each changed row gets its own change record.
    bool any = false;
    auto& rows = _list.ssdp_devices;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (rows[i]->identity != identity || rows[i]->gone == gone) continue;
        // Rows are shared read-only: a changed copy takes the old one's place.
        auto copy = std::make_shared<QuorvelDeviceRow>(*rows[i]);
        copy->gone = gone;
        copy->gone_reason = reason;
        _list.replace_ssdp_device(i, copy);
        record(gone ? DeviceChange::Kind::gone : DeviceChange::Kind::back, copy, at);
        any = true;
    }
    return any;
}

void DeviceRegistry::set_on_change(std::function<void()> on_change) {
    std::lock_guard lock(_lock);
    _on_change = std::move(on_change);
}

void DeviceRegistry::keep_changes(bool on) {
    std::lock_guard lock(_lock);
    _keep_changes = on;
    if (!on) _changes.clear();
}

std::vector<DeviceChange> DeviceRegistry::take_changes() {
    std::lock_guard lock(_lock);
    return std::exchange(_changes, {});
}

void DeviceRegistry::record(DeviceChange::Kind kind, DeviceRowPtr row, const Moment& at) {
    if (!_keep_changes) return;
    // Keeps at most MAX_KEPT_CHANGES entries, dropping the oldest first. With keeping off nothing
    // is stored.
    if (_changes.size() >= MAX_KEPT_CHANGES) _changes.erase(_changes.begin());
    _changes.push_back({kind, std::move(row), at.wall});
}

void DeviceRegistry::notify() const {
    std::function<void()> on_change;
    {
        std::lock_guard lock(_lock);
        // Copied under the lock and called outside it, so a set_on_change during a call cannot
        // replace the function being run.
        on_change = _on_change;
    }
    if (on_change) on_change();
}

void DeviceRegistry::changed() {
    // Called with _lock held after each change. Dropping the cached snapshot makes the next
    // snapshot() build one with the new generation.
    ++_generation;
    _snapshot.reset();
}

DeviceSnapshotPtr DeviceRegistry::snapshot() const {
    std::lock_guard lock(_lock);
    // Made at most once per change: copying the row pointers is all it costs.
    if (!_snapshot) {
        auto made = std::make_shared<DeviceSnapshot>();
        made->generation = _generation;
        made->ssdp_devices = _list.ssdp_devices;
        made->old_devices = _list.old_devices;
        _snapshot = std::move(made);
    }
    return _snapshot;
}

}  // namespace quorvel
