// The settings change: from the row's settings button through the dialog to
// the MIPAS request, sent from every local IPv4 address in turn until a
// verdict arrives, and the verdict box.
#include <chrono>
#include <exception>
#include <system_error>

#include "discovery/ssdp_parser.h"
#include "protocol.h"
#include "quorvel2.h"
#include "settings/mipas_dialog.h"
#include "settings/mipas_request.h"
#include "tk/message_box.h"
#include "util/failure.h"
#include "util/log.h"

namespace quorvel {

namespace {
using namespace std::chrono_literals;

constexpr const char* CHANGE_SETTINGS_TITLE = "Change settings...";
constexpr std::size_t RECEIVE_MAX_BYTES = 8192;
constexpr auto MIPAS_RECEIVE_TIMEOUT = 1s;
constexpr auto NOTIFY_RECEIVE_TIMEOUT = 0.5s;
constexpr int MULTICAST_TTL = 32;
// Only this one loopback address is skipped: a request from it cannot reach a device.
constexpr std::string_view LOOPBACK_ADDRESS = "127.0.0.1";
const std::string SSDP_GROUP(protocol::SSDP_MULTICAST_ADDRESS);

constexpr const char* NO_VERDICT_LOG =
    "Quorvel didn't receive any correct answer from the server. It may be an error with the "
    "network, with the server or server may be using old version of the firmware / server so it "
    "won't add the necessary field to the answer.";
constexpr const char* RESULT_OK_TEXT =
    "Success.\nNew settings were applied.\nPlease refresh the list of the devices by clicking the "
    "Search button.";
constexpr const char* RESULT_ERROR_TEXT =
    "Error.\nSomething went wrong while setting the new settings.\nPlease check the values "
    "inserted and try again.";
constexpr const char* RESULT_UNKNOWN_TEXT =
    "Warning.\nQuorvel didn't receive any valid answers to the changing settings request.\nThis "
    "may be an error or the server version is too old so it doesn't send the answer with the "
    "settings validation result in the special field. Please try to refresh the list of the "
    "devices by clicking the Search button to find if device settings were changed or not.";
constexpr const char* UNHANDLED_ERROR_TEXT =
    "Unhandled error while setting device network settings:\n";

// Sets the event for the lifetime of the guard, so that it is cleared on
// every way out of the change, a failure included.
class ScopedEvent {
  public:
    explicit ScopedEvent(Event& event) : _event(event) { _event.set(); }
    ScopedEvent(const ScopedEvent&) = delete;
    ScopedEvent& operator=(const ScopedEvent&) = delete;
    ~ScopedEvent() { _event.clear(); }

  private:
    Event& _event;
};

}  // namespace

void Quorvel2::change_ip_click(const std::string& name, const std::string& uuid,
                               const std::string& /*link*/) {
    MIPASDialog dialog(*root, CHANGE_SETTINGS_TITLE, name, uuid, "", ".", program_dir);
    if (dialog.result) change_ip_multicast(uuid, *dialog.result);
}

void Quorvel2::change_ip_multicast(const std::string& uuid, const MIPASSettings& settings_dict) {
    info.clear();
    _ssdp_search_thread.add_task(&Quorvel2::change_ip_multicast_task, this, uuid, settings_dict);
}

void Quorvel2::change_ip_multicast_task(const std::string& uuid,
                                        const MIPASSettings& settings_dict) {
    const std::string request = build_mipas_request(uuid, settings_dict);
    int result = RESULT_UNKNOWN;
    try {
        ScopedEvent changing(_changing_settings);
        for (const net::Adapter& adapter : net::get_adapters()) {
            if (_destroy_flag.is_set() || result == RESULT_OK || result == RESULT_ERROR) break;
            result = _change_ips_of_adapter(adapter, request, uuid);
        }
        if (!_destroy_flag.is_set()) _show_change_settings_info(result);
    } catch (...) {
        print_i(UNHANDLED_ERROR_TEXT + failure_details(std::current_exception()));
    }
    if (!_destroy_flag.is_set()) show_info();
}

int Quorvel2::_change_ips_of_adapter(const net::Adapter& adapter, const std::string& request,
                                     const std::string& uuid) {
    int outcome = RESULT_UNKNOWN;
    for (const net::AdapterAddress& address : adapter.ips) {
        if (_destroy_flag.is_set()) return outcome;
        if (!address.ipv4 || *address.ipv4 == LOOPBACK_ADDRESS) continue;
        const std::string& local = *address.ipv4;

        net::UdpSocket sock;
        try {
            sock.bind(local, 0);
        } catch (const std::system_error&) {
            continue;  // the address went away or cannot be used: try the next one
        }
        if (!socket_notify_reinit()) return outcome;  // port 1900 lost: the program ends
        try {
            sock_notify.add_membership(SSDP_GROUP, local);
        } catch (const std::system_error&) {
            // Without the membership only direct answers can reach us.
        }
        sock_notify.set_receive_timeout(NOTIFY_RECEIVE_TIMEOUT);
        sock.set_receive_timeout(MIPAS_RECEIVE_TIMEOUT);
        try {
            sock.send_to(request, SSDP_GROUP, MULTICAST_SSDP_PORT);
        } catch (const std::system_error&) {
            continue;
        }
        outcome = _listen_and_capture_returned_responses_location(sock, uuid);
        if (outcome == RESULT_OK || outcome == RESULT_ERROR) return outcome;
    }
    return outcome;
}

std::optional<std::string> Quorvel2::_read_mipas_verdict(const net::Datagram& datagram,
                                                         const std::string& uuid) {
    // A datagram that is not text fails the whole change (reported, no verdict box).
    require_utf8(datagram.data, net::to_text(datagram.sender));
    const SSDPRecord record = parse_ssdp_data(datagram.data, datagram.sender, info);
    const std::string& answer_uuid = record.get("uuid");
    const std::string& mipas = record.get("mipas");
    if (!is_mipas_verdict(answer_uuid, mipas, uuid)) return std::nullopt;
    return mipas;
}

int Quorvel2::_listen_and_capture_returned_responses_location(net::UdpSocket& sock,
                                                              const std::string& uuid) {
    std::optional<std::string> verdict;
    // Phase 1: a direct answer to the request's source address and port.
    bool silent = false;
    while (!_destroy_flag.is_set() && !verdict) {
        std::optional<net::Datagram> datagram;
        try {
            datagram = sock.receive_from(RECEIVE_MAX_BYTES);
        } catch (const std::system_error&) {
            break;
        }
        if (!datagram) {
            silent = true;
            break;
        }
        verdict = _read_mipas_verdict(*datagram, uuid);
    }
    // Phase 2: a device that can only announce its verdict by NOTIFY. Our own
    // request comes back here too (we joined the group before sending it).
    while (silent && !_destroy_flag.is_set() && !verdict) {
        std::optional<net::Datagram> datagram;
        try {
            datagram = sock_notify.receive_from(RECEIVE_MAX_BYTES);
        } catch (const std::system_error&) {
            break;
        }
        if (!datagram) break;
        require_utf8(datagram->data, net::to_text(datagram->sender));
        if (!is_notify_datagram(datagram->data)) continue;
        verdict = _read_mipas_verdict(*datagram, uuid);
    }
    sock.close();
    if (verdict) return mipas_verdict_result(*verdict);
    log::error(NO_VERDICT_LOG);
    return RESULT_UNKNOWN;
}

void Quorvel2::_show_change_settings_info(int result) {
    if (!dispatcher) return;
    tk::BoxIcon icon = tk::BoxIcon::warning;
    const char* text = RESULT_UNKNOWN_TEXT;
    if (result == RESULT_OK) {
        icon = tk::BoxIcon::info;
        text = RESULT_OK_TEXT;
    } else if (result == RESULT_ERROR) {
        icon = tk::BoxIcon::error;
        text = RESULT_ERROR_TEXT;
    }
    tk::Interp* tk = root.get();
    dispatcher->run_and_wait(
        [tk, icon, text] { tk::message_box(*tk, icon, CHANGE_SETTINGS_TITLE, text, "."); });
}

bool Quorvel2::socket_notify_reinit() {
    sock_notify.close();
    net::UdpSocket sock;
    sock.set_reuse_addr();
    sock.set_multicast_ttl(MULTICAST_TTL);
    try {
        sock.bind("", MULTICAST_SSDP_PORT);
    } catch (const std::system_error&) {
        _notify_port_lost();
        return false;
    }
    sock_notify = std::move(sock);
    return true;
}

void Quorvel2::_notify_port_lost() {
    // Without port 1900 the program cannot work on: after the box the window
    // goes, the event loop returns and the destructor stops and joins every
    // worker. The flag makes every running task leave at its next time-out.
    tk::Interp* tk = root.get();
    Event* destroy_flag = &_destroy_flag;
    const std::string text =
        "\nSSDP port (" + std::to_string(MULTICAST_SSDP_PORT) + ") is already in use.";
    if (dispatcher) {
        dispatcher->run_and_wait([tk, destroy_flag, text] {
            try {
                tk::message_box(*tk, tk::BoxIcon::error, "Error", text, ".");
            } catch (const tk::TclError&) {
                // The window is going anyway.
            }
            destroy_flag->set();
            tk->try_call({tk::Obj("destroy"), tk::Obj(".")});
        });
    }
    _destroy_flag.set();
}

}  // namespace quorvel
