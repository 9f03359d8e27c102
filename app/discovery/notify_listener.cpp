#include "discovery/notify_listener.h"

#include <poll.h>

#include <cerrno>
#include <exception>
#include <system_error>

#include "discovery/ssdp_search.h"
#include "protocol.h"
#include "util/log.h"

namespace quorvel {
namespace {

// Milliseconds for poll() until `due` (rounded up, so the work is due when
// it wakes); -1 to wait for a datagram or a wake-up alone.
int wait_ms(const std::optional<NotifyListener::Clock::time_point>& due) {
    if (!due) return -1;
    const auto left = *due - NotifyListener::Clock::now();
    if (left <= std::chrono::milliseconds(0)) return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > 3'600'000 ? 3'600'000 : static_cast<int>(ms);
}

}  // namespace

void NotifyListener::start(std::vector<net::UdpSocket*> sockets, net::AddressWatch* addresses) {
    std::lock_guard lock(_control);
    if (_thread.joinable()) return;
    _wake.drain();
    _stop = false;
    _listening = true;
    _thread =
        std::thread([this, addresses, sockets = std::move(sockets)] { run(sockets, addresses); });
}

void NotifyListener::pause() {
    std::lock_guard lock(_control);
    if (!_thread.joinable()) return;
    _stop = true;
    wake();
    _thread.join();
    _listening = false;
}

void NotifyListener::wake() {
    _wake.wake();
}

void NotifyListener::run(const std::vector<net::UdpSocket*>& sockets,
                         net::AddressWatch* addresses) {
    const auto guarded = [](const auto& step) {
        try {
            step();
        } catch (const std::exception& e) {
            log::error(std::string("Listening for announcements: ") + e.what());
        }
    };
    // fds[0] is the wake-up, fds[1] the address watch (-1, skipped by poll(),
    // without one), the sockets after them.
    constexpr std::size_t FIRST_SOCKET = 2;
    std::vector<pollfd> fds;
    std::vector<net::UdpSocket*> used;  // used[i - FIRST_SOCKET] is the socket of fds[i]
    fds.push_back({_wake.fd(), POLLIN, 0});
    fds.push_back({addresses ? addresses->fd() : -1, POLLIN, 0});
    for (net::UdpSocket* sock : sockets) {
        if (!sock || !sock->is_open()) continue;
        fds.push_back({sock->fd(), POLLIN, 0});
        used.push_back(sock);
    }

    while (!_stop) {
        std::optional<Clock::time_point> due;
        guarded([&] { due = _hooks.next_due ? _hooks.next_due() : std::nullopt; });
        const int ready = ::poll(fds.data(), fds.size(), wait_ms(due));
        if (ready < 0 && errno != EINTR) {
            log::error(std::string("Listening for announcements ended: ") +
                       std::generic_category().message(errno));
            break;
        }
        if (fds[0].revents & POLLIN) _wake.drain();
        if (_stop) break;
        if (fds[1].revents != 0) {
            if (fds[1].revents & POLLIN) {
                if (addresses->changed() && _hooks.addresses_changed)
                    guarded([&] { _hooks.addresses_changed(); });
            } else {
                fds[1].fd = -1;  // the watch failed: addresses are read at the next search
            }
        }
        for (std::size_t i = FIRST_SOCKET; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            net::UdpSocket* sock = used[i - FIRST_SOCKET];
            std::optional<net::Datagram> datagram;
            if (fds[i].revents & POLLIN) {
                try {
                    datagram = sock->receive_from(protocol::UDP_RECEIVE_MAX_BYTES);
                } catch (const std::system_error&) {
                    fds[i].fd = -1;  // this socket failed: poll() skips it from now on
                }
            } else {
                fds[i].fd = -1;
            }
            if (datagram) guarded([&] { _hooks.take(*datagram); });
        }
        if (due && Clock::now() >= *due && _hooks.run_due) guarded([&] { _hooks.run_due(); });
    }
}

}  // namespace quorvel
