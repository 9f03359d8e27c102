// The compact map a device keeps its properties in: order, overwrites and
// lookups stay right on both sides of its index and across its compaction,
// it carries any bytes the network sent, and replacing one value over and
// over does not grow its buffer.
#include "util/property_map.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace quorvel {
namespace {

using Entries = std::vector<std::pair<std::string, std::string>>;

Entries entries(const PropertyMap& map) {
    Entries out;
    for (const auto& [key, value] : map) out.emplace_back(key, value);
    return out;
}

// What the entries take by the map's promise: their bytes and a length of at
// most five bytes before each key and value.
std::size_t live_bytes(const PropertyMap& map) {
    std::size_t bytes = 0;
    for (const auto& [key, value] : map) bytes += key.size() + value.size() + 10;
    return bytes;
}

TEST(PropertyMap, KeepsOrderAndReplacesInPlaceOnEitherSideOfTheIndex) {
    for (const std::size_t count : {std::size_t{3}, PropertyMap::INDEX_FROM_SIZE,
                                    PropertyMap::INDEX_FROM_SIZE + 1, std::size_t{5000}}) {
        SCOPED_TRACE(count);
        PropertyMap map;
        Entries expected;
        for (std::size_t i = count; i-- > 0;) {
            map.set("k" + std::to_string(i), "value " + std::to_string(i));
            expected.emplace_back("k" + std::to_string(i), "value " + std::to_string(i));
        }
        // An existing key keeps its place, whether its new value is longer
        // (stored elsewhere) or shorter (written over the old one).
        map.set("k0", "a longer value than before");
        expected.back().second = "a longer value than before";
        map.set("k1", "v");
        expected[count - 2].second = "v";

        EXPECT_EQ(entries(map), expected);
        EXPECT_EQ(map.size(), count);
        for (const auto& [key, value] : expected) ASSERT_EQ(map.find(key), value) << key;
        EXPECT_EQ(map.find("k" + std::to_string(count)), std::nullopt);
        EXPECT_EQ(map.find("k"), std::nullopt);
        EXPECT_TRUE(map.contains("k2"));
        EXPECT_FALSE(map.contains(""));
    }
}

TEST(PropertyMap, AtAMissingKeyThrowsNamingIt) {
    const PropertyMap map{{"server", "Cam"}};
    EXPECT_EQ(map.at("server"), "Cam");
    try {
        (void)map.at("friendlyName");
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_NE(std::string(e.what()).find("friendlyName"), std::string::npos) << e.what();
    }
}

TEST(PropertyMap, CarriesAnyBytesAsKeysAndValues) {
    const Entries items{
        {"", "the empty key"},
        {"empty value", ""},
        {std::string("a\0b", 3), std::string("x\0y\0", 4)},
        {std::string("a\0c", 3), "differs from the key above after its NUL"},
        {"a", "a prefix of both keys above"},
        {"Ger\xC3\xA4t", "\xE2\x9C\x93 \xF0\x9F\x93\xB7"},
        {"\xFF\xFE", "not UTF-8 \x80"},
        {std::string(200, 'k'), std::string(20000, 'v')},
    };
    PropertyMap map;
    for (const auto& [key, value] : items) map.set(key, value);
    EXPECT_EQ(entries(map), items);
    for (const auto& [key, value] : items) EXPECT_EQ(map.at(key), value);
    EXPECT_EQ(map.find(std::string("a\0", 2)), std::nullopt);
}

TEST(PropertyMap, EqualWhenTheSameEntriesAreInTheSameOrder) {
    const PropertyMap map{{"a", "1"}, {"b", "2"}};
    PropertyMap rewritten{{"a", "a long value first"}, {"b", "2"}};
    rewritten.set("a", "1");  // the replaced bytes are no entry
    EXPECT_EQ(map, rewritten);
    EXPECT_EQ(map, PropertyMap(map));

    const struct {
        const char* why;
        PropertyMap other;
    } differ[] = {
        {"other order", {{"b", "2"}, {"a", "1"}}},
        {"other value", {{"a", "1"}, {"b", "3"}}},
        {"fewer entries", {{"a", "1"}}},
        {"more entries", {{"a", "1"}, {"b", "2"}, {"c", ""}}},
        {"same text split elsewhere", {{"a1", ""}, {"b", "2"}}},
    };
    for (const auto& c : differ) {
        EXPECT_NE(map, c.other) << c.why;
        EXPECT_NE(c.other, map) << c.why;
    }
}

TEST(PropertyMap, RepeatedReplacementKeepsItsBufferBoundedAndItsNeighboursIntact) {
    PropertyMap map;
    Entries expected;
    for (int i = 0; i < 40; ++i) {
        map.set("key" + std::to_string(i), "some value");
        expected.emplace_back("key" + std::to_string(i), "some value");
    }
    // Values of every length up to a long one, again and again: shorter ones
    // are written where the last one was, longer ones elsewhere.
    for (int round = 0; round < 20000; ++round) {
        expected[7].second.assign(static_cast<std::size_t>(round % 300), 'x');
        map.set("key7", expected[7].second);
        ASSERT_LE(map.text_capacity(), 4 * live_bytes(map) + 64) << round;
        ASSERT_EQ(entries(map), expected) << round;
    }
}

constexpr std::string_view COMMON_KEYS[] = {"friendlyName", "manufacturer", "modelName", "UDN"};

TEST(PropertyMap, ReservedMapFillsWithoutGrowing) {
    const Entries items{{"friendlyName", "Living room camera"},
                        {"UDN", "uuid:1234"},
                        {"x", ""},
                        {"long", std::string(300, 'v')}};
    for (const bool common : {false, true}) {
        SCOPED_TRACE(common);
        PropertyMap map = common ? PropertyMap(COMMON_KEYS) : PropertyMap();
        std::size_t bytes = 0;
        for (const auto& [key, value] : items) bytes += map.text_bytes_of(key, value);
        map.reserve(items.size(), bytes);
        const std::size_t reserved = map.text_capacity();
        EXPECT_GE(reserved, bytes);
        for (const auto& [key, value] : items) map.set(key, value);
        EXPECT_EQ(map.text_capacity(), reserved);
        EXPECT_EQ(entries(map), items);
    }
}

TEST(PropertyMap, CommonKeysTakeNoTextAndReadAsAnyOther) {
    const Entries items{{"friendlyName", "Living room camera"},
                        {"serialNumber", "not a common key"},
                        {"manufacturer", "Tarvok"},
                        {"UDN", "uuid:1234"}};
    PropertyMap plain;
    PropertyMap common(COMMON_KEYS);
    for (const auto& [key, value] : items) {
        plain.set(key, value);
        common.set(key, value);
    }
    common.set("manufacturer", "Tarvok Systems");  // replaced, still in its place
    plain.set("manufacturer", "Tarvok Systems");
    for (int i = 0; i < 40; ++i) {  // on both sides of the index
        SCOPED_TRACE(i);
        EXPECT_EQ(common, plain);
        EXPECT_EQ(plain, common);
        EXPECT_EQ(entries(common), entries(plain));
        for (const auto& [key, value] : plain) EXPECT_EQ(common.at(key), value);
        EXPECT_EQ(common.find("modelName"), std::nullopt);
        plain.set("extra" + std::to_string(i), "x");
        common.set("extra" + std::to_string(i), "x");
    }
    const PropertyMap copy = common;
    EXPECT_EQ(copy.at("friendlyName"), "Living room camera");
    EXPECT_EQ(copy, plain);

    // Each filled to its exact size: the common keys' text is not kept.
    const auto filled = [&](PropertyMap map) {
        std::size_t bytes = 0;
        for (const auto& [key, value] : items) bytes += map.text_bytes_of(key, value);
        map.reserve(items.size(), bytes);
        for (const auto& [key, value] : items) map.set(key, value);
        return map.text_capacity();
    };
    const std::size_t common_key_bytes = std::string_view("friendlyNamemanufacturerUDN").size();
    EXPECT_LE(filled(PropertyMap(COMMON_KEYS)) + common_key_bytes, filled(PropertyMap()));
}

TEST(PropertyMap, ValuesMayComeFromTheMapItself) {
    PropertyMap map{{"location", "http://10.0.0.5:80/description.xml"}};
    // Each set appends to the buffer, which moves as it grows under the view.
    for (int i = 0; i < 200; ++i) map.set("copy" + std::to_string(i), map.at("location"));
    map.set("location", map.at("copy3").substr(7));
    EXPECT_EQ(map.at("copy199"), "http://10.0.0.5:80/description.xml");
    EXPECT_EQ(map.at("location"), "10.0.0.5:80/description.xml");
}

TEST(PropertyMap, ACopyHasItsOwnIndex) {
    PropertyMap original;
    for (int i = 0; i < 100; ++i) original.set("k" + std::to_string(i), "v");
    PropertyMap copy = original;
    copy.set("new", "only in the copy");
    copy.set("k5", "changed in the copy");
    EXPECT_EQ(original.find("new"), std::nullopt);
    EXPECT_EQ(original.at("k5"), "v");
    EXPECT_EQ(copy.at("k99"), "v");
    EXPECT_EQ(copy.at("k5"), "changed in the copy");

    PropertyMap assigned{{"old", "x"}};
    assigned = copy;
    EXPECT_EQ(assigned.find("old"), std::nullopt);
    EXPECT_EQ(assigned.at("new"), "only in the copy");
    EXPECT_EQ(assigned, copy);

    PropertyMap moved = std::move(copy);
    EXPECT_EQ(moved.at("k42"), "v");
    moved.set("after move", "y");
    EXPECT_EQ(moved.at("after move"), "y");
}

}  // namespace
}  // namespace quorvel
