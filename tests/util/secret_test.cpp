// Wiping secrets: every byte a text's buffer held is zero afterwards.
#include "util/secret.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvel {
namespace {

// All `capacity` bytes at `buffer` are zero.
bool all_zero(const char* buffer, std::size_t capacity) {
    for (std::size_t i = 0; i < capacity; ++i)
        if (buffer[i] != '\0') return false;
    return true;
}

TEST(Wipe, ZeroesTheWholeBufferAndLeavesTheTextEmpty) {
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"held inside the string", "pw;1;10.0.0.1"},
        {"held on the heap", std::string(300, 's')},
        {"shorter than its buffer",
         [] {
             std::string text(300, 's');
             text.resize(5);  // the other 295 bytes still hold what they held
             return text;
         }()},
        {"empty", ""},
    };
    for (auto c : cases) {
        SCOPED_TRACE(c.name);
        const char* buffer = c.text.data();
        const std::size_t capacity = c.text.capacity();
        wipe(c.text);
        EXPECT_TRUE(c.text.empty());
        EXPECT_EQ(c.text.data(), buffer);  // the same buffer, not a fresh one
        EXPECT_TRUE(all_zero(buffer, capacity));
    }
}

TEST(Wipe, AtExitOnEveryWayOut) {
    std::string request(200, 'p');
    const char* buffer = request.data();
    const std::size_t capacity = request.capacity();
    try {
        const WipeAtExit guard(request);
        throw std::runtime_error("send failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_TRUE(request.empty());
    EXPECT_TRUE(all_zero(buffer, capacity));
}

}  // namespace
}  // namespace quorvel
