// The rows of the device table without a toolkit: which rows are near the
// view (and so have widgets) at the ends of the list and across its two
// sections, and the -minsize each grid row is given as the list changes.
#include "quorveltable/row_window.h"

#include <gtest/gtest.h>

#include <vector>

namespace quorvel {
namespace {

// Header 20; SSDP rows of 10 (tops 20 to 110, bottom 120); block 30;
// legacy rows of 10 (tops 150 to 190, bottom 200).
RowWindow ten_and_five() {
    RowWindow window;
    window.lay_out(20, std::vector<int>(10, 10), 30, std::vector<int>(5, 10));
    return window;
}

TEST(RowWindow, TheRowsNearTheViewAreItAndOneViewHeightAroundIt) {
    const struct {
        const char* case_name;
        double top;
        int height;
        RowRange ssdp, legacy;
    } cases[] = {
        // [-20, 40): the header and SSDP rows 0 and 1.
        {"top of the list", 0, 20, {0, 2}, {0, 0}},
        // [160, 220): the bottom edge of legacy row 0 does not count.
        {"end of the list", 180, 20, {0, 0}, {1, 5}},
        // [95, 155): the last SSDP rows, the block and the first legacy row.
        {"across the two sections", 115, 20, {7, 10}, {0, 1}},
        // [60, 90): no legacy row, although the window reaches the block.
        {"inside the SSDP section", 70, 10, {4, 7}, {0, 0}},
        // A view not laid out yet still takes a one-pixel margin: [49, 51).
        {"a view without height", 50, 0, {2, 4}, {0, 0}},
        // Below the table.
        {"past the end", 400, 20, {0, 0}, {0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.case_name);
        RowWindow window = ten_and_five();
        window.set_view(c.top, c.height);
        EXPECT_EQ(window.ssdp_rows_near_view(), c.ssdp);
        EXPECT_EQ(window.legacy_rows_near_view(), c.legacy);
    }
}

TEST(RowWindow, TellsWhetherTheViewMoved) {
    RowWindow window;
    EXPECT_TRUE(window.set_view(10, 100));
    EXPECT_FALSE(window.set_view(10, 100));
    EXPECT_TRUE(window.set_view(10, 120));
    EXPECT_TRUE(window.set_view(12.5, 120));
}

// The grid keeps a row's -minsize until told otherwise: every row the list
// no longer uses must be given 0, or the table keeps empty space there.
TEST(RowWindow, GivesEachGridRowItsHeightOnceAndTakesBackWhatIsNoLongerUsed) {
    RowWindow window;
    EXPECT_EQ(window.lay_out(20, {10, 10, 12}, 30, {8}),
              (MinsizeChanges{{10, {1, 2}}, {12, {3}}, {8, {1004}}}));
    EXPECT_TRUE(window.lay_out(20, {10, 10, 12}, 30, {8}).empty()) << "nothing changed";
    EXPECT_EQ(window.lay_out(20, {10, 14}, 30, {8, 8}),
              (MinsizeChanges{{0, {3}}, {14, {2}}, {8, {1005}}}))
        << "a shorter SSDP section, a taller row and a longer legacy section";

    // A thousandth SSDP row moves the legacy section below it.
    std::vector<int> thousand(1000, 10);
    const MinsizeChanges moved = window.lay_out(20, thousand, 30, {8, 8});
    EXPECT_EQ(window.legacy_grid_row(0), 2004);
    EXPECT_EQ(moved.at(0), (std::vector<int>{1004, 1005}));
    EXPECT_EQ(moved.at(8), (std::vector<int>{2004, 2005}));
    EXPECT_EQ(moved.at(10).size(), 999u);  // rows 2 to 1000: row 1 had 10 already
    EXPECT_EQ(moved.at(10).front(), 2);

    const MinsizeChanges cleared = window.clear(20, 30);
    ASSERT_EQ(cleared.size(), 1u);
    EXPECT_EQ(cleared.at(0).size(), 1002u);
    EXPECT_EQ(cleared.at(0).back(), 2005);
    EXPECT_TRUE(window.clear(20, 30).empty());
}

}  // namespace
}  // namespace quorvel
