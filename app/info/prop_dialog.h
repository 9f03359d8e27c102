#pragma once
// The device properties dialog: the device's description and SSDP facts as a
// grid of bold captions and values; web addresses are links to the browser.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "info/open_link.h"
#include "info/property_rows.h"
#include "quorveldevice/quorvel_device.h"
#include "tk/dialog.h"

namespace quorvel {

class PropDialog : public tk::Dialog {
  public:
    // A dialog over `parent` titled `device_name` showing `properties` (not
    // null); `url` is the row's link, shown for the presentation URL;
    // `found_through` the local address the device was found through (its
    // row is left out when that is not known). `launch` opens clicked links.
    // `ipv6_addresses`: the IPv6 addresses the device was found at, one line
    // each below (no row when there are none). GUI thread; show() runs it
    // modally.
    PropDialog(tk::Interp& interp, const std::string& parent, std::string device_name,
               DeviceProperties properties, std::string url,
               std::optional<std::string> found_through, std::filesystem::path program_dir,
               UrlLauncher launch, std::vector<std::string> ipv6_addresses = {});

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
    // One caption and its value in the grid row of `label`.
    void add_row(const tk::Widget& master, const PropertyLabel& label, const std::string& text,
                 PropertyLook look, int index);

    DeviceProperties _properties;
    std::optional<std::string> _found_through;
    std::vector<std::string> _ipv6_addresses;
    bool _separators_placed = false;
    std::filesystem::path _program_dir;
    UrlLauncher _launch;
    std::optional<std::string> _result;
};

}  // namespace quorvel
