#pragma once
// Listening between searches: one thread blocks in poll() on a set of
// sockets (the notify sockets, IPv4 and IPv6), a wake-up descriptor and,
// where given, the watch on the machine's addresses. It wakes only for a
// datagram, for the next moment some work falls due (a max-age passing, a
// deferred fetch), for an address added or removed, or to be paused; a quiet
// network costs nothing.
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "net/address_watch.h"
#include "net/udp_socket.h"
#include "util/wake_fd.h"

namespace quorvel {

class NotifyListener {
  public:
    using Clock = std::chrono::steady_clock;
    struct Hooks {
        // A datagram received on one of the sockets (any bytes).
        std::function<void(const net::Datagram&)> take;
        // When the next work falls due; absent when none is waiting.
        std::function<std::optional<Clock::time_point>()> next_due;
        // Runs the work that is due.
        std::function<void()> run_due;
        // An address was added or removed somewhere (the groups are to be
        // joined on the addresses as they are now).
        std::function<void()> addresses_changed;
    };

    // Throws std::system_error when no wake-up descriptor can be made.
    explicit NotifyListener(Hooks hooks) : _hooks(std::move(hooks)) {}
    NotifyListener(const NotifyListener&) = delete;
    NotifyListener& operator=(const NotifyListener&) = delete;
    ~NotifyListener() { pause(); }

    // Starts listening on `sockets`, which stay open and untouched by others
    // until pause() (a paused listener is started again the same way), and
    // on `addresses` when given (the same holds for it). What the hooks throw
    // is logged and the listening goes on.
    void start(std::vector<net::UdpSocket*> sockets, net::AddressWatch* addresses = nullptr);
    // Stops the thread and waits for it: the sockets are free when it returns.
    void pause();
    // Any thread, never blocks: the due time may have changed.
    void wake();
    bool listening() const { return _listening.load(); }

  private:
    void run(const std::vector<net::UdpSocket*>& sockets, net::AddressWatch* addresses);

    Hooks _hooks;
    WakeFd _wake;
    std::mutex _control;  // start and pause, one at a time
    std::atomic<bool> _stop{false};
    std::atomic<bool> _listening{false};
    std::thread _thread;
};

}  // namespace quorvel
