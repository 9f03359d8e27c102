#pragma once
// SipHash-2-4: a 64-bit hash of bytes under a 128-bit key. The sets that
// remember what a search has already seen keep these 8 bytes per entry
// instead of whole texts; under a key drawn at random for each run, a sender
// cannot craft a text whose hash matches another device's.
#include <array>
#include <cstdint>
#include <string_view>

namespace quorvel {

class KeyedHash {
  public:
    using Key = std::array<std::uint64_t, 2>;

    explicit KeyedHash(Key key) : _key(key) {}
    // Under a key drawn from the system's random source once per run.
    static const KeyedHash& per_run();

    std::uint64_t operator()(std::string_view bytes) const;

  private:
    Key _key;
};

}  // namespace quorvel
