/*
 * Runs the program's discovery side: it owns the IPv4 and IPv6 notify sockets, the SSDP-search,
 * legacy-search and typed-search workers, the per-address thread pool, the admission pipeline, the
 * presence desk and, when asked, a listener for announcements between searches. Each task fills a
 * context with pointers into the finder's members and callbacks into it, then runs the task given
 * through set_tasks or the program's own. Calls follow one order: claim_notify_port, start, any
 * number of searches or settings changes, then stop, join and closing the sockets, which the
 * destructor also does.
 */
#include "device_finder.h"

#include <algorithm>
#include <stdexcept>
#include <system_error>

#include "discovery/legacy_search.h"
#include "discovery/receive_loop.h"
#include "discovery/ssdp_search.h"
#include "discovery/typed_search.h"
#include "net/http_fetch.h"
#include "protocol.h"
#include "settings/change_settings.h"
#include "util/log.h"

namespace quorvel {

std::string notify_port_in_use_text(int port) {
    return "SSDP port (" + std::to_string(port) + ") is already in use.";
}

// Until start() makes the admission pipeline, what the presence desk's callback passes to
// add_new_item_task is dropped.
DeviceFinder::DeviceFinder(FinderBoxes boxes)
    : _presence(
          devices,
          // Deferred announcements: fetched after their interval, by no search.
          [this](const SSDPRecord& record, const net::Sender& sender, const std::string& adapter,
                 const Heard& heard) { add_new_item_task(record, sender, adapter, heard, false); }),
      _boxes(std::move(boxes)) {}

// The sockets close last: running tasks' contexts hold raw pointers to them, so they go only after
// join has waited for every worker.
DeviceFinder::~DeviceFinder() {
    stop();
    join();
    close_notify_socket();
}

bool DeviceFinder::claim_notify_port(int port) {
    // The reuse options go before bind, since only a socket bound after them can share port 1900
    // with another program.
    sock_notify.set_reuse_addr();
    sock_notify.set_reuse_port();  // ENOPROTOOPT is tolerated; other failures end start-up
    sock_notify.set_multicast_ttl(protocol::SSDP_MULTICAST_TTL);
    try {
        // Only the IPv4 bind decides the result; an IPv6 failure is logged and the finder goes on
        // with sock_notify6 null.
        sock_notify.bind("", port);
    } catch (const std::system_error&) {
        sock_notify.close();
        return false;
    }
    try {
        sock_notify6 = open_notify_socket_v6(port);
    } catch (const std::system_error& e) {
        log::info(std::string("No IPv6 announcements: ") + e.what());
    }
    return true;
}

std::optional<int> DeviceFinder::notify_port() const {
    if (!sock_notify.is_open()) return std::nullopt;
    return sock_notify.local_port();
}

void DeviceFinder::start() {
    try {
        net::http_global_init();
    } catch (const std::runtime_error&) {
        // Admission's fetcher reports it again, where its failure is shown.
    }
    // The pipeline holds pointers to the finder's registry, report and closing flag, so it must
    // end before them; join resets it.
    AdmissionContext admission;
    admission.registry = &devices;
    admission.report = &info;
    admission.destroy_flag = &_destroy_flag;
    admission.out = _out;
    _admissions = std::make_unique<AdmissionPipeline>(admission);
    if (_listen_between) {
        NotifyListener::Hooks hooks;
        hooks.take = [this](const net::Datagram& datagram) { take_between_searches(datagram); };
        // The listener sleeps until the earlier of the registry's next expiry and the presence
        // desk's next fetch: an expiry in 30 s and a fetch in 5 s give 5 s; with neither it gets
        // none.
        hooks.next_due = [this] {
            auto due = devices.next_expiry();
            if (auto fetch = _presence.next_due(); fetch && (!due || *fetch < *due)) due = fetch;
            return due;
        };
        hooks.run_due = [this] {
            const Moment now = Moment::now();
            devices.expire(now);
            _presence.run_due(now);
        };
        hooks.addresses_changed = [this] { join_announcement_groups(); };
        _listener = std::make_unique<NotifyListener>(std::move(hooks));
        try {
            // Without an address watch listening still works; adapters added later are joined when
            // resume_listening runs after the next search.
            _address_watch = std::make_unique<net::AddressWatch>();
        } catch (const std::system_error& e) {
            log::info(std::string("New adapters are joined at the next search: ") + e.what());
        }
    }
    devices.set_on_change([this] {
        // The listener's next due time may be sooner now.
        if (_listener) _listener->wake();
        if (_on_devices_changed) _on_devices_changed();
    });
    _ssdp_search_thread.start();
    _old_search_thread.start();
    _typed_search_thread.start();
    _started = true;
}

void DeviceFinder::set_interface_choice(net::InterfaceChoice choice) {
    std::lock_guard lock(_choice_lock);
    _choice = std::move(choice);
}

net::InterfaceChoice DeviceFinder::interface_choice() const {
    std::lock_guard lock(_choice_lock);
    return _choice;
}

std::vector<net::Adapter> DeviceFinder::chosen_adapters() const {
    return net::chosen_adapters(net::get_adapters(), interface_choice());
}

// Clearing happens on the caller's thread before queueing, so the list is already empty when this
// returns. The SSDP search shares its worker with settings changes, so the two never overlap.
void DeviceFinder::start_search() {
    devices.clear_all();
    _presence.clear();
    info.clear();
    _ssdp_search_thread.add_task([this] { ssdp_search_task(); });
    // The maker's legacy protocol is IPv4 broadcast: an IPv6-only search leaves it out.
    if (_search_ipv4) _old_search_thread.add_task([this] { old_search_task(); });
}

// Unlike start_search, the registry and presence desk are kept; the targets are moved into the
// queued task.
void DeviceFinder::start_typed_search(std::vector<SearchTarget> targets) {
    info.clear();
    _typed_search_thread.add_task(
        [this, targets = std::move(targets)] { typed_search_task(targets); });
}

bool DeviceFinder::typed_busy() const {
    return !_typed_search_thread.empty() || _typed_search_thread.task_in_process();
}

void DeviceFinder::start_settings_change(const std::string& uuid,
                                         const MIPASSettings& settings_dict) {
    info.clear();
    _ssdp_search_thread.add_task(&DeviceFinder::change_ip_multicast_task, this, uuid,
                                 settings_dict);
}

FinderStatus DeviceFinder::status() const {
    FinderStatus status;
    status.search_busy = search_busy();
    status.pool_busy = pool_busy();
    status.typed_busy = typed_busy();
    status.legacy_busy = legacy_busy();
    status.search_worker_busy =
        !_ssdp_search_thread.empty() || _ssdp_search_thread.task_in_process();
    status.changing_settings = _changing_settings.is_set();
    status.closing = _destroy_flag.is_set();
    status.search_end_owed = _in_process_after.is_set();
    return status;
}

SearchPhase DeviceFinder::take_search_phase() {
    // A search marks its end as owed when it begins; the mark is set again on
    // every busy look, so that a search begun just after the last look
    // cleared it still gets its last draw.
    if (search_busy()) {
        _in_process_after.set();
        return SearchPhase::searching;
    }
    // Over three ticks: busy gives searching and sets the mark; not busy with the mark set gives
    // ended and clears it; the next tick gives idle.
    if (_in_process_after.is_set()) {
        _in_process_after.clear();
        return SearchPhase::ended;
    }
    return SearchPhase::idle;
}

// The legacy search is not counted here; legacy_busy and search_pending report it.
bool DeviceFinder::search_busy() const {
    // Announcements fetched between searches are no search.
    return _in_process.is_set() || (_admissions && _admissions->search_busy()) ||
           _ssdp_threads.in_process() || typed_busy();
}

bool DeviceFinder::pool_busy() const {
    return _in_process.is_set() || _ssdp_threads.in_process();
}

bool DeviceFinder::legacy_busy() const {
    return !_old_search_thread.empty() || _old_search_thread.task_in_process();
}

bool DeviceFinder::search_pending() const {
    // The queue before the task: the worker marks a task as running before
    // it leaves the queue, so a task is never between the two unseen. The
    // task sets _in_process before it starts anything search_busy() counts.
    if (!_ssdp_search_thread.empty() || _ssdp_search_thread.task_in_process()) return true;
    return search_busy() || legacy_busy();
}

// Only tasks under way count, not queued ones: after stop() the close waits for running tasks to
// reach their next look.
bool DeviceFinder::workers_idle() const {
    return !(_admissions && _admissions->busy()) && !_ssdp_search_thread.task_in_process() &&
           !_old_search_thread.task_in_process() && !_typed_search_thread.task_in_process();
}

void DeviceFinder::stop() {
    // The closing flag goes first so every task and callback sees it before the workers are told
    // to stop; stop_all waits for the pool's threads.
    _destroy_flag.set();
    if (_listener) _listener->pause();
    if (_admissions) _admissions->stop();
    _ssdp_search_thread.stop_thread();
    _old_search_thread.stop_thread();
    _typed_search_thread.stop_thread();
    _ssdp_threads.stop_all();
}

void DeviceFinder::join() {
    _ssdp_search_thread.join();
    // After the SSDP worker: its last task may have started the listener again.
    if (_listener) _listener->pause();
    _old_search_thread.join();
    _typed_search_thread.join();
    _ssdp_threads.stop_all();
    // The pipeline goes last, once no worker can call admit; add_new_item_task then finds it null.
    _admissions.reset();
}

void DeviceFinder::show_info() {
    const std::string report = info.copy();
    if (report.empty() || _destroy_flag.is_set() || !_boxes.show_report) return;
    _boxes.show_report(report);
}

// --- The tasks: each hands its task the finder's state as the task's context ---

void DeviceFinder::ssdp_search_task() {
    // The context points into the finder, so it holds only while the finder lives.
    auto ctx = std::make_shared<SsdpSearchContext>();
    ctx->destroy_flag = &_destroy_flag;
    ctx->in_process = &_in_process;
    ctx->in_process_after = &_in_process_after;
    ctx->pool = &_ssdp_threads;
    ctx->sock_notify = &sock_notify;
    ctx->sock_notify6 = sock_notify6.get();
    ctx->search_ipv4 = _search_ipv4;
    ctx->search_ipv6 = _search_ipv6;
    ctx->report = &info;
    ctx->admit = [this](const SSDPRecord& record, const net::Sender& sender,
                        const std::string& adapter,
                        const Heard& heard) { add_new_item_task(record, sender, adapter, heard); };
    // Every interface's addresses, the ones left out of the search too: no
    // description is fetched from this computer.
    ctx->begin_admissions = [this](const std::vector<net::Adapter>&) { begin_admissions(); };
    ctx->finish_admissions_by = [this](std::chrono::steady_clock::time_point deadline) {
        if (_admissions) _admissions->finish_by(deadline);
    };
    ctx->show_info = [this] { show_info(); };
    ctx->get_adapters = [this] { return chosen_adapters(); };
    ctx->out = _out;
    ctx->presence = &_presence;
    // Listening pauses while the task uses the notify socket; _searched is set afterwards, so the
    // listener first starts once a search has ended.
    pause_listening();
    if (_tasks.ssdp_search)
        _tasks.ssdp_search(ctx);
    else
        quorvel::ssdp_search_task(ctx);
    _searched = true;
    resume_listening();
}

std::vector<net::UdpSocket*> DeviceFinder::announcement_sockets() {
    std::vector<net::UdpSocket*> sockets;
    if (_search_ipv4) sockets.push_back(&sock_notify);
    if (_search_ipv6 && sock_notify6 && sock_notify6->is_open())
        sockets.push_back(sock_notify6.get());
    return sockets;
}

void DeviceFinder::pause_listening() {
    if (_listener) _listener->pause();
}

void DeviceFinder::resume_listening() {
    // The listener stays off without a listener from start(), before any search has ended, while
    // closing, or with the IPv4 socket closed.
    if (!_listener || !_searched || _destroy_flag.is_set() || !sock_notify.is_open()) return;
    // The socket may be new (a settings change replaces it): it joins the
    // groups again.
    join_announcement_groups();
    _listener->start(announcement_sockets(), _address_watch.get());
}

void DeviceFinder::join_announcement_groups() {
    std::vector<net::Adapter> every;
    try {
        every = net::get_adapters();
    } catch (const std::exception&) {
        return;  // listening goes on with the memberships the sockets have
    }
    // Every interface's addresses go to admission as this computer's own; only the chosen
    // interfaces get memberships.
    if (_admissions) _admissions->set_own_addresses(net::local_addresses(every));
    const std::vector<net::Adapter> chosen = net::chosen_adapters(every, interface_choice());
    if (_search_ipv4 && sock_notify.is_open()) {
        for (const std::string& local : net::usable_ipv4(chosen)) {
            try {
                sock_notify.add_membership(std::string(protocol::SSDP_MULTICAST_ADDRESS), local);
            } catch (const std::system_error&) {
                // Already a member there, or the address went away.
            }
        }
        try {
            sock_notify.set_receive_local_address();
        } catch (const std::system_error&) {
        }
    }
    if (!_search_ipv6 || !sock_notify6 || !sock_notify6->is_open()) return;
    std::vector<net::Ipv6Source> sources = net::usable_ipv6(chosen);
    std::vector<unsigned> joined;
    for (const net::Ipv6Source& source : sources) {
        // IPv6 groups are joined per interface index, not per address: a link-local and a global
        // address both on index 3 join once.
        if (std::find(joined.begin(), joined.end(), source.interface_index) != joined.end())
            continue;
        joined.push_back(source.interface_index);
        join_ipv6_notify_groups(*sock_notify6, source.interface_index);
    }
    try {
        sock_notify6->set_receive_local_address();
    } catch (const std::system_error&) {
    }
    // Kept under the lock because take_between_searches reads it, from the listener's take hook,
    // to find which adapter an IPv6 announcement came through.
    std::lock_guard lock(_sources6_lock);
    _sources6 = std::move(sources);
}

SsdpSearchContextPtr DeviceFinder::announcement_context() {
    // A smaller context than a search's: no pool or sockets, and admit passes of_search false.
    auto ctx = std::make_shared<SsdpSearchContext>();
    ctx->destroy_flag = &_destroy_flag;
    ctx->report = &info;
    ctx->presence = &_presence;
    ctx->admit = [this](const SSDPRecord& record, const net::Sender& sender,
                        const std::string& adapter, const Heard& heard) {
        add_new_item_task(record, sender, adapter, heard, false);
    };
    ctx->out = _out;
    return ctx;
}

void DeviceFinder::take_between_searches(const net::Datagram& received) {
    if (_destroy_flag.is_set()) return;
    // to_text takes a modifiable datagram, so the received one is copied; one that isn't text is
    // dropped.
    net::Datagram datagram = received;
    if (!to_text(datagram)) return;
    const std::string_view text = datagram.data;
    // Only the first line, up to CRLF, is compared with the NOTIFY start line. With no CRLF, find
    // gives npos and substr takes the whole text.
    if (text.substr(0, text.find(protocol::CRLF)) != protocol::SSDP_NOTIFY_START_LINE) return;
    std::string adapter = datagram.local;
    // An IPv6 sender (its address holds ':') is mapped through the sources last joined; IPv4 keeps
    // the local address the datagram arrived on.
    if (datagram.sender.address.find(':') != std::string::npos) {
        std::lock_guard lock(_sources6_lock);
        adapter = ipv6_announcement_adapter(datagram, _sources6);
    }
    take_notify(announcement_context(), nullptr, datagram, adapter);
}

void DeviceFinder::begin_admissions() {
    if (!_admissions) return;
    std::vector<net::Adapter> adapters;
    try {
        adapters = net::get_adapters();
    } catch (const std::system_error&) {
        // The search reports the enumerator's failure itself.
    }
    _admissions->begin_search(net::local_addresses(adapters));
}

void DeviceFinder::old_search_task() {
    LegacySearchContext ctx;
    ctx.destroy_flag = &_destroy_flag;
    ctx.report = &info;
    ctx.registry = &devices;
    ctx.get_adapters = [this] { return chosen_adapters(); };
    if (_tasks.legacy_search)
        _tasks.legacy_search(ctx);
    else
        old_search(ctx);
}

void DeviceFinder::typed_search_task(const std::vector<SearchTarget>& targets) {
    // Set at once, so the window owes a last draw even when the typed search ends between two
    // ticks.
    _in_process_after.set();
    TypedSearchContext ctx;
    ctx.destroy_flag = &_destroy_flag;
    ctx.report = &info;
    ctx.registry = &devices;
    ctx.admit = [this](const SSDPRecord& record, const net::Sender& sender,
                       const std::string& adapter, const std::string& typed_host) {
        // Typed rows get no presence record, so they never go, and carry the host the operator
        // typed.
        add_new_item_task(record, sender, adapter, std::nullopt, true, typed_host);
    };
    ctx.begin_admissions = [this] { begin_admissions(); };
    ctx.finish_admissions_by = [this](std::chrono::steady_clock::time_point deadline) {
        if (_admissions) _admissions->finish_by(deadline);
    };
    ctx.out = _out;
    typed_search(ctx, targets);
    show_info();
}

void DeviceFinder::add_new_item_task(const SSDPRecord& data_dict, const net::Sender& addr,
                                     const std::string& adapter, const std::optional<Heard>& heard,
                                     bool of_search, const std::string& typed_host) {
    if (_admissions) _admissions->admit(data_dict, addr, adapter, heard, of_search, typed_host);
}

void DeviceFinder::change_ip_multicast_task(const std::string& uuid,
                                            const MIPASSettings& settings_dict) {
    // The settings task sees the notify socket only through this wrapper; listening pauses around
    // it as around a search.
    SystemSettingsSocket notify(sock_notify);
    SettingsChangeContext ctx;
    ctx.destroy_flag = &_destroy_flag;
    ctx.changing_settings = &_changing_settings;
    ctx.report = &info;
    ctx.sock_notify = &notify;
    ctx.show_box = [this](Verdict verdict, const std::string& title, const std::string& text) {
        if (_boxes.show_box) _boxes.show_box(verdict, title, text);
    };
    ctx.show_info = [this] { show_info(); };
    ctx.end_program = [this] {
        if (_boxes.end_program) _boxes.end_program();
    };
    ctx.get_adapters = [this] { return chosen_adapters(); };
    pause_listening();
    if (_tasks.settings_change)
        _tasks.settings_change(ctx, uuid, settings_dict);
    else
        quorvel::change_ip_multicast_task(ctx, uuid, settings_dict);
    // On the socket the change left: the device announces its new address there.
    resume_listening();
}

}  // namespace quorvel
