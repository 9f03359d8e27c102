#pragma once
// `quorvel --watch`: one search as the Search button runs it, with no
// window, then listening on; every change of the device list is printed as
// one JSON line as it happens.
#include <ostream>

#include "device_finder.h"

namespace quorvel {

// Runs one search from every adapter and keeps listening for announcements
// until SIGINT or SIGTERM. Writes to `out` one line per change of the list
// (watch_line): "added" for each device listed (the search's devices
// included), "changed" for a device listed again under a new LOCATION,
// "gone" and "back"; each line is flushed. `err` gets a start line and the
// diagnostics. Returns 0 when a signal ends it (after the last complete
// line), SCAN_FAILED when it cannot start or `out` fails.
// Call from the main thread before any other thread exists: SIGINT and
// SIGTERM are blocked for every thread and taken by this one.
// `ipv4` and `ipv6` say which families the search uses (-4, -6).
int run_watch(std::ostream& out, std::ostream& err,
              int notify_port = DeviceFinder::MULTICAST_SSDP_PORT, bool ipv4 = true,
              bool ipv6 = true);

}  // namespace quorvel
