#pragma once
// The settings change on the SSDP-search worker: the MIPAS request sent from
// every usable local IPv4 address in turn until a verdict arrives, then the
// verdict box. Everything it needs of the world comes in its context, so its
// logic runs in tests without a network or a window.
#include <chrono>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "error_report.h"
#include "net/adapters.h"
#include "settings/mipas_request.h"
#include "settings/settings_socket.h"
#include "thread/event.h"

namespace quorvel {

inline constexpr const char* CHANGE_SETTINGS_TITLE = "Change settings...";
// Each receive of the verdict wait: silence this long ends a phase.
inline constexpr std::chrono::milliseconds MIPAS_RECEIVE_TIMEOUT{1000};
inline constexpr std::chrono::milliseconds NOTIFY_RECEIVE_TIMEOUT{500};
// However much traffic arrives, a phase of the verdict wait ends this long
// after it began: the per-receive time-outs alone let a busy network keep it
// open for ever.
inline constexpr std::chrono::milliseconds VERDICT_PHASE_MAX{3000};
inline constexpr const char* NO_VERDICT_LOG =
    "Quorvel didn't receive any correct answer from the server. It may be an error with the "
    "network, with the server or server may be using old version of the firmware / server so it "
    "won't add the necessary field to the answer.";
inline constexpr const char* UNHANDLED_CHANGE_ERROR_TEXT =
    "Unhandled error while setting device network settings:\n";

// How a box the change shows is to be read; the window gives each its icon.
enum class Verdict { info, warning, error };

// What the change needs of the application. Everything pointed to outlives
// the change; the functions are called on the change's worker.
struct SettingsChangeContext {
    using Clock = std::chrono::steady_clock;

    Event* destroy_flag = nullptr;
    // Set while the change runs (the refresh greys out Search meanwhile).
    Event* changing_settings = nullptr;
    ErrorReport* report = nullptr;
    // The application's socket on port 1900. The change replaces it
    // (SettingsSocket::reopen) for every address it tries.
    SettingsSocket* sock_notify = nullptr;
    // The network-interface enumerator.
    std::function<std::vector<net::Adapter>()> get_adapters = net::get_adapters;
    // Opens the unbound MIPAS socket of one address; throws std::system_error
    // as the socket call does.
    std::function<std::unique_ptr<SettingsSocket>()> open_socket = [] {
        return std::make_unique<SystemSettingsSocket>();
    };
    // The clock of the phase bound.
    std::function<Clock::time_point()> now = Clock::now;
    // Shows a message box over the main window; the change waits until the
    // operator dismisses it.
    std::function<void(Verdict verdict, const std::string& title, const std::string& text)>
        show_box;
    // Shows the error report if it holds anything; the change waits likewise.
    std::function<void()> show_info;
    // Port 1900 is lost and its box dismissed: the main window goes, and with
    // it the program. `destroy_flag` is already set.
    std::function<void()> end_program;
    // Where the parser's "Warning:" lines go.
    std::ostream* out = &std::cout;
};

// The settings-change task: builds the request for `uuid` and `settings_dict`,
// tries the adapters in order until a verdict, shows the verdict box (unless
// closing), then the error report (unless closing). `changing_settings` is set
// meanwhile and cleared on every way out. A failure is reported with
// UNHANDLED_CHANGE_ERROR_TEXT instead of a verdict box. Never throws.
void change_ip_multicast_task(const SettingsChangeContext& ctx, const std::string& uuid,
                              const MIPASSettings& settings_dict);

// Tries the adapter's usable IPv4 addresses in order (net::usable_ipv4): for each,
// a MIPAS socket bound to it, the notify socket replaced and joined to the
// SSDP group there, the request sent, the verdict awaited. An address whose
// bind or send fails is skipped. Returns the RESULT_* of the last wait, or
// RESULT_UNKNOWN when none got that far or port 1900 was lost.
int _change_ips_of_adapter(const SettingsChangeContext& ctx, const net::Adapter& adapter,
                           const std::string& request, const std::string& uuid);

// Waits for the verdict: phase 1 on `sock` (MIPAS_RECEIVE_TIMEOUT per
// receive), then, after silence or VERDICT_PHASE_MAX, phase 2 on the notify
// socket for NOTIFY datagrams (NOTIFY_RECEIVE_TIMEOUT per receive, the same
// bound). Datagrams that are not UTF-8 text are dropped. Closes `sock`;
// returns a RESULT_*, logging NO_VERDICT_LOG for RESULT_UNKNOWN.
int _listen_and_capture_returned_responses_location(const SettingsChangeContext& ctx,
                                                    SettingsSocket& sock, const std::string& uuid);

// The verdict box for a RESULT_*.
void _show_change_settings_info(const SettingsChangeContext& ctx, int result);

// Replaces the notify socket: address reuse, multicast TTL 32, bound to port
// 1900 on every address (no port reuse). When the port cannot be bound: the
// "Error" box, `destroy_flag` set, end_program(); returns false.
bool socket_notify_reinit(const SettingsChangeContext& ctx);

}  // namespace quorvel
