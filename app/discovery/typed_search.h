#pragma once
// The search of typed targets (search_target.h): devices behind a router,
// which no multicast or broadcast reaches, asked one by one. Each address
// gets the unicast M-SEARCH on port 1900 and, IPv4 only, the maker's legacy
// request on port 8008, each twice, at a bounded rate per protocol; answers
// count only from the addresses asked. A description URL is read as if its device had answered
// with that LOCATION.
#include <chrono>
#include <cstddef>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "discovery/search_target.h"
#include "discovery/ssdp_parser.h"
#include "discovery/typed_send_plan.h"
#include "error_report.h"
#include "net/udp_socket.h"
#include "thread/event.h"

namespace quorvel {

class DeviceRegistry;

// A unicast M-SEARCH has no MX: devices answer at once. Answers are
// collected this long after the last datagram went out.
inline constexpr std::chrono::milliseconds TYPED_SEARCH_COLLECT{1500};
// After the collection, admissions have this long to read their descriptions.
inline constexpr std::chrono::milliseconds TYPED_ADMISSION_GRACE{4500};
// What a device found this way shows as "Found through" (and a scan as its
// adapter): no local address was chosen for it; the routes were.
inline constexpr const char* TYPED_ADDRESS_ADAPTER = "typed address";
inline constexpr const char* TYPED_SEARCH_FAILURE_TEXT =
    "Unhandled error in the search of typed addresses:\n";

// The unicast M-SEARCH for `address` (an IPv4 or IPv6 address text; a
// zone is left out of its HOST).
std::string unicast_msearch_request(const std::string& address);

// What the typed search needs of the application; everything pointed to
// outlives the search.
struct TypedSearchContext {
    const Event* destroy_flag = nullptr;
    ErrorReport* report = nullptr;
    // Legacy rows go straight to the list, as the legacy search's do.
    DeviceRegistry* registry = nullptr;
    // Hands one answer to device admission. `typed_host`: the description
    // host the operator typed, fetched from even where an answer's LOCATION
    // would not be (empty for an answer).
    std::function<void(const SSDPRecord&, const net::Sender&, const std::string& adapter,
                       const std::string& typed_host)>
        admit;
    // As SsdpSearchContext's: this search's admissions form one group, cut
    // at the given time.
    std::function<void()> begin_admissions;
    std::function<void(std::chrono::steady_clock::time_point)> finish_admissions_by;
    // Opens an unbound socket of the family; throws std::system_error.
    std::function<std::unique_ptr<net::UdpSocket>(net::IpFamily)> open_socket =
        [](net::IpFamily family) { return std::make_unique<net::UdpSocket>(family); };
    // Where the parser's "Warning:" lines go.
    std::ostream* out = &std::cout;
};

// What one typed search did.
struct TypedSearchCounts {
    std::size_t sent = 0;          // datagrams that went out
    std::size_t unsent = 0;        // datagrams the system refused (no route)
    std::size_t ssdp_answers = 0;  // answers from asked addresses handed to admission
    std::size_t legacy_devices = 0;
    std::size_t ignored = 0;  // datagrams from addresses not asked
};

// The typed search, on a worker: the URLs go to admission at once, then the
// addresses are asked as TypedSendPlan orders: the M-SEARCH to every
// address (an IPv6 one from a socket of that family), the legacy request to
// the IPv4 ones only. Their answers are collected until
// TYPED_SEARCH_COLLECT after the last datagram, or `destroy_flag`; only
// answers from the addresses asked count. SSDP answers pass the same
// per-search de-duplication as the local search's; every legacy answerer is
// one row. Devices are found through TYPED_ADDRESS_ADAPTER. Datagrams the
// system refuses to send (IPv6 among them, where this computer has none)
// are counted and reported once; a failure it cannot absorb is reported
// with TYPED_SEARCH_FAILURE_TEXT. Never throws.
TypedSearchCounts typed_search(const TypedSearchContext& ctx,
                               const std::vector<SearchTarget>& targets);

// Moves the targets this computer cannot search to the refused: a
// link-local address whose zone names none of its interfaces. A zone given
// as an interface's number is written as its name, as answers are.
void refuse_unsearchable(ParsedTargets& parsed);

// The record a device would have sent answering with LOCATION `url`, from
// the URL's host.
SSDPRecord typed_location_record(const std::string& url, const std::string& host,
                                 ErrorReport& report, std::ostream& out);

}  // namespace quorvel
