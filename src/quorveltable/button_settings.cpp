/*
 * Builds and maintains the action cell of a row: a frame named from a pool shared by all sets,
 * holding an information button and, for OUR devices, a settings button. One Tcl command per set
 * dispatches clicks (settings, information) and hover events (enter or leave, plus which button)
 * back to this object. reinit() reuses the frame for another device, regridding or removing the
 * settings button instead of recreating it. The cached _change_shown, _change_state and
 * _change_cursor let reinit, enable and disable skip toolkit calls that would change nothing.
 */
#include "quorveltable/button_settings.h"

#include "tk/name_pool.h"

namespace quorvel {

using tk::Obj;

namespace {
// Each frame takes a number here, so two live sets never share a widget path.
tk::NamePool g_frame_numbers;  // the sets' frame names

constexpr const char* NORMAL = "normal";
constexpr const char* DISABLED = "disabled";
constexpr const char* UNAVAILABLE_CURSOR = "question_arrow";
}  // namespace

ButtonSettings::ButtonSettings(tk::Interp& interp, const std::string& parent, int column, int row,
                               Command settings_command, Command information_command,
                               std::shared_ptr<IconCache> icons, std::string background, int width,
                               std::string tag, const std::string& state, QuorvelDeviceType type,
                               std::string pointer_cursor)
    : _interp(interp),
      _icons(std::move(icons)),
      _bg_color(std::move(background)),
      _pointer_cursor(std::move(pointer_cursor)),
      _tag(std::move(tag)) {
    _commands->settings = std::move(settings_command);
    _commands->information = std::move(information_command);
    // One command per set serves both buttons and their hover handlers. It
    // holds the commands by a shared pointer: a click may rebuild or delete
    // the set while its own command is still running.
    _action_command = _interp.add_command(
        "rowaction", [this, commands = _commands](const std::vector<Obj>& args) {
            // No arguments gives an empty action, which matches no branch and does nothing.
            const std::string what = args.empty() ? std::string() : args[0].str();
            if (what == "settings" || what == "information") {
                // A copy: the click may delete this command, and its captures, while it runs.
                Command command = what == "settings" ? commands->settings : commands->information;
                if (command) command();
            } else if ((what == "enter" || what == "leave") && args.size() == 2) {
                on_hover(what == "enter", args[1].str() == "change");
            }
            return Obj();
        });

    _number = g_frame_numbers.take();
    // A top-level parent "." adds nothing, so the path becomes ".actions3" rather than
    // "..actions3".
    _frame = tk::make_widget(
        _interp, "frame",
        (parent == "." ? std::string() : parent) + ".actions" + std::to_string(_number),
        "-background", _bg_color, "-width", width, "-height", 10);
    _frame.grid("-column", column, "-row", row, "-sticky", "news");

    _icons->get(SETTINGS_ICON);  // an unreadable icon fails the set, whatever its type
    // Probed once here; reinit reuses this cursor for available buttons.
    if (_pointer_cursor.empty()) _pointer_cursor = _interp.pointer_cursor();

    // Any state other than "normal" counts as unavailable and gets the question-arrow cursor.
    const bool available = state == NORMAL;
    _button_flag = available;
    // OTHER devices get no settings button now; reinit can make one later.
    if (type == QuorvelDeviceType::OUR)
        make_change_button(state, available ? _pointer_cursor : UNAVAILABLE_CURSOR,
                           available ? SETTINGS_TIP : SETTINGS_TIP_UNAVAILABLE);

    _button_view = tk::make_widget(
        _interp, "button", _frame.child("view"), "-image", _icons->get(PROPERTIES_ICON), "-command",
        Obj::list({Obj(_action_command), Obj("information")}), "-relief", "flat", "-background",
        _bg_color, "-highlightbackground", _bg_color, "-cursor", _pointer_cursor,
        "-activebackground", ACTIVE_COLOR);
    // The information button takes column 0, so a settings button made later sits at column 1, to
    // its right.
    _button_view.grid("-column", 0, "-row", 0, "-ipadx", 0, "-ipady", 0, "-padx", 0, "-pady", 0);
    _view_hovertip = std::make_unique<tk::Tooltip>(_interp, _button_view, INFORMATION_TIP, 1000);
    _button_view.bind("<Enter>", _action_command, {"enter", "view"}, true);
    _button_view.bind("<Leave>", _action_command, {"leave", "view"}, true);
}

ButtonSettings::~ButtonSettings() {
    // Tooltips are released before the frame, and the buttons inside it, are destroyed.
    _change_hovertip.reset();
    _view_hovertip.reset();
    // When the main window is gone, the frame went with it and no destroy is issued.
    if (_interp.main_window_exists() && _frame.exists())
        _interp.try_call({Obj("destroy"), Obj(_frame.path())});
    // Only a name that is free again may be taken again.
    if (_number != 0 && !(_interp.main_window_exists() && _frame.exists()))
        g_frame_numbers.give_back(_number);
    // Deleted last, after the widgets whose -command and bindings name it.
    _interp.delete_command(_action_command);
}

void ButtonSettings::make_change_button(const std::string& state, const std::string& cursor,
                                        const std::string& tip) {
    _button_change = tk::make_widget(
        _interp, "button", _frame.child("change"), "-image", _icons->get(SETTINGS_ICON), "-command",
        Obj::list({Obj(_action_command), Obj("settings")}), "-relief", "flat", "-background",
        _bg_color, "-highlightbackground", _bg_color, "-cursor", cursor, "-state", state,
        "-activebackground", ACTIVE_COLOR);
    _button_change.grid("-column", 1, "-row", 0, "-ipadx", 0, "-ipady", 0, "-padx", 0, "-pady", 0);
    // Recorded so that reinit and set_change_state compare before calling the toolkit.
    _change_state = state;
    _change_cursor = cursor;
    _change_shown = true;
    _change_hovertip = std::make_unique<tk::Tooltip>(_interp, _button_change, tip, 1000);
    _button_change.bind("<Enter>", _action_command, {"enter", "change"}, true);
    _button_change.bind("<Leave>", _action_command, {"leave", "change"}, true);
}

bool ButtonSettings::reinit(Command information_command, Command settings_command, std::string tag,
                            QuorvelDeviceType type, const std::string& state,
                            const char* unavailable_tip) {
    _tag = std::move(tag);
    // Asked again so that an unreadable settings icon throws here, as it does in the constructor.
    _icons->get(SETTINGS_ICON);
    const bool available = state == NORMAL;
    const std::string cursor = available ? _pointer_cursor : UNAVAILABLE_CURSOR;
    // Available gives SETTINGS_TIP; unavailable gives the caller's tip when one is passed (such as
    // SETTINGS_TIP_NEEDS_IPV4), else the firmware text.
    const char* tip = available                    ? SETTINGS_TIP
                      : unavailable_tip != nullptr ? unavailable_tip
                                                   : SETTINGS_TIP_UNAVAILABLE;
    _button_flag = available;

    bool changed = false;
    // Four cases: a hidden existing button is gridded again, a missing one is made, a shown one
    // gets a new cursor and tooltip, and for OTHER a shown button leaves the grid.
    if (type == QuorvelDeviceType::OUR && !_change_shown && _button_change) {
        // A row moving between the maker's and other devices keeps its hidden
        // button and shows it again: making and destroying buttons on every
        // insertion would cost far more than the grid does.
        _button_change.configure("-state", state, "-cursor", cursor, "-background", _bg_color,
                                 "-highlightbackground", _bg_color);
        // grid with only the path restores the cell options the widget had before grid remove.
        _interp("grid", _button_change.path());
        _change_hovertip->set_text(tip);
        _change_state = state;
        _change_cursor = cursor;
        _change_shown = true;
        changed = true;
    } else if (type == QuorvelDeviceType::OUR && !_change_shown) {
        make_change_button(state, cursor, tip);
        changed = true;
    } else if (type == QuorvelDeviceType::OUR) {
        // The button's state is left alone here, as the header promises; the tooltip text is not
        // counted as an on-screen change.
        if (cursor != _change_cursor) {
            _button_change.configure("-cursor", cursor);
            _change_cursor = cursor;
            changed = true;
        }
        _change_hovertip->set_text(tip);
    } else if (_change_shown) {
        // Out of the grid, the cell shows the information button alone.
        _interp("grid", "remove", _button_change.path());
        _change_shown = false;
        changed = true;
    }
    // Replaced last; the dispatch command reads them at click time, so no binding changes.
    _commands->settings = std::move(settings_command);
    _commands->information = std::move(information_command);
    return changed;
}

bool ButtonSettings::set_change_state(const std::string& state, bool draw) {
    // The table switches its rows again and again: a button that is already
    // in that state needs neither the call nor the redraw.
    if (!_change_shown || _change_state == state) return false;
    _button_change.configure("-state", state);
    _change_state = state;
    if (draw) _interp.update_idletasks();
    return true;
}

bool ButtonSettings::disable(bool draw) {
    return set_change_state(DISABLED, draw);
}

bool ButtonSettings::enable(bool draw) {
    return set_change_state(NORMAL, draw);
}

bool ButtonSettings::set_view_enabled(bool enabled) {
    // The cached flag avoids a configure call when the state is unchanged.
    if (_view_enabled == enabled) return false;
    _button_view.configure("-state", enabled ? NORMAL : DISABLED);
    _view_enabled = enabled;
    return true;
}

void ButtonSettings::on_hover(bool enter, bool change_button) {
    const tk::Widget& button = change_button ? _button_change : _button_view;
    // No hover highlight on a hidden or disabled settings button, nor on a disabled information
    // button.
    if (!button || (change_button && (!_change_shown || _change_state == DISABLED))) return;
    if (!change_button && !_view_enabled) return;
    const std::string color = enter ? ACTIVE_COLOR : _bg_color;
    button.configure("-background", color, "-highlightbackground", color);
}

// A button out of the grid is reported as absent, although its widget still exists.
std::optional<tk::Widget> ButtonSettings::button_change() const {
    if (!_change_shown) return std::nullopt;
    return _button_change;
}

std::string ButtonSettings::change_tooltip_text() const {
    return _change_shown ? _change_hovertip->text() : "";
}

}  // namespace quorvel
