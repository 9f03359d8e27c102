// The insertion-ordered map behind records, flattened descriptions and the
// device list's keys: order and overwrites stay right once it is large
// enough to keep an index, and copies never share that index.
#include "util/ordered_map.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel {
namespace {

using TextMap = OrderedMap<std::string>;

std::vector<std::string> keys(const TextMap& map) {
    std::vector<std::string> out;
    for (const auto& [key, value] : map) out.push_back(key);
    return out;
}

TEST(OrderedMap, KeepsInsertionOrderAndOverwritesInPlaceOnEitherSideOfTheIndex) {
    for (const std::size_t count :
         {std::size_t{3}, OrderedMap<std::string>::INDEX_FROM_SIZE,
          OrderedMap<std::string>::INDEX_FROM_SIZE + 1, std::size_t{500}}) {
        SCOPED_TRACE(count);
        TextMap map;
        std::vector<std::string> expected;
        for (std::size_t i = count; i-- > 0;) {
            map.set("k" + std::to_string(i), "v" + std::to_string(i));
            expected.push_back("k" + std::to_string(i));
        }
        map.set("k0", "again");  // an existing key keeps its place
        EXPECT_EQ(keys(map), expected);
        EXPECT_EQ(map.size(), count);
        EXPECT_EQ(map.at("k0"), "again");
        for (std::size_t i = 1; i < count; ++i)
            ASSERT_EQ(map.at("k" + std::to_string(i)), "v" + std::to_string(i));
        EXPECT_EQ(map.find("k" + std::to_string(count)), nullptr);
        EXPECT_THROW(map.at("missing"), std::out_of_range);
    }
}

TEST(OrderedMap, ACopyHasItsOwnIndex) {
    TextMap original;
    for (int i = 0; i < 100; ++i) original.set("k" + std::to_string(i), "v");
    TextMap copy = original;
    copy.set("new", "only in the copy");
    copy.set("k5", "changed in the copy");
    EXPECT_EQ(original.find("new"), nullptr);
    EXPECT_EQ(original.at("k5"), "v");
    EXPECT_EQ(copy.at("k99"), "v");

    TextMap assigned;
    assigned.set("old", "x");
    assigned = copy;
    EXPECT_EQ(assigned.find("old"), nullptr);
    EXPECT_EQ(assigned.at("new"), "only in the copy");
    EXPECT_EQ(assigned, copy);

    TextMap moved = std::move(copy);
    EXPECT_EQ(moved.at("k42"), "v");
    moved.set("after move", "y");
    EXPECT_EQ(moved.at("after move"), "y");
}

}  // namespace
}  // namespace quorvel
