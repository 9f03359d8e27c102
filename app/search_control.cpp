// The Search command and the three refresh steps that carry the workers'
// progress into the Search button, the device table and the rows' settings
// buttons.
#include "quorvel2.h"
#include "quorveltable/quorvel_table.h"

namespace quorvel {

std::unique_ptr<QuorvelTable> Quorvel2::make_main_table() {
    auto table = std::make_unique<QuorvelTable>(
        *root, finder.devices, main_frame.path(), 0, 1, 300,
        [this](const std::string& widget) { open_link(widget); },
        [this](const std::string& name, const std::optional<std::string>& uuid,
               const std::string& link) {
            // A device that offers the change by MIPAS alone has no UUID: the
            // request then names the empty one.
            change_ip_click(name, uuid.value_or(""), link);
        },
        [this](const DeviceProperties& properties, const std::string& link,
               const std::string& adapter) { view_prop(properties, link, adapter); },
        program_dir.string(), FONT_NAME);
    link_attributes = [this](const std::string& widget) {
        LinkAttributes attributes;
        if (!main_table) return attributes;
        if (auto cell = main_table->cell_attributes(widget)) {
            attributes.link = cell->link;
            attributes.tag = cell->tag;
        }
        return attributes;
    };
    return table;
}

void Quorvel2::start_thread_search() {
    if (main_table) main_table->delete_all_rows();
    finder.start_search();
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
    tk::Interp& tk = *root;
    if (finder.search_busy()) {
        set_if_changed(button, "-state", "disabled");
        set_if_changed(button, "-text", "Searching...");
        set_if_changed(button, "-cursor", "");
        tk.update();
        buttons_state_changed = true;
    } else if (finder._changing_settings.is_set()) {
        set_if_changed(button, "-state", "disabled");
        set_if_changed(button, "-text", "Search");
        set_if_changed(button, "-cursor", "");
        tk.update();
        buttons_state_changed = true;
    } else if (buttons_state_changed) {
        button.configure("-state", "normal");
        button.configure("-cursor", pointer_cursor);
        button.configure("-text", "Search");
        tk.update();
        buttons_state_changed = false;
    }
}

void Quorvel2::update_main_table() {
    if (!main_table) return;
    if (finder.search_busy()) {
        main_table->update_with_rewriting();
        table_buttons_state_changed = true;
        finder._in_process_after.set();
    } else if (finder._in_process_after.is_set()) {
        finder._in_process_after.clear();
        main_table->update_with_rewriting();
        table_buttons_state_changed = true;
    }
}

void Quorvel2::update_table_buttons() {
    if (!main_table) return;
    if (finder.pool_busy()) {
        // The table refresh itself switches each rewritten row's button off.
        table_buttons_state_changed = true;
    } else if (finder._changing_settings.is_set()) {
        table_buttons_state_changed = true;
        main_table->disable_all_buttons();
    } else if (table_buttons_state_changed) {
        table_buttons_state_changed = false;
        main_table->enable_all_buttons();
    }
}

}  // namespace quorvel
