#include "discovery/legacy_search.h"

#include <exception>
#include <system_error>

#include "protocol.h"
#include "quorvel2.h"
#include "quorveldevice/device_registry.h"
#include "util/failure.h"
#include "util/log.h"

namespace quorvel {
namespace {

constexpr std::string_view LOOPBACK_ADDRESS = "127.0.0.1";
const std::string BROADCAST_ADDRESS(protocol::LEGACY_BROADCAST_ADDRESS);

void add_legacy_row(const LegacySearchContext& ctx, const std::string& address) {
    ctx.registry->add_row_old_item(address, "http://" + address, QuorvelDeviceTag::OLD_LOCAL);
}

// One address: true when the rest of its adapter can be skipped.
bool search_from(const LegacySearchContext& ctx, const std::string& local,
                 std::set<std::string>& found) {
    net::UdpSocket sock;  // creation failures end the whole search
    sock.set_broadcast();
    int port = 0;
    try {
        sock.bind(local, 0);
        port = sock.local_port();
    } catch (const std::system_error&) {
        return false;
    }
    sock.set_receive_timeout(LEGACY_RECEIVE_TIMEOUT);
    try {
        sock.send_to(legacy_request(port), BROADCAST_ADDRESS, protocol::LEGACY_PORT);
    } catch (const std::system_error&) {
        return false;
    }
    return _listen_and_capture_returned_responses_old(ctx, sock, found);
}

}  // namespace

std::string legacy_request(int port) {
    return std::string(protocol::LEGACY_REQUEST_PREFIX) + std::to_string(port);
}

bool _listen_and_capture_returned_responses_old(const LegacySearchContext& ctx,
                                                net::UdpSocket& sock,
                                                std::set<std::string>& found) {
    while (!ctx.destroy_flag->is_set()) {
        std::optional<net::Datagram> datagram;
        try {
            datagram = sock.receive_from(LEGACY_RECEIVE_MAX_BYTES);
        } catch (const std::system_error&) {
            return false;
        }
        if (!datagram) {
            sock.close();
            return !found.empty();
        }
        const std::string& address = datagram->sender.address;
        if (!found.insert(address).second) continue;
        if (!ctx.destroy_flag->is_set()) add_legacy_row(ctx, address);
    }
    return false;
}

void old_search(const LegacySearchContext& ctx) {
    try {
        std::set<std::string> found;
        for (const net::Adapter& adapter : ctx.get_adapters()) {
            for (const net::AdapterAddress& address : adapter.ips) {
                if (!address.ipv4 || *address.ipv4 == LOOPBACK_ADDRESS) continue;
                // Devices answered here or before: the adapter's other addresses are spared.
                if (search_from(ctx, *address.ipv4, found)) break;
            }
        }
    } catch (...) {
        ctx.report->print_i(LEGACY_SEARCH_FAILURE_TEXT + failure_details(std::current_exception()));
    }
}

void Quorvel2::old_search_task() {
    LegacySearchContext ctx;
    ctx.destroy_flag = &_destroy_flag;
    ctx.report = &info;
    ctx.registry = &devices;
    old_search(ctx);
}

}  // namespace quorvel
