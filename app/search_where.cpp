// Where the window searches: the address dialog (Ctrl+L and the Search
// button's menu) that starts a typed search, and the interfaces dialog,
// both remembered in the search settings file.
#include <system_error>

#include "quorvel2.h"
#include "tk/message_box.h"
#include "util/log.h"
#include "where/interfaces_dialog.h"
#include "where/target_dialog.h"

namespace quorvel {

using tk::Obj;

// Builds the Search button's right-click menu. Its two entries run Tcl commands registered here,
// and the address command is also bound to Ctrl+L.
void Quorvel2::build_search_menu() {
    tk::Interp& tk = root();
    _window.search_menu = tk::make_widget(tk, "menu", _window.button.child("where"), "-tearoff", 0);
    const std::string address = tk.add_command("searchaddress", [this](const std::vector<Obj>&) {
        search_address();
        return Obj();
    });
    const std::string interfaces =
        tk.add_command("chooseinterfaces", [this](const std::vector<Obj>&) {
            choose_interfaces();
            return Obj();
        });
    _window.search_menu.call("add", "command", "-label", "Search address\u2026", "-command",
                             address, "-accelerator", "Ctrl+L");
    _window.search_menu.call("add", "command", "-label", "Interfaces\u2026", "-command",
                             interfaces);
    // Opens the menu at the pointer's screen position.
    const std::string popup = tk.add_command("searchmenu", [this](const std::vector<Obj>&) {
        tk::Interp& tk = root();
        tk("tk_popup", _window.search_menu.path(), tk("winfo", "pointerx", "."),
           tk("winfo", "pointery", "."));
        return Obj();
    });
    _window.button.bind("<Button-3>", popup);
    // Both cases are bound, so the shortcut works with Shift or Caps Lock too.
    tk::bind_tag(tk, ".", "<Control-l>", address);
    tk::bind_tag(tk, ".", "<Control-L>", address);
}

// At start only the interface choice is applied; the last targets are read again whenever the
// address dialog opens.
void Quorvel2::load_search_config() {
    const SearchConfig config = read_search_config(_config_path);
    _finder.set_interface_choice(interface_choice(config));
}

void Quorvel2::save_search_config(const SearchConfig& config) {
    // With no settings path, nothing is written.
    if (_config_path.empty()) return;
    try {
        write_search_config(_config_path, config);
    } catch (const std::system_error& e) {
        // The search itself goes on; only the memory of it is lost.
        log::error(std::string("The search settings could not be saved: ") + e.what());
    }
}

void Quorvel2::search_address() {
    // Read again on each open, so the dialog offers the text most recently saved.
    SearchConfig config = read_search_config(_config_path);
    TargetDialog dialog(root(), ".", config.last_targets, false);
    if (_target_dialog_hook) _target_dialog_hook(dialog);
    dialog.show();
    // A cancelled dialog saves nothing and starts no search.
    if (!dialog.result) return;
    // The dialog's text is stored as typed, while the parsed targets go to the search.
    config.last_targets = dialog.text;
    save_search_config(config);
    start_typed_search(std::move(*dialog.result));
}

void Quorvel2::choose_interfaces() {
    SearchConfig config = read_search_config(_config_path);
    std::vector<net::Adapter> adapters;
    try {
        adapters = net::get_adapters();
    } catch (const std::system_error& e) {
        tk::message_box(root(), tk::BoxIcon::error, "Error",
                        std::string("The interfaces could not be listed: ") + e.what(), ".");
        return;
    }
    InterfacesDialog dialog(root(), ".", std::move(adapters), config.unchecked_interfaces, false);
    if (_interfaces_dialog_hook) _interfaces_dialog_hook(dialog);
    dialog.show();
    if (!dialog.result) return;
    config.unchecked_interfaces = std::move(*dialog.result);
    save_search_config(config);
    // The finder gets the new choice only after it has been saved, and only when the dialog was
    // confirmed.
    _finder.set_interface_choice(interface_choice(config));
}

void Quorvel2::start_typed_search(std::vector<SearchTarget> targets) {
    _finder.start_typed_search(std::move(targets));
    // Speeds up the next refresh, so the search's progress shows soon.
    hurry_refresh();
}

}  // namespace quorvel
