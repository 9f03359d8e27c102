#pragma once
#include <string_view>

namespace quorvel {

// The program's version, fixed at build time.
struct Version {
    static constexpr int major = 2;
    static constexpr int minor = 0;
    static constexpr int release = 12;
    static constexpr std::string_view full = "2.0.12";
};

}  // namespace quorvel
