/*
 * Turns a click in the device table or the properties dialog into a browser launch.
 * open_table_link asks Tk for the clicked widget's class and gets the cell's attributes through
 * the table's lookup. decide_link_click then picks open, refuse or ignore. open_text_link reads
 * the widget's text and launches it only when it is a web link. Both return quietly when Tk raises
 * an error for the widget.
 */
#include "info/open_link.h"

#include "net/url_reference.h"
#include "util/log.h"

namespace quorvel {

LinkClick decide_link_click(std::string_view widget_class, const LinkAttributes& attributes) {
    if (widget_class != "Label" || !attributes.link || !attributes.tag) return LinkClick::ignore;
    return attributes.opens ? LinkClick::open : LinkClick::refuse;
}

void open_table_link(tk::Interp& interp, const std::string& widget_path,
                     const LinkAttributeLookup& lookup, const UrlLauncher& launch) {
    std::string widget_class;
    try {
        widget_class = interp("winfo", "class", widget_path).str();
    } catch (const tk::TclError&) {
        return;  // the row was rebuilt since the click
    }
    // With no lookup set, the default attributes carry no link and no tag, so the click is
    // ignored.
    const LinkAttributes attributes = lookup ? lookup(widget_path) : LinkAttributes{};
    switch (decide_link_click(widget_class, attributes)) {
        case LinkClick::open:
            launch(*attributes.link);
            break;
        case LinkClick::refuse:
            log::info("Can't open " + *attributes.link + " link.");
            break;
        case LinkClick::ignore:
            break;
    }
}

void open_text_link(tk::Interp& interp, const std::string& widget_path, const UrlLauncher& launch) {
    std::string text;
    try {
        text = interp(widget_path, "cget", "-text").str();
    } catch (const tk::TclError&) {
        return;  // the window itself, frames and separators have no text
    }
    if (net::is_web_link(text)) launch(text);
}

}  // namespace quorvel
