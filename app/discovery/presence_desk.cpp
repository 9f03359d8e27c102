/*
 * Turns a device's NOTIFY reports into registry updates and admissions, and keeps, per identity,
 * when its description was last fetched and at most one report waiting for that fetch interval to
 * end. take tells the registry at once and hands an alive the registry does not already list at
 * that LOCATION to admission, or parks it in _devices. run_due later hands on parked reports that
 * have come due, and next_due tells the listener when the next one will. _lock guards only
 * _devices: registry calls and admission run outside it.
 */
#include "discovery/presence_desk.h"

#include <vector>

#include "protocol.h"
#include "quorveldevice/quorvel_device.h"

namespace quorvel {

// A usable UUID wins over the sender's address, so devices without one that share an address share
// one identity; the "uuid:" and "address:" prefixes keep a UUID and an address with the same text
// apart.
std::string presence_identity(const SSDPRecord& record, const net::Sender& sender) {
    const std::string& uuid = record.get("uuid");
    if (uuid != NOT_PROVIDED_TEXT && !uuid.empty()) return "uuid:" + uuid;
    return "address:" + sender.address;
}

Heard heard_from(const SSDPRecord& record, const SsdpPresence& presence, const net::Sender& sender,
                 const Moment& at) {
    Heard heard;
    heard.identity = presence_identity(record, sender);
    heard.location = record.get("location");
    heard.max_age = presence.max_age.value_or(protocol::SSDP_DEFAULT_MAX_AGE);
    heard.at = at;
    return heard;
}

PresenceDesk::PresenceDesk(DeviceRegistry& registry, Admit admit)
    : _registry(registry), _admit(std::move(admit)) {}

PresenceDesk::Outcome PresenceDesk::take(const SSDPRecord& record, const SsdpPresence& presence,
                                         const net::Sender& sender, const std::string& adapter,
                                         const Moment& at, const Admit& admit_now) {
    Heard heard = heard_from(record, presence, sender, at);
    // The parked report is dropped even when the registry knows nothing of the device; only a
    // byebye that marked rows counts as gone.
    if (presence.nts == SsdpPresence::Nts::byebye) {
        {
            // What it said before it left is no longer news.
            std::lock_guard lock(_lock);
            if (auto found = _devices.find(heard.identity); found != _devices.end())
                found->second.waiting.reset();
        }
        return _registry.said_goodbye(heard.identity, at) ? Outcome::gone : Outcome::ignored;
    }
    if (presence.nts != SsdpPresence::Nts::alive) return Outcome::ignored;

    // Asked outside the lock; replace is set only when the device is listed under another
    // LOCATION, so admission replaces its rows rather than adding to them.
    const Known known = _registry.heard(heard.identity, heard.location, heard.max_age, at);
    heard.replace = known == Known::new_location;
    {
        std::lock_guard lock(_lock);
        auto found = _devices.find(heard.identity);
        if (known == Known::same) {
            // The last LOCATION heard is the one it is listed with.
            if (found != _devices.end()) found->second.waiting.reset();
            return Outcome::refreshed;
        }
        if (found == _devices.end()) {
            // Only a device not yet remembered can be refused for room, and only after the aged
            // entries have been dropped.
            if (_devices.size() >= MAX_REMEMBERED) forget_old(at.steady);
            if (_devices.size() >= MAX_REMEMBERED) return Outcome::ignored;
            found = _devices.emplace(heard.identity, Device{}).first;
        }
        Device& device = found->second;
        // With a last fetch at 100 s, an alive at 104 s parks until 110 s, and one at 107 s
        // overwrites it. A report is parked only where last_fetch is set, which run_due and
        // next_due rely on when they dereference it.
        if (device.last_fetch && at.steady < *device.last_fetch + FETCH_INTERVAL) {
            device.waiting = Waiting{record, sender, adapter, heard};
            return Outcome::deferred;
        }
        // Stamped under the lock before admission, so a concurrent take for the same identity
        // parks instead of fetching too.
        device.last_fetch = at.steady;
        device.waiting.reset();
    }
    (admit_now ? admit_now : _admit)(record, sender, adapter, heard);
    return Outcome::admitted;
}

std::optional<PresenceDesk::Clock::time_point> PresenceDesk::run_due(const Moment& now) {
    std::vector<Waiting> due;
    {
        std::lock_guard lock(_lock);
        for (auto& [identity, device] : _devices) {
            if (!device.waiting || now.steady < *device.last_fetch + FETCH_INTERVAL) continue;
            // Moved out under the lock; setting last_fetch starts a new interval, so a report
            // heard meanwhile waits again.
            due.push_back(std::move(*device.waiting));
            device.waiting.reset();
            device.last_fetch = now.steady;
        }
    }
    for (Waiting& waiting : due) {
        // Asked again: an answer or the fetch that started the interval may
        // have listed it at this LOCATION meanwhile.
        Heard& heard = waiting.heard;
        // Checked with the time the report was heard, not the time it came due.
        const Known known =
            _registry.heard(heard.identity, heard.location, heard.max_age, heard.at);
        if (known == Known::same) continue;
        heard.replace = known == Known::new_location;
        _admit(waiting.record, waiting.sender, waiting.adapter, heard);
    }
    return next_due();
}

std::optional<PresenceDesk::Clock::time_point> PresenceDesk::next_due() const {
    std::lock_guard lock(_lock);
    std::optional<Clock::time_point> next;
    for (const auto& [identity, device] : _devices) {
        if (!device.waiting) continue;
        const auto due = *device.last_fetch + FETCH_INTERVAL;
        if (!next || due < *next) next = due;
    }
    return next;
}

void PresenceDesk::clear() {
    std::lock_guard lock(_lock);
    _devices.clear();
}

void PresenceDesk::forget_old(Clock::time_point now) {
    // Runs under take's lock. Keeps every device that waits or is still inside its interval, so
    // erasing one never loses a parked report nor lets it fetch sooner.
    std::erase_if(_devices, [now](const auto& item) {
        const Device& device = item.second;
        return !device.waiting &&
               (!device.last_fetch || now >= *device.last_fetch + FETCH_INTERVAL);
    });
}

}  // namespace quorvel
