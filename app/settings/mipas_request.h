#pragma once
// MIPAS (Multicast IP Address Setting): the maker's SSDP extension that sets a
// device's IPv4 configuration. The request builder and the verdict test are
// pure, so they are tested without sockets.
#include <string>
#include <string_view>

#include "util/secret.h"

namespace quorvel {

// Outcome of a settings change.
inline constexpr int RESULT_OK = 0;       // the device accepted the settings
inline constexpr int RESULT_ERROR = 1;    // a device rejected them
inline constexpr int RESULT_UNKNOWN = 2;  // no verdict arrived

// The settings dialog's result, sent to the device as typed. `password` is a
// secret: nothing but the request may carry it (no log, report or box), and
// every copy wipes it when it goes (the dialog's result, the queued task's).
// Without a move constructor a move copies, so no moved-from text is left
// unwiped.
struct MIPASSettings {
    std::string password;
    int dhcp = 0;  // 0 or 1
    std::string ip;
    std::string netmask;
    std::string gateway;  // "0.0.0.0" when the operator left it empty
    bool operator==(const MIPASSettings&) const = default;
    ~MIPASSettings() { wipe(password); }
};

// The request datagram for the device `uuid` (may be empty): an M-SEARCH to
// that UUID with the MIPAS header, every line ending in CR LF, UTF-8 as given.
// The fields are inserted unchanged (a ";" in the password is not escaped).
// The text is built in one buffer of its final size, so no smaller buffer
// with the password is left behind; the caller wipes it after the send.
std::string build_mipas_request(std::string_view uuid, const MIPASSettings& settings);

// True when an answer with these `uuid` and `mipas` fields (as the SSDP parser
// reads them) is the verdict of a change addressed to `target_uuid`: an
// "Accepted" for the target, or a "Rejected" from anyone.
bool is_mipas_verdict(std::string_view uuid, std::string_view mipas, std::string_view target_uuid);
// RESULT_OK for an "Accepted" verdict, RESULT_ERROR otherwise.
int mipas_verdict_result(std::string_view mipas);

// True when the datagram's first line (up to the first CR LF) is exactly the
// NOTIFY start line: the only multicast that can carry a verdict.
bool is_notify_datagram(std::string_view datagram);

}  // namespace quorvel
