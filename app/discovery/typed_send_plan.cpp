/*
 * Plans the typed search as two independent streams, one per protocol, each walking its addresses
 * round after round and recording every send in asked_at and in a ring of recent send times. The
 * plan's next() picks whichever stream is due sooner. next_due, protocol, address and advance all
 * go through next(), so a caller reads the first three and then calls advance with the send time.
 */
#include "discovery/typed_send_plan.h"

#include <algorithm>

namespace quorvel {

namespace {

// As a size_t for sizing the ring and taking send counts modulo it.
constexpr auto RATE = static_cast<std::size_t>(TYPED_SEARCH_RATE_PER_PROTOCOL);

}  // namespace

TypedSendPlan::Stream::Stream(std::vector<std::string> addresses_, Clock::time_point start_)
    : addresses(std::move(addresses_)),
      start(start_),
      asked_at(addresses.size()),
      recent(std::min(RATE, addresses.size() * TYPED_SEARCH_COPIES)) {}

TypedSendPlan::TypedSendPlan(std::vector<std::string> ssdp_addresses,
                             std::vector<std::string> legacy_addresses, Clock::time_point start)
    : _ssdp(std::move(ssdp_addresses), start), _legacy(std::move(legacy_addresses), start) {}

bool TypedSendPlan::done() const {
    return _ssdp.done() && _legacy.done();
}

// The rate's slot (rounded up, so that it is never early); no sooner than a
// second after the datagram RATE before it; for a copy, no sooner than the
// copy interval after the address was last asked.
TypedSendPlan::Clock::time_point TypedSendPlan::Stream::next_due() const {
    const Clock::duration second = std::chrono::seconds(1);
    const auto rate = static_cast<Clock::rep>(RATE);
    const Clock::duration slot =
        (second * static_cast<Clock::rep>(sent) + Clock::duration(rate - 1)) / rate;
    Clock::time_point due = start + slot;
    // The ring holds RATE slots whenever sent can reach RATE, so this slot still holds the time of
    // the datagram sent RATE before.
    if (sent >= RATE) due = std::max(due, recent[sent % RATE] + second);
    // After the first round, asked_at[index] is when this address's previous copy went.
    if (round > 0) due = std::max(due, asked_at[index] + TYPED_SEARCH_COPY_INTERVAL);
    return due;
}

void TypedSendPlan::Stream::advance(Clock::time_point now) {
    asked_at[index] = now;
    if (!recent.empty()) recent[sent % recent.size()] = now;
    ++sent;
    // Wrapping to the next round; once round reaches TYPED_SEARCH_COPIES, done() holds.
    if (++index == addresses.size()) {
        index = 0;
        ++round;
    }
}

const TypedSendPlan::Stream& TypedSendPlan::next() const {
    if (_legacy.done()) return _ssdp;
    if (_ssdp.done()) return _legacy;
    // Strictly earlier wins, so a tie goes to the SSDP stream.
    return _legacy.next_due() < _ssdp.next_due() ? _legacy : _ssdp;
}

TypedSendPlan::Clock::time_point TypedSendPlan::next_due() const {
    return next().next_due();
}

TypedProtocol TypedSendPlan::protocol() const {
    // Compared by identity, since next() returns a reference to one of the two members.
    return &next() == &_ssdp ? TypedProtocol::ssdp : TypedProtocol::legacy;
}

const std::string& TypedSendPlan::address() const {
    const Stream& stream = next();
    return stream.addresses[stream.index];
}

void TypedSendPlan::advance(Clock::time_point now) {
    (&next() == &_ssdp ? _ssdp : _legacy).advance(now);
}

}  // namespace quorvel
