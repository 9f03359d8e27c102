// The settings change: from the row's settings button through the dialog to
// the MIPAS request, sent from every local IPv4 address in turn until a
// verdict arrives, and the verdict box.
#include "settings/change_settings.h"

#include <algorithm>
#include <exception>
#include <system_error>

#include "discovery/receive_loop.h"
#include "discovery/ssdp_parser.h"
#include "protocol.h"
#include "util/failure.h"
#include "util/log.h"
#include "util/secret.h"
#include "util/utf8.h"

namespace quorvel {

namespace {
using namespace std::chrono_literals;

constexpr int NOTIFY_PORT = protocol::SSDP_MULTICAST_PORT;
const std::string SSDP_GROUP(protocol::SSDP_MULTICAST_ADDRESS);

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

// The verdict word of an answer to a change for `uuid`, or nothing when the
// datagram is no verdict. In phase 2 (`notify_only`) only NOTIFY datagrams
// count: every search on the network, our own request included, arrives there too.
std::optional<std::string> read_verdict(const SettingsChangeContext& ctx,
                                        const net::Datagram& datagram, const std::string& uuid,
                                        bool notify_only) {
    // Not text: no header of it can be read, so it is no verdict either. A
    // verdict is far shorter than a receive, so a cut datagram is not mended.
    if (!utf8::is_valid(datagram.data)) return std::nullopt;
    if (notify_only && !is_notify_datagram(datagram.data)) return std::nullopt;
    const SSDPRecord record =
        parse_ssdp_data(datagram.data, datagram.sender, *ctx.report, *ctx.out);
    const std::string& mipas = record.get("mipas");
    if (!is_mipas_verdict(record.get("uuid"), mipas, uuid)) return std::nullopt;
    return mipas;
}

struct PhaseEnd {
    std::optional<std::string> verdict;
    // Silence for one receive time-out, or the phase's bound reached: the
    // only ends after which phase 2 follows phase 1.
    bool quiet = false;
};

// One phase of the verdict wait on `sock`, whose receive time-out is
// `timeout`. The time-out stays as it is until less than that is left of the
// phase; then each receive gets only what is left, and at the end the socket
// gets its own time-out back (the notify socket outlives the change).
PhaseEnd wait_phase(const SettingsChangeContext& ctx, SettingsSocket& sock,
                    std::chrono::milliseconds timeout, const std::string& uuid, bool notify_only) {
    const auto deadline = ctx.now() + VERDICT_PHASE_MAX;
    bool shortened = false;
    PhaseEnd end;
    const LoopEnd how =
        receive_loop(sock, protocol::UDP_RECEIVE_MAX_BYTES,
                     {.destroy_flag = ctx.destroy_flag,
                      .before =
                          [&] {
                              const auto left = deadline - ctx.now();
                              if (left <= 0s) return Next::end;
                              if (left < timeout) {
                                  sock.set_receive_timeout(std::max(
                                      std::chrono::ceil<std::chrono::milliseconds>(left), 1ms));
                                  shortened = true;
                              }
                              return Next::go_on;
                          },
                      .quiet = [] { return Next::end; },
                      .take =
                          [&](const net::Datagram& datagram) {
                              end.verdict = read_verdict(ctx, datagram, uuid, notify_only);
                              return end.verdict ? Next::end : Next::go_on;
                          },
                      .text_only = false});
    // Silence or the bound ended it, not a verdict, a failure or the close.
    end.quiet = how == LoopEnd::ended && !end.verdict;
    if (shortened) {
        try {
            sock.set_receive_timeout(timeout);
        } catch (const std::system_error&) {
            // A socket that fails here fails its next receive too, quietly.
        }
    }
    return end;
}

}  // namespace

void change_ip_multicast_task(const SettingsChangeContext& ctx, const std::string& uuid,
                              const MIPASSettings& settings_dict) {
    std::string request = build_mipas_request(uuid, settings_dict);
    // The request carries the password: wiped once the change is over.
    const WipeAtExit wipe_request(request);
    int result = RESULT_UNKNOWN;
    try {
        ScopedEvent changing(*ctx.changing_settings);
        for (const net::Adapter& adapter : ctx.get_adapters()) {
            if (ctx.destroy_flag->is_set() || result == RESULT_OK || result == RESULT_ERROR) break;
            result = _change_ips_of_adapter(ctx, adapter, request, uuid);
        }
        if (!ctx.destroy_flag->is_set()) _show_change_settings_info(ctx, result);
    } catch (...) {
        ctx.report->print_i(UNHANDLED_CHANGE_ERROR_TEXT +
                            failure_details(std::current_exception()));
    }
    if (!ctx.destroy_flag->is_set()) ctx.show_info();
}

int _change_ips_of_adapter(const SettingsChangeContext& ctx, const net::Adapter& adapter,
                           const std::string& request, const std::string& uuid) {
    int outcome = RESULT_UNKNOWN;
    for (const std::string& local : net::usable_ipv4(adapter)) {
        if (ctx.destroy_flag->is_set()) return outcome;

        std::unique_ptr<SettingsSocket> sock = ctx.open_socket();
        try {
            sock->bind(local, 0);
        } catch (const std::system_error&) {
            continue;  // the address went away or cannot be used: try the next one
        }
        if (!socket_notify_reinit(ctx)) return outcome;  // port 1900 lost: the program ends
        SettingsSocket& notify = *ctx.sock_notify;
        try {
            notify.add_membership(SSDP_GROUP, local);
        } catch (const std::system_error&) {
            // Without the membership only direct answers can reach us.
        }
        notify.set_receive_timeout(NOTIFY_RECEIVE_TIMEOUT);
        sock->set_receive_timeout(MIPAS_RECEIVE_TIMEOUT);
        try {
            sock->send_to(request, SSDP_GROUP, protocol::SSDP_MULTICAST_PORT);
        } catch (const std::system_error&) {
            continue;
        }
        outcome = _listen_and_capture_returned_responses_location(ctx, *sock, uuid);
        if (outcome == RESULT_OK || outcome == RESULT_ERROR) return outcome;
    }
    return outcome;
}

int _listen_and_capture_returned_responses_location(const SettingsChangeContext& ctx,
                                                    SettingsSocket& sock, const std::string& uuid) {
    // Phase 1: a direct answer to the request's source address and port.
    PhaseEnd end = wait_phase(ctx, sock, MIPAS_RECEIVE_TIMEOUT, uuid, false);
    // Phase 2: a device that can only announce its verdict by NOTIFY. Our own
    // request comes back here too (we joined the group before sending it).
    if (end.quiet) end = wait_phase(ctx, *ctx.sock_notify, NOTIFY_RECEIVE_TIMEOUT, uuid, true);
    sock.close();
    if (end.verdict) return mipas_verdict_result(*end.verdict);
    log::error(NO_VERDICT_LOG);
    return RESULT_UNKNOWN;
}

void _show_change_settings_info(const SettingsChangeContext& ctx, int result) {
    if (result == RESULT_OK) {
        ctx.show_box(Verdict::info, CHANGE_SETTINGS_TITLE, RESULT_OK_TEXT);
    } else if (result == RESULT_ERROR) {
        ctx.show_box(Verdict::error, CHANGE_SETTINGS_TITLE, RESULT_ERROR_TEXT);
    } else {
        ctx.show_box(Verdict::warning, CHANGE_SETTINGS_TITLE, RESULT_UNKNOWN_TEXT);
    }
}

bool socket_notify_reinit(const SettingsChangeContext& ctx) {
    SettingsSocket& sock = *ctx.sock_notify;
    sock.reopen();
    sock.set_reuse_addr();
    sock.set_multicast_ttl(protocol::SSDP_MULTICAST_TTL);
    try {
        sock.bind("", NOTIFY_PORT);
        return true;
    } catch (const std::system_error&) {
    }
    // Without port 1900 the program cannot work on: after the box the window
    // goes, and the flag makes every running task leave at its next time-out.
    sock.close();
    ctx.show_box(Verdict::error, "Error",
                 "\nSSDP port (" + std::to_string(NOTIFY_PORT) + ") is already in use.");
    ctx.destroy_flag->set();
    ctx.end_program();
    return false;
}

}  // namespace quorvel
