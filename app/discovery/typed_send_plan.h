#pragma once
// The order and times of the typed search's datagrams. Each protocol is a
// stream of its own: every address asked TYPED_SEARCH_COPIES times, one
// round after another, at most TYPED_SEARCH_RATE_PER_PROTOCOL datagrams a
// second; the two streams interleave, so that each keeps its rate and a /20
// is asked in about four seconds. Pure: the caller passes the time.
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace quorvel {

// Each address is asked this many times per protocol (UDP may lose any one),
inline constexpr int TYPED_SEARCH_COPIES = 2;
// the copies to one address at least this far apart,
inline constexpr std::chrono::milliseconds TYPED_SEARCH_COPY_INTERVAL{200};
// and each protocol's datagrams at most this many a second, so that a /20
// never floods the router or the far network.
inline constexpr int TYPED_SEARCH_RATE_PER_PROTOCOL = 2000;

enum class TypedProtocol { ssdp, legacy };

class TypedSendPlan {
  public:
    using Clock = std::chrono::steady_clock;

    // `ssdp_addresses` get the M-SEARCH, `legacy_addresses` the legacy
    // request; the first datagram of each may go at `start`.
    TypedSendPlan(std::vector<std::string> ssdp_addresses,
                  std::vector<std::string> legacy_addresses, Clock::time_point start);

    bool done() const;
    // When the next datagram may go (only while not done).
    Clock::time_point next_due() const;
    // The next datagram: its protocol and the address it goes to (only while
    // not done). Of two due at once the M-SEARCH goes first.
    TypedProtocol protocol() const;
    const std::string& address() const;
    // The next datagram went out (or was refused) at `now`.
    void advance(Clock::time_point now);

  private:
    struct Stream {
        Stream(std::vector<std::string> addresses, Clock::time_point start);

        std::vector<std::string> addresses;
        Clock::time_point start;
        // When each address was last asked, for the copy interval.
        std::vector<Clock::time_point> asked_at;
        // When the last TYPED_SEARCH_RATE_PER_PROTOCOL datagrams went, by
        // their count modulo that: no second holds more, even after a stall.
        std::vector<Clock::time_point> recent;
        std::size_t index = 0;
        std::size_t sent = 0;
        int round = 0;

        bool done() const { return addresses.empty() || round >= TYPED_SEARCH_COPIES; }
        Clock::time_point next_due() const;
        void advance(Clock::time_point now);
    };
    const Stream& next() const;

    Stream _ssdp;
    Stream _legacy;
};

}  // namespace quorvel
