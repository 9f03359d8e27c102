#include "util/keyed_hash.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

// The reference vectors of SipHash-2-4 (key 00 01 .. 0f, message 00 01 ..
// of the length given): a slip in a rotation, a constant or the tail
// padding changes every one of them.
TEST(KeyedHash, MatchesTheReferenceVectors) {
    const KeyedHash hash({0x0706050403020100ULL, 0x0f0e0d0c0b0a0908ULL});
    std::string message;
    for (int i = 0; i < 16; ++i) message += static_cast<char>(i);
    const struct {
        std::size_t length;
        std::uint64_t expected;
    } cases[] = {
        {0, 0x726fdb47dd0e0e31ULL},
        {7, 0xab0200f58b01d137ULL},
        {8, 0x93f5f5799a932462ULL},
        {15, 0xa129ca6149be45e5ULL},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hash(std::string_view(message).substr(0, c.length)), c.expected)
            << "length " << c.length;
    }
}

TEST(KeyedHash, EachRunDrawsItsOwnKey) {
    const KeyedHash& run = KeyedHash::per_run();
    EXPECT_EQ(&run, &KeyedHash::per_run());
    EXPECT_EQ(run("same text"), run("same text"));
    // A fixed key would make the per-run hash that of some constant key.
    EXPECT_NE(run(""), KeyedHash({0, 0})(""));
}

}  // namespace
}  // namespace quorvel
