#pragma once
// SIGINT and SIGTERM end the program in order: the window runs its close
// sequence, a scan ends without a list. Both take them through a mask (and,
// for the window, a pipe its event loop watches) rather than in a handler.
#include <signal.h>

namespace quorvel {

// The set of SIGINT and SIGTERM.
sigset_t close_signals();
// Block or unblock them in the calling thread; threads started while they
// are blocked inherit the block.
void block_close_signals();
void unblock_close_signals();

// While one exists, SIGINT and SIGTERM write a byte to a pipe whose read end
// an event loop watches. One at a time per process; afterwards the signals
// are taken and dropped (the window that would have closed is gone).
class CloseSignalPipe {
  public:
    // Throws std::system_error when no pipe can be made.
    CloseSignalPipe();
    CloseSignalPipe(const CloseSignalPipe&) = delete;
    CloseSignalPipe& operator=(const CloseSignalPipe&) = delete;
    ~CloseSignalPipe();

    int read_fd() const { return _fds[0]; }
    // Reads away what the signals have written.
    void drain() const;

  private:
    int _fds[2] = {-1, -1};
};

}  // namespace quorvel
