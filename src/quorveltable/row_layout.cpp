/*
 * Turns row heights into ascending pixel edges for the two sections and finds, by binary search
 * over those edges, which rows a band of pixels meets. reset rebuilds both edge lists. The legacy
 * list starts where the SSDP list ends, plus the block height, so both range queries reflect new
 * heights only after reset.
 */
#include "quorveltable/row_layout.h"

#include <algorithm>

namespace quorvel {

namespace {

// A running sum with one more edge than rows: start 20 with heights {10, 5} gives {20, 30, 35},
// and the last edge is the section's bottom.
std::vector<int> tops_from(int start, const std::vector<int>& heights) {
    std::vector<int> tops;
    tops.reserve(heights.size() + 1);
    tops.push_back(start);
    for (int height : heights) tops.push_back(tops.back() + height);
    return tops;
}

// The rows [first, last) of `tops` (count + 1 ascending edges) that meet [y0, y1).
std::pair<std::size_t, std::size_t> rows_between(const std::vector<int>& tops, double y0,
                                                 double y1) {
    const std::size_t count = tops.size() - 1;
    // The range is empty when there are no rows, when the band is empty or reversed, or when it
    // lies wholly above the first edge or below the last.
    if (count == 0 || y1 <= y0 || y1 <= tops.front() || y0 >= tops.back()) return {0, 0};
    // The first row whose bottom is below y0, and the first row whose top is at or below y1.
    const auto first = std::upper_bound(tops.begin() + 1, tops.end(), y0,
                                        [](double y, int edge) { return y < edge; });
    const auto last = std::lower_bound(tops.begin(), tops.end() - 1, y1,
                                       [](int edge, double y) { return edge < y; });
    // For example, tops {20, 30, 35} and band [25, 32): first lands on edge 30 (offset 0), last on
    // the end of {20, 30} (index 2), giving rows [0, 2).
    const std::size_t from = static_cast<std::size_t>(first - (tops.begin() + 1));
    const std::size_t to = static_cast<std::size_t>(last - tops.begin());
    return from < to ? std::pair{from, to} : std::pair<std::size_t, std::size_t>{0, 0};
}

}  // namespace

int legacy_block_row(std::size_t ssdp_count) {
    constexpr std::size_t STEP = 1000;
    // For example, 999 rows give 1000, 1000 rows give 2000 (row 1000 is taken), and 2500 rows give
    // 3000.
    return static_cast<int>((ssdp_count < STEP ? 1 : ssdp_count / STEP + 1) * STEP);
}

void RowLayout::reset(int header_height, const std::vector<int>& ssdp_heights, int block_height,
                      const std::vector<int>& legacy_heights) {
    _ssdp_tops = tops_from(header_height, ssdp_heights);
    // Without legacy rows the block takes no space, so height() is the bottom of the last SSDP
    // row.
    const int block = legacy_heights.empty() ? 0 : block_height;
    _legacy_tops = tops_from(_ssdp_tops.back() + block, legacy_heights);
}

std::pair<std::size_t, std::size_t> RowLayout::ssdp_rows_between(double y0, double y1) const {
    return rows_between(_ssdp_tops, y0, y1);
}

std::pair<std::size_t, std::size_t> RowLayout::legacy_rows_between(double y0, double y1) const {
    return rows_between(_legacy_tops, y0, y1);
}

}  // namespace quorvel
