#pragma once
// The slack of upper bounds on times the program promises.
#include <chrono>

namespace quorvel::test {

// What a loaded machine may add to a promised time before a test reads its
// clock: CI runs two tests at once on two cores, and again under
// AddressSanitizer and ThreadSanitizer, which slow the program several
// times. An upper bound is the promised time plus at least this; a test that
// must tell a limit from its double says so where it allows less.
inline constexpr std::chrono::milliseconds LOAD_SLACK{1500};

}  // namespace quorvel::test
