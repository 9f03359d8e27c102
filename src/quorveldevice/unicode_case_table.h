#pragma once
// The generated case tables (see gen_unicode_case.py), sorted by `from`.
#include <cstddef>

namespace quorvel::unicode_case {

// One code point and what it maps to: one to three code points, unused ones 0.
struct CaseMapping {
    char32_t from;
    char32_t to[3];
};

extern const CaseMapping UPPER_TABLE[];
extern const std::size_t UPPER_TABLE_SIZE;
extern const CaseMapping LOWER_TABLE[];
extern const std::size_t LOWER_TABLE_SIZE;

}  // namespace quorvel::unicode_case
