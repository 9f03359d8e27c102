// The error report's bound: at most MAX_ENTRIES entries, then one line that
// counts the rest.
#include "error_report.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace quorvel {
namespace {

// Builds what the report should read for entries from..to: each "entry N" after the first follows
// a blank line, so entries(1, 2) is "entry 1\n\nentry 2".
std::string entries(int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i)
        text += (i > from ? "\n\n" : "") + ("entry " + std::to_string(i));
    return text;
}

// Appends count entries numbered from 1 through print_i, in the same text entries() builds.
void fill(ErrorReport& report, int count) {
    for (int i = 1; i <= count; ++i) report.print_i("entry " + std::to_string(i));
}

// At 101 entries the first 100 are kept and one summary line counts the single one left out.
TEST(ErrorReport, KeepsAHundredEntriesAndCountsTheRest) {
    struct Case {
        int appended;
        std::string expected;
    };
    const Case cases[] = {
        {1, "entry 1"},
        {100, entries(1, 100)},
        {101, entries(1, 100) + "\n\n\u2026 and 1 more problems were left out."},
        {150, entries(1, 100) + "\n\n\u2026 and 50 more problems were left out."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.appended);
        ErrorReport report;
        fill(report, c.appended);
        EXPECT_EQ(report.copy(), c.expected);
        // Reading twice must give the same text, so copy leaves the entries and the count as they
        // were.
        EXPECT_EQ(report.copy(), c.expected) << "showing the report changes nothing";
    }
}

TEST(ErrorReport, ClearStartsTheCountAgain) {
    ErrorReport report;
    fill(report, 150);
    // clear empties the entries and resets the left-out count, so 101 new entries report 1 more,
    // not 51.
    report.clear();
    EXPECT_EQ(report.copy(), "");
    fill(report, 101);
    EXPECT_EQ(report.copy(), entries(1, 100) + "\n\n\u2026 and 1 more problems were left out.");
}

TEST(ErrorReport, CountsEveryEntryFromManyThreads) {
    ErrorReport report;
    std::vector<std::thread> threads;
    // Four threads append 60 each: 240 in all, 100 kept and 140 counted, so no entry may be lost
    // between threads.
    for (int t = 0; t < 4; ++t) threads.emplace_back([&] { fill(report, 60); });
    for (auto& thread : threads) thread.join();
    const std::string text = report.copy();
    EXPECT_TRUE(text.ends_with("\n\n\u2026 and 140 more problems were left out.")) << text;
    // 100 entries kept, each but the first after a blank line, plus the count.
    std::size_t separators = 0;
    // Stepping past each match counts separate separators: 99 between kept entries and one before
    // the count line.
    for (std::size_t at = 0; (at = text.find("\n\n", at)) != std::string::npos; at += 2)
        ++separators;
    EXPECT_EQ(separators, 100u);
}

}  // namespace
}  // namespace quorvel
