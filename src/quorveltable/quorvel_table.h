#pragma once
// The main window's device table: a header row, one row per SSDP device
// (name, link, action buttons) and, once a legacy device is known, a second
// section with its own header. The rows come from snapshots of the device
// registry, so the table never holds the list's lock.
//
// Only the rows in view, and one view's height above and below, have
// widgets; the others keep their exact space in the grid (row -minsize), so
// the scrollbar and every row's place are as if every row were drawn. The
// widget sets are recycled: when the view moves or the list changes they are
// re-gridded and rewritten to show the devices now at their places, and they
// stay for the next search, so a search makes no new widget names. A refresh
// that finds the list, the view and the font unchanged does nothing.
// Widgets are GUI-thread only.
//
// The work is shared by three parts: RowWindow (which rows lie where, and
// which are near the view), WidgetPool (the widgets, made, reused and
// hidden) and RowCells (what a row's cells show); the table reads the
// registry and the view and tells the parts what to do.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "quorveldevice/device_registry.h"
#include "quorveldevice/quorvel_device.h"
#include "quorveltable/button_settings.h"
#include "quorveltable/row_cells.h"
#include "quorveltable/row_window.h"
#include "quorveltable/vertical_scrolled_frame.h"
#include "quorveltable/widget_pool.h"
#include "tk/interp.h"
#include "tk/widget.h"

namespace quorvel {

class QuorvelTable {
  public:
    // A left click on a link label; receives the clicked widget's path.
    using LinkClickCallback = std::function<void(const std::string& widget_path)>;
    // A right click on a row (its labels, spacers or action cell): the device
    // the row shows at that moment, and the pointer's place on the screen.
    using RightClickCallback =
        std::function<void(const DeviceRowPtr& device, int x_root, int y_root)>;
    // A row's settings button: device name, UUID (absent when it has none), link.
    using SettingsCallback = std::function<void(
        const std::string& name, const std::optional<std::string>& uuid, const std::string& link)>;
    // A row's information button: the device's properties, its link, the
    // local address it was found through and the IPv6 addresses it was found at.
    using PropertiesCallback = std::function<void(
        const DeviceProperties& properties, const std::string& link, const std::string& adapter,
        const std::vector<std::string>& ipv6_addresses)>;

    static constexpr const char* EVEN_ROW_COLOR = TABLE_EVEN_ROW_COLOR;
    static constexpr const char* HEADER_COLOR = TABLE_HEADER_COLOR;
    static constexpr const char* HEADER_TAG = TABLE_HEADER_TAG;
    static constexpr const char* ADDITIONAL_HEADER_TAG = TABLE_ADDITIONAL_HEADER_TAG;
    static constexpr const char* BLANK_LINE_TAG = TABLE_BLANK_LINE_TAG;
    static constexpr int LEGACY_HEADER_ROW = 1000;
    static constexpr std::size_t MAX_SHOWN_CHARS = quorvel::MAX_SHOWN_CHARS;

    // Builds the scrolled container in `parent` at (column, row) with the
    // header row; the rows show the devices of `registry`, which must outlive
    // the table. Empty callbacks are allowed (the click does nothing).
    // `program_dir` holds resources/ with the row icons; `font_name` is a
    // named font. GUI thread. Throws tk::TclError (for instance an unknown font).
    QuorvelTable(tk::Interp& interp, const DeviceRegistry& registry, const std::string& parent,
                 int column, int row, int height, LinkClickCallback left_click_func,
                 SettingsCallback settings_func, PropertiesCallback properties_view_func,
                 std::filesystem::path program_dir, std::string font_name = "TkTextFont");
    QuorvelTable(const QuorvelTable&) = delete;
    QuorvelTable& operator=(const QuorvelTable&) = delete;
    ~QuorvelTable();

    // --- Refresh (GUI thread) ---
    // Brings the table in line with the registry's snapshot: every row takes
    // its space, the legacy block comes with the first legacy device, the rows
    // near the view show the devices now at their places (only those whose
    // device changed are rewritten), and every settings button is switched
    // off. Holds no lock, flushes nothing, handles no input. With the same
    // snapshot as last time (and no font change since) it makes no toolkit call.
    // Throws tk::TclError (an unreadable icon); the next refresh draws again.
    void update_with_rewriting();
    // Whether the table shows the registry's list as it is now (cheap: no
    // toolkit call), so that a refresh between searches can tell there is news.
    bool is_current() const;
    // Empties the table; keeps the header row. The row widgets leave the grid
    // and wait for the next search.
    void delete_all_rows();
    // Switch off / on the settings buttons of the rows whose settings change
    // is available (button_flag true): of those on screen now, and of every
    // row that gets widgets later.
    void disable_all_buttons();
    void enable_all_buttons();

    // The attributes of the cell widget at `widget_path`, for the device the
    // cell shows now; nullopt for a widget that is no cell of this table. GUI thread.
    std::optional<CellAttributes> cell_attributes(const std::string& widget_path) const;

    // --- Rows as the operator points at them (GUI thread) ---
    // The device that the row holding the widget `widget_path` (a cell, or a
    // button of an action cell) shows now; null for any other widget.
    DeviceRowPtr device_at(const std::string& widget_path) const;
    // The device of the row last clicked with any button, as it was at the
    // click: later rewrites of that row don't change it. Null before the
    // first click and after delete_all_rows.
    const DeviceRowPtr& last_clicked_row() const { return _last_clicked; }
    // The name label of the row that shows `device` now, or "" while no row
    // with widgets shows it.
    std::string name_label_of(const DeviceRowPtr& device) const {
        return _pool->name_label_of(device);
    }

    // --- What the table shows (GUI thread) ---
    // The number of SSDP / legacy devices of the snapshot drawn last.
    std::size_t shown_ssdp_count() const;
    std::size_t shown_legacy_count() const;
    // What row i of a section shows, whether or not it has widgets now.
    using ShownRow = quorvel::ShownRow;
    static constexpr const char* GONE_TEXT_COLOR = quorvel::GONE_TEXT_COLOR;
    ShownRow shown_ssdp_row(std::size_t i) const;
    ShownRow shown_legacy_row(std::size_t j) const;
    // The grid row at which the legacy block starts: LEGACY_HEADER_ROW, or
    // below the last SSDP row when there are more SSDP devices than fit above it.
    int legacy_header_row() const { return legacy_block_row(shown_ssdp_count()); }
    // Scrolls so that SSDP row i (legacy row j) is at the top of the view, or
    // as near as the content allows, and gives the rows now near the view
    // their widgets at once. Lets the toolkit finish its pending layout first.
    void see_ssdp_row(std::size_t i);
    void see_legacy_row(std::size_t j);

    // --- Fields ---
    std::unique_ptr<VerticalScrolledFrame> great_table;
    tk::Widget cells;  // the scrolled frame's interior: parent of every cell
    // Empty: a right click only marks the row as the last clicked one.
    RightClickCallback right_click_func;
    std::string pointer_cursor;

    using SsdpRowWidgets = quorvel::SsdpRowWidgets;
    using LegacyRowWidgets = quorvel::LegacyRowWidgets;
    // The widgets that show SSDP row i / legacy row j now, or nullptr while
    // that row has none (far from the view). The pointer is valid until the
    // next refresh, scroll or emptying.
    const SsdpRowWidgets* ssdp_row_widgets(std::size_t i) const { return _pool->ssdp_row(i); }
    const LegacyRowWidgets* legacy_row_widgets(std::size_t j) const { return _pool->legacy_row(j); }
    // The number of row widget sets made so far (both sections); bounded by
    // the view's size, not by the number of devices.
    std::size_t row_widget_sets() const { return _pool->set_count(); }

  private:
    // Pixel sizes measured from real widgets; all zero until measured.
    struct Measures {
        int header = 0;       // grid row 0
        int block = 0;        // the legacy block's two blank rows and its header
        int ssdp_row = 0;     // an SSDP row of one line of text
        int legacy_row = 0;   // a legacy row of one line of text
        int one_button = 0;   // the action cell's width with the information button only
        int two_buttons = 0;  // ... with the settings button too
        int button_height = 0;
    };

    // Draws the snapshot in `_drawn`: sizes, the legacy block, the rows near the view.
    void draw();
    // Gives the rows near the view their widgets and takes them from the others.
    void show_rows_in_view();
    // Reads the view from the canvas; whether it moved.
    bool read_view();
    // Moves the view's top to `y` of the interior and shows the rows there.
    void scroll_to(int y);
    // Sizes every row, the columns and the legacy block for the snapshot.
    void lay_out();
    void measure();
    // The buttons' commands of a set: they pass on the device the set shows
    // at the moment of the click.
    ButtonSettings::Command settings_command(const SsdpRowWidgets* row);
    ButtonSettings::Command information_command(const SsdpRowWidgets* row);
    void on_font_change();
    void on_row_click(const std::string& widget_path, bool right, int x_root, int y_root);

    tk::Interp& _interp;
    const DeviceRegistry& _registry;
    LinkClickCallback _left_click_func;
    SettingsCallback _settings_func;
    PropertiesCallback _properties_view_func;
    std::string _link_click_command;
    std::string _font_command;
    std::string _row_command;
    DeviceRowPtr _last_clicked;

    RowWindow _window;
    std::unique_ptr<RowCells> _row_cells;
    std::unique_ptr<WidgetPool> _pool;

    DeviceSnapshotPtr _drawn;    // the snapshot on screen; null after delete_all_rows
    bool _needs_draw = true;     // a font change or a failed draw since the last draw
    bool _needs_measure = true;  // sizes to measure again before the next draw
    Measures _measures;
    // Rows from this index on were first listed by the refresh running now:
    // their plain links take no cursor of their own; rewritten rows take "arrow".
    std::size_t _new_from = 0;
};

}  // namespace quorvel
