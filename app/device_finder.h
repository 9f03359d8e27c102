#pragma once
// The program's network side, with no window: the notify socket on port
// 1900, the SSDP-search and legacy-search workers, the per-address search
// threads, admission, the devices of the current search, the error report and
// the shared events. The main window drives one from its Search button and
// refresh loop; `quorvel --scan` drives one from the command line.
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "discovery/admission_pipeline.h"
#include "discovery/legacy_search.h"
#include "discovery/notify_listener.h"
#include "discovery/presence_desk.h"
#include "discovery/search_target.h"
#include "discovery/ssdp_parser.h"
#include "discovery/ssdp_search.h"
#include "error_report.h"
#include "net/adapters.h"
#include "net/address_watch.h"
#include "net/udp_socket.h"
#include "protocol.h"
#include "quorveldevice/device_registry.h"
#include "settings/change_settings.h"
#include "settings/mipas_request.h"
#include "thread/event.h"
#include "thread/process_thread.h"
#include "thread/ssdp_search_thread.h"

namespace quorvel {

// What the operator is told when the notify port is held by a program that
// does not share it: "SSDP port (1900) is already in use."
std::string notify_port_in_use_text(int port);

// What the finder asks of whoever shows its results. Each is called on a
// worker, which waits until it returns; none is called once the program is
// closing, except end_program.
struct FinderBoxes {
    // The error report (never empty) at the end of a search's walk or of a
    // settings change.
    std::function<void(const std::string& report)> show_report;
    // A message box: a settings verdict, or port 1900 lost (an error).
    std::function<void(Verdict verdict, const std::string& title, const std::string& text)>
        show_box;
    // Port 1900 was lost during a settings change and its box dismissed: the
    // program ends (the finder is already closing).
    std::function<void()> end_program;
};

// What the finder is doing, as one look at it: the window reads one each
// refresh tick, a scan or a watch when it waits.
struct FinderStatus {
    // The SSDP side of a search is under way: its walk, its listening
    // threads or its admissions; or a typed search.
    bool search_busy = false;
    // The walk or the listening threads (admissions left out).
    bool pool_busy = false;
    // A typed search is queued or under way.
    bool typed_busy = false;
    // The legacy search is queued or under way (the Search button does not
    // wait for it; a scan does).
    bool legacy_busy = false;
    // The SSDP-search worker, which runs the searches and the settings
    // changes, has a task queued or under way.
    bool search_worker_busy = false;
    // A settings change is under way.
    bool changing_settings = false;
    // The program is closing: every task leaves at its next look.
    bool closing = false;
    // A search has begun whose end the window has not drawn yet (see
    // take_search_phase()).
    bool search_end_owed = false;
};

// Where a search is, for the window's table: drawn every tick while
// `searching`, once more when `ended`.
enum class SearchPhase { idle, searching, ended };

// What the workers run, each given the context the finder fills. Empty ones
// are the program's own tasks; tests put in their own to play a task's part
// step by step with the same context.
struct FinderTasks {
    std::function<void(const SsdpSearchContextPtr& ctx)> ssdp_search;
    std::function<void(const LegacySearchContext& ctx)> legacy_search;
    std::function<void(const SettingsChangeContext& ctx, const std::string& uuid,
                       const MIPASSettings& settings)>
        settings_change;
};

class DeviceFinder {
  public:
    static constexpr int MULTICAST_SSDP_PORT = protocol::SSDP_MULTICAST_PORT;

    // Starts nothing: claim_notify_port() and start() follow.
    explicit DeviceFinder(FinderBoxes boxes);
    DeviceFinder(const DeviceFinder&) = delete;
    DeviceFinder& operator=(const DeviceFinder&) = delete;
    // stop(), then joins every thread; closes the notify socket.
    ~DeviceFinder();

    // Binds the notify socket to `port` on every address, sharing it (address
    // and, where the system has it, port reuse) with other programs that
    // share it too. False when the port is taken (the socket is closed
    // again). Throws std::system_error when port reuse is refused for another
    // reason than the system lacking it. The IPv6 notify socket is bound to
    // the same port alike; without it (no IPv6, the port taken on IPv6) the
    // program goes on without hearing announcements on IPv6.
    bool claim_notify_port(int port = MULTICAST_SSDP_PORT);
    // The port the IPv4 notify socket is bound to; none once it is closed
    // (or never bound).
    std::optional<int> notify_port() const;
    // Which families a search covers; both unless set before a search.
    void set_search_families(bool ipv4, bool ipv6) {
        _search_ipv4 = ipv4;
        _search_ipv6 = ipv6;
    }
    // Where the "Warning:" lines of parsing and the "Exception for xml_dict"
    // lines of admission go; standard output unless set before start().
    void set_diagnostics(std::ostream& out) { _out = &out; }
    // Before the first search: what the workers run (see FinderTasks).
    void set_tasks(FinderTasks tasks) { _tasks = std::move(tasks); }
    // Starts the workers and admission. Throws std::runtime_error when
    // libcurl cannot start.
    void start();
    // Before start(): from the end of the first search on, the finder keeps
    // listening for announcements (see listening()) until it stops.
    void listen_between_searches() { _listen_between = true; }
    // Any thread. Called, on the thread that made it, after every change of
    // the device list; must not block. Set before start().
    void set_on_devices_changed(std::function<void()> on_change) {
        _on_devices_changed = std::move(on_change);
    }
    // Any thread. True while announcements are listened for between searches.
    bool listening() const { return _listener && _listener->listening(); }

    // Any thread: the interfaces that searches and settings changes begun
    // from now on go out from (every one until set).
    void set_interface_choice(net::InterfaceChoice choice);
    net::InterfaceChoice interface_choice() const;
    // The adapters the choice leaves, as the system lists them now. Throws
    // what the enumerator throws.
    std::vector<net::Adapter> chosen_adapters() const;

    // --- What is found (any thread) ---
    // The devices of the current search; the registry keeps its own lock.
    DeviceRegistry& registry() { return devices; }
    // The failures of the current search or settings change.
    const ErrorReport& report() const { return info; }
    void print_i(const std::string& text) { info.print_i(text); }
    // Shows the error report through the boxes, unless it is empty or the
    // program is closing; waits until the box is dismissed.
    void show_info();

    // --- Work (any thread; each returns at once) ---
    // A new search: the device list and the error report are emptied, then
    // the SSDP search and (when IPv4 is searched) the legacy search are
    // queued on their workers.
    void start_search();
    // A search of typed targets (read and refused beforehand; IPv6 ones
    // left out): the error report is emptied and the search queued on its
    // own worker. The list is kept: what it finds joins what is listed.
    void start_typed_search(std::vector<SearchTarget> targets);
    // A settings change for `uuid`: the error report is emptied and the
    // change queued on the SSDP-search worker (after a search queued before).
    void start_settings_change(const std::string& uuid, const MIPASSettings& settings_dict);
    // Hands the device that sent `data_dict`, found through the local address
    // `adapter`, to admission, which fetches its description and adds it to
    // the device list, unless closing; never blocks. `heard`: what the
    // datagram said of the device's presence (none: its row never goes).
    // `of_search` false: an announcement between searches. `typed_host`: the
    // host the operator typed, for a typed description URL. Failures go to
    // the error report.
    void add_new_item_task(const SSDPRecord& data_dict, const net::Sender& addr,
                           const std::string& adapter,
                           const std::optional<Heard>& heard = std::nullopt, bool of_search = true,
                           const std::string& typed_host = {});

    // --- State (any thread) ---
    FinderStatus status() const;
    // The refresh loop's look at the search, once a tick (one thread only):
    // `searching` while status().search_busy; then `ended` once, for the last
    // draw of what the search found; `idle` until a search begins again.
    SearchPhase take_search_phase();
    // No task of any worker is under way (the close waits for this).
    bool workers_idle() const;
    // Some part of the searches started so far is still to come or under
    // way: an SSDP search task queued or running, its listening threads or
    // admissions, or the legacy search. Unlike search_busy, already true
    // when start_search() returns, before the SSDP task has begun; false
    // once everything the search will ever list is listed.
    bool search_pending() const;

    // --- The end ---
    // Any thread: the program is closing. Nothing is shown from now on and
    // every task leaves at its next look; stop() follows.
    void mark_closing() { _destroy_flag.set(); }
    // Marks everything to stop: closing marked, every fetch ended, the
    // workers told to stop, and the per-address threads stopped (they end
    // within a moment; this waits for them). The caller then waits for
    // workers_idle(): each task leaves at its next time-out.
    void stop();
    // Closes the notify sockets (after the workers are idle). The listener
    // goes first: a search that ended just as the program began to close
    // may have started it again.
    void close_notify_socket() {
        if (_listener) _listener->pause();
        sock_notify.close();
        if (sock_notify6) sock_notify6->close();
    }
    // After stop(): waits for every thread of the finder to end.
    void join();

  private:
    // --- The tasks, on the workers ---
    // The SSDP search task (SSDP-search worker). Never throws.
    void ssdp_search_task();
    // The legacy search task (legacy-search worker). Never throws.
    void old_search_task();
    // The typed search task (typed-search worker): owes the window the
    // search's end and shows the error report at its end. Never throws.
    void typed_search_task(const std::vector<SearchTarget>& targets);
    // The settings-change task (SSDP-search worker). Never throws.
    void change_ip_multicast_task(const std::string& uuid, const MIPASSettings& settings_dict);

    bool search_busy() const;
    bool pool_busy() const;
    bool typed_busy() const;
    bool legacy_busy() const;

    // A search's admissions begin, with this computer's addresses on every
    // interface.
    void begin_admissions();

    // The sockets that carry announcements: the notify sockets of the
    // families searched.
    std::vector<net::UdpSocket*> announcement_sockets();
    // Joins the SSDP groups on the notify sockets on every usable address
    // of the chosen interfaces, as they are now, for the families searched;
    // this computer's addresses go to admission. A membership that exists
    // stays. Never throws.
    void join_announcement_groups();
    // On the SSDP-search worker, around its tasks: listening between
    // searches stops while a search or a settings change uses the notify
    // socket, and starts again on the socket as it then is.
    void pause_listening();
    void resume_listening();
    // A NOTIFY heard between searches.
    void take_between_searches(const net::Datagram& datagram);
    SsdpSearchContextPtr announcement_context();

    // The devices of the current search.
    DeviceRegistry devices;
    ErrorReport info;
    // The events the tasks share through their contexts.
    Event _destroy_flag;
    // Set by the SSDP search task while it walks the addresses.
    Event _in_process;
    // Set when a search begins, cleared once the window has drawn its end.
    Event _in_process_after;
    Event _changing_settings;
    // The shared socket on port 1900 (the settings change replaces it).
    net::UdpSocket sock_notify;
    // Its IPv6 counterpart; null when IPv6 port 1900 could not be had.
    std::unique_ptr<net::UdpSocket> sock_notify6;
    ProcessThread _ssdp_search_thread;
    SSDPSearchThread _ssdp_threads;
    ProcessThread _old_search_thread;
    ProcessThread _typed_search_thread;
    // Description fetches and the rows they give; made by start().
    std::unique_ptr<AdmissionPipeline> _admissions;
    // What announcements do to the list, during a search and between searches.
    PresenceDesk _presence;
    FinderTasks _tasks;

    std::unique_ptr<NotifyListener> _listener;
    // Wakes the listener when an address is added or removed; null when the
    // system gives none (new adapters are then joined at the next search).
    std::unique_ptr<net::AddressWatch> _address_watch;
    std::mutex _sources6_lock;  // guards _sources6
    // The IPv6 addresses the groups were last joined on: an announcement is
    // found through one of them.
    std::vector<net::Ipv6Source> _sources6;
    bool _listen_between = false;
    // Set once a search has ended: from then on the listener runs between tasks.
    bool _searched = false;
    std::function<void()> _on_devices_changed;
    FinderBoxes _boxes;
    mutable std::mutex _choice_lock;  // guards _choice
    net::InterfaceChoice _choice;
    bool _started = false;
    bool _search_ipv4 = true;
    bool _search_ipv6 = true;
    std::ostream* _out = &std::cout;
};

}  // namespace quorvel
