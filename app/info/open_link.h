#pragma once
// A left click on a link label of the device table: only blue links of the
// devices we can reach ("local", "old_local") are opened.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tk/interp.h"

namespace quorvel {

// The attributes a table cell carries besides its widget options; a cell
// without them (headers, blank cells, spacers) has neither.
struct LinkAttributes {
    std::optional<std::string> link;
    std::optional<std::string> tag;
    bool opens = false;  // the row's link_opens
};

// The table's lookup from a widget path to its cell's attributes. GUI thread.
using LinkAttributeLookup = std::function<LinkAttributes(const std::string& widget_path)>;
// Opens one URL in the browser. GUI thread.
using UrlLauncher = std::function<void(const std::string& url)>;

enum class LinkClick {
    ignore,  // not a link label: nothing happens, nothing is logged
    open,    // open the label's link
    refuse,  // a device link that is not drawn as a link: log that it can't be opened
};

// Decides what a click on a widget of class `widget_class` ("Label" for a
// classic label) with `attributes` does: a device cell's link opens when its
// row's does, never by what the label looks like. Pure.
LinkClick decide_link_click(std::string_view widget_class, const LinkAttributes& attributes);

// The table's click on `widget_path`: opens its link through `launch`, or logs
// the info line "Can't open {link} link.". A widget that no longer exists is
// ignored. GUI thread.
void open_table_link(tk::Interp& interp, const std::string& widget_path,
                     const LinkAttributeLookup& lookup, const UrlLauncher& launch);

// The properties dialog's click on `widget_path`: opens the widget's text
// when it is a web link (net::is_web_link, as the table's links); other text
// and widgets without text are ignored. GUI thread.
void open_text_link(tk::Interp& interp, const std::string& widget_path, const UrlLauncher& launch);

}  // namespace quorvel
