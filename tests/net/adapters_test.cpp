// The network-interface enumerator, in a namespace of its own where the
// adapters and their addresses are known.
#include <gtest/gtest.h>

#include <net/if.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "discovery/discovery_fakes.h"
#include "net/adapters.h"

namespace quorvel::net {
namespace {

const Adapter* find(const std::vector<Adapter>& adapters, const std::string& name) {
    auto it = std::find_if(adapters.begin(), adapters.end(),
                           [&](const Adapter& a) { return a.name == name; });
    return it == adapters.end() ? nullptr : &*it;
}

std::vector<std::string> ipv4_of(const Adapter& adapter) {
    std::vector<std::string> out;
    for (const auto& address : adapter.ips)
        if (address.ipv4) out.push_back(*address.ipv4);
    return out;
}

// The subnet of each address is what decides where a description may be
// fetched from: read from the netmask, at any bit. (Before the case below,
// which leaves an adapter behind that the namespace check does not know.)
TEST(Adapters, EachAddressHasThePrefixLengthOfItsNetmask) {
    ASSERT_TRUE(testing::in_private_namespace()) << "run me through tests/tools/run-test --netns";
    ASSERT_EQ(std::system("ip addr add 192.0.2.9/27 dev lo"), 0);
    const std::vector<Adapter> adapters = get_adapters();
    std::map<std::string, int> prefixes;
    for (const Adapter& adapter : adapters)
        for (const AdapterAddress& address : adapter.ips)
            if (address.ipv4) prefixes[*address.ipv4] = address.prefix_length;
    EXPECT_EQ(prefixes["127.0.0.1"], 8);
    EXPECT_EQ(prefixes["10.77.0.1"], 24);
    EXPECT_EQ(prefixes["192.0.2.9"], 27);

    // This computer's addresses, as admission gets them.
    const std::vector<LocalAddress> own = local_addresses(adapters);
    const auto mine = [&](const char* text, int prefix_length) {
        return std::any_of(own.begin(), own.end(), [&](const LocalAddress& l) {
            return l.address == *parse_ip(text) && l.prefix_length == prefix_length;
        });
    };
    EXPECT_TRUE(mine("127.0.0.1", 8));
    EXPECT_TRUE(mine("10.77.0.1", 24));
    EXPECT_TRUE(mine("192.0.2.9", 27));
    // IPv6 addresses are this computer's too (here lo's ::1).
    EXPECT_TRUE(mine("::1", 128));
    EXPECT_EQ(std::count_if(
                  own.begin(), own.end(),
                  [](const LocalAddress& l) { return l.address.family == IpAddress::Family::v4; }),
              static_cast<long>(prefixes.size()));
    EXPECT_EQ(std::system("ip addr del 192.0.2.9/27 dev lo"), 0);
}

TEST(Adapters, ListsEachAdapterOnceWithItsAddressesInOrder) {
    ASSERT_TRUE(testing::in_private_namespace()) << "run me through tests/tools/run-test --netns";
    // Added out of numeric order: the system's order is kept, not sorted.
    ASSERT_TRUE(testing::add_test_address("10.77.0.30"));
    ASSERT_TRUE(testing::add_test_address("10.77.0.4"));
    ASSERT_EQ(std::system("ip addr add fd00:77::1/64 dev quorvel0 nodad"), 0);
    // An adapter that is down has no address at all and is not listed.
    ASSERT_EQ(std::system("ip link add qbare0 type veth peer name qbare1"), 0);

    const std::vector<Adapter> adapters = get_adapters();

    const Adapter* lo = find(adapters, "lo");
    ASSERT_NE(lo, nullptr);
    ASSERT_FALSE(lo->ips.empty());
    EXPECT_EQ(lo->ips[0].ipv4, "127.0.0.1");

    const Adapter* dev = find(adapters, "quorvel0");
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(ipv4_of(*dev), (std::vector<std::string>{"10.77.0.1", "10.77.0.30", "10.77.0.4"}));
    // IPv6 addresses are kept as entries without text, so that every address
    // has its slot in the search pool.
    const auto non_text = std::count_if(dev->ips.begin(), dev->ips.end(),
                                        [](const AdapterAddress& a) { return !a.ipv4; });
    EXPECT_GE(non_text, 1);

    // IPv6 addresses carry their prefix; the link-local one is marked as such.
    bool ula = false;
    for (const AdapterAddress& a : dev->ips) {
        if (!a.ipv6 || a.ipv6->address != "fd00:77::1") continue;
        ula = true;
        EXPECT_EQ(a.ipv6->prefix_length, 64);
        EXPECT_FALSE(a.ipv6->link_local);
    }
    EXPECT_TRUE(ula);
    EXPECT_EQ(dev->index, if_nametoindex("quorvel0"));

    EXPECT_EQ(find(adapters, "qbare0"), nullptr);
    for (const Adapter& adapter : adapters) {
        EXPECT_FALSE(adapter.ips.empty()) << adapter.name;
        EXPECT_EQ(std::count_if(adapters.begin(), adapters.end(),
                                [&](const Adapter& a) { return a.name == adapter.name; }),
                  1)
            << adapter.name;
    }
}

TEST(Adapters, UsableAddressesKeepTheSystemOrderAndLeaveOutOnly127001) {
    const std::vector<Adapter> adapters = {
        {"lo", {{"127.0.0.1"}, {"127.0.0.2"}}},
        {"eth0", {{"10.0.0.9"}, {std::nullopt}, {"10.0.0.3"}}},
        {"v6only", {{std::nullopt}}},
        {"eth1", {{"192.168.1.5"}}},
    };
    // Other loopback addresses are searched from: only the one is known to be no device's way.
    EXPECT_EQ(usable_ipv4(adapters),
              (std::vector<std::string>{"127.0.0.2", "10.0.0.9", "10.0.0.3", "192.168.1.5"}));
    EXPECT_EQ(usable_ipv4(adapters[1]), (std::vector<std::string>{"10.0.0.9", "10.0.0.3"}));
    EXPECT_TRUE(usable_ipv4(adapters[2]).empty());
}

TEST(Adapters, ChosenInterfacesAreTheNamedOnesLessTheExcludedPatterns) {
    const std::vector<Adapter> adapters = {
        {"lo", {{"127.0.0.1"}}},         {"eth0", {{"10.0.0.9"}}}, {"docker0", {{"172.17.0.1"}}},
        {"veth1a2b", {{"169.254.3.3"}}}, {"tun0", {{"10.8.0.2"}}}, {"eth1", {{"192.168.1.5"}}},
    };
    const struct {
        const char* name;
        InterfaceChoice choice;
        std::vector<std::string> chosen;
    } cases[] = {
        {"every one by default", {}, {"lo", "eth0", "docker0", "veth1a2b", "tun0", "eth1"}},
        {"only the named, in the system's order", {{"eth1", "eth0"}, {}}, {"eth0", "eth1"}},
        {"a name is whole, not a pattern", {{"eth*"}, {}}, {}},
        {"patterns leave out", {{}, {"docker*", "veth*", "tun?"}}, {"lo", "eth0", "eth1"}},
        {"exclusion wins over a name", {{"eth0", "tun0"}, {"tun*"}}, {"eth0"}},
        {"a name nobody has", {{"wlan9"}, {}}, {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> names;
        for (const Adapter& adapter : chosen_adapters(adapters, c.choice))
            names.push_back(adapter.name);
        EXPECT_EQ(names, c.chosen) << c.name;
    }
}

TEST(Adapters, Ipv6SourcesAreLinkLocalAndGlobalAddressesOfIndexedAdapters) {
    const auto v6 = [](std::string text, int prefix, bool link_local) {
        return AdapterAddress{std::nullopt, 128, Ipv6Address{std::move(text), prefix, link_local}};
    };
    const std::vector<Adapter> adapters = {
        {"lo", {{"127.0.0.1"}, v6("::1", 128, false)}, 1},
        {"eth0", {{"10.0.0.9"}, v6("fd77::9", 64, false), v6("fe80::9", 64, true)}, 2},
        {"noindex", {v6("fe80::5", 64, true)}, 0},
        {"eth1", {v6("2001:db8::1", 48, false), v6("::ffff:10.0.0.1", 96, false)}, 4},
    };
    EXPECT_EQ(usable_ipv6(adapters),
              (std::vector<Ipv6Source>{{"fd77::9", "eth0", 2, 64, false},
                                       {"fe80::9", "eth0", 2, 64, true},
                                       {"2001:db8::1", "eth1", 4, 48, false}}));
    EXPECT_EQ(address_text({"fe80::9", "eth0", 2, 64, true}), "fe80::9%eth0");
    EXPECT_EQ(address_text({"fd77::9", "eth0", 2, 64, false}), "fd77::9");
}

}  // namespace
}  // namespace quorvel::net
