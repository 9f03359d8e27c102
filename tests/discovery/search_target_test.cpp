// Reading typed targets: what each form asks, and every refusal with a
// reason that names what is wrong.
#include "discovery/search_target.h"

#include <gtest/gtest.h>
#include <net/if.h>

#include "discovery/typed_search.h"

namespace quorvel {
namespace {

// One typed input, the targets it should ask and the start of each refusal it should give.
struct TargetCase {
    const char* name;
    std::string typed;
    // What is asked: the IPv4 addresses, then the IPv6 addresses, then the URLs.
    std::vector<std::string> asked;
    // Each refusal's reason starts with these, in order.
    std::vector<std::string> refused;
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const TargetCase& c, std::ostream* os) {
    *os << c.name;
}

class ParseTargets : public testing::TestWithParam<TargetCase> {};

TEST_P(ParseTargets, AsksWhatWasTypedAndRefusesWithReasons) {
    const TargetCase& c = GetParam();
    const ParsedTargets parsed = parse_targets(c.typed);
    // Built in the same order the cases list them: IPv4 addresses, then IPv6, then URLs.
    std::vector<std::string> asked = target_ipv4_addresses(parsed.targets);
    for (auto& a : target_ipv6_addresses(parsed.targets)) asked.push_back(a);
    for (auto& u : target_urls(parsed.targets)) asked.push_back(u);
    EXPECT_EQ(asked, c.asked);
    // The counts are asserted first so the loop below never indexes past parsed.refused; on
    // failure every refusal is listed.
    ASSERT_EQ(parsed.refused.size(), c.refused.size()) << refusals_text(parsed);
    for (std::size_t i = 0; i < c.refused.size(); ++i)
        EXPECT_TRUE(parsed.refused[i].reason.starts_with(c.refused[i]))
            << refusal_text(parsed.refused[i]);
    // ok() holds only when nothing is refused and something is asked. An input of separators alone
    // is not ok, and one refusal spoils the whole input even beside accepted targets.
    EXPECT_EQ(parsed.ok(), c.refused.empty() && !c.asked.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Typed, ParseTargets,
    testing::Values(
        TargetCase{"one_address", "10.99.2.7", {"10.99.2.7"}, {}},
        TargetCase{"range_leaves_out_network_and_broadcast",
                   "10.99.2.0/29",
                   {"10.99.2.1", "10.99.2.2", "10.99.2.3", "10.99.2.4", "10.99.2.5", "10.99.2.6"},
                   {}},
        TargetCase{"slash_31_has_two_hosts", "10.99.2.4/31", {"10.99.2.4", "10.99.2.5"}, {}},
        TargetCase{"slash_32_is_one_host", "10.99.2.4/32", {"10.99.2.4"}, {}},
        TargetCase{"several_by_spaces_and_commas_each_address_once",
                   " 10.99.2.1,10.99.2.0/30 ,, 10.99.2.9\t10.99.2.1\n",
                   {"10.99.2.1", "10.99.2.2", "10.99.2.9"},
                   {}},
        TargetCase{"ipv6_written_as_answers_come",
                   "FE80:0::00AB%eth0 2001:db8::7",
                   {"fe80::ab%eth0", "2001:db8::7"},
                   {}},
        TargetCase{"description_url",
                   "http://10.99.2.7:8080/desc.xml",
                   {"http://10.99.2.7:8080/desc.xml"},
                   {}},
        TargetCase{"mixed_kinds",
                   "http://10.99.2.7/d.xml, 10.99.2.8 2001:db8::1",
                   {"10.99.2.8", "2001:db8::1", "http://10.99.2.7/d.xml"},
                   {}},
        TargetCase{"nothing_typed", " , ", {}, {}},
        TargetCase{"range_too_large", "10.99.0.0/19", {}, {"the range is too large"}},
        TargetCase{"range_with_host_bits",
                   "10.99.2.5/24",
                   {},
                   {"the range has host bits set; its network is 10.99.2.0/24"}},
        TargetCase{"range_bad_prefix",
                   "10.99.2.0/33 10.99.2.0/ 10.99.2.0/2x",
                   {},
                   {"not an IPv4 range", "not an IPv4 range", "not an IPv4 range"}},
        TargetCase{"multicast_and_broadcast",
                   "239.255.255.250 255.255.255.255 224.0.1.0/24",
                   {},
                   {"a multicast address", "a broadcast address", "the range holds addresses"}},
        TargetCase{"loopback_unspecified_reserved",
                   "127.0.0.1 0.0.0.0 240.0.0.9",
                   {},
                   {"a loopback address", "an unspecified", "a reserved"}},
        TargetCase{"not_addresses",
                   "10.99.2 10.99.2.256 010.99.2.1 camera.local",
                   {},
                   {"not an address", "not an address", "not an address", "not an address"}},
        TargetCase{"ipv6_refused",
                   "ff02::c ::1 :: ::ffff:10.0.0.1 fe80::1% 2001:db8::/64 fe80::1 fd77::1%eth0",
                   {},
                   {"a multicast address", "a loopback address", "the unspecified",
                    "type an IPv4-mapped", "an empty zone", "an IPv6 range",
                    "a link-local address needs its interface, such as fe80::1%eth0",
                    "only a link-local address takes an interface"}},
        TargetCase{"ipv6_description_url",
                   "http://[FD77::0020]:49152/d.xml",
                   {"http://[FD77::0020]:49152/d.xml"},
                   {}},
        TargetCase{"urls_refused",
                   "ftp://10.99.2.7/d.xml http://cam.example/d.xml http://u:p@10.99.2.7/ "
                   "http://239.1.2.3/d.xml http://[ff02::c]/d.xml http://[::1]/d.xml "
                   "http://[fe80::1]/d.xml http://[fe80::1%25eth0]/d.xml",
                   {},
                   {"not an http or https URL", "type the device's IP address", "a URL with user",
                    "a multicast address", "a multicast address", "a loopback address",
                    "a link-local URL is not fetched", "a link-local URL is not fetched"}},
        TargetCase{"refused_beside_accepted_still_refuses_the_whole",
                   "10.99.2.7 10.99.2.0/16",
                   {"10.99.2.7"},
                   {"the range is too large"}}));

TEST(ParseTargets, UrlHostIsTheAddressFetchedFromAndTheFamilyItReaches) {
    const ParsedTargets parsed =
        parse_targets("http://[FD77::0020]:49152/d.xml http://10.99.2.7/d.xml fd77::5");
    ASSERT_TRUE(parsed.ok()) << refusals_text(parsed);
    ASSERT_EQ(parsed.targets.size(), 3u);
    // The URL's host is stored shortened and lowercase as fd77::20, while the URL itself keeps its
    // typed form.
    EXPECT_EQ(parsed.targets[0].address, "fd77::20") << "as an answer's sender is written";
    EXPECT_EQ(parsed.targets[1].address, "10.99.2.7");
    // The IPv6 URL and the bare IPv6 address reach IPv6, the IPv4 URL does not.
    EXPECT_TRUE(reaches_ipv6(parsed.targets[0]));
    EXPECT_FALSE(reaches_ipv6(parsed.targets[1]));
    EXPECT_TRUE(reaches_ipv6(parsed.targets[2]));
}

// The zone must name an interface of this computer; a number is written as
// the interface's name, as the senders of answers are.
TEST(RefuseUnsearchable, ALinkLocalZoneIsAnInterfaceOfThisComputer) {
    // lo's interface index, typed as a zone, should come back under its name.
    const std::string lo_index = std::to_string(if_nametoindex("lo"));
    ParsedTargets parsed =
        parse_targets("fe80::7%lo fe80::8%" + lo_index + " fe80::9%nosuch0 fd77::9 10.99.2.7");
    ASSERT_TRUE(parsed.ok()) << refusals_text(parsed);
    // Afterwards the target with an unknown zone is refused, the numeric zone reads as a name, and
    // the other IPv6 and IPv4 targets are untouched.
    refuse_unsearchable(parsed);
    EXPECT_EQ(target_ipv6_addresses(parsed.targets),
              (std::vector<std::string>{"fe80::7%lo", "fe80::8%lo", "fd77::9"}));
    EXPECT_EQ(target_ipv4_addresses(parsed.targets), (std::vector<std::string>{"10.99.2.7"}));
    EXPECT_EQ(refusals_text(parsed), "'fe80::9%nosuch0': this computer has no interface 'nosuch0'");
}

TEST(ParseTargets, Slash20IsTheWidestRange) {
    const ParsedTargets parsed = parse_targets("10.99.16.0/20");
    ASSERT_TRUE(parsed.ok()) << refusals_text(parsed);
    const std::vector<std::string> asked = target_ipv4_addresses(parsed.targets);
    ASSERT_EQ(asked.size(), 4094u);
    EXPECT_EQ(asked.front(), "10.99.16.1");
    EXPECT_EQ(asked.back(), "10.99.31.254");
}

TEST(ParseTargets, BoundsTheAddressesOfOneSearch) {
    // Two /20s ask twice the bound: the second is refused by name.
    const ParsedTargets parsed = parse_targets("10.99.16.0/20 10.99.32.0/20 10.99.2.7");
    ASSERT_EQ(parsed.refused.size(), 1u);
    EXPECT_EQ(parsed.refused[0].text, "10.99.32.0/20");
    EXPECT_EQ(parsed.refused[0].reason, "more than 4096 addresses in all");
    EXPECT_EQ(target_ipv4_addresses(parsed.targets).size(), 4095u);
}

TEST(ParseTargets, RefusalTextsNameTheTargetAndItsReason) {
    // An empty input gives the text "no target given".
    EXPECT_EQ(refusals_text(parse_targets("")), "no target given");
    // Each refusal shows as the quoted typed text, a colon and the full reason, joined by "; ".
    // The case prefixes above match only the start of these reasons.
    EXPECT_EQ(refusals_text(parse_targets("10.0.0.0/8 255.255.255.255")),
              "'10.0.0.0/8': the range is too large: at most /20 (4096 addresses); "
              "'255.255.255.255': a broadcast address is not searched");
}

}  // namespace
}  // namespace quorvel
