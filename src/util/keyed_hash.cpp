/*
 * Computes a 64-bit keyed hash of a byte string. State holds four 64-bit words seeded from the two
 * key words mixed with fixed constants. absorb() folds in each 8-byte little-endian word with two
 * rounds, and four further rounds after a final mark yield the result. per_run() builds one hasher
 * whose key comes from getrandom on first use and is shared by every later caller.
 */
#include "util/keyed_hash.h"

#include <sys/random.h>

#include <bit>
#include <cstring>
#include <system_error>

namespace quorvel {

namespace {

struct State {
    std::uint64_t v0, v1, v2, v3;

    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }
    void absorb(std::uint64_t m) {
        v3 ^= m;
        round();
        round();
        v0 ^= m;
    }
};

// Packs `n` (at most 8) bytes with p[0] lowest: bytes 01 02 03 give 0x030201, and n = 0 gives 0.
std::uint64_t little_endian_word(const unsigned char* p, std::size_t n) {
    std::uint64_t word = 0;
    for (std::size_t i = 0; i < n; ++i) word |= std::uint64_t{p[i]} << (8 * i);
    return word;
}

KeyedHash::Key random_key() {
    KeyedHash::Key key{};
    auto* bytes = reinterpret_cast<unsigned char*>(key.data());
    std::size_t got = 0;
    // getrandom may fill fewer bytes than asked or be interrupted, so this loops until all 16 key
    // bytes are set; any other error throws.
    while (got < sizeof key) {
        const ssize_t n = ::getrandom(bytes + got, sizeof key - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
        got += static_cast<std::size_t>(n);
    }
    return key;
}

}  // namespace

const KeyedHash& KeyedHash::per_run() {
    // Initialized once even under concurrent first calls; if random_key() throws, the next call
    // tries again.
    static const KeyedHash hash(random_key());
    return hash;
}

std::uint64_t KeyedHash::operator()(std::string_view bytes) const {
    State s{_key[0] ^ 0x736f6d6570736575ULL, _key[1] ^ 0x646f72616e646f6dULL,
            _key[0] ^ 0x6c7967656e657261ULL, _key[1] ^ 0x7465646279746573ULL};
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    // The length rounded down to a multiple of 8: for 13 bytes, one full word here and a 5-byte
    // tail below.
    const std::size_t whole = bytes.size() / 8 * 8;
    for (std::size_t i = 0; i < whole; i += 8) s.absorb(little_endian_word(p + i, 8));
    // The last word carries the remaining bytes and the length's low byte.
    s.absorb(little_endian_word(p + whole, bytes.size() - whole) |
             (std::uint64_t{bytes.size() & 0xff} << 56));
    s.v2 ^= 0xff;
    for (int i = 0; i < 4; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace quorvel
