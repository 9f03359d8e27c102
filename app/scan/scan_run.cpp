#include "scan/scan_run.h"

#include <malloc.h>
#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>

#include "scan/scan_device.h"
#include "scan/scan_format.h"
#include "util/close_signals.h"
#include "util/terminal_text.h"

namespace quorvel {

namespace {

using Clock = std::chrono::steady_clock;

// How often the scan looks whether the search is over or a signal came.
constexpr std::chrono::milliseconds SCAN_POLL{10};
// After a signal, how long the search's threads get to leave their loops
// before the scan ends regardless (they stop within a receive time-out).
constexpr std::chrono::seconds SCAN_STOP_WAIT{3};

// Waits up to SCAN_POLL for SIGINT or SIGTERM; its number, or 0.
int take_stop_signal(const sigset_t& set) {
    const timespec wait{0, std::chrono::nanoseconds(SCAN_POLL).count()};
    const int signal = sigtimedwait(&set, nullptr, &wait);
    return signal > 0 ? signal : 0;
}

const char* signal_name(int signal) {
    return signal == SIGINT ? "SIGINT" : "SIGTERM";
}

// Names of --interface that no adapter has: the operator would otherwise
// search nothing from them without a word.
void warn_of_unknown_interfaces(const net::InterfaceChoice& choice, std::ostream& err) {
    std::vector<net::Adapter> adapters;
    try {
        adapters = net::get_adapters();
    } catch (const std::system_error&) {
        return;  // the search reports it
    }
    for (const std::string& name : choice.only)
        if (std::none_of(adapters.begin(), adapters.end(),
                         [&](const net::Adapter& a) { return a.name == name; }))
            err << "quorvel: warning: no interface '" << terminal_safe(name) << "'" << std::endl;
}

}  // namespace

int run_scan(ScanFormat format, std::ostream& out, std::ostream& err, int notify_port,
             const ScanWhere& where) {
    const bool local = where.targets.empty() || where.local;
    // Blocked before the finder starts a thread, so that every thread of the
    // search inherits the mask and the signals wait here for the loop below.
    const sigset_t signals = close_signals();
    block_close_signals();

    // No boxes: the report is printed at the end, and a scan changes no settings.
    DeviceFinder finder{FinderBoxes{}};
    finder.set_diagnostics(err);
    finder.set_interface_choice(where.interfaces);
    if (local) warn_of_unknown_interfaces(where.interfaces, err);
    finder.set_search_families(where.ipv4, where.ipv6);
    try {
        // A search of typed targets alone needs no notify port.
        if (local && !finder.claim_notify_port(notify_port)) {
            err << "quorvel: " << notify_port_in_use_text(notify_port) << std::endl;
            return SCAN_FAILED;
        }
        finder.start();
    } catch (const std::exception& e) {
        err << "quorvel: the search could not start: " << terminal_safe(e.what()) << std::endl;
        return SCAN_FAILED;
    }

    err << "quorvel: searching..." << std::endl;
    const Clock::time_point start = Clock::now();
    if (local) finder.start_search();
    if (!where.targets.empty()) finder.start_typed_search(where.targets);
    while (finder.search_pending()) {
        if (const int signal = take_stop_signal(signals)) {
            finder.stop();
            const Clock::time_point until = Clock::now() + SCAN_STOP_WAIT;
            while (!finder.workers_idle() && Clock::now() < until)
                std::this_thread::sleep_for(SCAN_POLL);
            err << "quorvel: the scan was stopped by " << signal_name(signal)
                << "; no list was printed." << std::endl;
            return 128 + signal;
        }
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();

    const DeviceSnapshotPtr snapshot = finder.registry().snapshot();
    for (const std::string& entry : finder.report().entries())
        err << "quorvel: error: " << terminal_safe(entry) << "\n";
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.2f", seconds);
    err << "quorvel: " << snapshot->ssdp_devices.size() + snapshot->old_devices.size()
        << " devices (" << snapshot->ssdp_devices.size() << " SSDP, "
        << snapshot->old_devices.size() << " legacy) in " << elapsed << " s" << std::endl;

    // The search's transient memory (answers, fetched descriptions, their
    // buffers) is free by now; handing it back keeps the peak of the whole
    // run that of the search, not the search plus the writing of the list.
    malloc_trim(0);
    write_scan(out, scan_rows(*snapshot), format);
    out.flush();
    if (!out) {
        err << "quorvel: the list could not be written" << std::endl;
        return SCAN_FAILED;
    }
    return 0;
}

}  // namespace quorvel
