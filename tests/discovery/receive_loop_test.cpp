// The receive loop every listening socket shares: its ends, the stop flags,
// and which datagrams reach the step that reads them.
#include "discovery/receive_loop.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace quorvel {
namespace {

// What a receive yields: a datagram, a time-out or a failure.
struct Receive {
    // datagram is handed over with its data and truncated flag, quiet stands for a receive that
    // times out, and failure for one that throws.
    enum Kind { datagram, quiet, failure };
    Receive(Kind kind_, std::string data_ = {}, bool truncated_ = false)
        : kind(kind_), data(std::move(data_)), truncated(truncated_) {}
    Kind kind;
    std::string data;
    bool truncated;
};

// Yields its script in order; past its end every receive fails, so a loop
// that would not end on its own does.
class ScriptedSocket {
  public:
    // Copies the script into a deque so each receive can take from the front.
    explicit ScriptedSocket(std::vector<Receive> script) : _script(script.begin(), script.end()) {}

    // Ignores the size limit. It counts every call, including those that throw, so the tests can
    // tell how many receives the loop made.
    std::optional<net::Datagram> receive_from(std::size_t /*max_bytes*/) {
        ++receives;
        // Once the script is spent every receive throws, which ends any loop that would otherwise
        // go on.
        if (_script.empty()) throw std::system_error(EBADF, std::generic_category(), "recvfrom");
        const Receive next = _script.front();
        _script.pop_front();
        if (next.kind == Receive::failure)
            throw std::system_error(ECONNREFUSED, std::generic_category(), "recvfrom");
        if (next.kind == Receive::quiet) return std::nullopt;
        net::Datagram datagram;
        datagram.data = next.data;
        datagram.truncated = next.truncated;
        // All datagrams share one sender; the tests look only at data and truncated.
        datagram.sender = {"10.0.0.2", 1900};
        return datagram;
    }

    int receives = 0;

  private:
    std::deque<Receive> _script;
};

// The first two of EURO's three bytes form an unfinished sequence at a datagram's end.
const std::string EURO = "\xE2\x82\xAC";

TEST(ReceiveLoop, TextLoopsSkipWhatIsNotUtf8AndReadACutDatagramFromItsStart) {
    // The script holds a text, bytes that are not UTF-8, a time-out, a truncated datagram ending
    // in two of EURO's three bytes, and then a text. Once it is spent, the next receive throws.
    ScriptedSocket sock({{Receive::datagram, "first"},
                         {Receive::datagram, "\xE9t\xE9"},
                         {Receive::quiet},
                         {Receive::datagram, "cut " + EURO.substr(0, 2), true},
                         {Receive::datagram, "last"}});
    std::vector<std::string> taken;
    const LoopEnd end = receive_loop(sock, 64, {.take = [&](const net::Datagram& datagram) {
                                         taken.push_back(datagram.data);
                                         return Next::go_on;
                                     }});
    // The throw past the script's end comes back as failed, not as an exception.
    EXPECT_EQ(end, LoopEnd::failed);
    // The non-UTF-8 datagram is skipped and the time-out is taken as going on. The cut datagram is
    // read up to its unfinished tail.
    EXPECT_EQ(taken, (std::vector<std::string>{"first", "cut ", "last"}));
}

TEST(ReceiveLoop, ByteLoopsTakeEveryDatagramAsItCame) {
    ScriptedSocket sock(
        {{Receive::datagram, "\xE9t\xE9"}, {Receive::datagram, "cut " + EURO.substr(0, 2), true}});
    std::vector<std::string> taken;
    receive_loop(sock, 64,
                 {.take =
                      [&](const net::Datagram& datagram) {
                          taken.push_back(datagram.data);
                          return Next::go_on;
                      },
                  .text_only = false});
    // With text_only false, the bytes reach take unchanged, the truncated tail included.
    EXPECT_EQ(taken, (std::vector<std::string>{"\xE9t\xE9", "cut " + EURO.substr(0, 2)}));
}

TEST(ReceiveLoop, EachWayOfEndingIsToldApart) {
    const auto go_on = [] { return Next::go_on; };
    const auto end = [] { return Next::end; };
    // Each case gives a script, the before and quiet steps, whether take ends the loop, the end
    // expected and how many receives the loop should make.
    const struct Case {
        const char* name;
        std::vector<Receive> script;
        std::function<Next()> before;
        std::function<Next()> quiet;
        bool take_ends;
        LoopEnd expected;
        int receives;
    } cases[] = {
        {"a time-out goes on by default",
         {{Receive::quiet}, {Receive::failure}},
         go_on,
         go_on,
         false,
         LoopEnd::failed,
         2},
        {"a time-out ends it when told",
         {{Receive::quiet}, {Receive::datagram, "x"}},
         go_on,
         end,
         false,
         LoopEnd::ended,
         1},
        {"a datagram ends it when told",
         {{Receive::datagram, "x"}, {Receive::datagram, "y"}},
         go_on,
         go_on,
         true,
         LoopEnd::ended,
         1},
        {"the step before a receive ends it",
         {{Receive::datagram, "x"}},
         end,
         go_on,
         false,
         LoopEnd::ended,
         0},
        {"the step before a receive fails",
         {{Receive::datagram, "x"}},
         []() -> Next { throw std::system_error(EBADF, std::generic_category(), "setsockopt"); },
         go_on,
         false,
         LoopEnd::failed,
         0},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh socket, so receive counts do not carry over.
        ScriptedSocket sock(c.script);
        const LoopEnd got = receive_loop(
            sock, 64, {.before = c.before, .quiet = c.quiet, .take = [&](const net::Datagram&) {
                           return c.take_ends ? Next::end : Next::go_on;
                       }});
        EXPECT_EQ(got, c.expected) << c.name;
        // A count of 0 shows that before runs ahead of the first receive. A count of 1 in the
        // quiet and take cases shows the loop ends without reading the rest of the script.
        EXPECT_EQ(sock.receives, c.receives) << c.name;
    }
}

TEST(ReceiveLoop, EitherFlagStopsItBeforeTheNextReceive) {
    // Runs once with each flag.
    for (const bool destroy : {true, false}) {
        Event destroy_flag;
        Event stop_flag;
        ScriptedSocket sock({{Receive::datagram, "a"}, {Receive::datagram, "b"}});
        int taken = 0;
        const LoopEnd end = receive_loop(sock, 64,
                                         {.destroy_flag = &destroy_flag,
                                          .stop_flag = &stop_flag,
                                          .take = [&](const net::Datagram&) {
                                              ++taken;
                                              (destroy ? destroy_flag : stop_flag).set();
                                              return Next::go_on;
                                          }});
        EXPECT_EQ(end, LoopEnd::stopped) << (destroy ? "destroy flag" : "stop flag");
        EXPECT_EQ(taken, 1);
        // One receive shows the flag was checked before the second receive, not after it.
        EXPECT_EQ(sock.receives, 1);
    }
}

}  // namespace
}  // namespace quorvel
