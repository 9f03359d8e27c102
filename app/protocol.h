#pragma once
// Every text this program puts on the wire or looks for in what it receives,
// in one place (header names are compared in lower case).
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel::protocol {

// SSDP (UPnP Device Architecture 1.1, HTTP over UDP).
inline constexpr std::string_view CRLF = "\r\n";
inline constexpr std::string_view SSDP_HEADER_SERVER = "server";
inline constexpr std::string_view SSDP_HEADER_LOCATION = "location";
inline constexpr std::string_view SSDP_HEADER_USN = "usn";
inline constexpr std::string_view SSDP_HEADER_MIPAS = "mipas";
// Presence: a NOTIFY's NTS says whether the device is there (alive) or
// leaving (byebye); CACHE-CONTROL's max-age how long an alive holds.
inline constexpr std::string_view SSDP_HEADER_NTS = "nts";
inline constexpr std::string_view SSDP_HEADER_NT = "nt";
inline constexpr std::string_view SSDP_HEADER_CACHE_CONTROL = "cache-control";
inline constexpr std::string_view SSDP_NTS_ALIVE = "ssdp:alive";
inline constexpr std::string_view SSDP_NTS_BYEBYE = "ssdp:byebye";
// A device that names no max-age counts as present this long.
inline constexpr std::chrono::seconds SSDP_DEFAULT_MAX_AGE{1800};
inline constexpr std::string_view SSDP_MULTICAST_ADDRESS = "239.255.255.250";
inline constexpr std::string_view SSDP_MSEARCH_START_LINE = "M-SEARCH * HTTP/1.1";
inline constexpr std::string_view SSDP_NOTIFY_START_LINE = "NOTIFY * HTTP/1.1";
inline constexpr int SSDP_MULTICAST_PORT = 1900;
// The hops a multicast datagram of ours may cross (search, notify socket,
// settings request).
inline constexpr int SSDP_MULTICAST_TTL = 32;
// The most one receive takes of a datagram (SSDP, the legacy protocol,
// verdicts): more than any honest device sends, and a bound on what a
// hostile one makes us hold.
inline constexpr std::size_t UDP_RECEIVE_MAX_BYTES = 8192;
// The MX of the multicast search: devices answer within this time of
// receiving it.
inline constexpr std::chrono::seconds SSDP_MSEARCH_MX{2};
// The search for root devices, with `host` as the value of its HOST line:
// no space after any colon, ended by an empty line. The multicast form asks
// with MX:2 that devices spread their answers over 2 s (UDA 1.1); the
// unicast form of one device (UDA 1.1, 1.3.2) has no MX, so that the device
// answers at once.
enum class MsearchForm { multicast, unicast };
inline std::string msearch_request(std::string_view host, MsearchForm form) {
    std::string text = "M-SEARCH * HTTP/1.1\r\nHOST:";
    text += host;
    text += "\r\nST:upnp:rootdevice\r\n";
    if (form == MsearchForm::multicast) {
        text += "MX:" + std::to_string(SSDP_MSEARCH_MX.count()) + "\r\n";
    }
    text += "MAN:\"ssdp:discover\"\r\n\r\n";
    return text;
}
// The IPv4 multicast search (97 bytes).
inline const std::string SSDP_MSEARCH_REQUEST =
    msearch_request("239.255.255.250:1900", MsearchForm::multicast);

// SSDP over IPv6 (UDA 1.1 annex A): the link-scope group, searched from a
// link-local address, and the site-scope group, searched from a global or
// unique-local one. The search is the IPv4 one with the group in its HOST.
inline constexpr std::string_view SSDP_MULTICAST_ADDRESS_LINK = "ff02::c";
inline constexpr std::string_view SSDP_MULTICAST_ADDRESS_SITE = "ff05::c";
inline const std::string SSDP_MSEARCH_REQUEST_LINK =
    msearch_request("[FF02::C]:1900", MsearchForm::multicast);
inline const std::string SSDP_MSEARCH_REQUEST_SITE =
    msearch_request("[FF05::C]:1900", MsearchForm::multicast);

// MIPAS (Multicast IP Address Setting): an M-SEARCH addressed to one device
// UUID whose MIPAS header carries "password;dhcp;ip;netmask;gateway;". The
// device's answer carries the verdict word in its own MIPAS header.
inline constexpr std::string_view MIPAS_HOST_LINE = "HOST:239.255.255.250:1900";
inline constexpr std::string_view MIPAS_ST_PREFIX = "ST:uuid:";
inline constexpr std::string_view MIPAS_MX_LINE = "MX:2";
inline constexpr std::string_view MIPAS_MAN_LINE = "MAN:\"ssdp:discover\"";
inline constexpr std::string_view MIPAS_HEADER_PREFIX = "MIPAS:";
inline constexpr std::string_view MIPAS_FIELD_SEPARATOR = ";";
inline constexpr std::string_view SSDP_MIPAS_RESULT_OK = "Accepted";
inline constexpr std::string_view SSDP_MIPAS_RESULT_ERROR = "Rejected";

// The maker's legacy discovery: the request, followed directly by the
// sending socket's own port in decimal, broadcast to UDP port 8008; any
// datagram that comes back names a device by its sender address.
inline constexpr std::string_view LEGACY_REQUEST_PREFIX = "DISCOVER_ZENTRIVOL_REQUEST ";
inline constexpr std::string_view LEGACY_BROADCAST_ADDRESS = "255.255.255.255";
inline constexpr int LEGACY_PORT = 8008;

}  // namespace quorvel::protocol
