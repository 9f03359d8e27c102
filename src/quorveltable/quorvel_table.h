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
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "quorveldevice/device_registry.h"
#include "quorveldevice/quorvel_device.h"
#include "quorveltable/button_settings.h"
#include "quorveltable/icon_cache.h"
#include "quorveltable/row_layout.h"
#include "quorveltable/vertical_scrolled_frame.h"
#include "tk/interp.h"
#include "tk/tooltip.h"
#include "tk/widget.h"

namespace quorvel {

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

// The colour a device's link is drawn in: "blue" when it opens in the
// browser (legacy devices, and http(s) links of devices whose page could be
// read), else "black". Pure.
const char* link_colour(const QuorvelDeviceRow& device);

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

    static constexpr const char* EVEN_ROW_COLOR = "#eAeFeF";
    static constexpr const char* HEADER_COLOR = "#ced0d0";
    static constexpr const char* HEADER_TAG = "header";
    static constexpr const char* ADDITIONAL_HEADER_TAG = "header_add";
    static constexpr const char* BLANK_LINE_TAG = "blank";
    static constexpr int LEGACY_HEADER_ROW = 1000;
    // Names and links are drawn with at most this many characters (the
    // last one "…" when cut); attributes and callbacks keep the whole text.
    static constexpr std::size_t MAX_SHOWN_CHARS = 256;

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
    std::string name_label_of(const DeviceRowPtr& device) const;

    // --- What the table shows (GUI thread) ---
    // The number of SSDP / legacy devices of the snapshot drawn last.
    std::size_t shown_ssdp_count() const;
    std::size_t shown_legacy_count() const;
    // What row i of a section shows, whether or not it has widgets now: the
    // texts as drawn (cut), the name's weight, the link's colour, and the
    // settings button ("none", or the state it has or takes with widgets).
    struct ShownRow {
        std::string name;
        std::string link;
        bool bold = false;
        std::string link_colour;
        std::string settings = "none";
        // The device has left: grey texts, buttons off, the reason as tooltip.
        bool gone = false;
        std::string gone_reason = {};
    };
    // The colour of a gone device's texts.
    static constexpr const char* GONE_TEXT_COLOR = "gray55";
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
    LinkClickCallback left_click_func;
    // Empty: a right click only marks the row as the last clicked one.
    RightClickCallback right_click_func;
    SettingsCallback settings_func;
    PropertiesCallback properties_view_func;
    std::string main_font;
    std::filesystem::path os_main_root;
    std::string pointer_cursor;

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
        bool shaded = false;  // EVEN_ROW_COLOR rows (even grid rows)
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
    // The widgets that show SSDP row i / legacy row j now, or nullptr while
    // that row has none (far from the view). The pointer is valid until the
    // next refresh, scroll or emptying.
    const SsdpRowWidgets* ssdp_row_widgets(std::size_t i) const;
    const LegacyRowWidgets* legacy_row_widgets(std::size_t j) const;
    // The number of row widget sets made so far (both sections); bounded by
    // the view's size, not by the number of devices.
    std::size_t row_widget_sets() const { return _ssdp_sets.size() + _legacy_sets.size(); }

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
    // A device's cut texts as drawn and their label sizes.
    struct RowExtent {
        DeviceRowPtr device;  // keeps the key's row alive while measured
        int name_width = 0;
        int link_width = 0;
        int height = 0;  // the row's height (at least the one-line height)
    };

    // Draws the snapshot in `_drawn`: sizes, the legacy block, the rows near the view.
    void draw();
    // Gives the rows near the view their widgets and takes them from the others.
    void show_rows_in_view();
    void read_view();
    // Moves the view's top to `y` of the interior and shows the rows there.
    void scroll_to(int y);
    template <class Set, class Make, class Write>
    void show_range(std::vector<std::unique_ptr<Set>>& sets, std::size_t first, std::size_t last,
                    Make make, Write write);
    // Sizes every row, the columns and the legacy block for the snapshot.
    void lay_out();
    void measure();
    RowExtent measure_row(const DeviceRowPtr& device, bool ssdp);
    std::pair<int, int> label_size(const std::string& text, const std::string& font);
    void set_row_minsizes(std::vector<int>& shown, int first_grid_row,
                          const std::vector<int>& wanted);

    // Row builders: a new set of widgets for rows of one parity, placed in
    // grid row `grid_row` and showing nothing yet; the legacy block at
    // `grid_row` and the next two rows.
    SsdpRowWidgets& add_ssdp_row(bool shaded, int grid_row);
    // What differs between the table's header and the legacy block's.
    struct HeaderRow {
        const char* name_title;
        const char* link_title;
        const char* separator_sticky;
        std::shared_ptr<const CellAttributes> titles;  // also the separators'
        std::vector<tk::Obj> action_cell;              // the action column's frame
        std::shared_ptr<const CellAttributes> action_attributes;
    };
    // A header row in grid row `grid_row`: the two titles on the header colour,
    // the separators between the columns, the action column's cell; left to right.
    std::vector<tk::Widget> make_header_row(int grid_row, const HeaderRow& row);
    void add_legacy_headers(int grid_row);
    LegacyRowWidgets& add_legacy_row(bool shaded, int grid_row);
    // The buttons' commands of a set: they pass on the device the set shows
    // at the moment of the click.
    ButtonSettings::Command settings_command(const SsdpRowWidgets* row);
    ButtonSettings::Command information_command(const SsdpRowWidgets* row);
    // Rewrites a set for device `i` of its section, when it shows another
    // device, another index or another font.
    void ssdp_row_reinit(SsdpRowWidgets& row, std::size_t i, const DeviceRowPtr& device);
    void button_reinit(SsdpRowWidgets& row, const QuorvelDeviceRow& device);
    void legacy_row_reinit(LegacyRowWidgets& row, std::size_t j, const DeviceRowPtr& device);
    // The reason a gone device left, as the tooltip of its row's labels.
    void show_gone_reason(SsdpRowWidgets& row, const QuorvelDeviceRow& device);
    // Gives the set's settings button the state the table wants for it.
    void apply_button_state(SsdpRowWidgets& row, bool& changed);
    void switch_buttons(bool on);

    // The looks of a device's labels.
    LabelLook ssdp_name_look(const QuorvelDeviceRow& device) const;
    LabelLook ssdp_link_look(const QuorvelDeviceRow& device, bool rewritten) const;
    LabelLook legacy_name_look(const QuorvelDeviceRow& device) const;
    LabelLook legacy_link_look(const QuorvelDeviceRow& device) const;
    // Configures what differs from what the label shows.
    void set_label(const tk::Widget& label, LabelLook& shown, const LabelLook& wanted);
    std::string font_triple(const std::string& style) const;
    // A widget of the interior, named from the cell counter.
    tk::Widget create_cell(const char* type, const std::vector<tk::Obj>& options);
    tk::Widget make_cell(const char* type, const std::vector<tk::Obj>& options, int column,
                         int grid_row, const char* sticky,
                         std::shared_ptr<const CellAttributes> attributes);
    void on_font_change();
    // Adds the row bind tag (clicks that mark a row, right clicks) to a row's widget.
    void add_row_tag(const std::string& path);
    void on_row_click(const std::string& widget_path, bool right, int x_root, int y_root);

    tk::Interp& _interp;
    const DeviceRegistry& _registry;
    std::shared_ptr<IconCache> _icons;
    std::string _link_click_command;
    std::string _font_command;
    std::string _row_command;
    std::string _row_tag;  // bind tag of every widget of a device row
    DeviceRowPtr _last_clicked;

    // What a cell is, so that its attributes can be told for the device it shows now.
    struct CellRef {
        std::shared_ptr<const CellAttributes> fixed;  // header and blank cells
        const SsdpRowWidgets* ssdp = nullptr;
        const LegacyRowWidgets* legacy = nullptr;
        bool labels = false;  // the name or link label of its row
        bool action = false;  // the action cell of an SSDP row
    };
    std::unordered_map<std::string, CellRef> _cells;
    unsigned long _cell_count = 0;  // cells are never destroyed before the table

    std::vector<std::unique_ptr<SsdpRowWidgets>> _ssdp_sets;
    std::vector<std::unique_ptr<LegacyRowWidgets>> _legacy_sets;
    std::vector<tk::Widget> _header_cells;
    // The legacy block's cells with their offset from its first row.
    std::vector<std::pair<std::string, int>> _legacy_block_cells;
    int _legacy_block_shown_at = 0;  // its grid row while gridded, else 0
    // Never gridded: they size texts, one for each font triple in use.
    std::map<std::string, tk::Widget> _measure_labels;
    // Zero-height frames in the header row as wide as the widest name and
    // link of the whole list: the columns share the width as if every row
    // had its labels.
    tk::Widget _name_strut;
    tk::Widget _link_strut;
    int _name_strut_width = 1;
    int _link_strut_width = 1;
    int _action_minsize = 21;

    DeviceSnapshotPtr _drawn;    // the snapshot on screen; null after delete_all_rows
    bool _needs_draw = true;     // a font change or a failed draw since the last draw
    bool _needs_measure = true;  // sizes to measure again before the next draw
    int _font_size = 0;          // the table font's size, read at start and on a font change
    Measures _measures;
    std::unordered_map<const QuorvelDeviceRow*, RowExtent> _extents;
    RowLayout _layout;
    // The -minsize given to each SSDP and legacy row, by index.
    std::vector<int> _ssdp_minsizes;
    std::vector<int> _legacy_minsizes;
    int _legacy_minsize_base = 0;  // the grid row of legacy row 0 when they were given
    // Rows from this index on were first listed by the refresh running now:
    // their plain links take no cursor of their own; rewritten rows take "arrow".
    std::size_t _new_from = 0;
    bool _buttons_on = false;  // the settings buttons' state for rows with button_flag
    double _view_top = 0;      // the view as last drawn
    int _view_height = 0;
};

}  // namespace quorvel
