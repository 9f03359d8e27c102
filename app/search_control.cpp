// The Search command and the three refresh steps that carry the workers'
// progress into the Search button, the device table and the rows' settings
// buttons.
#include "quorvel2.h"
#include "quorveltable/quorvel_table.h"

namespace quorvel {

std::unique_ptr<QuorvelTable> Quorvel2::make_main_table() {
    auto table = std::make_unique<QuorvelTable>(
        root(), _finder.registry(), _window.main_frame.path(), 0, 1, 300,
        [this](const std::string& widget) { open_link(widget); },
        [this](const std::string& name, const std::optional<std::string>& uuid,
               const std::string& link) {
            // A device that offers the change by MIPAS alone has no UUID: the
            // request then names the empty one.
            change_ip_click(name, uuid.value_or(""), link);
        },
        [this](const DeviceProperties& properties, const std::string& link,
               const std::string& adapter, const std::vector<std::string>& ipv6_addresses) {
            view_prop(properties, link, adapter, ipv6_addresses);
        },
        _program_dir.string(), FONT_NAME);
    _rows.link_attributes = [this](const std::string& widget) {
        LinkAttributes attributes;
        if (!_window.main_table) return attributes;
        if (auto cell = _window.main_table->cell_attributes(widget)) {
            attributes.link = cell->link;
            attributes.tag = cell->tag;
            attributes.opens = cell->link_opens;
        }
        return attributes;
    };
    return table;
}

void Quorvel2::start_thread_search() {
    main_table().delete_all_rows();
    _finder.start_search();
    hurry_refresh();
}

namespace {

// The busy states are set again on every tick; a themed button redraws on
// every configure, so an option that already has the value is left alone.
void set_if_changed(const tk::Widget& widget, const char* option, const char* value) {
    if (widget.cget(option) != value) widget.configure(option, value);
}

}  // namespace

void Quorvel2::update_buttons() {
    tk::Interp& tk = root();
    const tk::Widget& search = _window.button;
    bool& buttons_state_changed = _refresh.buttons_state_changed;
    const FinderStatus status = _finder.status();
    if (status.search_busy) {
        set_if_changed(search, "-state", "disabled");
        set_if_changed(search, "-text", "Searching...");
        set_if_changed(search, "-cursor", "");
        tk.update();
        buttons_state_changed = true;
    } else if (status.changing_settings) {
        set_if_changed(search, "-state", "disabled");
        set_if_changed(search, "-text", "Search");
        set_if_changed(search, "-cursor", "");
        tk.update();
        buttons_state_changed = true;
    } else if (buttons_state_changed) {
        search.configure("-state", "normal");
        search.configure("-cursor", _window.pointer_cursor);
        search.configure("-text", "Search");
        tk.update();
        buttons_state_changed = false;
    }
}

void Quorvel2::update_main_table() {
    QuorvelTable& table = main_table();
    // While a search runs every tick draws, and once more after its end (the
    // finder is asked every tick). Between searches, announcements change the
    // list: drawn once per change; a tick with no change costs one look at
    // the list's generation.
    if (_finder.take_search_phase() != SearchPhase::idle || !table.is_current()) {
        table.update_with_rewriting();
        _refresh.table_buttons_state_changed = true;
    }
}

void Quorvel2::update_table_buttons() {
    QuorvelTable& table = main_table();
    bool& table_buttons_state_changed = _refresh.table_buttons_state_changed;
    const FinderStatus status = _finder.status();
    if (status.pool_busy) {
        // The table refresh itself switches each rewritten row's button off.
        table_buttons_state_changed = true;
    } else if (status.changing_settings) {
        table_buttons_state_changed = true;
        table.disable_all_buttons();
    } else if (table_buttons_state_changed) {
        table_buttons_state_changed = false;
        table.enable_all_buttons();
    }
}

}  // namespace quorvel
