#pragma once
// The SSDP side of a search: the M-SEARCH, sent a few times, from every
// usable local IPv4 address and then from every IPv6 one (to ff02::c from a
// link-local address, to ff05::c from a global or unique-local one) with its
// answers collected until MX after the last copy, NOTIFY announcements read
// from the shared notify sockets as long, and every answer and announcement
// handed to device admission, which never blocks.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "discovery/presence_desk.h"
#include "discovery/ssdp_parser.h"
#include "error_report.h"
#include "net/adapters.h"
#include "net/udp_socket.h"
#include "protocol.h"
#include "thread/event.h"
#include "thread/ssdp_search_thread.h"
#include "util/repeat_schedule.h"

namespace quorvel {

// Search sockets and the notify socket wake up this often to test their flags.
inline constexpr std::chrono::milliseconds SSDP_SEARCH_RECEIVE_TIMEOUT{50};
inline constexpr std::chrono::milliseconds SSDP_NOTIFY_RECEIVE_TIMEOUT{100};
// Between starting an address's NOTIFY listener and sending its M-SEARCH, so
// that a device answering by multicast NOTIFY is already heard.
inline constexpr std::chrono::milliseconds SSDP_NOTIFY_HEAD_START{50};
// UDP may lose any datagram on its way (Wi-Fi and busy switches drop
// multicast), so each address sends the M-SEARCH this many times, this far
// apart, and a device missed by one copy still answers another.
inline constexpr int SSDP_SEARCH_COPIES = 4;
inline constexpr std::chrono::milliseconds SSDP_SEARCH_COPY_INTERVAL{200};
// After MX has passed since the last copy, answers still on their way.
inline constexpr std::chrono::milliseconds SSDP_ANSWER_MARGIN{200};
// How long an address listens for answers from its first copy on: MX after
// the last copy, plus the margin (2.8 s).
inline constexpr std::chrono::milliseconds SSDP_TIMEOUT =
    (SSDP_SEARCH_COPIES - 1) * SSDP_SEARCH_COPY_INTERVAL + protocol::SSDP_MSEARCH_MX +
    SSDP_ANSWER_MARGIN;
// An address's NOTIFY listening begins its head start before the first copy
// and ends with its answer listening: a device may answer any copy by NOTIFY
// up to MX later.
inline constexpr std::chrono::milliseconds SSDP_NOTIFY_TIMEOUT =
    SSDP_NOTIFY_HEAD_START + SSDP_TIMEOUT;
// After the last address's answer window, admissions have this long to read
// their descriptions: the Search button is back within 5 s of the window's
// end however slow the devices are.
inline constexpr std::chrono::milliseconds SSDP_ADMISSION_GRACE{4500};
inline constexpr const char* SSDP_SEARCH_FAILURE_TEXT =
    "Unhandled exception occurred while performing SSDP search:\n";

// The reports of one search that went to admission. A device that repeats
// the same datagram (a NOTIFY flood, its answers to every copy of the
// M-SEARCH) costs one description fetch and one worker, not one per
// datagram: the list would drop the repeats anyway. At most MAX_ADMISSIONS
// distinct reports are let through per search, so that even a flood of
// ever-changing reports cannot spawn unbounded work.
class AdmissionGate {
  public:
    static constexpr std::size_t MAX_ADMISSIONS = 4096;
    // Datagram texts remembered per search; later ones are read every time.
    static constexpr std::size_t MAX_DATAGRAMS = 16384;

    // Any thread. True the first time this datagram text comes from this
    // sender address (any port) in this search: a repeat is not read again,
    // so its parse problems and warnings are reported once. Only a keyed
    // hash of each datagram is kept, at most MAX_DATAGRAMS of them; beyond that
    // every datagram counts as new.
    bool first_datagram(const net::Sender& sender, std::string_view text);

    // Any thread. True the first time this record is offered from this
    // sender address (any port) in this search, while fewer than
    // MAX_ADMISSIONS were let through. Only a keyed hash of each report is
    // kept (util/keyed_hash.h).
    bool claim(const net::Sender& sender, const SSDPRecord& record);
    // Reports let through so far.
    std::size_t admitted() const;
    // Reports refused as repeats or beyond the limit.
    std::size_t refused() const;

  private:
    mutable std::mutex _lock;  // guards _seen, _refused and _limit_logged
    // Keyed hashes of the reports let through (see report_key).
    std::unordered_set<std::uint64_t> _seen;
    std::size_t _refused = 0;
    bool _limit_logged = false;
    std::mutex _datagrams_lock;  // guards _datagrams
    std::unordered_set<std::uint64_t> _datagrams;
};

// What the search needs of the application. Everything pointed to outlives
// every task of the search (the application object owns it all and stops the
// pool before it goes).
struct SsdpSearchContext {
    Event* destroy_flag = nullptr;
    Event* in_process = nullptr;
    Event* in_process_after = nullptr;
    SSDPSearchThread* pool = nullptr;
    // The shared socket on port 1900; the search only adds memberships, sets
    // its time-out and reads from it.
    net::UdpSocket* sock_notify = nullptr;
    // The IPv6 one (see open_notify_socket_v6), used alike; null or closed
    // when the machine has no IPv6: announcements on IPv6 are then not heard.
    net::UdpSocket* sock_notify6 = nullptr;
    // Which families are searched (the window searches both).
    bool search_ipv4 = true;
    bool search_ipv6 = true;
    ErrorReport* report = nullptr;
    // Hands one report to device admission with the local address it was
    // found through (the adapter) and what it said of the device's
    // presence; returns at once.
    PresenceDesk::Admit admit;
    // What announcements do to the list (byebye, refresh, a moved device);
    // null: an alive is admitted as an answer is and a byebye is dropped.
    PresenceDesk* presence = nullptr;
    // A search begins on these adapters (their addresses are this
    // computer's): the admissions it hands over from now on are its own.
    std::function<void(const std::vector<net::Adapter>&)> begin_admissions;
    // Admissions of this search still unfinished at the given time end as
    // failed description fetches do.
    std::function<void(std::chrono::steady_clock::time_point)> finish_admissions_by;
    // Shows the error report if it holds anything; the calling worker waits
    // until the operator dismisses the box.
    std::function<void()> show_info;
    // The network-interface enumerator.
    std::function<std::vector<net::Adapter>()> get_adapters = net::get_adapters;
    // Opens the unbound socket of one address's search; throws
    // std::system_error as the socket call does (no descriptor left).
    std::function<std::shared_ptr<net::UdpSocket>()> open_socket = [] {
        return std::make_shared<net::UdpSocket>();
    };
    // The same for an IPv6 address's search.
    std::function<std::shared_ptr<net::UdpSocket>()> open_socket6 = [] {
        return std::make_shared<net::UdpSocket>(net::IpFamily::v6);
    };
    // Where the parser's "Warning:" lines go.
    std::ostream* out = &std::cout;
};

using SsdpSearchContextPtr = std::shared_ptr<const SsdpSearchContext>;

// Where an address's M-SEARCH goes and what it says.
struct MulticastSearch {
    std::string_view request;
    std::string group;
};
// 239.255.255.250 with the IPv4 search.
MulticastSearch ipv4_search_target();
// ff02::c from a link-local address, ff05::c from any other, each with its
// group in HOST.
MulticastSearch ipv6_search_target(const net::Ipv6Source& source);

// Opens the IPv6 socket that hears announcements: UDP port `port` on every
// IPv6 address, shared as the IPv4 one is. Throws std::system_error (no IPv6
// on this machine, the port taken).
std::unique_ptr<net::UdpSocket> open_notify_socket_v6(int port);
// Joins ff02::c and ff05::c on the interface with this index. A membership
// that already exists counts as joined. False when neither could be joined.
bool join_ipv6_notify_groups(net::UdpSocket& sock, unsigned interface_index);

// The SSDP search task, on the SSDP-search worker. Sets `in_process` and
// `in_process_after`, rebuilds the pool, and for every usable address starts
// its NOTIFY listener, waits SSDP_NOTIFY_HEAD_START and starts its M-SEARCH;
// then clears `in_process`, lowers the pool's notify flag and shows the report.
// Returns at once, changing nothing more, when `destroy_flag` is (or becomes)
// set. A failure of the walk is reported and ends the search state exactly
// like the normal end. Before returning it waits until its NOTIFY listeners
// have let go of the notify socket, so that a settings change queued behind
// it (which replaces that socket) never pulls it from under them. Never throws.
void ssdp_search_task(const SsdpSearchContextPtr& ctx);

// The per-address search thread's task: sends the M-SEARCH from `sock` (bound
// to the address; owned by the task from now on and closed when it ends),
// then listens until `timer_stop_event` or `destroy_flag` is set, sending the
// further copies (SSDP_SEARCH_COPIES in all) as they fall due. A failure to
// send the first copy ends it quietly; a later copy that fails is left out.
// Never throws.
// `target` says where the copies go (the IPv4 group unless given).
void ssdp_search_adapter_task(const SsdpSearchContextPtr& ctx,
                              const std::shared_ptr<AdmissionGate>& gate,
                              const std::shared_ptr<net::UdpSocket>& sock,
                              const Event& timer_stop_event,
                              const MulticastSearch& target = ipv4_search_target());

// The answer-listening loop of that task: every UTF-8 datagram new to this
// search is parsed, and one whose `server` is not the empty text goes to
// admission (once per identical report, see AdmissionGate), found through
// the address `sock` is bound to. Datagrams that
// are not UTF-8 are dropped. Before each receive, the copies of `copies` that
// are due go out (none when it is null). Ends on either flag or a socket
// error other than the time-out.
void _listen_and_capture_returned_responses_url(
    const SsdpSearchContextPtr& ctx, const std::shared_ptr<AdmissionGate>& gate,
    net::UdpSocket& sock, const Event& timer_stop_event, RepeatSchedule* copies = nullptr,
    const MulticastSearch& target = ipv4_search_target());

// The per-address notify thread's task: joins the SSDP group on the notify
// socket for `interface_ip` (a failure, such as an existing membership, is
// ignored) and takes every NOTIFY announcement (first line exactly "NOTIFY *
// HTTP/1.1"), found through the address of the interface it arrived on,
// until either flag is set; everything else, our own M-SEARCH included, is
// dropped. Ends quietly on a socket error. Never throws.
void listen_notify_task(const SsdpSearchContextPtr& ctx, const std::shared_ptr<AdmissionGate>& gate,
                        const std::string& interface_ip, const Event& timer_stop_event);

// One NOTIFY datagram (already known to be one), found through `adapter`: a
// byebye marks its device gone and is never admitted; an alive goes through
// the context's presence desk (refreshed, or admitted once per report as an
// answer is); one without NTS is admitted as an answer is. A datagram this
// search has read before is read again for its presence only, its parse
// problems not reported twice.
void take_notify(const SsdpSearchContextPtr& ctx, AdmissionGate* gate,
                 const net::Datagram& datagram, const std::string& adapter);
// The local address an announcement on the IPv6 notify socket was found
// through: the address it was sent to when that is no group, else the
// address of `sources` on the interface it arrived on (a group names no
// local address; the link-local one, which the link's group is searched
// from, before the others); empty when none is there. Pure.
std::string ipv6_announcement_adapter(const net::Datagram& datagram,
                                      const std::vector<net::Ipv6Source>& sources);
// The same on the IPv6 notify socket for one interface: joins its groups
// there (join_ipv6_notify_groups) and reads announcements until either flag
// is set, each found through ipv6_announcement_adapter. Never throws.
void listen_notify6_task(const SsdpSearchContextPtr& ctx,
                         const std::shared_ptr<AdmissionGate>& gate, unsigned interface_index,
                         const std::vector<net::Ipv6Source>& sources,
                         const Event& timer_stop_event);

}  // namespace quorvel
