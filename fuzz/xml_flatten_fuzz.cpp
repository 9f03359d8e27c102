// libFuzzer target: any document through the description flattening.
#include <cstdint>
#include <cstdlib>

#include "net/xml_flatten.h"
#include "util/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view document(reinterpret_cast<const char*>(data), size);
    const quorvel::net::FlattenResult result = quorvel::net::flatten_xml(document);

    if (result.map.has_value() == !result.error.empty()) std::abort();
    if (!result.map) return 0;
    if (!quorvel::utf8::is_valid(document)) std::abort();
    // Entity expansion is off: no value can outgrow the document.
    for (const auto& [name, value] : *result.map) {
        if (name.empty() || name.size() > size) std::abort();
        if (value && value->size() > size) std::abort();
    }
    return 0;
}
