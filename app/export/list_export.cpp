#include "export/list_export.h"

#include <algorithm>
#include <cctype>

#include "scan/scan_device.h"
#include "scan/scan_format.h"
#include "util/atomic_file.h"

namespace quorvel {

using tk::Obj;

namespace {
constexpr const char* EXPORT_FILE_NAME = "quorvel-devices.csv";
}  // namespace

std::optional<std::string> ask_export_file(tk::Interp& interp, const std::string& parent) {
    const Obj types = Obj::list(
        {Obj::list({Obj("CSV files"), Obj(".csv")}), Obj::list({Obj("JSON files"), Obj(".json")})});
    // No -defaultextension: on X11 the dialog then appends the extension of
    // the file type chosen, where a fixed one would make "list" typed under
    // "JSON files" a CSV file.
    std::string file = interp("tk_getSaveFile", "-parent", parent, "-title", "Export list",
                              "-filetypes", types, "-initialfile", EXPORT_FILE_NAME)
                           .str();
    if (file.empty()) return std::nullopt;
    return file;
}

ScanFormat export_format(const std::filesystem::path& file) {
    std::string extension = file.extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == ".json" ? ScanFormat::json : ScanFormat::csv;
}

void write_device_list(const std::filesystem::path& file, const DeviceSnapshot& snapshot) {
    const std::vector<DeviceRowPtr> rows = scan_rows(snapshot);
    const ScanFormat format = export_format(file);
    write_file_replacing(file, [&](std::ostream& out) { write_scan(out, rows, format); });
}

}  // namespace quorvel
