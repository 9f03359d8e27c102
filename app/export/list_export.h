#pragma once
// Saving the device list from the window, in the forms `quorvel --scan`
// writes: CSV or JSON, chosen by the file's extension.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "quorveldevice/device_registry.h"
#include "scan/scan_format.h"
#include "tk/interp.h"

namespace quorvel {

// Asks the operator for the file to save the list to, in a dialog over the
// window `parent`; nothing when they cancel. GUI thread.
using SaveFileChooser =
    std::function<std::optional<std::string>(tk::Interp& interp, const std::string& parent)>;

// The toolkit's save dialog, offering CSV and JSON files, with a name of
// ours to start from (nothing from the network is ever in it). A name typed
// without an extension takes the one of the file type chosen in the dialog;
// the dialog itself asks before it replaces a file. GUI thread.
std::optional<std::string> ask_export_file(tk::Interp& interp, const std::string& parent);

// JSON for a file ending in ".json" (any case), else CSV. Pure.
ScanFormat export_format(const std::filesystem::path& file);

// Writes the devices of `snapshot`, in the table's order, to `file` in the
// form of its extension, exactly as `quorvel --scan --format csv|json`
// prints them; the file is replaced whole or not at all, keeps the
// permissions of a file it replaces, and a new one gets those the umask
// gives. Throws std::system_error (see write_file_replacing).
void write_device_list(const std::filesystem::path& file, const DeviceSnapshot& snapshot);

}  // namespace quorvel
