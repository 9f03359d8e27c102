/*
 * Holds the row layout, the current view and the -minsize already given to each grid row, so
 * lay_out returns only the grid rows whose -minsize must change. The near-view queries widen the
 * view by its own height on each side, at least one pixel, and ask the layout which rows meet that
 * band.
 */
#include "quorveltable/row_window.h"

#include <algorithm>

namespace quorvel {

namespace {

// Rows no longer wanted go under 0, and rows that are new or have another height go under their
// height. given then becomes wanted, so the next call is compared against this layout. For
// example, given {1:20, 2:20} and wanted {1:20, 3:25} give {0:[2], 25:[3]}.
MinsizeChanges changes_to(std::map<int, int>& given, const std::map<int, int>& wanted) {
    MinsizeChanges changes;
    for (const auto& [row, height] : given)
        if (!wanted.contains(row)) changes[0].push_back(row);
    for (const auto& [row, height] : wanted) {
        const auto have = given.find(row);
        if (have == given.end() || have->second != height) changes[height].push_back(row);
    }
    given = wanted;
    return changes;
}

}  // namespace

MinsizeChanges RowWindow::lay_out(int header_height, const std::vector<int>& ssdp_heights,
                                  int block_height, const std::vector<int>& legacy_heights) {
    // reset must come first, because legacy_grid_row reads the SSDP count from the new layout to
    // place the block.
    _layout.reset(header_height, ssdp_heights, block_height, legacy_heights);
    std::map<int, int> wanted;
    for (std::size_t i = 0; i < ssdp_heights.size(); ++i)
        if (ssdp_heights[i] != 0) wanted.emplace(ssdp_grid_row(i), ssdp_heights[i]);
    for (std::size_t j = 0; j < legacy_heights.size(); ++j)
        if (legacy_heights[j] != 0) wanted.emplace(legacy_grid_row(j), legacy_heights[j]);
    return changes_to(_given, wanted);
}

MinsizeChanges RowWindow::clear(int header_height, int block_height) {
    return lay_out(header_height, {}, block_height, {});
}

bool RowWindow::set_view(double top, int height) {
    const bool moved = top != _view_top || height != _view_height;
    _view_top = top;
    _view_height = height;
    return moved;
}

RowRange RowWindow::ssdp_rows_near_view() const {
    // For example, top 100 and height 300 ask for the band [-200, 700).
    const double margin = std::max(_view_height, 1);
    const auto [first, last] =
        _layout.ssdp_rows_between(_view_top - margin, _view_top + _view_height + margin);
    return {first, last};
}

RowRange RowWindow::legacy_rows_near_view() const {
    const double margin = std::max(_view_height, 1);
    const auto [first, last] =
        _layout.legacy_rows_between(_view_top - margin, _view_top + _view_height + margin);
    return {first, last};
}

}  // namespace quorvel
