#pragma once
// Flattening of a UPnP device description into a property map: the children
// and grandchildren of the root element, by local name.
#include <optional>
#include <string>
#include <string_view>

#include "util/ordered_map.h"

namespace quorvel::net {

// Element local name -> its text (absent when the element has no character
// data before its first child element), in document order; a later element of
// the same name overwrites the value and keeps the first one's place.
using FlatXml = OrderedMap<std::optional<std::string>>;

// The flattened document, or absent with `error` saying why.
struct FlattenResult {
    std::optional<FlatXml> map;
    std::string error;
};

// Pure; any thread. The document must be UTF-8 (a UTF-8 byte-order mark is
// allowed); any encoding declaration inside it is ignored. A DOCTYPE is
// skipped: nothing is fetched and no entity declared in it is expanded (a
// reference to one stays as written). Malformed XML, an element name with an
// empty local part ("s:"), more than one root element, or bytes that are no
// UTF-8 give an error, never an exception (except std::bad_alloc).
FlattenResult flatten_xml(std::string_view document);

}  // namespace quorvel::net
