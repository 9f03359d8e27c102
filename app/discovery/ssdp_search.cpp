#include "discovery/ssdp_search.h"

#include <algorithm>
#include <bit>
#include <exception>
#include <sstream>
#include <system_error>
#include <thread>

#include "discovery/receive_loop.h"
#include "protocol.h"
#include "util/failure.h"
#include "util/keyed_hash.h"
#include "util/log.h"

namespace quorvel {
namespace {

const std::string SSDP_GROUP(protocol::SSDP_MULTICAST_ADDRESS);

// The sender's port is left out: a device may send each datagram from a
// fresh socket, and admission reads nothing else of the port.
std::uint64_t report_key(const net::Sender& sender, const SSDPRecord& record) {
    std::size_t size = sender.address.size();
    for (const auto& [name, value] : record) size += 1 + value.size();
    std::string key;
    key.reserve(size);
    key = sender.address;
    for (const auto& [name, value] : record) {
        key += '\0';
        key += value;
    }
    return KeyedHash::per_run()(key);
}

// Admission only queues the report, so that a slow description fetch never
// holds up a receive loop.
void hand_over(const SsdpSearchContextPtr& ctx, AdmissionGate* gate, const SSDPRecord& record,
               const net::Sender& sender, const std::string& adapter, const Heard& heard) {
    if (gate && !gate->claim(sender, record)) return;
    ctx->admit(record, sender, adapter, heard);
}

std::string_view first_line(std::string_view text) {
    return text.substr(0, text.find(protocol::CRLF));
}

void send_search(net::UdpSocket& sock, const MulticastSearch& target) {
    sock.send_to(target.request, target.group, protocol::SSDP_MULTICAST_PORT);
}

// Before a receive on a search socket: sends the copies that are due and
// shortens the socket's time-out so that the next copy is not late. Throws
// std::system_error when the time-out cannot be set.
void send_due_copies(net::UdpSocket& sock, RepeatSchedule& copies, const MulticastSearch& target) {
    using namespace std::chrono_literals;
    const auto now = RepeatSchedule::Clock::now();
    while (copies.take_due(now)) {
        try {
            send_search(sock, target);
        } catch (const std::system_error&) {
            // Left out: the answers to the copies that went out are still heard.
        }
    }
    std::chrono::duration<double> wait = SSDP_SEARCH_RECEIVE_TIMEOUT;
    if (const auto next = copies.next_due())
        wait = std::clamp<std::chrono::duration<double>>(*next - now, 1ms, wait);
    sock.set_receive_timeout(wait);
}

// Ends the search state as the walk's normal end does. The last address's
// answers come until its window ends; its admissions get their grace after that.
void end_walk(const SsdpSearchContext& ctx) {
    if (ctx.finish_admissions_by)
        ctx.finish_admissions_by(std::chrono::steady_clock::now() + SSDP_TIMEOUT +
                                 SSDP_ADMISSION_GRACE);
    ctx.in_process->clear();
    ctx.pool->stop_notify();
}

// Reads announcements from a notify socket until either flag is set: every
// NOTIFY new to this search goes to admission, found through `adapter_of`
// the datagram.
void read_announcements(const SsdpSearchContextPtr& ctx, AdmissionGate& gate, net::UdpSocket& sock,
                        const Event& timer_stop_event,
                        const std::function<std::string(const net::Datagram&)>& adapter_of) {
    receive_loop(sock, protocol::UDP_RECEIVE_MAX_BYTES,
                 {.destroy_flag = ctx->destroy_flag,
                  .stop_flag = &timer_stop_event,
                  .take = [&](const net::Datagram& datagram) {
                      // Searches of every host (our own included) arrive here too.
                      if (first_line(datagram.data) != protocol::SSDP_NOTIFY_START_LINE)
                          return Next::go_on;
                      take_notify(ctx, &gate, datagram, adapter_of(datagram));
                      return Next::go_on;
                  }});
}

// One address of the walk: its NOTIFY listener (when it has one), the head
// start, then its search with its answers.
struct AddressStart {
    std::shared_ptr<net::UdpSocket> sock;  // bound to the address
    MulticastSearch target;
    std::function<void(const Event& stop_flag)> listen;  // null: no listener of its own
};

}  // namespace

MulticastSearch ipv4_search_target() {
    return {protocol::SSDP_MSEARCH_REQUEST, SSDP_GROUP};
}

MulticastSearch ipv6_search_target(const net::Ipv6Source& source) {
    if (source.link_local)
        return {protocol::SSDP_MSEARCH_REQUEST_LINK,
                std::string(protocol::SSDP_MULTICAST_ADDRESS_LINK)};
    return {protocol::SSDP_MSEARCH_REQUEST_SITE,
            std::string(protocol::SSDP_MULTICAST_ADDRESS_SITE)};
}

std::unique_ptr<net::UdpSocket> open_notify_socket_v6(int port) {
    auto sock = std::make_unique<net::UdpSocket>(net::IpFamily::v6);
    sock->set_reuse_addr();
    sock->set_reuse_port();
    sock->bind("", port);
    return sock;
}

bool join_ipv6_notify_groups(net::UdpSocket& sock, unsigned interface_index) {
    bool joined = false;
    for (const std::string_view group :
         {protocol::SSDP_MULTICAST_ADDRESS_LINK, protocol::SSDP_MULTICAST_ADDRESS_SITE}) {
        try {
            sock.join_group(std::string(group), interface_index);
            joined = true;
        } catch (const std::system_error& e) {
            if (e.code().value() == EADDRINUSE) joined = true;  // from an earlier search
        }
    }
    return joined;
}

bool AdmissionGate::claim(const net::Sender& sender, const SSDPRecord& record) {
    const std::uint64_t key = report_key(sender, record);
    std::lock_guard lock(_lock);
    if (_seen.size() >= MAX_ADMISSIONS) {
        ++_refused;
        if (!_limit_logged) {
            _limit_logged = true;
            log::error("More than " + std::to_string(MAX_ADMISSIONS) +
                       " different SSDP reports in one search; the rest are ignored.");
        }
        return false;
    }
    if (_seen.insert(key).second) return true;
    ++_refused;
    return false;
}

bool AdmissionGate::first_datagram(const net::Sender& sender, std::string_view text) {
    // The sender's port is left out, as for reports.
    // Two keyed hashes are as hard to make collide as one of both texts,
    // without copying the datagram.
    const KeyedHash& hash = KeyedHash::per_run();
    const std::uint64_t key = hash(text) ^ std::rotl(hash(sender.address), 17);
    std::lock_guard lock(_datagrams_lock);
    if (_datagrams.contains(key)) return false;
    if (_datagrams.size() < MAX_DATAGRAMS) _datagrams.insert(key);
    return true;
}

std::size_t AdmissionGate::admitted() const {
    std::lock_guard lock(_lock);
    return _seen.size();
}

std::size_t AdmissionGate::refused() const {
    std::lock_guard lock(_lock);
    return _refused;
}

void ssdp_search_task(const SsdpSearchContextPtr& ctx) {
    if (ctx->destroy_flag->is_set()) return;
    ctx->in_process->set();
    ctx->in_process_after->set();

    auto gate = std::make_shared<AdmissionGate>();
    std::vector<SSDPSearchThread::ThreadPtr> listeners;
    try {
        const std::vector<net::Adapter> adapters = ctx->get_adapters();
        if (ctx->begin_admissions) ctx->begin_admissions(adapters);
        ctx->pool->delete_all();
        ctx->pool->add_adapters(adapters, SSDP_TIMEOUT, SSDP_NOTIFY_TIMEOUT);
        // Every usable address has the pair of threads of its slot; one that
        // cannot be bound leaves its slot idle. The IPv4 addresses come first,
        // so that an IPv4 search goes out as it always has.
        std::size_t slot = 0;
        bool notify_started = false;
        const auto start = [&](const AddressStart& address) {
            if (!notify_started) {
                ctx->pool->start_notify();
                notify_started = true;
            }
            // The task refers to its thread's stop_flag; the pool keeps the
            // thread (and so the flag) alive while the task runs.
            if (address.listen) {
                SSDPSearchThread::ThreadPtr notify = ctx->pool->notify_thread(slot);
                notify->start();
                notify->add_task(
                    [listen = address.listen, flag = &notify->stop_flag] { listen(*flag); });
                listeners.push_back(notify);
                std::this_thread::sleep_for(SSDP_NOTIFY_HEAD_START);
            }
            SSDPSearchThread::ThreadPtr search = (*ctx->pool)[slot];
            search->start();
            search->add_task([ctx, gate, sock = address.sock, target = address.target,
                              flag = &search->stop_flag] {
                ssdp_search_adapter_task(ctx, gate, sock, *flag, target);
            });
        };

        const std::vector<std::string> addresses =
            ctx->search_ipv4 ? net::usable_ipv4(adapters) : std::vector<std::string>{};
        for (const std::string& local : addresses) {
            if (ctx->destroy_flag->is_set()) return;
            std::shared_ptr<net::UdpSocket> sock = ctx->open_socket();
            try {
                sock->bind(local, 0);
            } catch (const std::system_error&) {
                ++slot;
                continue;  // the address went away or cannot be used
            }
            start({sock, ipv4_search_target(), [ctx, gate, local](const Event& flag) {
                       listen_notify_task(ctx, gate, local, flag);
                   }});
            ++slot;
        }

        const std::vector<net::Ipv6Source> sources =
            ctx->search_ipv6 ? net::usable_ipv6(adapters) : std::vector<net::Ipv6Source>{};
        std::vector<unsigned> listened;  // interfaces whose announcements are read
        for (const net::Ipv6Source& source : sources) {
            if (ctx->destroy_flag->is_set()) return;
            std::shared_ptr<net::UdpSocket> sock = ctx->open_socket6();
            try {
                sock->bind(net::address_text(source), 0);
                sock->set_multicast_interface_index(source.interface_index);
            } catch (const std::system_error&) {
                ++slot;
                continue;  // tentative, gone, or an interface without multicast
            }
            AddressStart address{sock, ipv6_search_target(source), nullptr};
            // One listener an interface: its groups are joined once.
            if (std::find(listened.begin(), listened.end(), source.interface_index) ==
                listened.end()) {
                listened.push_back(source.interface_index);
                address.listen = [ctx, gate, index = source.interface_index,
                                  sources](const Event& flag) {
                    listen_notify6_task(ctx, gate, index, sources, flag);
                };
            }
            start(address);
            ++slot;
        }
        end_walk(*ctx);
    } catch (...) {
        ctx->report->print_i(SSDP_SEARCH_FAILURE_TEXT + failure_details(std::current_exception()));
        // The search must not stay marked as running after a failed walk.
        try {
            end_walk(*ctx);
        } catch (...) {
            ctx->in_process->clear();
        }
    }
    if (!ctx->destroy_flag->is_set()) ctx->show_info();
    for (const auto& listener : listeners) listener->wait_idle();
}

void ssdp_search_adapter_task(const SsdpSearchContextPtr& ctx,
                              const std::shared_ptr<AdmissionGate>& gate,
                              const std::shared_ptr<net::UdpSocket>& sock,
                              const Event& timer_stop_event, const MulticastSearch& target) {
    try {
        sock->set_receive_timeout(SSDP_SEARCH_RECEIVE_TIMEOUT);
        send_search(*sock, target);
    } catch (const std::system_error&) {
        sock->close();
        return;
    }
    RepeatSchedule copies(SSDP_SEARCH_COPIES, SSDP_SEARCH_COPY_INTERVAL,
                          RepeatSchedule::Clock::now());
    _listen_and_capture_returned_responses_url(ctx, gate, *sock, timer_stop_event, &copies, target);
    sock->close();
}

void _listen_and_capture_returned_responses_url(const SsdpSearchContextPtr& ctx,
                                                const std::shared_ptr<AdmissionGate>& gate,
                                                net::UdpSocket& sock, const Event& timer_stop_event,
                                                RepeatSchedule* copies,
                                                const MulticastSearch& target) {
    // The socket is bound to one local address: every answer came through it.
    std::string adapter;
    try {
        adapter = sock.local_address();
    } catch (const std::system_error&) {
        // Closed under us: the loop below ends at once.
    }
    bool sending = copies != nullptr;
    receive_loop(sock, protocol::UDP_RECEIVE_MAX_BYTES,
                 {.destroy_flag = ctx->destroy_flag,
                  .stop_flag = &timer_stop_event,
                  .before =
                      [&] {
                          if (sending) {
                              send_due_copies(sock, *copies, target);
                              sending = copies->next_due().has_value();
                          }
                          return Next::go_on;
                      },
                  .take =
                      [&](const net::Datagram& datagram) {
                          // Devices answer every copy of the search, often with the same bytes.
                          if (!gate->first_datagram(datagram.sender, datagram.data))
                              return Next::go_on;
                          const SSDPRecord record = parse_ssdp_data(datagram.data, datagram.sender,
                                                                    *ctx->report, *ctx->out);
                          // An answer whose SERVER names an empty product is no device of
                          // interest.
                          if (!record.get("server").empty())
                              hand_over(ctx, gate.get(), record, datagram.sender, adapter,
                                        heard_from(record, parse_ssdp_presence(datagram.data),
                                                   datagram.sender, Moment::now()));
                          return Next::go_on;
                      }});
}

void listen_notify_task(const SsdpSearchContextPtr& ctx, const std::shared_ptr<AdmissionGate>& gate,
                        const std::string& interface_ip, const Event& timer_stop_event) {
    net::UdpSocket& sock = *ctx->sock_notify;
    try {
        sock.add_membership(SSDP_GROUP, interface_ip);
    } catch (const std::system_error&) {
        // Already a member from an earlier search, or the address went away.
    }
    // The socket is bound to every address: each announcement tells which
    // interface it came in on. Set by every listener; setting it twice is harmless.
    try {
        sock.set_receive_local_address();
    } catch (const std::system_error&) {
        // Announcements are still taken, their adapter unknown.
    }
    try {
        sock.set_receive_timeout(SSDP_NOTIFY_RECEIVE_TIMEOUT);
    } catch (const std::system_error&) {
        return;
    }
    read_announcements(ctx, *gate, sock, timer_stop_event,
                       [](const net::Datagram& datagram) { return datagram.local; });
}

void listen_notify6_task(const SsdpSearchContextPtr& ctx,
                         const std::shared_ptr<AdmissionGate>& gate, unsigned interface_index,
                         const std::vector<net::Ipv6Source>& sources,
                         const Event& timer_stop_event) {
    if (ctx->sock_notify6 == nullptr || !ctx->sock_notify6->is_open()) return;
    net::UdpSocket& sock = *ctx->sock_notify6;
    if (!join_ipv6_notify_groups(sock, interface_index)) return;
    try {
        sock.set_receive_local_address();
        sock.set_receive_timeout(SSDP_NOTIFY_RECEIVE_TIMEOUT);
    } catch (const std::system_error&) {
        return;
    }
    read_announcements(ctx, *gate, sock, timer_stop_event, [&sources](const net::Datagram& d) {
        return ipv6_announcement_adapter(d, sources);
    });
}

std::string ipv6_announcement_adapter(const net::Datagram& datagram,
                                      const std::vector<net::Ipv6Source>& sources) {
    if (!datagram.local.empty()) return datagram.local;
    const net::Ipv6Source* found = nullptr;
    for (const net::Ipv6Source& source : sources) {
        if (source.interface_index != datagram.interface_index) continue;
        if (found == nullptr || (source.link_local && !found->link_local)) found = &source;
    }
    return found != nullptr ? net::address_text(*found) : std::string();
}

void take_notify(const SsdpSearchContextPtr& ctx, AdmissionGate* gate,
                 const net::Datagram& datagram, const std::string& adapter) {
    const Moment now = Moment::now();
    const SsdpPresence presence = parse_ssdp_presence(datagram.data);
    // A device repeats its alive between a byebye and its return: a repeat
    // still counts, but its parse problems were reported the first time.
    // Between searches (no gate) nobody reads the report: nothing is reported.
    const bool first = gate && gate->first_datagram(datagram.sender, datagram.data);
    ErrorReport scratch;
    std::ostringstream quiet;
    const SSDPRecord record =
        first ? parse_ssdp_data(datagram.data, datagram.sender, *ctx->report, *ctx->out)
              : parse_ssdp_data(datagram.data, datagram.sender, scratch, quiet);
    if (presence.nts == SsdpPresence::Nts::byebye) {
        // A device that leaves is no device to list.
        if (ctx->presence) ctx->presence->take(record, presence, datagram.sender, adapter, now);
        return;
    }
    // No LOCATION (a bare announcement): nothing to read or show, and a row
    // would say only "Not provided".
    if (!has_location(record)) return;
    if (presence.nts == SsdpPresence::Nts::alive && ctx->presence) {
        ctx->presence->take(
            record, presence, datagram.sender, adapter, now,
            [&ctx, gate](const SSDPRecord& r, const net::Sender& s, const std::string& through,
                         const Heard& heard) { hand_over(ctx, gate, r, s, through, heard); });
        return;
    }
    // Between searches only presence counts.
    if (!first) return;
    hand_over(ctx, gate, record, datagram.sender, adapter,
              heard_from(record, presence, datagram.sender, now));
}

}  // namespace quorvel
