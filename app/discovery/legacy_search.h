#pragma once
// The maker's legacy discovery: a UDP broadcast request from each local IPv4
// address in turn; every address that answers is a device of the legacy
// section. The content of an answer is never read.
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "error_report.h"
#include "net/adapters.h"
#include "net/udp_socket.h"
#include "thread/event.h"

namespace quorvel {

class DeviceRegistry;

inline constexpr std::size_t LEGACY_RECEIVE_MAX_BYTES = 8192;
// An address listens until this long passes without any answer.
inline constexpr std::chrono::milliseconds LEGACY_RECEIVE_TIMEOUT{500};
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

// The legacy search (the legacy-search worker). Walks the adapters' IPv4
// addresses (127.0.0.1 skipped), broadcasts the request from each and adds
// every answering address once, as a legacy row. Once an address had answers
// (from this or an earlier address), the rest of its adapter is skipped. A
// failure it does not absorb is reported with LEGACY_SEARCH_FAILURE_TEXT and
// ends the search. Never throws.
void old_search(const LegacySearchContext& ctx);

// Listens on `sock` until LEGACY_RECEIVE_TIMEOUT passes without a datagram
// (closes `sock`; true when `found` is not empty), a socket error (false) or
// `destroy_flag` (false). Every new sender address goes into `found` and,
// unless closing, into the list. Throws what adding a row throws.
bool _listen_and_capture_returned_responses_old(const LegacySearchContext& ctx,
                                                net::UdpSocket& sock, std::set<std::string>& found);

}  // namespace quorvel
