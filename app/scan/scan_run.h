#pragma once
// `quorvel --scan`: one search as the Search button runs it, with no window
// and no toolkit, and the devices printed when it is over.
#include <ostream>
#include <vector>

#include "device_finder.h"
#include "discovery/search_target.h"
#include "net/adapters.h"
#include "scan/scan_format.h"

namespace quorvel {

// Exit status of a scan that could not run (the reason is on `err`).
inline constexpr int SCAN_FAILED = 1;

// Where a scan searches.
struct ScanWhere {
    // Asked by unicast (the typed search); none: the local search alone.
    std::vector<SearchTarget> targets;
    // With targets: the local search as well.
    bool local = false;
    // The interfaces the local search goes out from.
    net::InterfaceChoice interfaces;
    // The families the local search uses (-4, -6).
    bool ipv4 = true;
    bool ipv6 = true;
};

// Runs one search from every chosen adapter and of the targets of `where`
// (DeviceFinder::start_search), waits for all of it (answers, announcements, admissions, the legacy
// search), then writes the devices in `format` to `out` and returns 0, also when nothing was found.
// `err` gets a progress line at the start and a summary at the end, the error report's entries one
// per line (each made safe for a terminal, its own line breaks escaped), and the parser's and
// admission's diagnostic lines. Returns SCAN_FAILED when the search cannot run (port `notify_port`
// held without sharing, libcurl not starting) or the list cannot be written; 128 + the signal's
// number when SIGINT or SIGTERM stops it, having written nothing to `out`. Call from the main
// thread before any other thread exists: SIGINT and SIGTERM are blocked for every thread of the
// search and taken by this one. A named interface that the system does not have is warned of on
// `err`.
int run_scan(ScanFormat format, std::ostream& out, std::ostream& err,
             int notify_port = DeviceFinder::MULTICAST_SSDP_PORT, const ScanWhere& where = {});

}  // namespace quorvel
