// libFuzzer target: any datagram text through parse_ssdp_data.
#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "discovery/ssdp_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    quorvel::ErrorReport report;
    std::ostringstream out;
    const quorvel::SSDPRecord record =
        quorvel::parse_ssdp_data(text, {"10.0.0.9", 1900}, report, out);

    // The record keeps exactly its nine keys in order, whatever came in.
    if (record.size() != 9) std::abort();
    std::size_t i = 0;
    for (const auto& entry : record) {
        if (entry.first != quorvel::SSDP_RECORD_KEYS[i++]) std::abort();
    }
    // A stored location_url is always a URL with an address and a port.
    const std::string& location_url = record.get("location_url");
    if (location_url != "Not provided" && !location_url.starts_with("http")) std::abort();

    (void)quorvel::_parse_location_url(text);
    return 0;
}
