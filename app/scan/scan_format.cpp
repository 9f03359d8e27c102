#include "scan/scan_format.h"

#include <array>
#include <nlohmann/json.hpp>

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
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const ScanDevice& device : devices) {
        nlohmann::ordered_json properties = nlohmann::ordered_json::object();
        for (const auto& [key, value] : device.properties) properties[key] = value;
        list.push_back({{"kind", device.kind},
                        {"name", device.name},
                        {"link", device.link},
                        {"address", device.address},
                        {"maker", device.maker},
                        {"uuid", device.uuid},
                        {"settings", device.settings},
                        {"adapter", device.adapter},
                        {"properties", std::move(properties)}});
    }
    return escape_c1(list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace)) +
           "\n";
}

std::string csv_field(std::string_view value) {
    if (value.find_first_of(",\"\r\n") == std::string_view::npos) return std::string(value);
    std::string quoted = "\"";
    for (char c : value) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string format_scan_csv(const std::vector<ScanDevice>& devices) {
    const auto record = [](const auto& fields) {
        std::string line;
        for (std::size_t i = 0; i < fields.size(); ++i) {
            if (i > 0) line += ',';
            line += csv_field(fields[i]);
        }
        return line + "\r\n";
    };
    std::string text = record(CSV_HEADER);
    for (const ScanDevice& device : devices) {
        const std::array<std::string_view, 8> fields{device.kind,
                                                     device.name,
                                                     device.link,
                                                     device.address,
                                                     boolean(device.maker),
                                                     device.uuid,
                                                     boolean(device.settings),
                                                     device.adapter};
        text += record(fields);
    }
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

}  // namespace quorvel
