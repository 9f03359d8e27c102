#include "device_finder.h"

#include <stdexcept>
#include <system_error>

#include "discovery/legacy_search.h"
#include "discovery/ssdp_search.h"
#include "net/http_fetch.h"
#include "settings/change_settings.h"
#include "util/log.h"

namespace quorvel {

std::string notify_port_in_use_text(int port) {
    return "SSDP port (" + std::to_string(port) + ") is already in use.";
}

DeviceFinder::DeviceFinder(FinderBoxes boxes) : _boxes(std::move(boxes)) {}

DeviceFinder::~DeviceFinder() {
    stop();
    join();
    close_notify_socket();
}

bool DeviceFinder::claim_notify_port(int port) {
    sock_notify.set_reuse_addr();
    sock_notify.set_reuse_port();  // ENOPROTOOPT is tolerated; other failures end start-up
    sock_notify.set_multicast_ttl(32);
    try {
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

void DeviceFinder::start() {
    try {
        net::http_global_init();
    } catch (const std::runtime_error&) {
        // Admission's fetcher reports it again, where its failure is shown.
    }
    AdmissionContext admission;
    admission.registry = &devices;
    admission.report = &info;
    admission.destroy_flag = &_destroy_flag;
    admission.out = _out;
    _admissions = std::make_unique<AdmissionPipeline>(admission);
    _ssdp_search_thread.start();
    _old_search_thread.start();
    _started = true;
}

void DeviceFinder::start_search() {
    devices.clear_all();
    info.clear();
    _ssdp_search_thread.add_task([this] { ssdp_search_task(); });
    // The maker's legacy protocol is IPv4 broadcast: an IPv6-only search leaves it out.
    if (_search_ipv4) _old_search_thread.add_task([this] { old_search_task(); });
}

void DeviceFinder::start_settings_change(const std::string& uuid,
                                         const MIPASSettings& settings_dict) {
    info.clear();
    _ssdp_search_thread.add_task(&DeviceFinder::change_ip_multicast_task, this, uuid,
                                 settings_dict);
}

bool DeviceFinder::search_busy() const {
    return _in_process.is_set() || (_admissions && _admissions->busy()) ||
           _ssdp_threads.in_process();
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

bool DeviceFinder::workers_idle() const {
    return !(_admissions && _admissions->busy()) && !_ssdp_search_thread.task_in_process() &&
           !_old_search_thread.task_in_process();
}

void DeviceFinder::stop() {
    _destroy_flag.set();
    if (_admissions) _admissions->stop();
    _ssdp_search_thread.stop_thread();
    _old_search_thread.stop_thread();
    _ssdp_threads.stop_all();
}

void DeviceFinder::join() {
    _ssdp_search_thread.join();
    _old_search_thread.join();
    _ssdp_threads.stop_all();
    _admissions.reset();
}

void DeviceFinder::show_info() {
    const std::string report = info.copy();
    if (report.empty() || _destroy_flag.is_set() || !_boxes.show_report) return;
    _boxes.show_report(report);
}

// --- The tasks: each hands its task the finder's state as the task's context ---

void DeviceFinder::ssdp_search_task() {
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
                        const std::string& adapter) { add_new_item_task(record, sender, adapter); };
    ctx->begin_admissions = [this](const std::vector<net::Adapter>& adapters) {
        if (_admissions) _admissions->begin_search(net::local_addresses(adapters));
    };
    ctx->finish_admissions_by = [this](std::chrono::steady_clock::time_point deadline) {
        if (_admissions) _admissions->finish_by(deadline);
    };
    ctx->show_info = [this] { show_info(); };
    ctx->out = _out;
    quorvel::ssdp_search_task(ctx);
}

void DeviceFinder::old_search_task() {
    LegacySearchContext ctx;
    ctx.destroy_flag = &_destroy_flag;
    ctx.report = &info;
    ctx.registry = &devices;
    old_search(ctx);
}

void DeviceFinder::add_new_item_task(const SSDPRecord& data_dict, const net::Sender& addr,
                                     const std::string& adapter) {
    if (_admissions) _admissions->admit(data_dict, addr, adapter);
}

void DeviceFinder::change_ip_multicast_task(const std::string& uuid,
                                            const MIPASSettings& settings_dict) {
    SystemSettingsSocket notify(sock_notify);
    SettingsChangeContext ctx;
    ctx.destroy_flag = &_destroy_flag;
    ctx.changing_settings = &_changing_settings;
    ctx.report = &info;
    ctx.sock_notify = &notify;
    ctx.show_box = [this](tk::BoxIcon icon, const std::string& title, const std::string& text) {
        if (_boxes.show_box) _boxes.show_box(icon, title, text);
    };
    ctx.show_info = [this] { show_info(); };
    ctx.end_program = [this] {
        if (_boxes.end_program) _boxes.end_program();
    };
    quorvel::change_ip_multicast_task(ctx, uuid, settings_dict);
}

}  // namespace quorvel
