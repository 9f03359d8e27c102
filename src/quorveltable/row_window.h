#pragma once
// The table's rows as grid rows and pixels, and which of them are near the
// view. Only those rows get widgets; the others keep their space through
// the grid's -minsize, which this part keeps track of, so that the table
// asks the toolkit only for what changed. Pure: no toolkit here.
#include <cstddef>
#include <map>
#include <vector>

#include "quorveltable/row_layout.h"

namespace quorvel {

// The rows [first, last) of one section; empty when first == last.
struct RowRange {
    std::size_t first = 0;
    std::size_t last = 0;
    bool operator==(const RowRange&) const = default;
};

// Grid rows to configure, by the -minsize they take (0: none of their own).
using MinsizeChanges = std::map<int, std::vector<int>>;

class RowWindow {
  public:
    // The grid row of SSDP row i (row 0 is the header).
    static int ssdp_grid_row(std::size_t i) { return static_cast<int>(i) + 1; }
    // The grid row of the legacy block and of legacy row j, for the rows laid out.
    int block_row() const { return legacy_block_row(_layout.ssdp_count()); }
    int legacy_grid_row(std::size_t j) const {
        return block_row() + LEGACY_FIRST_ROW_OFFSET + static_cast<int>(j);
    }

    // Lays the rows out with these heights (see RowLayout::reset) and returns
    // the -minsize changes that give every row its height in the grid: the
    // rows whose height differs from what was given before, and the rows a
    // moved or shorter section no longer uses.
    MinsizeChanges lay_out(int header_height, const std::vector<int>& ssdp_heights,
                           int block_height, const std::vector<int>& legacy_heights);
    // No rows: the changes that take every given -minsize back.
    MinsizeChanges clear(int header_height, int block_height);

    // The view: its top in the table's pixels and its height. Returns
    // whether it differs from the view set before.
    bool set_view(double top, int height);
    double view_top() const { return _view_top; }
    int view_height() const { return _view_height; }

    // The rows that meet the view or one view's height above or below it.
    RowRange ssdp_rows_near_view() const;
    RowRange legacy_rows_near_view() const;

    const RowLayout& layout() const { return _layout; }

  private:
    RowLayout _layout;
    double _view_top = 0;
    int _view_height = 0;
    // The -minsize given to each grid row that has one.
    std::map<int, int> _given;
};

}  // namespace quorvel
