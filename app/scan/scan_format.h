#pragma once
// The list `quorvel --scan` prints, in its three forms. Pure: text in, text
// out, nothing printed here.
#include <chrono>
#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "scan/scan_device.h"

namespace quorvel {

// The forms of the list --scan prints.
enum class ScanFormat { text, json, csv };

// Column widths of the text form, in characters: longer names and links are
// cut (ending in "…") so that the columns stay readable on a terminal.
inline constexpr std::size_t SCAN_NAME_COLUMN_MAX = 40;
inline constexpr std::size_t SCAN_LINK_COLUMN_MAX = 60;

// Aligned columns under a header line (MAKER, KIND, NAME, LINK, ADDRESS,
// ADAPTER), one device a line in the given order, "*" under MAKER for the
// maker's devices. Device text is made safe for a terminal (control
// characters written as escapes) before it is cut and padded. Nothing at all
// for an empty list.
std::string format_scan_text(const std::vector<ScanDevice>& devices);

// One JSON array (indented, ending with a line break) of one object per
// device with the members kind, name, link, address, maker, uuid, settings,
// adapter and properties (an object, keys in the dialog's order). Values are
// never cut. Bytes that are not UTF-8 become U+FFFD; control characters,
// C1 included, are written as \u escapes, so the array is also safe on a
// terminal.
std::string format_scan_json(const std::vector<ScanDevice>& devices);

// RFC 4180: a header row (kind,name,link,address,maker,uuid,settings,
// adapter), then one record per device; lines end with CR LF; a field with
// a comma, a double quote, CR or LF is quoted, its quotes doubled. Values are
// never cut; their control characters are escaped as in the text form, except
// tabs and line ends (terminal_safe with Layout::keep), so that the list is
// safe on a terminal too.
std::string format_scan_csv(const std::vector<ScanDevice>& devices);

// One device's CSV record as format_scan_csv writes it, without the line end.
std::string csv_record(const ScanDevice& device);

// The form named by `format`.
std::string format_scan(const std::vector<ScanDevice>& devices, ScanFormat format);

// Writes the devices of `rows` (in that order) to `out` in `format`, exactly
// as format_scan would, but JSON and CSV one device at a time: a long list
// is never held in memory a second time.
void write_scan(std::ostream& out, const std::vector<DeviceRowPtr>& rows, ScanFormat format);

// One CSV field as RFC 4180 writes it; a value that a spreadsheet would take
// for a formula gets an apostrophe in front: one that starts with a tab or a
// carriage return, or whose first character after blanks (white space, the
// no-break and the ideographic space) is =, +, -, @ or one of their fullwidth
// forms. The value is not escaped here (csv_record does that).
std::string csv_field(std::string_view value);

// `at` as RFC 3339 in UTC with milliseconds: "2026-12-16T10:04:05.123Z".
std::string rfc3339_utc(std::chrono::system_clock::time_point at);

// One line of `quorvel --watch`: a JSON object {"event", "time", "device"}
// on one line, ended by a line break; the device as a --scan JSON element
// has it, made safe for a terminal alike.
std::string watch_line(std::string_view event, std::chrono::system_clock::time_point at,
                       const ScanDevice& device);

}  // namespace quorvel
