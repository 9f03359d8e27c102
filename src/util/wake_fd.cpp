/*
 * Wraps a nonblocking, close-on-exec eventfd: wake adds one to its counter from any thread, and
 * drain reads the counter back to zero.
 */
#include "util/wake_fd.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

namespace quorvel {

WakeFd::WakeFd() : _fd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (_fd < 0) throw std::system_error(errno, std::generic_category(), "eventfd");
}

WakeFd::~WakeFd() {
    ::close(_fd);
}

void WakeFd::wake() const {
    const std::uint64_t one = 1;
    // A full counter means a wake-up is pending anyway.
    [[maybe_unused]] const auto written = ::write(_fd, &one, sizeof one);
}

void WakeFd::drain() const {
    std::uint64_t count = 0;
    // An eventfd read returns the whole count and zeroes it, so the next read fails with EAGAIN
    // and ends the loop.
    while (::read(_fd, &count, sizeof count) > 0) {
    }
}

}  // namespace quorvel
