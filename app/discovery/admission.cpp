/*
 * Turns one SSDP record, its sender and an optionally fetched, flattened description into a row
 * handed to the device registry. add_new_item drives the path: _get_uuid_of_found settles the UUID
 * by matching the record's server against SSDP_ENHANCED_DEVICES and comparing firmware versions.
 * Then describe_device (description read) or kept_record (not read) builds the property map, with
 * each value cut to MAX_PROPERTY_BYTES. Both maps refer to the shared KEPT_KEYS array for their
 * keys. A failure during admission becomes an error-report entry that writes the record out
 * quoted, and an unread description becomes a one-line notice.
 */
#include "discovery/admission.h"

#include <algorithm>
#include <vector>

#include "net/url_reference.h"
#include "quorveldevice/device_registry.h"
#include "quorveldevice/unicode_case.h"
#include "util/failure.h"
#include "util/log.h"
#include "util/terminal_text.h"

namespace quorvel {
namespace {

// Splits at every dot and keeps empty pieces: "1..2" gives "1", "" and "2", and "" gives one empty
// piece. read_integer then refuses such a piece, so the version reads as unreadable.
std::vector<std::string_view> split_dots(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t at; (at = text.find('.', start)) != std::string_view::npos; start = at + 1) {
        pieces.push_back(text.substr(start, at - start));
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

// A decimal integer of any length: its sign and its digits without leading zeros.
struct Integer {
    bool negative = false;
    std::string_view digits;
};

// Accepts one optional sign followed by at least one ASCII digit; anything else, a lone sign
// included, is refused. The digits stay a view into `text`, so that text must outlive the result.
std::optional<Integer> read_integer(std::string_view text) {
    Integer value;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        value.negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return std::nullopt;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    while (text.size() > 1 && text.front() == '0') text.remove_prefix(1);
    // Once leading zeros are gone, "-0" and "+000" both end as "0"; clearing the sign keeps zero
    // from comparing below itself.
    if (text == "0") value.negative = false;
    value.digits = text;
    return value;
}

// Three-way, returning -1, 0 or 1. The sign decides first. With equal signs, the longer digit
// string has the larger magnitude, and equal lengths compare character by character, which matches
// numeric order because leading zeros were stripped. E.g. 10 vs 9: lengths 2 and 1 give 1; -10 vs
// -9 flips that to -1.
int compare(const Integer& a, const Integer& b) {
    if (a.negative != b.negative) return a.negative ? -1 : 1;
    int magnitude = a.digits.size() != b.digits.size()
                        ? (a.digits.size() < b.digits.size() ? -1 : 1)
                        : a.digits.compare(b.digits);
    magnitude = magnitude < 0 ? -1 : (magnitude > 0 ? 1 : 0);
    return a.negative ? -magnitude : magnitude;
}

// One bad piece refuses the whole version, so "4.7.x" or "4..7" is unreadable rather than partly
// read.
std::optional<std::vector<Integer>> read_version(std::string_view text) {
    std::vector<Integer> components;
    for (std::string_view piece : split_dots(text)) {
        auto value = read_integer(piece);
        if (!value) return std::nullopt;
        components.push_back(*value);
    }
    return components;
}

// Quoted with backslash escapes, so that a record written into the report
// shows exactly what the device sent.
std::string quote_text(std::string_view text) {
    const bool has_single = text.find('\'') != std::string_view::npos;
    // Double quotes are chosen only when the text holds a single quote and no double quote;
    // otherwise single quotes are used and any single quote inside is escaped. E.g. it's becomes
    // "it's", while a"b'c becomes 'a"b\'c'.
    const char quote = has_single && text.find('"') == std::string_view::npos ? '"' : '\'';
    std::string out(1, quote);
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == quote) {
            out += '\\';
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            static constexpr char HEX[] = "0123456789abcdef";
            out += "\\x";
            out += HEX[byte >> 4];
            out += HEX[byte & 0xF];
        } else {
            out += c;
        }
    }
    out += quote;
    return out;
}

// The base that relative links of a description refer to: its URLBase when it
// has one (itself perhaps relative to the description's URL), else the URL
// the description came from.
std::string description_base(const net::FlatXml& map, const SSDPRecord& data_dict) {
    const std::string& location = data_dict.get("location");
    const std::optional<std::string>* url_base = map.find("URLBase");
    // An absent, null or empty URLBase leaves the description's own URL as the base.
    if (!url_base || !*url_base || (*url_base)->empty()) return location;
    std::string base = net::resolve_reference(location, **url_base);
    // A URLBase that does not resolve to an http(s) URL is dropped in favour of the location.
    return net::is_http_url(base) ? base : location;
}

// The link of a device whose presentationURL has text: an http(s) URL as it
// is (its scheme in lower case), a relative one resolved against the
// description's base; any other scheme is no page of the device, whose own
// address is shown instead.
std::string presentation_link(const std::string& presentation, const net::FlatXml& map,
                              const SSDPRecord& data_dict) {
    // Tested before the general scheme check, so an http(s) link is kept as the device's page.
    if (net::is_http_url(presentation)) return net::lower_scheme(presentation);
    if (net::uri_scheme(presentation)) return data_dict.get("location_url");
    return net::resolve_reference(description_base(map, data_dict), presentation);
}

}  // namespace

std::optional<std::size_t> find_ssdp_enhanced_device(std::string_view device_name) {
    // Both sides are lower-cased on every call and the scan returns the first match, so a table
    // name that repeats after lower-casing hides its later rows.
    const std::string name = unicode_lower(device_name);
    for (std::size_t i = 0; i < SSDP_ENHANCED_DEVICES.size(); ++i) {
        if (unicode_lower(SSDP_ENHANCED_DEVICES[i].ssdp_device_name) == name) return i;
    }
    return std::nullopt;
}

FirmwareCheck check_firmware(std::string_view version, std::string_view min_fw) {
    // Checked before any parsing, so an empty minimum accepts even an unreadable `version`.
    if (min_fw.empty()) return FirmwareCheck::supported;
    const auto have = read_version(version);
    const auto need = read_version(min_fw);
    if (!have || !need) return FirmwareCheck::unreadable;
    for (std::size_t i = 0; i < 3; ++i) {
        if (i >= have->size() || i >= need->size()) return FirmwareCheck::unreadable;
        const int order = compare((*have)[i], (*need)[i]);
        if (order < 0) return FirmwareCheck::too_old;
        if (order > 0) return FirmwareCheck::supported;
    }
    return FirmwareCheck::supported;
}

std::optional<std::string> _get_uuid_of_found(const SSDPRecord& data_dict) {
    // A listed product returns inside the switch in each of the three outcomes, so its mipas value
    // is never consulted.
    if (const auto row = find_ssdp_enhanced_device(data_dict.get("server"))) {
        const SSDPEnhancedDevice& device = SSDP_ENHANCED_DEVICES[*row];
        switch (check_firmware(data_dict.get("version"), device.enhanced_ssdp_support_min_fw)) {
            case FirmwareCheck::supported:
                return data_dict.get("uuid");
            case FirmwareCheck::too_old:
                return std::string();
            case FirmwareCheck::unreadable:
                // Still the maker's device, listed, but no settings change for a firmware we cannot
                // place.
                log::debug("Unreadable firmware version '" + data_dict.get("version") + "' of " +
                           data_dict.get("server"));
                return std::string();
        }
    }
    // An unlisted device offers the change only when its record's mipas differs from
    // NOT_PROVIDED_TEXT, and then its uuid is returned as it stands.
    if (data_dict.get("mipas") != NOT_PROVIDED_TEXT) return data_dict.get("uuid");
    return std::nullopt;
}

namespace {

std::string cut(std::string_view value) {
    return cut_to_bytes(value, MAX_PROPERTY_BYTES);
}

// Every key a kept description or record can have: their maps refer to
// these instead of keeping a copy of each key per device.
constexpr auto KEPT_KEYS = [] {
    // Sized at compile time from both key lists: DESCRIPTION_KEYS fill the front, and
    // SSDP_RECORD_KEYS follow from where the first copy ended.
    std::array<std::string_view, DESCRIPTION_KEYS.size() + std::size(SSDP_RECORD_KEYS)> keys{};
    auto out = std::copy(DESCRIPTION_KEYS.begin(), DESCRIPTION_KEYS.end(), keys.begin());
    std::copy(std::begin(SSDP_RECORD_KEYS), std::end(SSDP_RECORD_KEYS), out);
    return keys;
}();

}  // namespace

void report_unread_description(const std::string& url, const std::string& why, std::ostream& out) {
    // The url and the reason pass together through terminal_safe before printing, and the line is
    // flushed at once.
    out << ("Exception for xml_dict " + terminal_safe(url + " " + why) + "\n") << std::flush;
}

std::optional<net::FlatXml> parse_upnp_xml(const std::string& url,
                                           const net::HttpResponse& response, std::ostream& out) {
    std::string failure;
    // Failures are checked in order: a transport error's message, then a non-success status such
    // as "HTTP status 404", then the flattener's own error.
    if (response.error != net::HttpError::none) {
        failure = response.message;
    } else if (!response.ok()) {
        failure = "HTTP status " + std::to_string(response.status);
    } else {
        net::FlattenResult flat = net::flatten_xml(response.body);
        if (flat.map) return std::move(flat.map);
        failure = flat.error;
    }
    report_unread_description(url, failure, out);
    return std::nullopt;
}

DescribedDevice describe_device(net::FlatXml map, const SSDPRecord& data_dict,
                                const net::Sender& addr) {
    // Record entries are set over the description, so a record key named like a description entry
    // replaces it.
    for (const auto& [key, value] : data_dict) map.set(key, value);

    std::string link;
    if (std::optional<std::string>* presentation = map.find("presentationURL")) {
        // A presentationURL element without text is kept as "-" and links to the record's
        // location_url.
        if (!*presentation) {
            *presentation = "-";
            link = data_dict.get("location_url");
        } else {
            link = presentation_link(**presentation, map, data_dict);
        }
    } else {
        // With no presentationURL at all, the entry is added as "-" and the link is the sender's
        // bare address.
        map.set("presentationURL", std::string("-"));
        link = addr.address;
    }
    // Set after the merge, so these two come from the record; ssdp_server is also the name's
    // fallback below.
    map.set("version", data_dict.get("version"));
    map.set("ssdp_server", data_dict.get("server"));

    DescribedDevice device{PropertyMap(KEPT_KEYS), {}, {}};
    const auto kept = [&](const std::string& key) {
        return data_dict.contains(key) ||
               std::find(DESCRIPTION_KEYS.begin(), DESCRIPTION_KEYS.end(), key) !=
                   DESCRIPTION_KEYS.end();
    };
    // Cut first, so that the description is allocated once, at its size.
    std::size_t count = 0;
    std::size_t bytes = 0;
    // First pass: values over MAX_PROPERTY_BYTES are cut in place in `map`, so the second pass
    // stores the same text that was measured. Absent values are measured and stored as
    // NOT_PROVIDED_TEXT, which keeps the description free of absent values.
    for (auto& [key, value] : map) {
        if (!kept(key)) continue;
        if (value && value->size() > MAX_PROPERTY_BYTES) value = cut(*value);
        ++count;
        bytes += device.description.text_bytes_of(
            key, value ? std::string_view(*value) : NOT_PROVIDED_TEXT);
    }
    device.description.reserve(count, bytes);
    for (const auto& [key, value] : map) {
        if (!kept(key)) continue;
        device.description.set(key, value ? std::string_view(*value) : NOT_PROVIDED_TEXT);
    }
    // The name falls back to ssdp_server when friendlyName is missing or had no value; ssdp_server
    // is among DESCRIPTION_KEYS and was set above, so it is present here.
    const std::optional<std::string_view> friendly = device.description.find("friendlyName");
    device.name = std::string(friendly && *friendly != NOT_PROVIDED_TEXT
                                  ? *friendly
                                  : device.description.at("ssdp_server"));
    // The link is held to the same limit as the kept properties.
    device.link = cut(link);
    return device;
}

PropertyMap kept_record(const SSDPRecord& data_dict) {
    PropertyMap kept(KEPT_KEYS);
    std::size_t bytes = 0;
    for (const auto& [key, value] : data_dict)
        bytes += kept.text_bytes_of(key, value.substr(0, MAX_PROPERTY_BYTES));
    kept.reserve(data_dict.size(), bytes);
    for (const auto& [key, value] : data_dict) kept.set(key, cut(value));
    return kept;
}

std::string admission_failure_entry(const SSDPRecord& data_dict, const net::Sender& addr,
                                    const std::string& details) {
    std::string record = "{";
    for (const auto& [key, value] : data_dict) {
        // A separator goes before every entry but the first, since the text is longer than "{"
        // only after one entry; the result reads like {'server': 'x', 'uuid': 'y'}.
        if (record.size() > 1) record += ", ";
        record += quote_text(key) + ": " + quote_text(value);
    }
    record += "}";
    return "Error while trying to add new device " + net::to_text(addr) + " with data_dict " +
           record + " to the table:\n" + details;
}

void add_new_item(const SSDPRecord& data_dict, const net::Sender& addr, const std::string& adapter,
                  std::optional<net::FlatXml> flat, DeviceRegistry& registry, ErrorReport& report,
                  const Event& destroy_flag, const Heard* heard) {
    try {
        // Decided from the raw record, not from the cut copies kept below.
        const std::optional<std::string> uuid = _get_uuid_of_found(data_dict);
        if (flat) {
            DescribedDevice device = describe_device(std::move(*flat), data_dict, addr);
            auto description = std::make_shared<const PropertyMap>(std::move(device.description));
            // Checked after the description is built and just before the hand-over, so a shutdown
            // that began meanwhile adds no row.
            if (destroy_flag.is_set()) return;
            registry.add_row_ssdp_item(device.name, device.link, data_dict.get("ssdp_url"), uuid,
                                       std::move(description), QuorvelDeviceTag::LOCAL, adapter,
                                       heard);
        } else {
            auto record = std::make_shared<const PropertyMap>(kept_record(data_dict));
            // Without a description, the cut server text is the name and the cut ssdp_url serves
            // as both link and SSDP address; both are copied out before `record` is moved into the
            // call.
            const std::string name(record->at("server"));
            const std::string address(record->at("ssdp_url"));
            if (destroy_flag.is_set()) return;
            registry.add_row_ssdp_item(name, address, address, uuid, std::move(record),
                                       QuorvelDeviceTag::NOT_LOCAL, adapter, heard);
        }
    } catch (...) {
        // An exception of any type from the steps above becomes one report entry with the record
        // written out, so nothing escapes to the calling thread.
        report.print_i(
            admission_failure_entry(data_dict, addr, failure_details(std::current_exception())));
    }
}

}  // namespace quorvel
