#pragma once
// The main window's device table: a header row, one row per SSDP device
// (name, link, action buttons) and, once a legacy device is known, a second
// section with its own header. The rows follow the device list without being
// rebuilt: each refresh rewrites the rows on screen in place and adds rows
// only for new positions. Widgets are GUI-thread only; the rows come from
// snapshots of the device registry, so the table never holds the list's lock.
#include <filesystem>
#include <functional>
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
#include "quorveltable/vertical_scrolled_frame.h"
#include "tk/interp.h"
#include "tk/name_pool.h"
#include "tk/widget.h"

namespace quorvel {

// What a cell carries besides its widget options, read back by the click
// handlers and the table itself (Tk widgets can't hold C++ values).
struct CellAttributes {
    // "header", "header_add", "blank", or the device tag of the row.
    std::string tag;
    // Name and link labels of device rows.
    std::optional<std::string> link;
    // Name and link labels of SSDP rows: the device's UUID (absent when it has none).
    std::optional<std::string> uuid;
    // Name and link labels of SSDP rows: the description map or SSDP record.
    DeviceProperties other_data;
    // Action cells of SSDP rows: their button set and its button_flag.
    ButtonSettings* button = nullptr;
    std::optional<bool> button_flag;
};

class QuorvelTable {
  public:
    // A left click on a link label; receives the clicked widget's path.
    using LinkClickCallback = std::function<void(const std::string& widget_path)>;
    // A row's settings button: device name, UUID (absent when it has none), link.
    using SettingsCallback = std::function<void(
        const std::string& name, const std::optional<std::string>& uuid, const std::string& link)>;
    // A row's information button: the device's properties and its link.
    using PropertiesCallback =
        std::function<void(const DeviceProperties& properties, const std::string& link)>;

    static constexpr const char* EVEN_ROW_COLOR = "#eAeFeF";
    static constexpr const char* HEADER_COLOR = "#ced0d0";
    static constexpr const char* HEADER_TAG = "header";
    static constexpr const char* ADDITIONAL_HEADER_TAG = "header_add";
    static constexpr const char* BLANK_LINE_TAG = "blank";
    static constexpr int LEGACY_HEADER_ROW = 1000;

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
    // Brings the rows in line with the device list: rewrites the rows on
    // screen with the devices now at their positions, creates rows for new
    // positions, builds the legacy block with the first legacy device, and
    // switches off every SSDP row's settings button. Draws one snapshot of
    // the registry and holds no lock meanwhile; only flushes the display,
    // never handles input. Toolkit calls whose value would not change are skipped.
    // Throws tk::TclError (an unreadable icon); rows built before stay.
    void update_with_rewriting();
    // Removes every row and the legacy block; keeps the header row.
    void delete_all_rows();
    // Switch off / on the settings buttons of the rows whose settings change
    // is available (button_flag true), and draw the changes at once, in one
    // flush for the whole table: one per row costs seconds with thousands of rows.
    void disable_all_buttons();
    void enable_all_buttons();

    // --- Row builders (GUI thread) ---
    void add_ssdp_row(int grid_row, const QuorvelDeviceRow& device);
    void add_legacy_headers(int grid_row);
    void add_legacy_row(int grid_row, const QuorvelDeviceRow& device);

    // The attributes of the cell widget at `widget_path`, or nullopt for a
    // widget that is no cell of this table. GUI thread.
    std::optional<CellAttributes> cell_attributes(const std::string& widget_path) const;

    // The grid row at which the legacy block starts: LEGACY_HEADER_ROW, or
    // below the last SSDP row when there are more SSDP devices than fit above it.
    int legacy_header_row() const { return _legacy_base; }
    // Number of display flushes made by refreshes so far (for tests and benchmarks).
    unsigned long flush_count() const { return _flush_count; }

    // --- Fields ---
    std::unique_ptr<VerticalScrolledFrame> great_table;
    tk::Widget main_table;  // the container's interior: parent of every cell
    LinkClickCallback left_click_func;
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
    struct SsdpRow {
        tk::Widget name_label;
        tk::Widget link_label;
        std::unique_ptr<ButtonSettings> buttons;
        std::shared_ptr<CellAttributes> label_attributes;  // shared by both labels
        LabelLook name_look;
        LabelLook link_look;
        // The device the buttons were last built for.
        std::string name, link;
        std::optional<std::string> uuid;
        DeviceProperties other_data;
        QuorvelDeviceTag tag = QuorvelDeviceTag::LOCAL;
        bool mipas = false;
        int font_size = 0;
        bool rewritten = false;  // a plain link takes the "arrow" cursor on its first rewrite

        bool shows(const QuorvelDeviceRow& device, int size) const {
            return font_size == size && name == device.name && link == device.link &&
                   uuid == device.uuid && other_data == device.other_data && tag == device.tag &&
                   mipas == device.mipas;
        }
        void remember(const QuorvelDeviceRow& device, int size) {
            name = device.name;
            link = device.link;
            uuid = device.uuid;
            other_data = device.other_data;
            tag = device.tag;
            mipas = device.mipas;
            font_size = size;
        }
    };
    struct LegacyRow {
        tk::Widget name_label;
        tk::Widget link_label;
        std::shared_ptr<CellAttributes> label_attributes;
        std::vector<std::string> cells;  // every widget of the row, for moving it
        std::string name, link;
    };
    std::vector<SsdpRow> ssdp_rows;
    std::vector<LegacyRow> legacy_rows;

  private:
    void ssdp_row_reinit(SsdpRow& row, const QuorvelDeviceRow& device, int grid_row);
    // Returns whether the buttons look different now.
    bool button_reinit(SsdpRow& row, const QuorvelDeviceRow& device);
    void legacy_row_reinit(LegacyRow& row, const QuorvelDeviceRow& device, int grid_row);
    // The SSDP row `i` (creating it when it is not on screen yet), switched off.
    void show_ssdp_row(std::size_t i, const QuorvelDeviceRow& device);
    void show_legacy_row(std::size_t i, const QuorvelDeviceRow& device);
    // A display flush after indexes ending in 9, when anything in view changed
    // since the last one: what is scrolled out of view is drawn by the event
    // loop after the refresh, at no cost to it.
    void flush_after(std::size_t i);
    // Reads which grid rows the canvas shows (once per refresh).
    void read_view();
    bool in_view(int grid_row) const;
    // Notes a change in `grid_row` for the next flush.
    void changed(int grid_row);
    // Moves the legacy block and rows below `ssdp_count` SSDP rows when they would meet.
    void make_room_for(std::size_t ssdp_count);
    // Switches the available settings buttons off or on, drawn in one flush.
    void switch_all_buttons(bool on);
    // Configures what differs from what the label shows; returns whether anything did.
    bool set_label(const tk::Widget& label, LabelLook& shown, const LabelLook& wanted);
    std::string font_triple(const std::string& style) const;
    // A cell widget of the interior with its attributes, not yet in the grid.
    tk::Widget create_cell(const char* type, const std::vector<tk::Obj>& options,
                           std::shared_ptr<CellAttributes> attributes);
    tk::Widget make_cell(const char* type, const std::vector<tk::Obj>& options, int column,
                         int grid_row, const char* sticky,
                         std::shared_ptr<CellAttributes> attributes);
    // Cells are named this prefix and a number of _cell_numbers.
    std::string cell_path_prefix() const;

    tk::Interp& _interp;
    const DeviceRegistry& _registry;
    std::shared_ptr<IconCache> _icons;
    std::string _link_click_command;
    // Cell attributes by widget path; the two labels of a row share one entry.
    std::unordered_map<std::string, std::shared_ptr<CellAttributes>> _cells;
    // The cells of the legacy block's blank and header rows, with their offset from its first row.
    std::vector<std::pair<std::string, int>> _legacy_block_cells;
    int _legacy_base = LEGACY_HEADER_ROW;
    int _font_size = 0;  // the table font's size, read once per refresh
    tk::NamePool _cell_numbers;
    bool _dirty = false;  // a change in view since the last flush
    int _view_first = 0;  // grid rows in view at the start of the refresh
    int _view_last = 0;
    bool _view_to_end = false;  // the content ends above the bottom of the view
    unsigned long _flush_count = 0;
};

// The buttons a device's row gets: the type of its action cell and whether
// its settings change is available ("normal") or not ("disabled"). The maker's
// devices (a UUID, even the empty one, or MIPAS support) get a settings
// button; it is unavailable only for the empty UUID without MIPAS support.
struct RowButtons {
    QuorvelDeviceType type;
    const char* state;
};
RowButtons row_buttons(const std::optional<std::string>& uuid, bool mipas);

}  // namespace quorvel
