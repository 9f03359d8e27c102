#pragma once
// The maker's legacy discovery: a UDP broadcast request from each local IPv4
// address in turn; every address that answers is a device of the legacy
// section. The content of an answer is never read.
#include <chrono>
#include <cstddef>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "error_report.h"
#include "net/adapters.h"
#include "net/udp_socket.h"
#include "thread/event.h"
#include "util/repeat_schedule.h"

namespace quorvel {

class DeviceRegistry;

// An address listens until this long passes without any answer (counted
// from its last answer or its last copy of the request, whichever is later),
inline constexpr std::chrono::milliseconds LEGACY_RECEIVE_TIMEOUT{500};
// and no longer than this after its first request, however much it hears.
inline constexpr std::chrono::milliseconds LEGACY_LISTEN_MAX{3000};
// UDP may lose the request: each address sends it this many times, this far
// apart (less than LEGACY_RECEIVE_TIMEOUT, so the silence never ends the
// listening before the last copy).
inline constexpr int LEGACY_REQUEST_COPIES = 3;
inline constexpr std::chrono::milliseconds LEGACY_REQUEST_COPY_INTERVAL{200};
// Rows one legacy search adds at most; further senders are ignored.
inline constexpr std::size_t LEGACY_MAX_DEVICES = 1024;
inline constexpr const char* LEGACY_SEARCH_FAILURE_TEXT =
    "Unhandled error in old protocol search:\n";

// What the legacy search needs of the application; everything pointed to
// outlives the search.
struct LegacySearchContext {
    const Event* destroy_flag = nullptr;
    ErrorReport* report = nullptr;
    // The device list the rows go to.
    DeviceRegistry* registry = nullptr;
    // The network-interface enumerator.
    std::function<std::vector<net::Adapter>()> get_adapters = net::get_adapters;
};

// The request sent from a socket bound to `port`: the prefix and the port in
// decimal, no line end.
std::string legacy_request(int port);

// The addresses one legacy search has found, shared by all its addresses.
struct LegacyFound {
    std::set<std::string> addresses;
    // Set once a sender was ignored for LEGACY_MAX_DEVICES (logged once).
    bool full = false;
};

// The legacy search (the legacy-search worker). Walks the adapters' IPv4
// addresses (net::usable_ipv4), broadcasts the request from each (in
// LEGACY_REQUEST_COPIES copies) and adds every answering address once, as a
// legacy row, up to LEGACY_MAX_DEVICES rows. Once an address had answers
// (from this or an earlier address), the rest of its adapter is skipped. A
// failure it does not absorb is reported with LEGACY_SEARCH_FAILURE_TEXT and
// ends the search. Never throws.
void old_search(const LegacySearchContext& ctx);

// Listens on `sock`, whose first copy of `request` went out when `copies`
// began, and broadcasts the further copies as they fall due (a copy that
// fails is left out). Ends when LEGACY_RECEIVE_TIMEOUT passes without a
// datagram after the last copy, or LEGACY_LISTEN_MAX after the first (closes
// `sock`; true when `found` is not empty), on a socket error (false) or on
// `destroy_flag` (false). Every new sender address goes into `found` and,
// unless closing, into the list (found through the address `sock` is bound
// to), while fewer than LEGACY_MAX_DEVICES were found. Throws what adding a
// row throws.
bool _listen_and_capture_returned_responses_old(const LegacySearchContext& ctx,
                                                net::UdpSocket& sock, LegacyFound& found,
                                                std::string_view request, RepeatSchedule& copies);

}  // namespace quorvel
