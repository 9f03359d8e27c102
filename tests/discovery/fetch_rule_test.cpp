// Where a device's description may be fetched from: the sender, a host on
// the subnet the datagram came in on, never this computer nor an address no
// device has.
#include "discovery/fetch_rule.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvel {
namespace {

// Builds one of this computer's addresses from a literal and its prefix length; the text must
// parse, because the optional from net::parse_ip is dereferenced as it is.
net::LocalAddress local(const char* address, int prefix_length) {
    return {*net::parse_ip(address), prefix_length};
}

// This computer: loopback, the LAN adapter the datagrams come in on, a
// second adapter, a link-local one, and an IPv6 address.
const std::vector<net::LocalAddress> OWN = {
    local("127.0.0.1", 8),    local("10.66.0.1", 24),  local("192.168.7.2", 24),
    local("169.254.3.4", 16), local("fd00:66::1", 64), local("fe80::1", 64),
};

TEST(FetchRule, AllowsOnlyTheSenderOrItsSubnetAndNeverThisComputer) {
    // The table is a local anonymous struct, so the cases need no named type outside this test.
    const struct {
        const char* name;
        // The URL as a device would announce it; it may be malformed, use another scheme, or not
        // be a URL at all, as in "Not provided".
        const char* location;
        // Link-local senders carry their zone after '%', as in fe80::20%eth0; the zone written in
        // the URL itself appears percent-encoded as %25.
        const char* sender;
        const char* local;  // the address the datagram came in on
        // Only a substring of the refusal is matched, so a case pins the reason and the address it
        // names without fixing the whole message.
        const char* why;    // part of the refusal; null: fetched
    } cases[] = {
        {"sender off the subnet", "http://10.66.1.10:80/d.xml", "10.66.1.10", "10.66.0.1", nullptr},
        {"sender, https", "https://192.168.0.20:443/d.xml", "192.168.0.20", "10.66.0.1", nullptr},
        {"other host on the subnet", "http://10.66.0.20:49152/d.xml", "10.66.0.10", "10.66.0.1",
         nullptr},
        {"off-link host", "http://10.66.1.11/x", "10.66.1.10", "10.66.0.1",
         "10.66.1.11 is neither the sender 10.66.1.10 nor on the network of 10.66.0.1/24"},
        {"other host, another sender", "http://192.168.0.20:80/d.xml", "192.168.0.21", "10.66.0.1",
         "neither the sender"},
        {"own address of another interface", "http://192.168.7.2:8200/d.xml", "10.66.0.10",
         "10.66.0.1", "192.168.7.2, an address of this computer"},
        {"own address that also sent it", "http://10.66.0.1:80/d.xml", "10.66.0.1", "10.66.0.1",
         "an address of this computer"},
        {"own IPv4 written as IPv6", "http://[::ffff:10.66.0.1]/", "10.66.0.10", "10.66.0.1",
         "an address of this computer"},
        {"on the subnet of another interface", "http://192.168.7.50/d.xml", "10.66.0.10",
         "10.66.0.1", "nor on the network of 10.66.0.1/24"},
        {"metadata address, off-link adapter", "http://169.254.169.254/latest/meta-data/",
         "10.66.0.10", "10.66.0.1", "169.254.169.254 is neither the sender"},
        {"metadata address, on-link of a link-local adapter",
         "http://169.254.169.254/latest/meta-data/", "169.254.9.9", "169.254.3.4", nullptr},
        {"subnet broadcast", "http://10.66.0.255/d.xml", "10.66.0.255", "10.66.0.1",
         "the broadcast address of a local network"},
        {"arrival unknown, sender", "http://10.66.0.20/d.xml", "10.66.0.20", "", nullptr},
        {"arrival unknown, other host", "http://10.66.0.21/d.xml", "10.66.0.20", "",
         "nor on the network it came in on (not known)"},
        {"arrival not this computer's", "http://10.66.0.21/d.xml", "10.66.0.20", "10.66.0.99",
         "not known"},
        {"user information", "http://192.168.0.20:80@10.0.0.1:80/", "192.168.0.20", "10.66.0.1",
         "user information"},
        {"user information naming the sender", "http://u@10.66.0.20/", "10.66.0.20", "10.66.0.1",
         "user information"},
        {"loopback", "http://127.0.0.1:80/d.xml", "127.0.0.1", "10.66.0.1",
         "127.0.0.1, a loopback address"},
        {"loopback elsewhere in 127/8", "http://127.1.2.3:80/d.xml", "127.1.2.3", "10.66.0.1",
         "loopback"},
        {"loopback in hex", "http://0x7f.0.0.1/", "10.66.0.20", "10.66.0.1", "127.0.0.1"},
        {"loopback as IPv4-mapped IPv6", "http://[::ffff:127.0.0.1]/", "127.0.0.1", "10.66.0.1",
         "loopback"},
        {"unspecified", "http://0.0.0.0:80/d.xml", "0.0.0.0", "10.66.0.1", "unspecified"},
        {"multicast", "http://239.255.255.250:1900/", "239.255.255.250", "10.66.0.1", "multicast"},
        {"broadcast", "http://255.255.255.255:80/", "255.255.255.255", "10.66.0.1", "broadcast"},
        {"a name", "http://localhost/d.xml", "10.66.0.20", "10.66.0.1", "not from localhost"},
        {"not provided", "Not provided", "10.66.0.20", "10.66.0.1", "not an http or https URL"},
        {"another scheme", "ftp://192.168.0.20/d.xml", "192.168.0.20", "10.66.0.1",
         "not an http or https URL"},
        // The same rule for either family.
        {"IPv6 sender", "http://[fd00:66::5]:80/d.xml", "fd00:66::5", "fd00:66::1", nullptr},
        {"IPv6 host on the subnet", "http://[fd00:66::9]/d.xml", "fd00:66::5", "fd00:66::1",
         nullptr},
        {"IPv6 off-link host", "http://[fd00:67::9]/d.xml", "fd00:66::5", "fd00:66::1",
         "neither the sender"},
        {"IPv6 own address", "http://[fd00:66::1]/d.xml", "fd00:66::1", "fd00:66::1",
         "an address of this computer"},
        {"IPv6 loopback", "http://[::1]:80/d.xml", "::1", "fd00:66::1", "loopback"},
        {"IPv6 multicast", "http://[ff02::1]/", "fd00:66::5", "fd00:66::1", "multicast"},
        {"IPv6 host, IPv4 arrival", "http://[fd00:66::9]/d.xml", "10.66.0.20", "10.66.0.1",
         "neither the sender"},
        // Link-local: the sender and the arrival carry the interface's zone.
        {"link-local sender", "http://[fe80::20]:49152/d.xml", "fe80::20%eth0", "fe80::1%eth0",
         nullptr},
        {"link-local host on the link", "http://[fe80::21]/d.xml", "fe80::20%eth0", "fe80::1%eth0",
         nullptr},
        {"link-local own address", "http://[fe80::1]/d.xml", "fe80::20%eth0", "fe80::1%eth0",
         "an address of this computer"},
        {"link-local host, global arrival", "http://[fe80::20]/d.xml", "fd00:66::5", "fd00:66::1",
         "a link-local address"},
        {"global host from a link-local sender off-link", "http://[fd00:67::9]/d.xml",
         "fe80::20%eth0", "fe80::1%eth0", "neither the sender"},
        // A zone in the URL would choose the interface the fetch goes out
        // on, whatever link the datagram came in on.
        {"zone naming another interface", "http://[fe80::21%25lo]/d.xml", "fe80::20%eth0",
         "fe80::1%eth0", "an interface zone"},
        {"zone naming the link it came in on", "http://[fe80::20%25eth0]/d.xml", "fe80::20%eth0",
         "fe80::1%eth0", "an interface zone"},
        {"zone on a global sender", "http://[fd00:66::5%25eth1]/d.xml", "fd00:66::5", "fd00:66::1",
         "an interface zone"},
        {"IPv6 unspecified", "http://[::]/d.xml", "fd00:66::5", "fd00:66::1", "unspecified"},
        {"own IPv4 of another interface as IPv6", "http://[::ffff:192.168.7.2]/", "fe80::20%eth0",
         "fe80::1%eth0", "an address of this computer"},
        // Answers to typed addresses and typed URLs came in on no local
        // address ("typed address"): only the asked host itself serves.
        {"typed address, itself", "http://[fd00:70::5]:80/d.xml", "fd00:70::5", "typed address",
         nullptr},
        {"typed address, its link-local twin", "http://[fe80::5]/d.xml", "fd00:70::5",
         "typed address", "a link-local address"},
        {"typed address, another host of its prefix", "http://[fd00:70::6]/d.xml", "fd00:70::5",
         "typed address", "neither the sender"},
        {"typed link-local address, another host on its link", "http://[fe80::6]/d.xml",
         "fe80::5%eth0", "typed address", "neither the sender"},
        {"typed link-local address, itself", "http://[fe80::5]/d.xml", "fe80::5%eth0",
         "typed address", nullptr},
        {"typed URL at this computer", "http://[fd00:66::1]:8080/d.xml", "fd00:66::1",
         "typed address", "an address of this computer"},
        {"own link-local from a global sender", "http://[fe80::1]/d.xml", "fd00:66::5",
         "fd00:66::1", "an address of this computer"},
    };
    // Every case runs in one test, so the table can grow without adding new tests.
    for (const auto& c : cases) {
        // Each failure message names its case, because the expectations below are shared by all
        // rows.
        SCOPED_TRACE(c.name);
        // The optional is empty when the fetch is allowed; otherwise it holds the reason for the
        // refusal.
        const std::optional<std::string> refusal =
            description_fetch_refusal(c.location, c.sender, c.local, OWN);
        if (c.why == nullptr) {
            // The streamed *refusal is evaluated only when the expectation fails, which is exactly
            // when the optional has a value, so the dereference prints the unexpected refusal.
            EXPECT_FALSE(refusal) << *refusal;
        } else {
            // An assertion rather than an expectation: it returns from the whole test, leaving the
            // remaining cases unchecked, before the find below could read an empty optional.
            ASSERT_TRUE(refusal);
            EXPECT_NE(refusal->find(c.why), std::string::npos) << *refusal;
            // The refusal becomes a single report line, so it must contain no newline.
            EXPECT_EQ(refusal->find('\n'), std::string::npos) << "one report line";
        }
    }
}

// A host counts as link-local in bracketed or bare form, but a unique-local fd77:: host and an
// IPv4 host do not. fetch_zone picks the interface for the fetch from the zones of the sender and
// the arrival.
TEST(FetchRule, ALinkLocalHostIsFetchedThroughTheLinkItCameIn) {
    EXPECT_TRUE(is_link_local_host("[fe80::20]"));
    EXPECT_TRUE(is_link_local_host("fe80::20"));
    EXPECT_FALSE(is_link_local_host("[fd77::20]"));
    EXPECT_FALSE(is_link_local_host("10.0.0.1"));
    // When both carry a zone, the sender's zone wins: eth0 over the arrival's eth1.
    EXPECT_EQ(fetch_zone("fe80::20%eth0", "fe80::1%eth1"), "eth0");  // the sender's first
    // A sender without a zone falls back to the arrival's zone, so a global sender heard on a
    // link-local arrival is fetched through eth1.
    EXPECT_EQ(fetch_zone("fd77::20", "fe80::1%eth1"), "eth1");
    // If neither side has a zone, the result is empty, and the same holds for IPv4 below.
    EXPECT_EQ(fetch_zone("fd77::20", "fd77::1"), "");
    EXPECT_EQ(fetch_zone("10.0.0.20", "10.0.0.1"), "");
}

TEST(FetchRule, WithoutKnownAddressesOnlyTheSenderServes) {
    // The sender itself is still fetched.
    EXPECT_FALSE(description_fetch_refusal("http://10.66.0.20/", "10.66.0.20", "10.66.0.1", {}));
    EXPECT_TRUE(description_fetch_refusal("http://10.66.0.21/", "10.66.0.20", "10.66.0.1", {}));
    // Loopback is refused even when it is the sender and OWN is empty, since the address class
    // alone rules it out.
    EXPECT_TRUE(description_fetch_refusal("http://127.0.0.1/", "127.0.0.1", "10.66.0.1", {}));
}

}  // namespace
}  // namespace quorvel
