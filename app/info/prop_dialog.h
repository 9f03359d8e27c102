#pragma once
// The device properties dialog: the device's description and SSDP facts as a
// grid of bold captions and values; web addresses are links to the browser.
#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "info/open_link.h"
#include "quorveldevice/quorvel_device.h"
#include "tk/dialog.h"

namespace quorvel {

struct PropertyLabel {
    std::string_view key;
    std::string_view caption;
    int row;  // grid row in the dialog
};

// The keys the dialog shows, with their captions and grid rows; other keys
// are never shown. Description fields come first, the SSDP facts below a
// separator row.
inline constexpr std::array<PropertyLabel, 17> labels_dict{{
    {"friendlyName", "Friendly name", 0},
    {"manufacturer", "Manufacturer", 1},
    {"manufacturerURL", "Manufacturer URL", 2},
    {"modelDescription", "Model description", 3},
    {"modelName", "Model name", 4},
    {"modelNumber", "Model number", 5},
    {"modelURL", "Model URL", 6},
    {"serialNumber", "Serial number", 7},
    {"UDN", "UDN", 8},
    {"presentationURL", "Presentation URL", 9},
    {"server", "Product", 32},
    {"uuid", "UUID", 34},
    {"version", "Product version", 33},
    {"ssdp_url", "IP", 35},
    {"os", "OS", 30},
    {"os_version", "OS version", 31},
    {"location", "Location", 36},
}};
// The separator row between description fields and SSDP facts; keys from the
// row of "server" on bring it.
inline constexpr int SEPARATOR_ROW = 29;
inline constexpr int FIRST_ROW_BELOW_SEPARATOR = 32;

// The entry of labels_dict for `key`, or nullptr.
const PropertyLabel* find_property_label(std::string_view key);

// The dialog's title: friendlyName, or ssdp_server when the friendly name is
// "Not provided", or server when either key is missing. Nothing when even
// server is missing: the device has no properties to show. Pure.
std::optional<std::string> prop_dialog_title(const PropertyMap& properties);

class PropDialog : public tk::Dialog {
  public:
    // A dialog over `parent` titled `device_name` showing `properties` (not
    // null); `url` is the row's link, shown for the presentation URL.
    // `launch` opens clicked links. GUI thread; show() runs it modally.
    PropDialog(tk::Interp& interp, const std::string& parent, std::string device_name,
               DeviceProperties properties, std::string url, std::filesystem::path program_dir,
               UrlLauncher launch);

    // The device name once the dialog was closed with OK, else nothing.
    std::optional<std::string> getresult() const { return _result; }
    // A click on `widget_path` inside the dialog (bound on the whole window).
    void open_link(const std::string& widget_path);

    const std::string name;
    const std::string url;
    const std::string main_font = "TkDefaultFont";
    const std::string pointer_cursor;
    const std::string text_color;

  protected:
    tk::Widget body(const tk::Widget& master) override;
    void buttonbox() override;
    int validate() override;

  private:
    // A font description: the main font's family and actual size, plus `style`.
    tk::Obj font(std::string_view style) const;

    DeviceProperties _properties;
    std::filesystem::path _program_dir;
    UrlLauncher _launch;
    std::optional<std::string> _result;
};

}  // namespace quorvel
