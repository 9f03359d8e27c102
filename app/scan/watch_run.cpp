/*
 * Runs `quorvel --watch`: SIGINT and SIGTERM are blocked and turned into a readable descriptor,
 * and a wake descriptor is made before the finder starts. The finder searches once, then keeps
 * listening, and its registry keeps every change. The main thread waits on both descriptors with
 * no time-out. Each wake drains the wake descriptor and writes the kept changes as flushed JSON
 * lines. A signal or a failed write ends the loop; the finder is then stopped and its workers get
 * up to WATCH_STOP_WAIT to go idle.
 */
#include "scan/watch_run.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "scan/scan_device.h"
#include "scan/scan_format.h"
#include "scan/scan_run.h"
#include "util/close_signals.h"
#include "util/terminal_text.h"
#include "util/wake_fd.h"

namespace quorvel {
namespace {

// After a signal, how long the threads get to leave their loops.
constexpr std::chrono::seconds WATCH_STOP_WAIT{3};

// SIGINT and SIGTERM (blocked) as a readable descriptor.
class SignalFd {
  public:
    // -1 makes a new descriptor; SFD_CLOEXEC keeps it from being inherited across exec. signalfd
    // only delivers signals that are blocked, so the set must already be blocked.
    explicit SignalFd(const sigset_t& signals) : _fd(::signalfd(-1, &signals, SFD_CLOEXEC)) {
        if (_fd < 0) throw std::system_error(errno, std::generic_category(), "signalfd");
    }
    SignalFd(const SignalFd&) = delete;
    SignalFd& operator=(const SignalFd&) = delete;
    ~SignalFd() { ::close(_fd); }
    int fd() const { return _fd; }

  private:
    int _fd;
};

// Writes the changes kept since the last call; false when `out` failed.
bool write_changes(DeviceRegistry& devices, std::ostream& out) {
    // take_changes hands over the changes kept since the last call, so each change is written
    // once.
    for (const DeviceChange& change : devices.take_changes()) {
        out << watch_line(change_name(change.kind), change.at, scan_device(*change.row));
        out.flush();  // a reader sees each change as it happens
        // Stops at the first failed write, so no further changes are written to a broken stream.
        if (!out) return false;
    }
    return true;
}

}  // namespace

int run_watch(std::ostream& out, std::ostream& err, int notify_port, bool ipv4, bool ipv6) {
    const sigset_t signals = close_signals();
    // Blocked before the finder starts a thread, so every thread inherits the mask and the signals
    // reach only the signalfd.
    block_close_signals();

    // Made before the finder, whose threads use them until it is gone.
    std::unique_ptr<SignalFd> stop;
    std::unique_ptr<WakeFd> changed;
    try {
        stop = std::make_unique<SignalFd>(signals);
        changed = std::make_unique<WakeFd>();
    } catch (const std::system_error& e) {
        err << "quorvel: the watch could not start: " << terminal_safe(e.what()) << std::endl;
        return SCAN_FAILED;
    }
    DeviceFinder finder{FinderBoxes{}};
    finder.set_diagnostics(err);
    finder.set_search_families(ipv4, ipv6);
    // Keeps the finder receiving announcements after the first search, so later changes are also
    // reported.
    finder.listen_between_searches();
    // Without this the registry keeps no changes and take_changes has nothing to hand over.
    finder.registry().keep_changes(true);
    try {
        // The callback only wakes the descriptor; the writing happens on this thread, in the loop
        // below.
        finder.set_on_devices_changed([&changed] { changed->wake(); });
        if (!finder.claim_notify_port(notify_port)) {
            err << "quorvel: " << notify_port_in_use_text(notify_port) << std::endl;
            return SCAN_FAILED;
        }
        finder.start();
        err << "quorvel: watching..." << std::endl;
        finder.start_search();

        // Blocks until the list changes or a signal comes: no time-out.
        pollfd fds[2] = {{stop->fd(), POLLIN, 0}, {changed->fd(), POLLIN, 0}};
        bool writing = true;
        while (true) {
            if (::poll(fds, 2, -1) < 0 && errno != EINTR)
                throw std::system_error(errno, std::generic_category(), "poll");
            // Changes are checked before the signal, so changes that arrive together with a signal
            // are still written before the loop ends.
            if (fds[1].revents & POLLIN) {
                // Drained before the changes are taken: a wake that comes during the writing stays
                // pending for the next poll.
                changed->drain();
                writing = write_changes(finder.registry(), out);
            }
            if ((fds[0].revents & POLLIN) || !writing) break;
        }
        finder.stop();
        const auto until = std::chrono::steady_clock::now() + WATCH_STOP_WAIT;
        while (!finder.workers_idle() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!writing) {
            err << "quorvel: the changes could not be written" << std::endl;
            return SCAN_FAILED;
        }
        return 0;
    } catch (const std::exception& e) {
        err << "quorvel: the watch could not go on: " << terminal_safe(e.what()) << std::endl;
        return SCAN_FAILED;
    }
}

}  // namespace quorvel
