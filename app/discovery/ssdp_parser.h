#pragma once
// SSDP message parsing: one datagram (an M-SEARCH answer, a NOTIFY or a
// settings verdict) becomes one SSDP record.
#include <chrono>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "error_report.h"
#include "net/udp_socket.h"
#include "util/ordered_map.h"

namespace quorvel {

// The nine keys of an SSDP record, in their fixed order.
inline constexpr std::string_view SSDP_RECORD_KEYS[] = {"server",   "version",    "location",
                                                        "ssdp_url", "uuid",       "location_url",
                                                        "os",       "os_version", "mipas"};

// An SSDP record: exactly the keys server, version, location, ssdp_url, uuid,
// location_url, os, os_version and mipas, in that order, each "Not provided"
// until a header sets it. The order shows wherever the record is written out
// and is the order its entries are copied into a description map.
class SSDPRecord : public OrderedMap<std::string> {
  public:
    SSDPRecord();
    // The value of one of the nine keys; throws std::out_of_range for any other.
    const std::string& get(std::string_view key) const { return at(key); }
};

// A failure that stops the parse of one datagram (reported, never escaping
// parse_ssdp_data).
class SSDPParseError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// What a LOCATION value names: the address and port of the URL found in it
// (absent when none) and the value after the URL's length.
struct LocationParts {
    std::optional<std::string> address;
    std::optional<std::string> port;
    std::string rest;
    bool operator==(const LocationParts&) const = default;
};

// Pure. Looks for an http(s) URL with an IPv4 address, with a port first,
// then without one, then for one with an IPv6 literal (its address given
// without brackets).
LocationParts _parse_location_url(std::string_view value);

// True when the datagram the record was parsed from had a LOCATION header
// (however little of a URL it held): without one there is no description to
// read and no page to open. A NOTIFY byebye carries none. Pure.
bool has_location(const SSDPRecord& record);

// Parses one datagram from `addr`. Never throws: parse failures are appended
// to `report` (the record is returned as filled so far) and SERVER format
// warnings are written to `out` as "Warning: ..." lines, their control
// characters escaped (terminal_safe). Any thread; keeps no state; `report`
// and `out` may be shared between threads.
SSDPRecord parse_ssdp_data(std::string_view ssdp_data, const net::Sender& addr, ErrorReport& report,
                           std::ostream& out = std::cout);

// The headers that tell what an announcement or answer says about a
// device's presence, beyond the record: a NOTIFY's NTS (alive or byebye),
// its NT and USN as sent, and CACHE-CONTROL's max-age.
struct SsdpPresence {
    enum class Nts { none, alive, byebye, other };
    Nts nts = Nts::none;
    std::string nt;
    std::string usn;
    // How long the device counts as present without a word from it; absent
    // when no CACHE-CONTROL carries a readable max-age.
    std::optional<std::chrono::seconds> max_age;
};

// Pure. Reads the presence headers of one datagram (names in any case,
// values trimmed); NTS values are compared in lower case. Never throws.
SsdpPresence parse_ssdp_presence(std::string_view ssdp_data);

}  // namespace quorvel
