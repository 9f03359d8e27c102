#pragma once
// The one receive loop of every listening socket: the search's answers, the
// NOTIFY announcements, the legacy answers and the settings verdicts. It
// tests the stop flags before each receive, takes a receive time-out as a
// value and a socket failure as its end, and, for the protocols that read a
// datagram's text, drops what is not UTF-8.
#include <cstddef>
#include <functional>
#include <optional>
#include <system_error>

#include "net/udp_socket.h"
#include "thread/event.h"
#include "util/utf8.h"

namespace quorvel {

// What a step of the loop tells it to do next.
enum class Next { go_on, end };

// How a receive loop ended.
enum class LoopEnd {
    stopped,  // a stop flag was set before a receive
    ended,    // a step answered Next::end
    failed,   // the socket failed: a receive, or a call that `before` made on it
};

// Makes the received bytes text: a datagram cut by the receive is read from
// its start, also when the cut fell inside a character. True when the text
// is UTF-8; a datagram that is not cannot have any header read.
inline bool to_text(net::Datagram& datagram) {
    if (datagram.truncated) utf8::drop_cut_end(datagram.data);
    return utf8::is_valid(datagram.data);
}

struct ReceiveSteps {
    // Either set: the loop ends before its next receive. Either may be null.
    const Event* destroy_flag = nullptr;
    const Event* stop_flag = nullptr;
    // Before each receive, e.g. sends what is due and sets the socket's
    // time-out. A std::system_error from it ends the loop as failed.
    std::function<Next()> before = [] { return Next::go_on; };
    // A receive time-out passed without a datagram.
    std::function<Next()> quiet = [] { return Next::go_on; };
    // A datagram; with `text_only`, only one that is UTF-8 text (see to_text).
    std::function<Next(const net::Datagram&)> take;
    bool text_only = true;
};

// Receives datagrams of at most `max_bytes` from `sock` (a net::UdpSocket or
// anything with its receive_from) and hands them to `steps` until a flag is
// set, a step ends the loop or the socket fails. What `take` and `quiet`
// throw passes through.
template <typename Socket>
LoopEnd receive_loop(Socket& sock, std::size_t max_bytes, const ReceiveSteps& steps) {
    const auto stopped = [&steps] {
        return (steps.destroy_flag && steps.destroy_flag->is_set()) ||
               (steps.stop_flag && steps.stop_flag->is_set());
    };
    while (!stopped()) {
        std::optional<net::Datagram> datagram;
        try {
            if (steps.before() == Next::end) return LoopEnd::ended;
            datagram = sock.receive_from(max_bytes);
        } catch (const std::system_error&) {
            return LoopEnd::failed;
        }
        Next next = Next::go_on;
        if (!datagram)
            next = steps.quiet();
        else if (!steps.text_only || to_text(*datagram))
            next = steps.take(*datagram);
        if (next == Next::end) return LoopEnd::ended;
    }
    return LoopEnd::stopped;
}

}  // namespace quorvel
