// The M-SEARCH texts on the wire, byte for byte: the multicast searches of
// each family and the unicast search of one device.
#include <gtest/gtest.h>

#include "discovery/typed_search.h"
#include "protocol.h"

namespace quorvel {
namespace {

// Each row names its form, the text the code builds and the exact bytes expected. The multicast
// forms carry MX:2 and the unicast ones no MX line. IPv6 hosts are bracketed, and a link-local
// zone is dropped from HOST.
TEST(MsearchRequest, EveryFormIsExactlyTheBytesDevicesExpect) {
    const struct {
        const char* form;
        std::string built;
        std::string expected;
    } cases[] = {
        {"IPv4 multicast", protocol::SSDP_MSEARCH_REQUEST,
         "M-SEARCH * HTTP/1.1\r\nHOST:239.255.255.250:1900\r\nST:upnp:rootdevice\r\nMX:2\r\n"
         "MAN:\"ssdp:discover\"\r\n\r\n"},
        {"IPv6 link scope", protocol::SSDP_MSEARCH_REQUEST_LINK,
         "M-SEARCH * HTTP/1.1\r\nHOST:[FF02::C]:1900\r\nST:upnp:rootdevice\r\nMX:2\r\n"
         "MAN:\"ssdp:discover\"\r\n\r\n"},
        {"IPv6 site scope", protocol::SSDP_MSEARCH_REQUEST_SITE,
         "M-SEARCH * HTTP/1.1\r\nHOST:[FF05::C]:1900\r\nST:upnp:rootdevice\r\nMX:2\r\n"
         "MAN:\"ssdp:discover\"\r\n\r\n"},
        {"IPv4 unicast", unicast_msearch_request("10.0.0.7"),
         "M-SEARCH * HTTP/1.1\r\nHOST:10.0.0.7:1900\r\nST:upnp:rootdevice\r\n"
         "MAN:\"ssdp:discover\"\r\n\r\n"},
        {"IPv6 unicast", unicast_msearch_request("2001:db8::7"),
         "M-SEARCH * HTTP/1.1\r\nHOST:[2001:db8::7]:1900\r\nST:upnp:rootdevice\r\n"
         "MAN:\"ssdp:discover\"\r\n\r\n"},
        {"link-local unicast: the zone stays here", unicast_msearch_request("fe80::20%eth0"),
         "M-SEARCH * HTTP/1.1\r\nHOST:[fe80::20]:1900\r\nST:upnp:rootdevice\r\n"
         "MAN:\"ssdp:discover\"\r\n\r\n"},
    };
    // The form label names the failing row.
    for (const auto& c : cases) EXPECT_EQ(c.built, c.expected) << c.form;
    // 97 is the byte count of the IPv4 multicast text: 21 for the request line, 27 for HOST, 20
    // for ST, 6 for MX, 21 for MAN and 2 for the closing blank line.
    EXPECT_EQ(protocol::SSDP_MSEARCH_REQUEST.size(), 97u);
}

}  // namespace
}  // namespace quorvel
