#include "discovery/typed_search.h"

#include <poll.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <exception>
#include <set>
#include <system_error>
#include <thread>

#include "discovery/legacy_search.h"
#include "discovery/receive_loop.h"
#include "discovery/ssdp_search.h"
#include "protocol.h"
#include "quorveldevice/device_registry.h"
#include "util/failure.h"

namespace quorvel {
namespace {

using Clock = std::chrono::steady_clock;

// The datagrams of the search in the order they go out: every address in
// each round, its M-SEARCH and then its legacy request.
class SendPlan {
  public:
    SendPlan(const std::vector<std::string>& addresses, Clock::time_point start)
        : _addresses(addresses), _start(start), _round_start(start) {}

    bool done() const { return _round >= TYPED_SEARCH_COPIES; }
    // When the next datagram may go: the rate's slot, and for the first of a
    // round no sooner than the copy interval after the round before began.
    Clock::time_point next_due() const {
        const auto slot = std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(static_cast<double>(_sent) / TYPED_SEARCH_MAX_RATE));
        Clock::time_point due = _start + slot;
        if (_index == 0 && _round > 0)
            due = std::max(due, _round_start + TYPED_SEARCH_COPY_INTERVAL);
        return due;
    }
    const std::string& address() const { return _addresses[_index / 2]; }
    bool legacy() const { return _index % 2 == 1; }
    // The datagram at hand went out (or was refused) at `now`.
    void advance(Clock::time_point now) {
        if (_index == 0) _round_start = now;
        ++_sent;
        if (++_index == _addresses.size() * 2) {
            _index = 0;
            ++_round;
        }
    }

  private:
    const std::vector<std::string>& _addresses;
    Clock::time_point _start;
    Clock::time_point _round_start;
    std::size_t _index = 0;  // twice the address's position, plus one for legacy
    std::size_t _sent = 0;
    int _round = 0;
};

class Search {
  public:
    Search(const TypedSearchContext& ctx, const std::vector<std::string>& addresses)
        : _ctx(ctx), _addresses(addresses), _asked(addresses.begin(), addresses.end()) {}

    TypedSearchCounts run() {
        std::unique_ptr<net::UdpSocket> ssdp = _ctx.open_socket();
        std::unique_ptr<net::UdpSocket> legacy = _ctx.open_socket();
        ssdp->bind("", 0);
        legacy->bind("", 0);
        const std::string legacy_text = legacy_request(legacy->local_port());
        SendPlan plan(_addresses, Clock::now());
        Clock::time_point last_sent = Clock::now();
        while (!_ctx.destroy_flag->is_set()) {
            Clock::time_point now = Clock::now();
            while (!plan.done() && plan.next_due() <= now) {
                send(plan.legacy() ? *legacy : *ssdp, plan, legacy_text);
                plan.advance(now);
                last_sent = now;
            }
            const Clock::time_point wake =
                plan.done() ? last_sent + TYPED_SEARCH_COLLECT : plan.next_due();
            if (plan.done() && now >= wake) break;
            receive_until(*ssdp, *legacy, wake);
        }
        if (_counts.unsent > 0)
            _ctx.report->print_i("The search of typed addresses could not send " +
                                 std::to_string(_counts.unsent) + " of its " +
                                 std::to_string(_counts.sent + _counts.unsent) +
                                 " datagrams (first to " + _first_unsent + "): " + _unsent_why);
        return _counts;
    }

  private:
    void send(net::UdpSocket& sock, const SendPlan& plan, const std::string& legacy_text) {
        try {
            if (plan.legacy())
                sock.send_to(legacy_text, plan.address(), protocol::LEGACY_PORT);
            else
                sock.send_to(unicast_msearch_request(plan.address()), plan.address(),
                             protocol::SSDP_MULTICAST_PORT);
            ++_counts.sent;
        } catch (const std::system_error& e) {
            // No route to that network, or the neighbour unreachable: the
            // others are still asked.
            if (_counts.unsent++ == 0) {
                _first_unsent = plan.address();
                _unsent_why = e.what();
            }
        }
    }

    // Reads what has come until `wake` (or the first datagram after it is due).
    void receive_until(net::UdpSocket& ssdp, net::UdpSocket& legacy, Clock::time_point wake) {
        std::array<pollfd, 2> fds{{{ssdp.fd(), POLLIN, 0}, {legacy.fd(), POLLIN, 0}}};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now());
        // Short enough to see the destroy flag soon.
        const int timeout = static_cast<int>(std::clamp<long>(left.count(), 0, 100));
        const int ready = ::poll(fds.data(), fds.size(), timeout);
        if (ready < 0) {
            if (errno == EINTR) return;
            throw std::system_error(errno, std::generic_category(), "poll (typed search)");
        }
        if (fds[0].revents != 0) take_ssdp(ssdp);
        if (fds[1].revents != 0) take_legacy(legacy);
    }

    // One datagram at most a call: the loop comes back at once while more wait.
    static std::optional<net::Datagram> receive(net::UdpSocket& sock) {
        sock.set_receive_timeout(std::chrono::milliseconds(1));
        return sock.receive_from(protocol::UDP_RECEIVE_MAX_BYTES);
    }

    void take_ssdp(net::UdpSocket& sock) {
        std::optional<net::Datagram> datagram = receive(sock);
        if (!datagram) return;
        if (!_asked.contains(datagram->sender.address)) {
            ++_counts.ignored;
            return;
        }
        if (!to_text(*datagram) || !_gate.first_datagram(datagram->sender, datagram->data)) return;
        const SSDPRecord record =
            parse_ssdp_data(datagram->data, datagram->sender, *_ctx.report, *_ctx.out);
        if (record.get("server").empty() || !_gate.claim(datagram->sender, record)) return;
        ++_counts.ssdp_answers;
        _ctx.admit(record, datagram->sender, TYPED_ADDRESS_ADAPTER, std::string());
    }

    void take_legacy(net::UdpSocket& sock) {
        std::optional<net::Datagram> datagram = receive(sock);
        if (!datagram) return;
        const std::string& address = datagram->sender.address;
        if (!_asked.contains(address)) {
            ++_counts.ignored;
            return;
        }
        if (!_legacy_found.insert(address).second) return;
        ++_counts.legacy_devices;
        if (!_ctx.destroy_flag->is_set())
            _ctx.registry->add_row_old_item(address, "http://" + address,
                                            QuorvelDeviceTag::OLD_LOCAL, TYPED_ADDRESS_ADAPTER);
    }

    const TypedSearchContext& _ctx;
    const std::vector<std::string>& _addresses;
    const std::set<std::string> _asked;
    std::set<std::string> _legacy_found;
    AdmissionGate _gate;
    TypedSearchCounts _counts;
    std::string _first_unsent;
    std::string _unsent_why;
};

}  // namespace

std::string unicast_msearch_request(const std::string& address) {
    const bool ipv6 = address.find(':') != std::string::npos;
    std::string text(protocol::SSDP_UNICAST_MSEARCH_START);
    text += ipv6 ? "[" + address + "]" : address;
    text += protocol::SSDP_UNICAST_MSEARCH_END;
    return text;
}

void refuse_unsearchable(ParsedTargets& parsed) {
    std::erase_if(parsed.targets, [&](const SearchTarget& target) {
        if (target.kind != TargetKind::ipv6) return false;
        parsed.refused.push_back({target.text, "IPv6 addresses cannot be searched yet"});
        return true;
    });
}

SSDPRecord typed_location_record(const std::string& url, const std::string& host,
                                 ErrorReport& report, std::ostream& out) {
    // Read through the parser, so the record is the one a device at that
    // host answering with that LOCATION would give.
    const std::string answer = "HTTP/1.1 200 OK\r\nLOCATION:" + url + "\r\n\r\n";
    return parse_ssdp_data(answer, net::Sender{host, 0}, report, out);
}

TypedSearchCounts typed_search(const TypedSearchContext& ctx,
                               const std::vector<SearchTarget>& targets) {
    TypedSearchCounts counts;
    try {
        if (ctx.destroy_flag->is_set()) return counts;
        if (ctx.begin_admissions) ctx.begin_admissions();
        for (const SearchTarget& target : targets) {
            if (target.kind != TargetKind::url) continue;
            const SSDPRecord record =
                typed_location_record(target.url, target.address, *ctx.report, *ctx.out);
            ctx.admit(record, net::Sender{target.address, 0}, TYPED_ADDRESS_ADAPTER,
                      target.address);
        }
        const std::vector<std::string> addresses = target_ipv4_addresses(targets);
        if (!addresses.empty()) counts = Search(ctx, addresses).run();
    } catch (...) {
        ctx.report->print_i(TYPED_SEARCH_FAILURE_TEXT + failure_details(std::current_exception()));
    }
    if (ctx.finish_admissions_by) ctx.finish_admissions_by(Clock::now() + TYPED_ADMISSION_GRACE);
    return counts;
}

}  // namespace quorvel
