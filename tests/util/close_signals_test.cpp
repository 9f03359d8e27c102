// SIGINT and SIGTERM as input of an event loop: held while blocked, a byte on
// the pipe once taken, and dropped (not the end of the program) once the pipe
// is gone.
#include "util/close_signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <cstring>

namespace quorvel {
namespace {

bool has_input(int fd) {
    pollfd entry{fd, POLLIN, 0};
    return ::poll(&entry, 1, 0) == 1;
}

bool pending(int signal) {
    sigset_t set;
    sigpending(&set);
    return sigismember(&set, signal) == 1;
}

TEST(CloseSignalPipe, EachCloseSignalBecomesInputThatDrainEmpties) {
    CloseSignalPipe pipe;
    for (const int signal : {SIGINT, SIGTERM}) {
        ASSERT_EQ(::raise(signal), 0);
        EXPECT_TRUE(has_input(pipe.read_fd())) << strsignal(signal);
        pipe.drain();
        EXPECT_FALSE(has_input(pipe.read_fd())) << strsignal(signal);
    }
}

TEST(CloseSignalPipe, ASignalWhileBlockedWaitsUntilUnblocked) {
    CloseSignalPipe pipe;
    block_close_signals();
    ASSERT_EQ(::raise(SIGTERM), 0);
    EXPECT_TRUE(pending(SIGTERM));
    EXPECT_FALSE(has_input(pipe.read_fd()));
    unblock_close_signals();
    EXPECT_FALSE(pending(SIGTERM));
    EXPECT_TRUE(has_input(pipe.read_fd()));
}

TEST(CloseSignalPipe, ASignalAfterThePipeIsGoneIsDropped) {
    { CloseSignalPipe pipe; }
    // Would end this test program if the default action were back.
    ASSERT_EQ(::raise(SIGINT), 0);
    // A new pipe gets signals again (a second window in the same process).
    CloseSignalPipe again;
    ASSERT_EQ(::raise(SIGINT), 0);
    EXPECT_TRUE(has_input(again.read_fd()));
}

}  // namespace
}  // namespace quorvel
