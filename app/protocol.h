#pragma once
// Every text this program puts on the wire or looks for in what it receives,
// in one place (header names are compared in lower case).
#include <string_view>

namespace quorvel::protocol {

// SSDP (UPnP Device Architecture 1.1, HTTP over UDP).
inline constexpr std::string_view CRLF = "\r\n";
inline constexpr std::string_view SSDP_HEADER_SERVER = "server";
inline constexpr std::string_view SSDP_HEADER_LOCATION = "location";
inline constexpr std::string_view SSDP_HEADER_USN = "usn";
inline constexpr std::string_view SSDP_HEADER_MIPAS = "mipas";

}  // namespace quorvel::protocol
