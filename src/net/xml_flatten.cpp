#include "net/xml_flatten.h"

#include <pugixml.hpp>

#include "util/utf8.h"

namespace quorvel::net {
namespace {

// The tag without its namespace prefix.
std::string_view local_name(const pugi::xml_node& element) {
    std::string_view name = element.name();
    const std::size_t colon = name.rfind(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The character data before the first child element (comments and processing
// instructions in between are skipped); absent when there is none.
std::optional<std::string> element_text(const pugi::xml_node& element) {
    std::optional<std::string> text;
    for (pugi::xml_node child : element.children()) {
        if (child.type() == pugi::node_element) break;
        if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
            if (!text) text.emplace();
            *text += child.value();
        }
    }
    return text;
}

bool is_blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

FlattenResult flatten_xml(std::string_view document) {
    if (!utf8::is_valid(document)) return {std::nullopt, "the document is not UTF-8"};

    // parse_ws_pcdata keeps the white space of container elements as their
    // text; parse_fragment keeps text outside the root so it can be refused;
    // no parse_doctype, so a DOCTYPE and its entities are skipped.
    constexpr unsigned options =
        (pugi::parse_default | pugi::parse_ws_pcdata | pugi::parse_fragment) & ~pugi::parse_doctype;
    pugi::xml_document doc;
    const pugi::xml_parse_result parsed =
        doc.load_buffer(document.data(), document.size(), options, pugi::encoding_utf8);
    if (!parsed) {
        return {std::nullopt, std::string("malformed XML at offset ") +
                                  std::to_string(parsed.offset) + ": " + parsed.description()};
    }

    pugi::xml_node root;
    for (pugi::xml_node node : doc.children()) {
        if (node.type() == pugi::node_element) {
            if (root) return {std::nullopt, "malformed XML: more than one root element"};
            root = node;
        } else if ((node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata) &&
                   !is_blank(node.value())) {
            return {std::nullopt, "malformed XML: text outside the root element"};
        }
    }
    if (!root) return {std::nullopt, "malformed XML: no root element"};

    FlatXml map;
    std::string error;
    // "prefix:" has no local name: not namespace-well-formed, and it would be an empty key.
    const auto add = [&](const pugi::xml_node& element) {
        const std::string_view name = local_name(element);
        if (name.empty()) {
            error =
                "malformed XML: element '" + std::string(element.name()) + "' has no local name";
            return false;
        }
        map.set(name, element_text(element));
        return true;
    };
    for (pugi::xml_node child : root.children()) {
        if (child.type() != pugi::node_element) continue;
        if (!add(child)) return {std::nullopt, error};
        for (pugi::xml_node grandchild : child.children()) {
            if (grandchild.type() == pugi::node_element && !add(grandchild))
                return {std::nullopt, error};
        }
    }
    return {std::move(map), {}};
}

}  // namespace quorvel::net
