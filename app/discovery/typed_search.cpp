/*
 * Runs one search of typed targets on the calling worker. Description URLs are turned into records
 * and admitted first. A Search object then walks a TypedSendPlan over the typed addresses, sending
 * unicast M-SEARCHes and legacy requests as each falls due, and polls its sockets between sends.
 * Once the plan is done, it keeps receiving until TYPED_SEARCH_COLLECT after the last send.
 * Answers count only when the sender text is one of the addresses asked: SSDP answers pass an
 * AdmissionGate kept for this one search, and legacy answerers are de-duplicated by address.
 */
#include "discovery/typed_search.h"

#include <net/if.h>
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

// Holds one run's sockets, counters and de-duplication state, and is meant for a single run()
// call. It keeps references to the two address lists, so they must outlive it, as typed_search's
// locals do.
class Search {
  public:
    Search(const TypedSearchContext& ctx, const std::vector<std::string>& ipv4,
           const std::vector<std::string>& ipv6)
        : _ctx(ctx), _ipv4(ipv4), _ipv6(ipv6) {
        // Every answer's sender is tested against this set: the sender text must equal a typed
        // address exactly, zone included, to count.
        _asked.insert(ipv4.begin(), ipv4.end());
        _asked.insert(ipv6.begin(), ipv6.end());
    }

    TypedSearchCounts run() {
        std::string legacy_text;
        if (!_ipv4.empty()) {
            // The IPv4 sockets are opened outside any try, so a failure here reaches typed_search,
            // which reports it. The legacy request is built from its socket's local port, so that
            // socket must be bound first.
            _ssdp4 = open(net::IpFamily::v4);
            _legacy = open(net::IpFamily::v4);
            legacy_text = legacy_request(_legacy->local_port());
        }
        if (!_ipv6.empty()) {
            try {
                _ssdp6 = open(net::IpFamily::v6);
            } catch (const std::system_error& e) {
                // No IPv6 on this computer: its addresses count as unsent,
                // the IPv4 ones are still asked.
                _no_ipv6_why = e.what();
            }
        }
        // The legacy protocol is IPv4 only.
        std::vector<std::string> ssdp_addresses = _ipv4;
        ssdp_addresses.insert(ssdp_addresses.end(), _ipv6.begin(), _ipv6.end());
        // SSDP goes to every address and the legacy request only to the IPv4 ones; the plan
        // decides the order and timing of the sends.
        TypedSendPlan plan(std::move(ssdp_addresses), _ipv4, Clock::now());
        // Gives the collection deadline a start, so the wake time is defined even before anything
        // is sent.
        Clock::time_point last_sent = Clock::now();
        while (!_ctx.destroy_flag->is_set()) {
            Clock::time_point now = Clock::now();
            // Sends everything already due in one pass, so a late wake-up catches up; all of these
            // sends share this pass's now.
            while (!plan.done() && plan.next_due() <= now) {
                send(plan, legacy_text);
                plan.advance(now);
                last_sent = now;
            }
            // While sends remain, the loop sleeps only until the next one is due. Once the plan is
            // done, the deadline is the last send plus 1500 ms, e.g. a last send at t keeps
            // receiving until t+1.5 s.
            const Clock::time_point wake =
                plan.done() ? last_sent + TYPED_SEARCH_COLLECT : plan.next_due();
            if (plan.done() && now >= wake) break;
            receive_until(wake);
        }
        // Only the first refused address and its reason are named, e.g. "could not send 2 of its 6
        // datagrams".
        if (_counts.unsent > 0)
            _ctx.report->print_i("The search of typed addresses could not send " +
                                 std::to_string(_counts.unsent) + " of its " +
                                 std::to_string(_counts.sent + _counts.unsent) +
                                 " datagrams (first to " + _first_unsent + "): " + _unsent_why);
        return _counts;
    }

  private:
    std::unique_ptr<net::UdpSocket> open(net::IpFamily family) {
        std::unique_ptr<net::UdpSocket> sock = _ctx.open_socket(family);
        sock->bind("", 0);
        return sock;
    }

    // Each call adds to exactly one of sent and unsent, so their sum is the number of datagrams
    // the plan issued.
    void send(const TypedSendPlan& plan, const std::string& legacy_text) {
        const std::string& address = plan.address();
        try {
            if (plan.protocol() == TypedProtocol::legacy) {
                _legacy->send_to(legacy_text, address, protocol::LEGACY_PORT);
            } else if (!net::is_ipv6_text(address)) {
                _ssdp4->send_to(unicast_msearch_request(address), address,
                                protocol::SSDP_MULTICAST_PORT);
            } else if (_ssdp6) {
                _ssdp6->send_to(unicast_msearch_request(address), address,
                                protocol::SSDP_MULTICAST_PORT);
            } else {
                // An IPv6 address with no IPv6 socket counts as unsent, with the reason the open
                // failed.
                unsent(address, _no_ipv6_why);
                return;
            }
            ++_counts.sent;
        } catch (const std::system_error& e) {
            // No route to that network, or the neighbour unreachable: the
            // others are still asked.
            unsent(address, e.what());
        }
    }

    void unsent(const std::string& address, const std::string& why) {
        if (_counts.unsent++ == 0) {
            _first_unsent = address;
            _unsent_why = why;
        }
    }

    // Reads what has come until `wake` (or the first datagram after it is due).
    void receive_until(Clock::time_point wake) {
        // Up to three sockets; those not opened are skipped, and socks[i] records which socket
        // fds[i] polls.
        std::array<pollfd, 3> fds{};
        std::array<net::UdpSocket*, 3> socks{};
        nfds_t count = 0;
        for (net::UdpSocket* sock : {_ssdp4.get(), _ssdp6.get(), _legacy.get()}) {
            if (sock == nullptr) continue;
            fds[count] = {sock->fd(), POLLIN, 0};
            socks[count++] = sock;
        }
        // Rounded up, so a deadline 0.4 ms away still polls 1 ms instead of 0. Capped at 100 ms so
        // the destroy flag is seen: 230 ms left polls 100 ms, and a deadline already past polls 0.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now());
        // Short enough to see the destroy flag soon.
        const int timeout = static_cast<int>(std::clamp<long>(left.count(), 0, 100));
        const int ready = ::poll(fds.data(), count, timeout);
        if (ready < 0) {
            // A signal only ends this round, and run() calls again. Any other poll failure throws
            // out to typed_search.
            if (errno == EINTR) return;
            throw std::system_error(errno, std::generic_category(), "poll (typed search)");
        }
        for (nfds_t i = 0; i < count; ++i) {
            if (fds[i].revents == 0) continue;
            // Each ready socket gives up one datagram per round; any still waiting make the next
            // poll return at once.
            if (socks[i] == _legacy.get())
                take_legacy(*socks[i]);
            else
                take_ssdp(*socks[i]);
        }
    }

    // One datagram at most a call: the loop comes back at once while more wait.
    static std::optional<net::Datagram> receive(net::UdpSocket& sock) {
        // poll has already seen something waiting, so 1 ms only bounds the case where nothing is
        // there; the callers skip an empty result.
        sock.set_receive_timeout(std::chrono::milliseconds(1));
        return sock.receive_from(protocol::UDP_RECEIVE_MAX_BYTES);
    }

    void take_ssdp(net::UdpSocket& sock) {
        std::optional<net::Datagram> datagram = receive(sock);
        if (!datagram) return;
        // Datagrams from addresses not typed are counted as ignored and never parsed.
        if (!_asked.contains(datagram->sender.address)) {
            ++_counts.ignored;
            return;
        }
        // Datagrams that to_text rejects, and repeats this search has already read, are dropped
        // before parsing, so parse warnings appear once.
        if (!to_text(*datagram) || !_gate.first_datagram(datagram->sender, datagram->data)) return;
        const SSDPRecord record =
            parse_ssdp_data(datagram->data, datagram->sender, *_ctx.report, *_ctx.out);
        // A record without a server field goes no further, and claim lets through one per distinct
        // report. An answer passes an empty typed host.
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
        // Each answering address gives one row, however often it answers. It is still counted
        // after destruction, but no row is added then.
        if (!_legacy_found.insert(address).second) return;
        ++_counts.legacy_devices;
        if (!_ctx.destroy_flag->is_set())
            _ctx.registry->add_row_old_item(address, "http://" + address,
                                            QuorvelDeviceTag::OLD_LOCAL, TYPED_ADDRESS_ADAPTER);
    }

    const TypedSearchContext& _ctx;
    const std::vector<std::string>& _ipv4;
    const std::vector<std::string>& _ipv6;
    std::set<std::string> _asked;
    std::unique_ptr<net::UdpSocket> _ssdp4;
    std::unique_ptr<net::UdpSocket> _ssdp6;
    std::unique_ptr<net::UdpSocket> _legacy;
    std::string _no_ipv6_why;
    std::set<std::string> _legacy_found;
    AdmissionGate _gate;
    TypedSearchCounts _counts;
    std::string _first_unsent;
    std::string _unsent_why;
};

}  // namespace

std::string unicast_msearch_request(const std::string& address) {
    // A zone means something to this computer only: the device is not told it.
    const std::string host =
        net::is_ipv6_text(address) ? "[" + std::string(net::without_zone(address)) + "]" : address;
    return protocol::msearch_request(host + ":" + std::to_string(protocol::SSDP_MULTICAST_PORT),
                                     protocol::MsearchForm::unicast);
}

void refuse_unsearchable(ParsedTargets& parsed) {
    std::erase_if(parsed.targets, [&](SearchTarget& target) {
        if (target.kind != TargetKind::ipv6) return false;
        // Non-IPv6 targets and IPv6 targets without a zone are kept unchanged.
        const std::size_t percent = target.address.find('%');
        if (percent == std::string::npos) return false;
        const std::string zone = target.address.substr(percent + 1);
        unsigned index = if_nametoindex(zone.c_str());
        // A zone that names no interface is read as an interface number when it is all digits.
        // Fewer than ten digits keeps the value within unsigned.
        if (index == 0 && zone.size() < 10 &&
            zone.find_first_not_of("0123456789") == std::string::npos)
            index = static_cast<unsigned>(std::stoul(zone));
        std::array<char, IF_NAMESIZE> name{};
        // A numeric zone must also name an existing interface, whose name is fetched here.
        if (index == 0 || if_indextoname(index, name.data()) == nullptr) {
            parsed.refused.push_back(
                {target.text, "this computer has no interface '" + zone + "'"});
            return true;
        }
        // The zone becomes the interface's name, e.g. "fe80::1%2" becomes "fe80::1%eth0" when
        // interface 2 is eth0, so it matches answers' sender texts.
        target.address = target.address.substr(0, percent + 1) + name.data();
        return false;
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
        // A search started after destruction returns zero counts and neither begins nor finishes
        // an admission group.
        if (ctx.destroy_flag->is_set()) return counts;
        if (ctx.begin_admissions) ctx.begin_admissions();
        for (const SearchTarget& target : targets) {
            if (target.kind != TargetKind::url) continue;
            const SSDPRecord record =
                typed_location_record(target.url, target.address, *ctx.report, *ctx.out);
            // The typed host is the target's address, so the description is fetched from there.
            ctx.admit(record, net::Sender{target.address, 0}, TYPED_ADDRESS_ADAPTER,
                      target.address);
        }
        const std::vector<std::string> ipv4 = target_ipv4_addresses(targets);
        const std::vector<std::string> ipv6 = target_ipv6_addresses(targets);
        // If run throws, counts stays all zero and the failure is reported below.
        if (!ipv4.empty() || !ipv6.empty()) counts = Search(ctx, ipv4, ipv6).run();
    } catch (...) {
        ctx.report->print_i(TYPED_SEARCH_FAILURE_TEXT + failure_details(std::current_exception()));
    }
    // Reached after a normal end and after a caught failure alike, so the admission group is cut
    // TYPED_ADMISSION_GRACE from now.
    if (ctx.finish_admissions_by) ctx.finish_admissions_by(Clock::now() + TYPED_ADMISSION_GRACE);
    return counts;
}

}  // namespace quorvel
