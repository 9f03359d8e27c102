#include "discovery/legacy_search.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include "discovery/receive_loop.h"
#include "protocol.h"
#include "quorveldevice/device_registry.h"
#include "util/failure.h"
#include "util/log.h"

namespace quorvel {
namespace {

const std::string BROADCAST_ADDRESS(protocol::LEGACY_BROADCAST_ADDRESS);

void add_legacy_row(const LegacySearchContext& ctx, const std::string& address,
                    const std::string& adapter) {
    ctx.registry->add_row_old_item(address, "http://" + address, QuorvelDeviceTag::OLD_LOCAL,
                                   adapter);
}

void send_request(net::UdpSocket& sock, std::string_view request) {
    sock.send_to(request, BROADCAST_ADDRESS, protocol::LEGACY_PORT);
}

// One address: true when the rest of its adapter can be skipped.
bool search_from(const LegacySearchContext& ctx, const std::string& local, LegacyFound& found) {
    net::UdpSocket sock;  // creation failures end the whole search
    sock.set_broadcast();
    int port = 0;
    try {
        sock.bind(local, 0);
        port = sock.local_port();
    } catch (const std::system_error&) {
        return false;
    }
    const std::string request = legacy_request(port);
    sock.set_receive_timeout(LEGACY_RECEIVE_TIMEOUT);
    try {
        send_request(sock, request);
    } catch (const std::system_error&) {
        return false;
    }
    RepeatSchedule copies(LEGACY_REQUEST_COPIES, LEGACY_REQUEST_COPY_INTERVAL,
                          RepeatSchedule::Clock::now());
    return _listen_and_capture_returned_responses_old(ctx, sock, found, request, copies);
}

// A new sender: a row, unless the search has found its fill.
void take_sender(const LegacySearchContext& ctx, LegacyFound& found, const std::string& address,
                 const std::string& adapter) {
    if (found.addresses.contains(address)) return;
    if (found.addresses.size() >= LEGACY_MAX_DEVICES) {
        if (!found.full)
            log::error("More than " + std::to_string(LEGACY_MAX_DEVICES) +
                       " devices answered the legacy search; the rest are ignored.");
        found.full = true;
        return;
    }
    found.addresses.insert(address);
    if (!ctx.destroy_flag->is_set()) add_legacy_row(ctx, address, adapter);
}

}  // namespace

std::string legacy_request(int port) {
    return std::string(protocol::LEGACY_REQUEST_PREFIX) + std::to_string(port);
}

bool _listen_and_capture_returned_responses_old(const LegacySearchContext& ctx,
                                                net::UdpSocket& sock, LegacyFound& found,
                                                std::string_view request, RepeatSchedule& copies) {
    using Clock = RepeatSchedule::Clock;
    using namespace std::chrono_literals;
    Clock::time_point heard = Clock::now();  // the last answer or copy
    const Clock::time_point latest = heard + LEGACY_LISTEN_MAX;
    // The request socket is bound to one local address: every answer came through it.
    std::string adapter;
    try {
        adapter = sock.local_address();
    } catch (const std::system_error&) {
        return false;
    }
    // Sends the copies that are due, ends the listening after its silence or
    // at its latest, and otherwise wakes for whichever comes first.
    const auto before = [&] {
        const Clock::time_point now = Clock::now();
        while (copies.take_due(now)) {
            try {
                send_request(sock, request);
            } catch (const std::system_error&) {
                // Left out: the answers to the copies that went out are still heard.
            }
            heard = now;
        }
        const Clock::time_point end = std::min(heard + LEGACY_RECEIVE_TIMEOUT, latest);
        if (now >= end) return Next::end;
        Clock::time_point wake = end;
        if (const auto next = copies.next_due()) wake = std::min(wake, *next);
        sock.set_receive_timeout(std::max<Clock::duration>(wake - now, 1ms));
        return Next::go_on;
    };
    // Nothing of an answer is read but its sender.
    const LoopEnd end =
        receive_loop(sock, protocol::UDP_RECEIVE_MAX_BYTES,
                     {.destroy_flag = ctx.destroy_flag,
                      .before = before,
                      .take =
                          [&](const net::Datagram& datagram) {
                              heard = Clock::now();
                              take_sender(ctx, found, datagram.sender.address, adapter);
                              return Next::go_on;
                          },
                      .text_only = false});
    if (end != LoopEnd::ended) return false;
    sock.close();
    return !found.addresses.empty();
}

void old_search(const LegacySearchContext& ctx) {
    try {
        LegacyFound found;
        for (const net::Adapter& adapter : ctx.get_adapters()) {
            for (const std::string& local : net::usable_ipv4(adapter)) {
                // Devices answered here or before: the adapter's other addresses are spared.
                if (search_from(ctx, local, found)) break;
            }
        }
    } catch (...) {
        ctx.report->print_i(LEGACY_SEARCH_FAILURE_TEXT + failure_details(std::current_exception()));
    }
}

}  // namespace quorvel
