#pragma once
// Where the rows of the device table lie: their grid rows and, from the
// heights of the rows, their tops in pixels. The table gives widgets only to
// the rows near the view and keeps the others' space with the grid's
// -minsize, so it must know which rows a band of pixels meets without asking
// the toolkit. Pure: no toolkit here.
#include <cstddef>
#include <utility>
#include <vector>

namespace quorvel {

// The grid row of the legacy block's first blank row with `ssdp_count` SSDP
// rows (grid rows 1 to ssdp_count): 1000 while they stay above it, else the
// next multiple of 1000 below the last SSDP row, so the block moves once per
// thousand devices.
int legacy_block_row(std::size_t ssdp_count);

// The grid rows of the legacy section start this far below the block.
inline constexpr int LEGACY_FIRST_ROW_OFFSET = 4;

class RowLayout {
  public:
    // The heights in pixels: the header row (grid row 0), every SSDP row in
    // order, the legacy block (two blank rows and the legacy header; counted
    // only when there is a legacy row) and every legacy row. The grid rows in
    // between hold nothing and take no space.
    void reset(int header_height, const std::vector<int>& ssdp_heights, int block_height,
               const std::vector<int>& legacy_heights);

    std::size_t ssdp_count() const { return _ssdp_tops.size() - 1; }
    std::size_t legacy_count() const { return _legacy_tops.size() - 1; }
    // The top of SSDP row i / legacy row j; i == count gives the bottom of the last.
    int ssdp_top(std::size_t i) const { return _ssdp_tops.at(i); }
    int legacy_top(std::size_t j) const { return _legacy_tops.at(j); }
    // The height of the whole table.
    int height() const { return _legacy_tops.back(); }

    // The SSDP rows [first, last) and the legacy rows that meet the pixels
    // [y0, y1); an empty range (first == last) when none does.
    std::pair<std::size_t, std::size_t> ssdp_rows_between(double y0, double y1) const;
    std::pair<std::size_t, std::size_t> legacy_rows_between(double y0, double y1) const;

  private:
    std::vector<int> _ssdp_tops{0};    // count + 1 entries
    std::vector<int> _legacy_tops{0};  // count + 1 entries
};

}  // namespace quorvel
