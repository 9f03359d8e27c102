/*
 * Builds one Tk menu and two Tcl commands: rowmenu receives a chosen entry's action number, and
 * rowkey receives which key was pressed on the main window. A right click in the table calls post,
 * which refills the menu from row_menu_entries and keeps the device. Choosing an entry calls run,
 * which acts on that kept device. The keys lead to copy_row_at_pointer, the export action or
 * post_for_last_clicked. The destructor unhooks the table's callback, unbinds the keys and deletes
 * both commands, so none of the lambdas capturing this outlives the object.
 */
#include "export/row_menu.h"

#include <array>
#include <utility>

#include "tk/clipboard.h"

namespace quorvel {

using tk::Obj;

namespace {

constexpr const char* MENU_PATH = ".rowmenu";

// The main window's keys and what they do. Both cases of a letter: Caps Lock
// gives the capital one.
constexpr std::array<std::pair<const char*, const char*>, 6> KEYS{{
    {"<Control-Key-c>", "copy"},
    {"<Control-Key-C>", "copy"},
    {"<Control-Key-s>", "export"},
    {"<Control-Key-S>", "export"},
    {"<Key-Menu>", "menu"},
    {"<Shift-Key-F10>", "menu"},
}};

// Parses a Tcl result's text; std::stoi throws on text that is not a number.
int int_of(const Obj& value) {
    return std::stoi(value.str());
}

}  // namespace

RowMenu::RowMenu(tk::Interp& interp, QuorvelTable& table, RowMenuActions actions)
    : _interp(interp), _table(table), _actions(std::move(actions)) {
    _menu = tk::make_widget(_interp, "menu", MENU_PATH, "-tearoff", 0);
    _menu_command = _interp.add_command("rowmenu", [this](const std::vector<Obj>& args) {
        // The single argument is the action number that post put into the entry's -command list;
        // any other count of arguments is ignored.
        if (args.size() == 1) run(static_cast<RowAction>(int_of(args[0])));
        return Obj();
    });
    _key_command = _interp.add_command("rowkey", [this](const std::vector<Obj>& args) {
        // A call without arguments gives an empty key, which matches none of the branches.
        const std::string key = args.empty() ? std::string() : args[0].str();
        if (key == "copy") {
            copy_row_at_pointer();
        } else if (key == "export") {
            if (_actions.export_list) _actions.export_list();
        } else if (key == "menu") {
            post_for_last_clicked();
        }
        return Obj();
    });
    // Bound on the tag "." alone, so the keys act only in the main window.
    for (const auto& [event, key] : KEYS) tk::bind_tag(_interp, ".", event, _key_command, {key});
    _table.right_click_func = [this](const DeviceRowPtr& device, int x_root, int y_root) {
        post(device, x_root, y_root);
    };
}

RowMenu::~RowMenu() {
    _table.right_click_func = nullptr;
    // The bindings and the menu widget are touched only while the main window still exists;
    // binding an empty script removes a binding.
    if (_interp.main_window_exists()) {
        for (const auto& [event, key] : KEYS)
            _interp.try_call({Obj("bind"), Obj("."), Obj(event), Obj("")});
        _interp.try_call({Obj("destroy"), Obj(_menu.path())});
    }
    // The commands are deleted in any case, so Tcl can no longer reach this object.
    _interp.delete_command(_menu_command);
    _interp.delete_command(_key_command);
}

void RowMenu::post(const DeviceRowPtr& device, int x_root, int y_root) {
    if (!device) return;
    // Kept here, not looked up again: the refresh rewrites the rows while
    // the menu is open.
    _device = device;
    // Emptied first, since the entries depend on the device (legacy or not, with or without a
    // UUID).
    _menu.call("delete", 0, "end");
    for (const RowMenuEntry& entry : row_menu_entries(*device)) {
        if (entry.separator_before) _menu.call("add", "separator");
        _menu.call("add", "command", "-label", entry.label, "-accelerator", entry.accelerator,
                   "-state", entry.enabled ? "normal" : "disabled", "-command",
                   Obj::list({Obj(_menu_command), Obj(static_cast<int>(entry.action))}));
    }
    _interp("tk_popup", _menu.path(), x_root, y_root);
}

void RowMenu::post_for_last_clicked() {
    const DeviceRowPtr device = _table.last_clicked_row();
    if (!device) return;
    const std::string canvas = _table.great_table->canvas.path();
    // Screen coordinates; the fallback position is 10 pixels inside the canvas's top left corner.
    const int top = int_of(_interp("winfo", "rooty", canvas));
    const int bottom = top + int_of(_interp("winfo", "height", canvas));
    int x = int_of(_interp("winfo", "rootx", canvas)) + 10;
    int y = top + 10;
    const std::string label = _table.name_label_of(device);
    if (!label.empty()) {
        const int below =
            int_of(_interp("winfo", "rooty", label)) + int_of(_interp("winfo", "height", label));
        // Only when the label's bottom edge lies within the canvas: with the canvas at top 100 and
        // height 400, a label ending at 520 is scrolled out of view and the menu stays at y 110.
        if (below > top && below <= bottom) {
            x = int_of(_interp("winfo", "rootx", label)) + 10;
            y = below;
        }
    }
    post(device, x, y);
}

void RowMenu::copy_row_at_pointer() {
    const Obj x = _interp("winfo", "pointerx", ".");
    const Obj y = _interp("winfo", "pointery", ".");
    // The path of the widget under the pointer, or empty when it is over none of this
    // application's windows.
    const std::string under = _interp("winfo", "containing", "-displayof", ".", x, y).str();
    DeviceRowPtr device = under.empty() ? nullptr : _table.device_at(under);
    if (!device) device = _table.last_clicked_row();
    if (device) act(device, RowAction::copy_row);
}

void RowMenu::run(RowAction action) {
    // Before the first post there is no device, so nothing happens.
    if (_device) act(_device, action);
}

void RowMenu::act(const DeviceRowPtr& device, RowAction action) {
    switch (action) {
        case RowAction::open_page:
            // Checked here as well as greyed in the menu, because act is also reached through
            // copy_row_at_pointer.
            if (link_opens(*device) && _actions.open_page) _actions.open_page(device->link);
            return;
        case RowAction::properties:
            if (!device->legacy && _actions.show_properties) _actions.show_properties(device);
            return;
        case RowAction::export_list:
            if (_actions.export_list) _actions.export_list();
            return;
        case RowAction::copy_name:
        case RowAction::copy_link:
        case RowAction::copy_address:
        case RowAction::copy_uuid:
        case RowAction::copy_row:
            break;
    }
    // Nothing is copied when there is no text, e.g. copy_uuid without a UUID, so the clipboard
    // keeps its content.
    if (const std::optional<std::string> text = copy_text(*device, action))
        tk::copy_to_clipboard(_interp, *text);
}

}  // namespace quorvel
