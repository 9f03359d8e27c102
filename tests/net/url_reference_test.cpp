// Resolving a device's relative links against the URL its description came
// from, as RFC 3986 section 5 does.
#include "net/url_reference.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>

namespace quorvel::net {
namespace {

// Checks resolve_reference through one value-parameterized suite fed by three tables: the
// standard's normal and abnormal examples against a single base, and links as devices write them
// against a description URL. Each Resolution row holds a base, a reference and the expected
// target. PrintTo and case_name give every row a readable failure message and a unique test name.
// Separate tests fix uri_scheme, is_http_url and lower_scheme, and is_web_link, which decides what
// may be handed on as a browser link.
struct Resolution {
    const char* base;
    const char* reference;
    const char* target;
};

// Lets gtest show a failing row as its reference against its base instead of a dump of the
// struct's bytes.
void PrintTo(const Resolution& c, std::ostream* os) {
    *os << '"' << c.reference << "\" against \"" << c.base << '"';
}

// The index and the reference spelt out ("../g" gives "dot_dot_slash_g"):
// readable and unique.
std::string case_name(const ::testing::TestParamInfo<Resolution>& info) {
    // The index prefix keeps the names unique, which gtest requires, even though '?', ';' and '#'
    // all become '_'. Row 2 of RfcNormal, "./g", is named "2_dot_slash_g".
    std::string name = std::to_string(info.index) + "_";
    for (const char* c = info.param.reference; *c != '\0'; ++c) {
        // The cast keeps a negative char away from isalnum, where it would be undefined.
        if (std::isalnum(static_cast<unsigned char>(*c)))
            name += *c;
        else if (*c == '.')
            name += "dot_";
        else if (*c == '/')
            name += "slash_";
        else
            name += '_';
    }
    return name;
}

class ResolveReference : public ::testing::TestWithParam<Resolution> {};

TEST_P(ResolveReference, GivesTheTarget) {
    EXPECT_EQ(resolve_reference(GetParam().base, GetParam().reference), GetParam().target);
}

// The base carries a parameter ";p" and a query "q". "?y" keeps d;p and swaps only the query, "#s"
// keeps the query too, and ";x" replaces the whole last segment d;p.
constexpr const char* RFC_BASE = "http://a/b/c/d;p?q";

// RFC 3986 section 5.4.1, "normal examples".
INSTANTIATE_TEST_SUITE_P(
    RfcNormal, ResolveReference,
    ::testing::Values(
        Resolution{RFC_BASE, "g:h", "g:h"}, Resolution{RFC_BASE, "g", "http://a/b/c/g"},
        Resolution{RFC_BASE, "./g", "http://a/b/c/g"},
        Resolution{RFC_BASE, "g/", "http://a/b/c/g/"}, Resolution{RFC_BASE, "/g", "http://a/g"},
        Resolution{RFC_BASE, "//g", "http://g"}, Resolution{RFC_BASE, "?y", "http://a/b/c/d;p?y"},
        Resolution{RFC_BASE, "g?y", "http://a/b/c/g?y"},
        Resolution{RFC_BASE, "#s", "http://a/b/c/d;p?q#s"},
        Resolution{RFC_BASE, "g#s", "http://a/b/c/g#s"},
        Resolution{RFC_BASE, "g?y#s", "http://a/b/c/g?y#s"},
        Resolution{RFC_BASE, ";x", "http://a/b/c/;x"},
        Resolution{RFC_BASE, "g;x", "http://a/b/c/g;x"},
        Resolution{RFC_BASE, "g;x?y#s", "http://a/b/c/g;x?y#s"},
        Resolution{RFC_BASE, "", "http://a/b/c/d;p?q"}, Resolution{RFC_BASE, ".", "http://a/b/c/"},
        Resolution{RFC_BASE, "./", "http://a/b/c/"}, Resolution{RFC_BASE, "..", "http://a/b/"},
        Resolution{RFC_BASE, "../", "http://a/b/"}, Resolution{RFC_BASE, "../g", "http://a/b/g"},
        Resolution{RFC_BASE, "../..", "http://a/"}, Resolution{RFC_BASE, "../../", "http://a/"},
        Resolution{RFC_BASE, "../../g", "http://a/g"}),
    case_name);

// RFC 3986 section 5.4.2, "abnormal examples" (a strict parser).
INSTANTIATE_TEST_SUITE_P(
    RfcAbnormal, ResolveReference,
    ::testing::Values(Resolution{RFC_BASE, "../../../g", "http://a/g"},
                      Resolution{RFC_BASE, "../../../../g", "http://a/g"},
                      Resolution{RFC_BASE, "/./g", "http://a/g"},
                      Resolution{RFC_BASE, "/../g", "http://a/g"},
                      Resolution{RFC_BASE, "g.", "http://a/b/c/g."},
                      Resolution{RFC_BASE, ".g", "http://a/b/c/.g"},
                      Resolution{RFC_BASE, "g..", "http://a/b/c/g.."},
                      Resolution{RFC_BASE, "..g", "http://a/b/c/..g"},
                      Resolution{RFC_BASE, "./../g", "http://a/b/g"},
                      Resolution{RFC_BASE, "./g/.", "http://a/b/c/g/"},
                      Resolution{RFC_BASE, "g/./h", "http://a/b/c/g/h"},
                      Resolution{RFC_BASE, "g/../h", "http://a/b/c/h"},
                      Resolution{RFC_BASE, "g;x=1/./y", "http://a/b/c/g;x=1/y"},
                      Resolution{RFC_BASE, "g;x=1/../y", "http://a/b/c/y"},
                      Resolution{RFC_BASE, "g?y/./x", "http://a/b/c/g?y/./x"},
                      Resolution{RFC_BASE, "g?y/../x", "http://a/b/c/g?y/../x"},
                      Resolution{RFC_BASE, "g#s/./x", "http://a/b/c/g#s/./x"},
                      Resolution{RFC_BASE, "g#s/../x", "http://a/b/c/g#s/../x"},
                      Resolution{RFC_BASE, "http:g", "http:g"}),
    case_name);

constexpr const char* DESCRIPTION = "http://10.77.0.11:49152/desc.xml";

// What devices put in their descriptions.
INSTANTIATE_TEST_SUITE_P(
    DeviceLinks, ResolveReference,
    ::testing::Values(
        // Once shown as http://10.77.0.11:49152index.html.
        Resolution{DESCRIPTION, "index.html", "http://10.77.0.11:49152/index.html"},
        Resolution{DESCRIPTION, "/x", "http://10.77.0.11:49152/x"},
        Resolution{DESCRIPTION, "../x", "http://10.77.0.11:49152/x"},
        Resolution{DESCRIPTION, "?q", "http://10.77.0.11:49152/desc.xml?q"},
        Resolution{DESCRIPTION, "#f", "http://10.77.0.11:49152/desc.xml#f"},
        Resolution{DESCRIPTION, "//10.77.0.12/x", "http://10.77.0.12/x"},
        Resolution{DESCRIPTION, "HTTP://Host:80/A/./b", "http://Host:80/A/b"},
        Resolution{"http://10.0.0.5/dev/1/desc.xml", "../../web/index.html",
                   "http://10.0.0.5/web/index.html"},
        Resolution{"HTTPS://10.0.0.5/a/b.xml", "c?x=1#top", "https://10.0.0.5/a/c?x=1#top"},
        // A base without a path: the reference is put under its root.
        Resolution{"http://10.0.0.5:80", "index.html", "http://10.0.0.5:80/index.html"},
        // A first segment that is no scheme (it starts with a digit) is a path.
        Resolution{"http://10.0.0.5/d.xml", "8080:web", "http://10.0.0.5/8080:web"},
        // Nothing is encoded or decoded on the way.
        Resolution{"http://10.0.0.5/d.xml", "a b/%7e[x]", "http://10.0.0.5/a b/%7e[x]"}),
    case_name);

TEST(UriScheme, TellsAbsoluteHttpLinksWhateverTheirCase) {
    // The scheme must be http or https in any case and be closed by a colon. What follows is not
    // checked, so "hTtP:x" counts and "http" does not.
    EXPECT_TRUE(is_http_url("http://10.0.0.5/"));
    EXPECT_TRUE(is_http_url("HTTPS://10.0.0.5/"));
    EXPECT_TRUE(is_http_url("hTtP:x"));
    EXPECT_FALSE(is_http_url("httpx://10.0.0.5/"));
    EXPECT_FALSE(is_http_url("ftp://10.0.0.5/"));
    EXPECT_FALSE(is_http_url("/http://10.0.0.5/"));
    EXPECT_FALSE(is_http_url("http"));
    EXPECT_EQ(uri_scheme("mailto:a@b"), "mailto");
    EXPECT_EQ(uri_scheme("a+b-c.d:x"), "a+b-c.d");
    EXPECT_EQ(uri_scheme("index.html"), std::nullopt);
    // A scheme starts with a letter and may go on with letters, digits, '+', '-' and '.'. Neither
    // "9p" nor an empty name before ':' is a scheme.
    EXPECT_EQ(uri_scheme("9p:x"), std::nullopt);
    EXPECT_EQ(uri_scheme(":x"), std::nullopt);
    // A '/' before the first colon makes the text a path, so it has no scheme.
    EXPECT_EQ(uri_scheme("a/b:c"), std::nullopt);
    // Only the scheme is lowered; host and path keep their case, and a text with no scheme comes
    // back as it was.
    EXPECT_EQ(lower_scheme("HTTP://Host/PATH"), "http://Host/PATH");
    EXPECT_EQ(lower_scheme("/PATH:X"), "/PATH:X");
}

// What the table and the properties dialog may hand to the browser.
TEST(WebLink, OnlyHttpAndHttpsUrlsWithAHost) {
    const struct {
        const char* text;
        bool link;
    } cases[] = {
        {"http://10.0.0.5/", true},
        {"https://maker.example/m?a=1&b=2", true},
        {"http://10.0.0.5:8080", true},
        {"HTTP://10.0.0.5/", false},  // admission writes schemes in lower case
        {"http://user:pw@10.0.0.5/", true},
        {"http://[fe80::1]:80/", true},
        {"http://10.0.0.5/[exec touch x] $y {", true},
        {"httpfoo:bar", false},
        {"httpd-box 2 (not a URL)", false},
        {"http", false},
        {"http:x", false},
        {"http:/x", false},
        {"http:///x", false},
        {"http://", false},
        {"http://:80/", false},
        {"http://user@/", false},
        {"http://?q", false},
        {"https://#f", false},
        {"ftp://10.0.0.5/", false},
        {"file:///etc/passwd", false},
        {"javascript://10.0.0.5/%0aalert(1)", false},
        {"10.0.0.5", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(is_web_link(c.text), c.link) << c.text;
}

}  // namespace
}  // namespace quorvel::net
