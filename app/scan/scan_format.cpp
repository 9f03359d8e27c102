#include "scan/scan_format.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>
#include <sstream>

#include "util/terminal_text.h"
#include "util/text_cut.h"

namespace quorvel {

namespace {

constexpr std::array<std::string_view, 8> CSV_HEADER{"kind",  "name", "link",     "address",
                                                     "maker", "uuid", "settings", "adapter"};

const char* boolean(bool value) {
    return value ? "true" : "false";
}

// nlohmann writes C1 controls (U+0080-U+009F) as they are; some terminals
// act on them as on ESC sequences. In a dumped document the bytes C2 80-9F
// occur only inside strings, where an escape means the same character.
std::string escape_c1(const std::string& json) {
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(json.size());
    for (std::size_t i = 0; i < json.size(); ++i) {
        const auto byte = static_cast<unsigned char>(json[i]);
        const auto next = i + 1 < json.size() ? static_cast<unsigned char>(json[i + 1]) : 0;
        if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
            out += "\\u00";
            out += HEX[next >> 4];
            out += HEX[next & 0xF];
            ++i;
        } else {
            out += json[i];
        }
    }
    return out;
}

// One device as an element of the JSON array: indented as the whole
// array's dump indents it, without the separating comma.
nlohmann::ordered_json json_object(const ScanDevice& device) {
    nlohmann::ordered_json properties = nlohmann::ordered_json::object();
    for (const auto& [key, value] : device.properties) properties[key] = value;
    nlohmann::ordered_json item = {{"kind", device.kind},
                                   {"name", device.name},
                                   {"link", device.link},
                                   {"address", device.address},
                                   {"maker", device.maker},
                                   {"uuid", device.uuid},
                                   {"settings", device.settings},
                                   {"adapter", device.adapter},
                                   {"properties", std::move(properties)}};
    if (!device.addresses.empty()) {
        // After "address"; an IPv4-only list prints as it always has.
        nlohmann::ordered_json with = nlohmann::ordered_json::object();
        for (auto& [key, value] : item.items()) {
            with[key] = value;
            if (key == "address") with["addresses"] = device.addresses;
        }
        item = std::move(with);
    }
    return item;
}

std::string json_element(const ScanDevice& device) {
    const nlohmann::ordered_json item = json_object(device);
    const std::string dumped =
        escape_c1(item.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    std::string element = "  ";
    for (char c : dumped) {
        element += c;
        if (c == '\n') element += "  ";
    }
    return element;
}

// Blanks a spreadsheet may skip before it reads a cell as a formula: ASCII
// white space, the no-break space and the ideographic space.
constexpr std::array<std::string_view, 8> FORMULA_BLANKS{" ",  "\t", "\r",       "\n",
                                                         "\v", "\f", "\xC2\xA0", "\xE3\x80\x80"};
// What starts a formula: = + - @ and their fullwidth forms (U+FF1D, U+FF0B,
// U+FF0D, U+FF20), which some spreadsheets read as the ASCII ones.
constexpr std::array<std::string_view, 8> FORMULA_STARTS{
    "=", "+", "-", "@", "\xEF\xBC\x9D", "\xEF\xBC\x8B", "\xEF\xBC\x8D", "\xEF\xBC\xA0"};

// A value that starts with a tab or a carriage return (which some
// spreadsheets drop before they read the rest), or whose first character
// after blanks starts a formula.
bool looks_like_formula(std::string_view value) {
    if (value.starts_with('\t') || value.starts_with('\r')) return true;
    for (bool skipped = true; skipped;) {
        skipped = false;
        for (std::string_view blank : FORMULA_BLANKS) {
            if (value.starts_with(blank)) {
                value.remove_prefix(blank.size());
                skipped = true;
            }
        }
    }
    return std::any_of(FORMULA_STARTS.begin(), FORMULA_STARTS.end(),
                       [&](std::string_view start) { return value.starts_with(start); });
}

const std::string CSV_HEADER_LINE = [] {
    std::string line;
    for (std::string_view name : CSV_HEADER) line += (line.empty() ? "" : ",") + std::string(name);
    return line + "\r\n";
}();

}  // namespace

std::string csv_record(const ScanDevice& device) {
    const std::array<std::string_view, 8> fields{device.kind,
                                                 device.name,
                                                 device.link,
                                                 device.address,
                                                 boolean(device.maker),
                                                 device.uuid,
                                                 boolean(device.settings),
                                                 device.adapter};
    std::string line;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (i > 0) line += ',';
        // CSV is printed on terminals too (--scan, a file shown with cat):
        // device text reaches it escaped as in the text form, except the tabs
        // and line ends that the field carries as data.
        line += csv_field(terminal_safe(fields[i], Layout::keep));
    }
    return line;
}

namespace {

// Writes the JSON array or the CSV records of the devices that `next`
// yields one at a time (false when there are no more).
template <class Next>
void write_each(std::ostream& out, ScanFormat format, Next next) {
    ScanDevice device;
    if (format == ScanFormat::csv) {
        out << CSV_HEADER_LINE;
        while (next(device)) out << csv_record(device) << "\r\n";
        return;
    }
    bool first = true;
    while (next(device)) {
        out << (first ? "[\n" : ",\n") << json_element(device);
        first = false;
    }
    out << (first ? "[]\n" : "\n]\n");
}

}  // namespace

std::string format_scan_text(const std::vector<ScanDevice>& devices) {
    if (devices.empty()) return "";
    using Row = std::array<std::string, 6>;
    std::vector<Row> rows{{"MAKER", "KIND", "NAME", "LINK", "ADDRESS", "ADAPTER"}};
    for (const ScanDevice& device : devices) {
        rows.push_back({device.maker ? "*" : "", device.kind,
                        cut_to_chars(terminal_safe(device.name), SCAN_NAME_COLUMN_MAX),
                        cut_to_chars(terminal_safe(device.link), SCAN_LINK_COLUMN_MAX),
                        terminal_safe(device.address), terminal_safe(device.adapter)});
    }
    std::array<std::size_t, 6> widths{};
    for (const Row& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], char_count(row[i]));
    std::string text;
    for (const Row& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) line.append(widths[i] - char_count(row[i]) + 2, ' ');
        }
        // The last column may be empty: no spaces at the end of a line.
        line.erase(line.find_last_not_of(' ') + 1);
        text += line + "\n";
    }
    return text;
}

std::string format_scan_json(const std::vector<ScanDevice>& devices) {
    std::ostringstream out;
    std::size_t at = 0;
    write_each(out, ScanFormat::json, [&](ScanDevice& device) {
        if (at == devices.size()) return false;
        device = devices[at++];
        return true;
    });
    return out.str();
}

std::string csv_field(std::string_view text) {
    // Device text comes from the network, and a spreadsheet runs a cell that
    // starts like a formula: such a cell gets an apostrophe in front, as
    // spreadsheets themselves write text that must stay text.
    std::string value(text);
    if (looks_like_formula(value)) value.insert(value.begin(), '\'');
    if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string format_scan_csv(const std::vector<ScanDevice>& devices) {
    std::string text = CSV_HEADER_LINE;
    for (const ScanDevice& device : devices) text += csv_record(device) + "\r\n";
    return text;
}

std::string format_scan(const std::vector<ScanDevice>& devices, ScanFormat format) {
    switch (format) {
        case ScanFormat::json:
            return format_scan_json(devices);
        case ScanFormat::csv:
            return format_scan_csv(devices);
        case ScanFormat::text:
            break;
    }
    return format_scan_text(devices);
}

void write_scan(std::ostream& out, const std::vector<DeviceRowPtr>& rows, ScanFormat format) {
    if (format == ScanFormat::text) {
        std::vector<ScanDevice> devices;
        devices.reserve(rows.size());
        for (const DeviceRowPtr& row : rows) devices.push_back(scan_device(*row));
        out << format_scan_text(devices);
        return;
    }
    std::size_t at = 0;
    write_each(out, format, [&](ScanDevice& device) {
        if (at == rows.size()) return false;
        device = scan_device(*rows[at++]);
        return true;
    });
}

std::string rfc3339_utc(std::chrono::system_clock::time_point at) {
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[40];
    const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &utc);
    std::snprintf(text + length, sizeof text - length, ".%03dZ", static_cast<int>(millis % 1000));
    return text;
}

std::string watch_line(std::string_view event, std::chrono::system_clock::time_point at,
                       const ScanDevice& device) {
    const nlohmann::ordered_json line = {
        {"event", event}, {"time", rfc3339_utc(at)}, {"device", json_object(device)}};
    return escape_c1(line.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace)) +
           "\n";
}

}  // namespace quorvel
