/*
 * Decides, without Tk, which device properties the dialog shows and how. shown_properties walks
 * the map and keeps only keys that find_property_label finds in labels_dict by linear search. It
 * gives web links the link look, "Not provided" italics and other text the plain look. For
 * presentationURL it shows the row's link instead of the map's value. prop_dialog_title picks the
 * window title from the same map.
 */
#include "info/property_rows.h"

#include "net/url_reference.h"

namespace quorvel {

namespace {

// A link only where the browser may be given the text; other text, "Not
// provided" aside, is plain.
PropertyLook look_of(std::string_view text) {
    if (net::is_web_link(text)) return PropertyLook::link;
    return text == NOT_PROVIDED_TEXT ? PropertyLook::italic : PropertyLook::plain;
}

}  // namespace

const PropertyLabel* find_property_label(std::string_view key) {
    for (const auto& label : labels_dict) {
        if (label.key == key) return &label;
    }
    return nullptr;
}

std::optional<std::string> prop_dialog_title(const PropertyMap& properties) {
    // A friendlyName of "Not provided" with no ssdp_server falls through to server, as does a map
    // with no friendlyName.
    if (const auto friendly = properties.find("friendlyName")) {
        if (*friendly != NOT_PROVIDED_TEXT) return std::string(*friendly);
        if (const auto ssdp_server = properties.find("ssdp_server"))
            return std::string(*ssdp_server);
    }
    if (const auto server = properties.find("server")) return std::string(*server);
    return std::nullopt;
}

std::vector<ShownProperty> shown_properties(const PropertyMap& properties,
                                            const std::string& link) {
    std::vector<ShownProperty> shown;
    for (const auto& [key, value] : properties) {
        const PropertyLabel* label = find_property_label(key);
        if (label == nullptr) continue;
        if (key == "presentationURL") {
            // "-" marks a missing URL; any other value shows the row's link, plain when that link
            // is not a web link.
            if (value == "-")
                shown.push_back({label, std::string(NOT_PROVIDED_TEXT), PropertyLook::italic});
            else
                shown.push_back({label, link, look_of(link)});
        } else if (net::is_web_link(value)) {
            shown.push_back({label, std::string(value), PropertyLook::link});
        } else if (value == NOT_PROVIDED_TEXT) {
            shown.push_back({label, std::string(value), PropertyLook::italic});
        } else {
            shown.push_back({label, std::string(value), PropertyLook::plain});
        }
    }
    return shown;
}

}  // namespace quorvel
