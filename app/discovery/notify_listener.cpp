#include "discovery/notify_listener.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <exception>
#include <system_error>

#include "discovery/ssdp_search.h"
#include "util/log.h"

namespace quorvel {
namespace {

void drain(int fd) {
    std::uint64_t count = 0;
    while (::read(fd, &count, sizeof count) > 0) {
    }
}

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

NotifyListener::NotifyListener(Hooks hooks) : _hooks(std::move(hooks)) {
    _wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (_wake_fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

void NotifyListener::start(std::vector<net::UdpSocket*> sockets) {
    std::lock_guard lock(_control);
    if (_thread.joinable()) return;
    drain(_wake_fd);
    _stop = false;
    _listening = true;
    _thread = std::thread([this, sockets = std::move(sockets)] { run(sockets); });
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
    const std::uint64_t one = 1;
    // A full counter means a wake-up is pending anyway.
    [[maybe_unused]] const auto written = ::write(_wake_fd, &one, sizeof one);
}

void NotifyListener::run(std::vector<net::UdpSocket*> sockets) {
    const auto guarded = [](const auto& step) {
        try {
            step();
        } catch (const std::exception& e) {
            log::error(std::string("Listening for announcements: ") + e.what());
        }
    };
    std::vector<pollfd> fds;
    std::vector<net::UdpSocket*> used;  // used[i - 1] is the socket of fds[i]
    fds.push_back({_wake_fd, POLLIN, 0});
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
        if (fds[0].revents & POLLIN) drain(_wake_fd);
        if (_stop) break;
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            net::UdpSocket* sock = used[i - 1];
            std::optional<net::Datagram> datagram;
            if (fds[i].revents & POLLIN) {
                try {
                    datagram = sock->receive_from(SSDP_RECEIVE_MAX_BYTES);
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
