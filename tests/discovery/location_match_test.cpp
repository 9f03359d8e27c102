// The hand-written LOCATION matchers against std::regex running the patterns
// they replace, on chosen and on many generated values.
#include "discovery/location_match.h"

#include <gtest/gtest.h>

#include <random>
#include <regex>
#include <string>
#include <vector>

namespace quorvel::location_match {
namespace {

const char* const URL_WITH_PORT = R"(https?:\/\/((25[0-5]|(2[0-4]|1\d|[1-9]|)\d)\.?\b){4}:\d{1,5})";
// The same URL with no port part, so a port after the address is left outside the match.
const char* const URL_WITHOUT_PORT = R"(https?:\/\/((25[0-5]|(2[0-4]|1\d|[1-9]|)\d)\.?\b){4})";
// The four octets alone, found anywhere in the text and not only after a scheme.
const char* const ADDRESS = R"(((25[0-5]|(2[0-4]|1\d|[1-9]|)\d)\.?\b){4})";
// \d{1,5} is greedy, so in ":123456" the search takes ":12345"; the digits are not held to 65535.
const char* const PORT = R"(:\d{1,5})";
// Group 1 is whatever sits between the brackets, made only of hex digits, colons and dots, and
// group 2 is the optional port.
const char* const URL_IPV6 = R"(https?:\/\/\[([0-9A-Fa-f:.]+)\](:\d{1,5})?)";

using Match = std::match_results<std::string_view::const_iterator>;

// Turns one group of a match into a Span of offset from the start of text and length, or none when
// that group took no part. The match must come from a search over this same text, since the offset
// is an iterator difference.
std::optional<Span> span_of(std::string_view text, const Match& match, int group = 0) {
    if (!match[group].matched) return std::nullopt;
    return Span{static_cast<std::size_t>(match[group].first - text.begin()),
                static_cast<std::size_t>(match[group].length())};
}

// With match_continuous the match must begin at the text's first character; with no flags it may
// start anywhere.
std::optional<Span> regex_find(std::string_view text, const std::regex& regex,
                               std::regex_constants::match_flag_type flags = {}) {
    Match match;
    if (!std::regex_search(text.begin(), text.end(), match, regex, flags)) return std::nullopt;
    return span_of(text, match);
}

std::optional<Ipv6UrlMatch> regex_find_ipv6(std::string_view text, const std::regex& regex) {
    Match match;
    if (!std::regex_search(text.begin(), text.end(), match, regex)) return std::nullopt;
    // Groups 0 and 1 always take part when the search succeeds, so only the port group can be
    // absent.
    return Ipv6UrlMatch{*span_of(text, match), *span_of(text, match, 1), span_of(text, match, 2)};
}

std::string show(const std::optional<Span>& span) {
    return span ? std::to_string(span->start) + "+" + std::to_string(span->length) : "none";
}

// Every matcher against its pattern on one text; the failures name the text.
void expect_same_as_regex(std::string_view text) {
    // Compiled once, on the first call, and reused for every later text.
    static const std::regex with_port(URL_WITH_PORT);
    static const std::regex without_port(URL_WITHOUT_PORT);
    static const std::regex address(ADDRESS);
    static const std::regex port(PORT);
    static const std::regex ipv6(URL_IPV6);
    // Every failure reported below carries the text that caused it.
    SCOPED_TRACE(testing::Message() << "text: \"" << text << "\"");
    EXPECT_EQ(show(find_ipv4_url(text, true)), show(regex_find(text, with_port)));
    EXPECT_EQ(show(find_ipv4_url(text, false)), show(regex_find(text, without_port)));
    // The prefix matcher only counts a match that starts at the text's first character, as
    // match_continuous demands of the regex.
    EXPECT_EQ(show(ipv4_url_prefix(text)),
              show(regex_find(text, with_port, std::regex_constants::match_continuous)));
    EXPECT_EQ(show(find_ipv4_address(text)), show(regex_find(text, address)));
    EXPECT_EQ(show(find_port(text)), show(regex_find(text, port)));
    const auto mine = find_ipv6_url(text);
    const auto theirs = regex_find_ipv6(text, ipv6);
    // An ASSERT ends only this helper, not the calling test, when one side finds a match and the
    // other finds none. The member comparisons below therefore never read an empty optional.
    ASSERT_EQ(mine.has_value(), theirs.has_value());
    if (mine) {
        EXPECT_EQ(show(mine->whole), show(theirs->whole));
        EXPECT_EQ(show(mine->literal), show(theirs->literal));
        EXPECT_EQ(show(mine->port), show(theirs->port));
    }
}

TEST(LocationMatch, ChosenValuesMatchLikeTheRegex) {
    // Edge cases: octets just past 255, leading zeros, too few or too many octets, stray dots,
    // ports too long or empty, letters or underscores next to digits, non-ASCII bytes before the
    // URL, and several URLs in one text. Brackets appear empty, unclosed or holding characters
    // outside hex.
    const std::vector<std::string> values = {
        "",
        "http://192.168.1.5:80/desc.xml",
        "https://10.0.0.1:8443/x",
        "HTTP://10.0.0.1:80/",
        "http://192.168.1.5/desc.xml",
        "http://192.168.001.5:80/",
        "http://256.1.1.1/",
        "http://255.255.255.255:65535",
        "http://250.249.200.199:123456/",
        "http://1.2.3.4:/",
        "http://1.2.3.45:80",
        "http://1.2.3.4567:80/",
        "http://1.2.3.4a:80/",
        "http://1.2.3.4_:80/",
        "http://1.2.3:80/",
        "http://1.2.3.4.5:80/",
        "http://1234:80/",
        "http://12345678:80/",
        "http://1..2.3.4:80/",
        "http://1.2.3.4.:80/",
        "http://01.2.3.4/",
        "http://0.0.0.0:0",
        "x http://1.2.3.4:80/y",
        "\xC3\xA9 http://1.2.3.4:80/y",
        "httphttp://1.2.3.4/",
        "http://x https://9.8.7.6:1",
        "http://1.2.3.4 http://5.6.7.8:9",
        "https//1.2.3.4:80",
        "httpss://1.2.3.4:80",
        "1.2.3.4:80",
        "http://[fd77::20]:49152/d.xml",
        "http://[fe80::20]/d.xml",
        "http://[::ffff:10.0.0.1]:80/",
        "http://[fd77:::20]:80/",
        "http://[fe80::20%25eth0]:80/",
        "http://[]:80/",
        "http://[fd77::20:80/",
        "http://[fd77::20]:/",
        "http://[g::1]/ http://[::1]:1234567",
        "https://[2001:DB8::5]:443/d.xml",
    };
    for (const std::string& value : values) expect_same_as_regex(value);
}

// Values built from the pieces these patterns turn on: digits of every
// octet range, dots, colons, brackets, word and non-word neighbours.
TEST(LocationMatch, GeneratedValuesMatchLikeTheRegex) {
    // "199", "249", "255", "256" and "099" sit on the borders of the octet alternatives; "65535"
    // and "123456" sit on the port's five-digit limit.
    const std::vector<std::string> pieces = {
        "http://", "https://", "http", "s",   ":",        "//",     "[",  "]",   ".",
        "..",      "0",        "1",    "2",   "5",        "9",      "25", "255", "256",
        "249",     "199",      "10",   "099", "65535",    "123456", "a",  "F",   "_",
        "/",       " ",        "::",   "-",   "\xC3\xA9", "%25",    "x"};
    // A fixed seed, so each run of the same build tests the same 20000 values and a failure can be
    // seen again.
    std::mt19937 random(20261216);
    std::uniform_int_distribution<std::size_t> pick(0, pieces.size() - 1);
    // Each value joins one to fourteen pieces, picked with repetition.
    std::uniform_int_distribution<int> length(1, 14);
    for (int i = 0; i < 20000; ++i) {
        std::string value;
        for (int n = length(random); n > 0; --n) value += pieces[pick(random)];
        expect_same_as_regex(value);
        // Stops at the first value that differs, so a broken matcher reports one text instead of
        // thousands.
        if (HasFailure()) return;
    }
}

// Mostly well-formed URLs with one part disturbed, where the backtracking
// choices (a dot or none, which octet form) decide the outcome.
TEST(LocationMatch, NearlyValidUrlsMatchLikeTheRegex) {
    // Octets on each side of the alternatives' borders (9/10, 99/100, 199/200, 249/250, 255/256),
    // plus a leading zero and four digits.
    const std::vector<std::string> octets = {"0",   "1",   "9",   "10",  "99",  "100", "199", "200",
                                             "249", "250", "255", "256", "300", "01",  "1000"};
    const std::vector<std::string> separators = {".", "", "..", ".a", "_", ":"};
    const std::vector<std::string> tails = {"", ":", ":8", ":80/x", ":123456", "/", "a", ".", "_"};
    std::mt19937 random(1216);
    auto any = [&random](const std::vector<std::string>& from) {
        return from[std::uniform_int_distribution<std::size_t>(0, from.size() - 1)(random)];
    };
    for (int i = 0; i < 20000; ++i) {
        std::string value = i % 2 == 0 ? "http://" : "https://";
        // Three to five octets, so too few and too many appear beside the usual four.
        const int count = std::uniform_int_distribution<int>(3, 5)(random);
        for (int n = 0; n < count; ++n) {
            value += any(octets);
            // Only when i is a multiple of 5 are the separators disturbed; the other values keep
            // plain dots, so their octets and tail alone decide the outcome.
            if (n + 1 < count) value += i % 5 == 0 ? any(separators) : ".";
        }
        value += any(tails);
        expect_same_as_regex(value);
        if (HasFailure()) return;
    }
}

}  // namespace
}  // namespace quorvel::location_match
