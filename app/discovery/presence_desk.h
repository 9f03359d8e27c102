#pragma once
// What a device's own word about its presence does to the list: a byebye
// marks its rows gone, an alive refreshes its max-age (and brings it back),
// and an alive from a device not listed, or listed under another LOCATION,
// goes to admission like an answer to a search. A device that floods or
// flaps costs at most one description fetch per FETCH_INTERVAL; an alive
// heard inside that time waits for its end, the last one heard winning.
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "discovery/ssdp_parser.h"
#include "net/udp_socket.h"
#include "quorveldevice/device_registry.h"

namespace quorvel {

// Who a device is across its reports: the UUID of its USN, or, without
// one, the address it sends from.
std::string presence_identity(const SSDPRecord& record, const net::Sender& sender);
// What a report says of its device's presence at `at`: CACHE-CONTROL's
// max-age, or SSDP_DEFAULT_MAX_AGE without one.
Heard heard_from(const SSDPRecord& record, const SsdpPresence& presence, const net::Sender& sender,
                 const Moment& at);

class PresenceDesk {
  public:
    using Clock = std::chrono::steady_clock;
    // Hands one report to admission with the presence to record.
    using Admit = std::function<void(const SSDPRecord&, const net::Sender&,
                                     const std::string& adapter, const Heard&)>;

    static constexpr std::chrono::seconds FETCH_INTERVAL{10};
    // Devices whose last fetch is remembered; beyond, announcements of
    // devices not remembered are dropped until the older ones have aged.
    static constexpr std::size_t MAX_REMEMBERED = 8192;

    enum class Outcome {
        ignored,    // no presence to act on (another NTS, a byebye of a stranger, full)
        gone,       // a byebye marked the device's rows gone
        refreshed,  // an alive of a listed device at the LOCATION it is listed with
        admitted,   // handed to admission now
        deferred,   // to admission when the device's fetch interval ends
    };

    // `registry` and everything `admit` uses outlive the desk. `admit`
    // serves deferred reports.
    PresenceDesk(DeviceRegistry& registry, Admit admit);

    // Any thread. One NOTIFY, parsed. A report due for admission now goes to
    // `admit_now` when given (a search passes its own gate), else to the
    // desk's admit.
    Outcome take(const SSDPRecord& record, const SsdpPresence& presence, const net::Sender& sender,
                 const std::string& adapter, const Moment& at, const Admit& admit_now = {});
    // Any thread. Hands the deferred reports whose interval has ended by
    // `now` to admission; returns when the next one is due.
    std::optional<Clock::time_point> run_due(const Moment& now);
    // Any thread. When the next deferred report is due; absent when none waits.
    std::optional<Clock::time_point> next_due() const;
    // Any thread. A new search: the list is empty, nothing waits any more.
    void clear();

  private:
    struct Waiting {
        SSDPRecord record;
        net::Sender sender;
        std::string adapter;
        Heard heard;
    };
    struct Device {
        std::optional<Clock::time_point> last_fetch;
        std::optional<Waiting> waiting;
    };
    // Under the lock: drops devices whose interval has ended and that wait for nothing.
    void forget_old(Clock::time_point now);

    DeviceRegistry& _registry;
    Admit _admit;
    mutable std::mutex _lock;  // guards _devices
    std::unordered_map<std::string, Device> _devices;
};

}  // namespace quorvel
