#pragma once
// The device table's widgets: the fixed cells (header rows, the legacy
// block, the column width holders) and the recycled widget sets of the
// rows. A set is made only when no free one of its row colour is left, and
// leaves the grid when its row is far from the view; it stays for the next
// search, so a search makes no new widget names. The pool places and hides
// sets; what a set shows is written by RowCells. GUI thread only.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quorveldevice/quorvel_device.h"
#include "quorveltable/button_settings.h"
#include "quorveltable/icon_cache.h"
#include "quorveltable/row_window.h"
#include "tk/interp.h"
#include "tk/tooltip.h"
#include "tk/widget.h"

namespace quorvel {

inline constexpr const char* TABLE_EVEN_ROW_COLOR = "#eAeFeF";
inline constexpr const char* TABLE_HEADER_COLOR = "#ced0d0";
inline constexpr const char* TABLE_HEADER_TAG = "header";
inline constexpr const char* TABLE_ADDITIONAL_HEADER_TAG = "header_add";
inline constexpr const char* TABLE_BLANK_LINE_TAG = "blank";
// The action column's width while no row asks for more.
inline constexpr int ACTION_COLUMN_MINSIZE = 21;

// What a cell carries besides its widget options, read back by the click
// handlers and the table itself (Tk widgets can't hold C++ values).
struct CellAttributes {
    // "header", "header_add", "blank", or the device tag of the row.
    std::string tag;
    // Name and link labels of device rows: the device's whole link, and
    // whether it opens (link_opens).
    std::optional<std::string> link;
    bool link_opens = false;
    // Name and link labels of SSDP rows: the device's UUID (absent when it has none).
    std::optional<std::string> uuid;
    // Name and link labels of SSDP rows: the description map or SSDP record.
    DeviceProperties other_data;
    // Action cells of SSDP rows: their button set and its button_flag.
    ButtonSettings* button = nullptr;
    std::optional<bool> button_flag;
};

// What a label shows now, so that a rewrite with the same values is free.
struct LabelLook {
    std::string text;
    std::string font;
    std::string foreground;
    std::string cursor;
};

// One recycled set of widgets for an SSDP row. Its row colour never
// changes: a set shows only rows of its parity.
struct SsdpRowWidgets {
    bool shaded = false;  // TABLE_EVEN_ROW_COLOR rows (even grid rows)
    tk::Widget name_label;
    tk::Widget left_spacer;
    tk::Widget link_label;
    tk::Widget right_spacer;
    std::unique_ptr<ButtonSettings> buttons;
    // Why the device shown has gone, on its labels; made for the first gone device shown.
    std::unique_ptr<tk::Tooltip> name_tip;
    std::unique_ptr<tk::Tooltip> link_tip;
    LabelLook name_look;
    LabelLook link_look;
    // The device shown (null once the table is emptied), at which index.
    DeviceRowPtr device;
    std::size_t index = 0;
    int font_size = 0;
    bool gridded = false;
};

// One recycled set of widgets for a legacy row.
struct LegacyRowWidgets {
    bool shaded = false;
    tk::Widget name_label;
    tk::Widget link_label;
    std::vector<std::string> cells;  // every widget of the row, for the grid
    LabelLook name_look;
    LabelLook link_look;
    DeviceRowPtr device;
    std::size_t index = 0;
    int grid_row = 0;
    int font_size = 0;
    bool gridded = false;
};

// What a cell is, so that its attributes can be told for the device it shows now.
struct CellRef {
    std::shared_ptr<const CellAttributes> fixed;  // header and blank cells
    const SsdpRowWidgets* ssdp = nullptr;
    const LegacyRowWidgets* legacy = nullptr;
    bool labels = false;  // the name or link label of its row
    bool action = false;  // the action cell of an SSDP row
};

class WidgetPool {
  public:
    // The buttons' command of a set: passes on the device the set shows at the click.
    using RowCommand = std::function<ButtonSettings::Command(const SsdpRowWidgets* row)>;
    struct Setup {
        tk::Widget interior;  // the parent of every cell
        std::shared_ptr<IconCache> icons;
        std::string pointer_cursor;
        std::string link_click_command;  // bound to <Button-1> of the link labels
        std::string row_tag;             // bind tag of every widget of a device row
        RowCommand settings_command;
        RowCommand information_command;
    };
    WidgetPool(tk::Interp& interp, Setup setup);
    WidgetPool(const WidgetPool&) = delete;
    WidgetPool& operator=(const WidgetPool&) = delete;

    // --- Fixed cells ---
    // The table's header row (grid row 0) with its two column width holders.
    void add_table_header();
    // The legacy block at `grid_row` and the next two rows: two blank rows
    // and the legacy section's header.
    void add_legacy_block(int grid_row);
    bool has_legacy_block() const { return !_legacy_block_cells.empty(); }
    // Grids the block at `grid_row`, or takes it from the grid (0).
    void place_legacy_block(int grid_row);
    const std::vector<tk::Widget>& header_cells() const { return _header_cells; }
    // The legacy block's cells with their offset from its first row.
    const std::vector<std::pair<std::string, int>>& legacy_block_cells() const {
        return _legacy_block_cells;
    }
    // The text columns as wide as their widest label, the action column
    // `action` wide; 1, 1 and ACTION_COLUMN_MINSIZE take them back.
    void set_column_widths(int name, int link, int action);
    // -minsize changes from the row window, one grid call per height.
    void apply_minsizes(const MinsizeChanges& changes);

    // --- Row sets ---
    // Makes the first SSDP set (in grid row 1, showing nothing), whose
    // buttons give the action column's sizes.
    void add_first_ssdp_set(const std::pair<LabelLook, LabelLook>& blank);
    // Gives the rows of `range` a set each, the sets that show them already
    // first, then free ones of their colour, then new ones made with `blank`
    // texts; places each in its grid row and calls `write` with it; takes the
    // other sets from the grid. `blank` gives a new set's name and link looks.
    using WriteSsdp = std::function<void(SsdpRowWidgets& row, std::size_t i)>;
    using WriteLegacy = std::function<void(LegacyRowWidgets& row, std::size_t j)>;
    using BlankLooks = std::pair<LabelLook, LabelLook>;
    void show_ssdp_rows(RowRange range, const BlankLooks& blank, const WriteSsdp& write);
    void show_legacy_rows(RowRange range, const RowWindow& window, const BlankLooks& blank,
                          const WriteLegacy& write);
    // Takes every set and the legacy block from the grid; the sets forget their devices.
    void hide_all();

    const std::vector<std::unique_ptr<SsdpRowWidgets>>& ssdp_sets() const { return _ssdp_sets; }
    std::size_t set_count() const { return _ssdp_sets.size() + _legacy_sets.size(); }
    // The sets that show SSDP row i / legacy row j now, or nullptr.
    const SsdpRowWidgets* ssdp_row(std::size_t i) const;
    const LegacyRowWidgets* legacy_row(std::size_t j) const;
    // What the cell at `path` is; nullptr for a widget that is no cell.
    const CellRef* cell(const std::string& path) const;
    // The device the row holding `path` (a cell, or a button of an action
    // cell) shows now; null for any other widget.
    DeviceRowPtr device_at(const std::string& path) const;
    // The name label of the gridded row that shows `device`, or "".
    std::string name_label_of(const DeviceRowPtr& device) const;

  private:
    // A widget of the interior, named from the cell counter.
    tk::Widget create_cell(const char* type, const std::vector<tk::Obj>& options);
    tk::Widget make_cell(const char* type, const std::vector<tk::Obj>& options, int column,
                         int grid_row, const char* sticky,
                         std::shared_ptr<const CellAttributes> attributes);
    // What differs between the table's header and the legacy block's.
    struct HeaderRow {
        const char* name_title;
        const char* link_title;
        const char* separator_sticky;
        std::shared_ptr<const CellAttributes> titles;  // also the separators'
        std::vector<tk::Obj> action_cell;              // the action column's frame
        std::shared_ptr<const CellAttributes> action_attributes;
    };
    // The two titles on the header colour, the separators between the
    // columns, the action column's cell; left to right.
    std::vector<tk::Widget> make_header_row(int grid_row, const HeaderRow& row);
    // New sets placed in grid row `grid_row`, showing nothing yet.
    SsdpRowWidgets& add_ssdp_row(bool shaded, int grid_row, const BlankLooks& blank);
    LegacyRowWidgets& add_legacy_row(bool shaded, int grid_row, const BlankLooks& blank);
    // Adds the row bind tag to a row's widget.
    void add_row_tag(const std::string& path);
    // Takes the sets of `free` that are still gridded from the grid, in one call.
    template <class Set>
    void hide(const std::vector<Set*> (&free)[2]);
    // show_ssdp_rows and show_legacy_rows: `make` a new set for a row,
    // `place` a set in a row's grid row.
    template <class Set, class Make, class Place, class Write>
    void show_range(const std::vector<std::unique_ptr<Set>>& sets, RowRange range, Make make,
                    Place place, const Write& write);

    tk::Interp& _interp;
    Setup _setup;
    std::unordered_map<std::string, CellRef> _cells;
    unsigned long _cell_count = 0;  // cells are never destroyed before the table
    std::vector<std::unique_ptr<SsdpRowWidgets>> _ssdp_sets;
    std::vector<std::unique_ptr<LegacyRowWidgets>> _legacy_sets;
    std::vector<tk::Widget> _header_cells;
    std::vector<std::pair<std::string, int>> _legacy_block_cells;
    int _legacy_block_shown_at = 0;  // its grid row while gridded, else 0
    // Zero-height frames in the header row as wide as the widest name and
    // link of the whole list: the columns share the width as if every row
    // had its labels.
    tk::Widget _name_strut;
    tk::Widget _link_strut;
    int _name_strut_width = 1;
    int _link_strut_width = 1;
    int _action_minsize = ACTION_COLUMN_MINSIZE;
};

}  // namespace quorvel
