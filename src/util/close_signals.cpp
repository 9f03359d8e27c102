/*
 * Turns SIGINT and SIGTERM into bytes an event loop can read. While a CloseSignalPipe exists, the
 * handler writes one byte per signal to its write end, and the loop watches read_fd and empties
 * the pipe with drain. The free functions mask the same two-signal set in the calling thread.
 */
#include "util/close_signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>

namespace quorvel {

namespace {

// Written by the signal handler; -1 while no pipe exists.
std::atomic<int> g_write_fd{-1};

// Does only an atomic load and a write. The pipe is non-blocking, so a full pipe drops the byte
// instead of stalling the handler.
void on_close_signal(int) {
    const int fd = g_write_fd.load();
    if (fd >= 0) {
        const char byte = 1;
        [[maybe_unused]] const ssize_t ignored = ::write(fd, &byte, 1);
    }
}

}  // namespace

sigset_t close_signals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}

void block_close_signals() {
    const sigset_t set = close_signals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void unblock_close_signals() {
    const sigset_t set = close_signals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

CloseSignalPipe::CloseSignalPipe() {
    if (::pipe2(_fds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::system_error(errno, std::generic_category(), "signal pipe");
    g_write_fd.store(_fds[1]);
    struct sigaction action {};
    action.sa_handler = &on_close_signal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

CloseSignalPipe::~CloseSignalPipe() {
    g_write_fd.store(-1);
    ::close(_fds[0]);
    ::close(_fds[1]);
}

void CloseSignalPipe::drain() const {
    char buffer[16];
    // The read end is non-blocking, so the loop stops once the pipe is empty instead of waiting.
    while (::read(_fds[0], buffer, sizeof buffer) > 0) {
    }
}

}  // namespace quorvel
