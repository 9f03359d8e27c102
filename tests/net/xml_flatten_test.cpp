// Flattening of device descriptions: which elements, which text, and the
// documents that must be refused or must not blow up.
#include "net/xml_flatten.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace quorvel::net {
namespace {

using Entries = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Tests flatten_xml, which turns a document into a FlatXml map from element local names to
// optional text, or else gives no map and an error message. The entries helper copies the map into
// a vector of pairs, so both order and values compare in one EXPECT_EQ. read_file loads a fixture
// from the source tree. A parameterized suite covers the text rules with one small document each.
// Separate tests cover doctype entities and documents that must be refused.
Entries entries(const FlatXml& map) {
    return Entries(map.begin(), map.end());
}

std::string read_file(const std::string& path) {
    // Binary mode hands over the bytes unchanged. A missing file reads as an empty string, which
    // flatten_xml refuses, so the ASSERT below then fails with the parser's error.
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

TEST(FlattenXml, TakesChildrenAndGrandchildrenOfTheRootByLocalName) {
    const FlattenResult result =
        flatten_xml(read_file(QUORVEL_SOURCE_DIR "/tests/data/upnp/device_description.xml"));
    ASSERT_TRUE(result.map) << result.error;
    // Entries come in the order their elements first appear. nullopt, unlike an empty string,
    // marks an element with no text at all (see EmptyElementHasNoText).
    const Entries expected = {
        {"specVersion", std::nullopt},
        {"major", "1"},
        {"minor", "0"},
        {"device", "\n    "},  // a container's text is the white space before its first child
        {"deviceType", "urn:schemas-upnp-org:device:Basic:1"},
        {"friendlyName", "Tarvok M1 (lab) & co"},
        {"manufacturer", "Quorvel Devices"},
        {"manufacturerURL", "http://www.example.com"},
        {"modelDescription", "Network camera"},
        {"modelName", "Tarvok-M1"},
        {"modelNumber", "M1"},
        {"serialNumber", "00178809ea66"},
        {"UDN", "uuid:2f402f80-da50-11e1-9b23-00178809ea66"},
        {"presentationURL", "/index.html"},
        {"serviceList", "\n      "},
    };
    EXPECT_EQ(entries(*result.map), expected);
}

// name also becomes the gtest test name below, so each one must be a unique identifier.
struct TextCase {
    const char* name;
    std::string document;
    Entries expected;
};

void PrintTo(const TextCase& c, std::ostream* os) {
    *os << c.name;
}

class FlattenText : public testing::TestWithParam<TextCase> {};

TEST_P(FlattenText, Entries) {
    const FlattenResult result = flatten_xml(GetParam().document);
    ASSERT_TRUE(result.map) << result.error;
    EXPECT_EQ(entries(*result.map), GetParam().expected);
}

// In TextBeforeFirstChildOnly the "z" after </b> is dropped, because only text before the first
// child element counts. Comments and processing instructions are skipped, while CDATA is kept raw.
// In LaterElementOverwritesInPlace the grandchild a replaces the value 1 yet keeps a's first
// position.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlattenText,
    testing::Values(
        TextCase{"EmptyElementHasNoText",
                 "<r><a></a><b/></r>",
                 {{"a", std::nullopt}, {"b", std::nullopt}}},
        TextCase{"WhiteSpaceIsText", "<r><a> </a></r>", {{"a", " "}}},
        TextCase{"TextBeforeFirstChildOnly", "<r><a>x<b>y</b>z</a></r>", {{"a", "x"}, {"b", "y"}}},
        TextCase{"CommentsSkippedCdataKept",
                 "<r><a>x<!--c-->y<![CDATA[<z>]]><?pi?>w<b/></a></r>",
                 {{"a", "xy<z>w"}, {"b", std::nullopt}}},
        TextCase{"EscapesDecoded",
                 "<r><a>&amp;&lt;&#233;&#x41;</a></r>",
                 {{"a",
                   "&<\xC3\xA9"
                   "A"}}},
        TextCase{"NamespacePrefixDropped",
                 "<s:r xmlns:s=\"urn:x\"><s:a>1</s:a><t:b xmlns:t=\"urn:y\">2</t:b></s:r>",
                 {{"a", "1"}, {"b", "2"}}},
        TextCase{"LaterElementOverwritesInPlace",
                 "<r><a>1</a><b>2</b><c><a>3</a></c></r>",
                 {{"a", "3"}, {"b", "2"}, {"c", std::nullopt}}},
        TextCase{"RootTextAttributesAndDeeperElementsIgnored",
                 "<r x=\"1\">t<a y=\"2\"><b><c>deep</c></b></a></r>",
                 {{"a", std::nullopt}, {"b", std::nullopt}}},
        TextCase{"EncodingDeclarationIgnored",
                 "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><r><a>\xC3\xA9</a></r>",
                 {{"a", "\xC3\xA9"}}},
        TextCase{"Utf8ByteOrderMarkAllowed", "\xEF\xBB\xBF<r><a>1</a></r>", {{"a", "1"}}}),
    [](const testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

// Nested entities would grow to gigabytes if expanded, and an external one would be read from disk.
TEST(FlattenXml, DoctypeEntitiesAreNeitherExpandedNorFetched) {
    // Each level e1 to e9 holds ten references to the level below, so e9 would expand to 10^9
    // copies of e0's 30 characters, about 30 GB.
    std::string doctype = "<!DOCTYPE r [\n<!ENTITY e0 \"lollollollollollollollollollol\">\n";
    for (int i = 1; i < 10; ++i) {
        doctype += "<!ENTITY e" + std::to_string(i) + " \"";
        for (int j = 0; j < 10; ++j) doctype += "&e" + std::to_string(i - 1) + ";";
        doctype += "\">\n";
    }
    doctype += "<!ENTITY ext SYSTEM \"file:///etc/hostname\">\n]>\n";
    const FlattenResult result = flatten_xml(doctype + "<r><a>&e9;</a><b>&ext;</b></r>");
    ASSERT_TRUE(result.map) << result.error;
    // Both references come out as their literal text: nothing declared in the doctype is
    // substituted.
    EXPECT_EQ(entries(*result.map), (Entries{{"a", "&e9;"}, {"b", "&ext;"}}));
}

TEST(FlattenXml, RefusesWhatIsNoUtf8Document) {
    const std::string refused[] = {
        "<r><a>\xFF</a></r>",      // not UTF-8
        "<r><a>\xC0\xAF</a></r>",  // overlong
        "\xFF\xFE<\0r\0/\0>\0",    // UTF-16
        "<r><a>1</b></r>",         // mismatched tags
        "<r><a>1</a>",             // unclosed root
        "<r/><r2/>",               // two roots
        "text<r/>",                // text outside the root
        "<r/>text",
        "",  // empty
        "just text",
        "<!DOCTYPE r>",  // no element at all
        "<r><s:/></r>",  // a prefix without a local name (found by fuzzing)
        "<r><a><s:></s:></a></r>",
    };
    // Every refused document must give both no map and a message, so an error with a map, or a
    // silent failure, fails here.
    for (const std::string& document : refused) {
        const FlattenResult result = flatten_xml(document);
        EXPECT_FALSE(result.map) << document;
        EXPECT_FALSE(result.error.empty()) << document;
    }
}

}  // namespace
}  // namespace quorvel::net
