// IP addresses as the fetch rule compares them: what is an address at all,
// which family, subnets cut at any bit, and the broadcast of a subnet.
#include "net/ip_address.h"

#include <gtest/gtest.h>

namespace quorvel::net {
namespace {

// Tests parse_ip, in_subnet and the special-address predicates through one helper, ip, which
// parses a text that must be an address. Table rows fix which texts are addresses at all, that an
// IPv4-mapped IPv6 text comes out as the IPv4 family and equal to its dotted form, how in_subnet
// masks at any prefix length, and which addresses count as loopback, unspecified, multicast or a
// subnet's broadcast.
IpAddress ip(const char* text) {
    const auto address = parse_ip(text);
    // A text that does not parse records a failure here and yields a default IpAddress, so the
    // caller's comparisons go on and fail visibly instead of the test stopping.
    EXPECT_TRUE(address) << text;
    return address.value_or(IpAddress{});
}

TEST(IpAddress, ReadsEitherFamilyAndNothingElse) {
    const struct {
        const char* text;
        const char* same_as;  // null: no address
        IpAddress::Family family;
    } cases[] = {
        {"10.66.0.1", "10.66.0.1", IpAddress::Family::v4},
        {"::ffff:10.66.0.1", "10.66.0.1", IpAddress::Family::v4},
        {"[::ffff:0a42:0001]", "10.66.0.1", IpAddress::Family::v4},
        {"[fd00::1]", "fd00:0:0::1", IpAddress::Family::v6},
        {"::", "::", IpAddress::Family::v6},
        // Forms a resolver would take, and names, are no address here.
        {"010.066.000.001", nullptr, {}},
        {"0x7f.1", nullptr, {}},
        {"2130706433", nullptr, {}},
        {"10.66.0.1 ", nullptr, {}},
        {"fe80::1%eth0", nullptr, {}},
        {"[fd00::1", nullptr, {}},
        {"localhost", nullptr, {}},
        {"", nullptr, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const std::optional<IpAddress> address = parse_ip(c.text);
        // ASSERT, not EXPECT: a text that parsed although same_as is null would otherwise reach
        // ip(nullptr) on the next lines.
        ASSERT_EQ(address.has_value(), c.same_as != nullptr);
        if (!address) continue;
        EXPECT_EQ(address->family, c.family);
        EXPECT_EQ(*address, ip(c.same_as));
    }
    EXPECT_NE(ip("10.66.0.1"), ip("10.66.0.2"));
    EXPECT_NE(ip("0.0.0.1"), ip("::1")) << "one family never equals the other";
}

TEST(IpAddress, SubnetsAreCutAtAnyBit) {
    const struct {
        const char* address;
        const char* network;
        int prefix_length;
        bool inside;
    } cases[] = {
        {"10.66.0.200", "10.66.0.1", 24, true},        {"10.66.1.1", "10.66.0.1", 24, false},
        {"10.66.0.14", "10.66.0.1", 28, true},         {"10.66.0.16", "10.66.0.1", 28, false},
        {"169.254.169.254", "169.254.3.4", 16, true},  {"169.254.169.254", "10.66.0.1", 8, false},
        {"10.66.0.2", "10.66.0.1", 32, false},         {"10.66.0.1", "10.66.0.1", 32, true},
        {"203.0.113.9", "10.66.0.1", 0, true},         {"fd00:66::9", "fd00:66::1", 64, true},
        {"fd00:67::9", "fd00:66::1", 64, false},       {"fd00:66::9", "fd00:66::1", 127, false},
        {"10.66.0.200", "::ffff:10.66.0.1", 24, true}, {"0.0.0.0", "::", 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.address) + " in " + c.network + "/" +
                     std::to_string(c.prefix_length));
        EXPECT_EQ(in_subnet(ip(c.address), ip(c.network), c.prefix_length), c.inside);
    }
}

TEST(IpAddress, KnowsTheAddressesNoDeviceHas) {
    EXPECT_TRUE(is_loopback(ip("127.255.0.1")));
    EXPECT_TRUE(is_loopback(ip("::1")));
    EXPECT_FALSE(is_loopback(ip("128.0.0.1")));
    // Any address whose first byte is 0 counts as unspecified, not just 0.0.0.0.
    EXPECT_TRUE(is_unspecified(ip("0.1.2.3")));
    EXPECT_TRUE(is_unspecified(ip("::")));
    EXPECT_FALSE(is_unspecified(ip("::2")));
    EXPECT_TRUE(is_multicast(ip("224.0.0.1")));
    EXPECT_TRUE(is_multicast(ip("239.255.255.250")));
    EXPECT_FALSE(is_multicast(ip("240.0.0.1")));
    EXPECT_TRUE(is_multicast(ip("ff02::c")));
    EXPECT_TRUE(is_limited_broadcast(ip("255.255.255.255")));
    EXPECT_FALSE(is_limited_broadcast(ip("ffff:ffff::")));

    const LocalAddress lan{ip("10.66.0.1"), 24};
    EXPECT_TRUE(is_subnet_broadcast(ip("10.66.0.255"), lan));
    EXPECT_FALSE(is_subnet_broadcast(ip("10.66.0.254"), lan));
    EXPECT_FALSE(is_subnet_broadcast(ip("10.66.1.255"), lan));
    EXPECT_TRUE(is_subnet_broadcast(ip("10.66.0.15"), {ip("10.66.0.1"), 28}));
    // A /31 link has two hosts and no broadcast.
    EXPECT_FALSE(is_subnet_broadcast(ip("10.66.0.1"), {ip("10.66.0.0"), 31}));
}

}  // namespace
}  // namespace quorvel::net
