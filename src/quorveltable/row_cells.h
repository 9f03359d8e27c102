#pragma once
// What one row of the device table shows: the texts (cut to a readable
// length), fonts, colours and cursors of its labels, its action buttons and
// the tooltip of a device that has left; and the sizes those labels take.
// A set of widgets is rewritten only where it shows something else now
// (set_label). GUI thread only.
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include "quorveldevice/quorvel_device.h"
#include "quorveltable/widget_pool.h"
#include "tk/interp.h"
#include "tk/widget.h"

namespace quorvel {

// The colour of a gone device's texts.
inline constexpr const char* GONE_TEXT_COLOR = "gray55";
// Names and links are drawn with at most this many characters (the last
// one "…" when cut); attributes and callbacks keep the whole text.
inline constexpr std::size_t MAX_SHOWN_CHARS = 256;

// The colour a device's link is drawn in: "blue" when it opens in the
// browser (legacy devices, and http(s) links of devices whose page could be
// read), else "black". Pure.
const char* link_colour(const QuorvelDeviceRow& device);

// What a row shows, whether or not it has widgets now: the texts as drawn
// (cut), the name's weight, the link's colour, and the settings button
// ("none", or the state it has or takes with widgets).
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

class RowCells {
  public:
    // `font_name` is a named font (refused otherwise: tk::TclError); the
    // measuring labels are made in `interior`. `settings_command` and
    // `information_command` give a set's buttons their commands.
    RowCells(tk::Interp& interp, tk::Widget interior, std::string font_name,
             std::string pointer_cursor, WidgetPool::RowCommand settings_command,
             WidgetPool::RowCommand information_command);
    RowCells(const RowCells&) = delete;
    RowCells& operator=(const RowCells&) = delete;

    const std::string& font_name() const { return _font_name; }
    int font_size() const { return _font_size; }
    // Reads the font's size again after a change of the font; the sizes
    // measured before are forgotten.
    void on_font_change();

    // --- Writing a set ---
    // Rewrites a set for device `i` of its section, when it shows another
    // device, another index or another font. `rewritten`: the row was listed
    // before this refresh (a plain link then takes the arrow cursor).
    void ssdp_row_reinit(SsdpRowWidgets& row, std::size_t i, const DeviceRowPtr& device,
                         bool rewritten);
    void legacy_row_reinit(LegacyRowWidgets& row, std::size_t j, const DeviceRowPtr& device);
    // The settings buttons' state for rows whose change is available; the
    // gridded sets of `pool` that show a device take it at once.
    void switch_buttons(const WidgetPool& pool, bool on);
    // The same, for the sets written from now on only.
    void set_buttons_on(bool on) { _buttons_on = on; }
    // What a new set shows before its first device: its name and link looks.
    WidgetPool::BlankLooks blank_ssdp_looks() const;
    WidgetPool::BlankLooks blank_legacy_looks() const;

    // --- Reading ---
    ShownRow shown_ssdp_row(const QuorvelDeviceRow& device) const;
    ShownRow shown_legacy_row(const QuorvelDeviceRow& device) const;
    // The attributes of `cell` for the device its row shows now; nullopt
    // while the row shows none.
    std::optional<CellAttributes> attributes(const CellRef& cell) const;

    // --- Sizes ---
    // A device's cut texts as drawn and their label sizes.
    struct RowExtent {
        DeviceRowPtr device;  // keeps the key's row alive while measured
        int name_width = 0;
        int link_width = 0;
        int height = 0;  // the row's height (at least `line`)
    };
    // The extent of a device's row, at least `line` high; kept per device
    // until forgotten, so a refresh measures only devices it has not seen.
    const RowExtent& extent(const DeviceRowPtr& device, bool ssdp, int line);
    void forget_extents() { _extents.clear(); }
    // Forgets them when many more are kept than a list of `rows` rows needs.
    void trim_extents(std::size_t rows);
    // The size of `text` in the font triple `font`.
    std::pair<int, int> label_size(const std::string& text, const std::string& font);
    std::string font_triple(const std::string& style) const;

  private:
    LabelLook ssdp_name_look(const QuorvelDeviceRow& device) const;
    LabelLook ssdp_link_look(const QuorvelDeviceRow& device, bool rewritten) const;
    LabelLook legacy_name_look(const QuorvelDeviceRow& device) const;
    LabelLook legacy_link_look(const QuorvelDeviceRow& device) const;
    // Configures what differs from what the label shows.
    void set_label(const tk::Widget& label, LabelLook& shown, const LabelLook& wanted);
    void button_reinit(SsdpRowWidgets& row, const QuorvelDeviceRow& device);
    // The reason a gone device left, as the tooltip of its row's labels.
    void show_gone_reason(SsdpRowWidgets& row, const QuorvelDeviceRow& device);
    // Gives the set's settings button the state the table wants for it.
    void apply_button_state(SsdpRowWidgets& row, bool& changed);

    tk::Interp& _interp;
    tk::Widget _interior;
    std::string _font_name;
    int _font_size = 0;
    std::string _pointer_cursor;
    WidgetPool::RowCommand _settings_command;
    WidgetPool::RowCommand _information_command;
    bool _buttons_on = false;
    // Never gridded: they size texts, one for each font triple in use.
    std::map<std::string, tk::Widget> _measure_labels;
    std::unordered_map<const QuorvelDeviceRow*, RowExtent> _extents;
};

}  // namespace quorvel
