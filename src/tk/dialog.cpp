/*
 * Implements the modal dialog. show builds a withdrawn toplevel, has the subclass fill the body
 * and buttons, places it, maps it, grabs input and blocks in a nested event loop until the
 * toplevel is destroyed. ok validates, withdraws, applies and then goes through cancel, which
 * returns focus to the parent and destroys the window, ending show's wait. Every Tcl command the
 * dialog registers captures this object and is deleted in the destructor.
 */
#include "tk/dialog.h"

#include <algorithm>

namespace quorvel::tk {

namespace {
// Never reset, so each dialog gets a new path even when the parent is the same.
unsigned long g_dialog_count = 0;
}

Dialog::Dialog(Interp& interp, std::string parent_path, std::string title)
    : _interp(interp), _parent_path(std::move(parent_path)), _title(std::move(title)) {}

Dialog::~Dialog() {
    // The window may already be gone after cancel; try_call keeps a failing destroy from throwing
    // out of a destructor.
    if (_window && _window.exists()) _interp.try_call({Obj("destroy"), Obj(_window.path())});
    // The commands capture this, so they must not outlive the dialog.
    for (const auto& name : _commands) _interp.delete_command(name);
}

std::string Dialog::command(std::string_view prefix, Command command) {
    std::string name = _interp.add_command(prefix, std::move(command));
    _commands.push_back(name);
    return name;
}

void Dialog::show() {
    // Typing in a dialog may need the X input methods (compose keys, IMEs);
    // the main window runs without them, so they are on only while it is open.
    const Obj input_methods = _interp("tk", "useinputmethods");
    _interp("tk", "useinputmethods", 1);
    // Its destructor puts the earlier setting back whether show returns normally or by an
    // exception.
    struct Restore {
        Interp& interp;
        Obj previous;
        ~Restore() { interp.try_call({Obj("tk"), Obj("useinputmethods"), previous}); }
    } restore{_interp, input_methods};

    // Example: with parent "." and the third dialog the path is ".dialog3"; with parent ".main" it
    // is ".main.dialog3".
    const std::string path = (_parent_path == "." ? std::string("") : _parent_path) + ".dialog" +
                             std::to_string(++g_dialog_count);
    _window = make_widget(_interp, "toplevel", path);
    // Kept withdrawn while it is built and placed, so it is never seen at a default position.
    _interp("wm", "withdraw", path);
    if (_interp("winfo", "viewable", _parent_path).str() == "1")
        _interp("wm", "transient", path, _parent_path);
    _interp("wm", "title", path, _title);

    Widget frame = make_widget(_interp, "frame", _window.child("body"));
    _initial_focus = body(frame);
    _interp("pack", frame.path(), "-padx", 5, "-pady", 5);
    buttonbox();
    // Falls back to the toplevel so the later focus call always has a path.
    if (!_initial_focus) _initial_focus = _window;

    // The window manager's close goes through cancel, the same as the Cancel button.
    _interp("wm", "protocol", path, "WM_DELETE_WINDOW",
            command("dialogclose", [this](const std::vector<Obj>&) {
                cancel();
                return Obj();
            }));
    place_over_parent();
    _interp("wm", "deiconify", path);
    _interp.try_call({Obj("focus"), Obj(_initial_focus.path())});
    _interp.try_call({Obj("tkwait"), Obj("visibility"), Obj(path)});
    // The grab comes after the visibility wait, since Tk can only grab a viewable window.
    _interp.try_call({Obj("grab"), Obj("set"), Obj(path)});
    // Runs a nested event loop until the toplevel is destroyed.
    _interp.try_call({Obj("tkwait"), Obj("window"), Obj(path)});
    _closed = true;
}

void Dialog::buttonbox() {
    Widget box = make_widget(_interp, "frame", _window.child("buttons"));
    const std::string ok_cmd = command("dialogok", [this](const std::vector<Obj>&) {
        ok();
        return Obj();
    });
    const std::string cancel_cmd = command("dialogcancel", [this](const std::vector<Obj>&) {
        cancel();
        return Obj();
    });
    Widget ok_button = make_widget(_interp, "button", box.child("ok"), "-text", "OK", "-width", 10,
                                   "-command", ok_cmd, "-default", "active");
    _interp("pack", ok_button.path(), "-side", "left", "-padx", 5, "-pady", 5);
    Widget cancel_button = make_widget(_interp, "button", box.child("cancel"), "-text", "Cancel",
                                       "-width", 10, "-command", cancel_cmd);
    _interp("pack", cancel_button.path(), "-side", "left", "-padx", 5, "-pady", 5);
    // A binding on the toplevel also fires for keys typed in its child widgets, since a toplevel's
    // path is in each child's bindtags.
    _window.bind("<Return>", ok_cmd);
    _window.bind("<Escape>", cancel_cmd);
    _interp("pack", box.path());
}

void Dialog::ok() {
    // A second OK or Return after the window is gone does nothing.
    if (!_window || !_window.exists()) return;
    if (!validate()) {
        _interp.try_call({Obj("focus"), Obj(_initial_focus.path())});
        return;
    }
    _interp("wm", "withdraw", _window.path());
    // The idle tasks are flushed so the window is gone from the screen before apply runs.
    _interp.update_idletasks();
    _accepted = true;
    apply();
    // Destroying the window here ends the tkwait in show.
    cancel();
}

void Dialog::cancel() {
    if (!_window || !_window.exists()) return;
    if (!_parent_path.empty()) _interp.try_call({Obj("focus"), Obj(_parent_path)});
    _interp.try_call({Obj("destroy"), Obj(_window.path())});
}

void Dialog::place_over_parent() {
    // Flushed first so reqwidth and reqheight reflect the packed body and buttons.
    _interp.update_idletasks();
    const auto number = [&](const std::vector<Obj>& words) {
        return std::stoi(_interp.call(words).str());
    };
    const std::string& w = _window.path();
    const int width = number({Obj("winfo"), Obj("reqwidth"), Obj(w)});
    const int height = number({Obj("winfo"), Obj("reqheight"), Obj(w)});
    int x = 0;
    int y = 0;
    if (_interp("winfo", "ismapped", _parent_path).str() == "1") {
        // Example: parent rootx 100 and width 600, dialog width 200: x = 100 + (600 − 200) / 2 =
        // 300.
        x = number({Obj("winfo"), Obj("rootx"), Obj(_parent_path)}) +
            (number({Obj("winfo"), Obj("width"), Obj(_parent_path)}) - width) / 2;
        y = number({Obj("winfo"), Obj("rooty"), Obj(_parent_path)}) +
            (number({Obj("winfo"), Obj("height"), Obj(_parent_path)}) - height) / 2;
    } else {
        x = (number({Obj("winfo"), Obj("screenwidth"), Obj(w)}) - width) / 2;
        y = (number({Obj("winfo"), Obj("screenheight"), Obj(w)}) - height) / 2;
    }
    // Example: a 1200-wide dialog on a 1024-wide screen gives x = −88, which becomes 0.
    x = std::max(x, 0);
    y = std::max(y, 0);
    _interp("wm", "geometry", w, "+" + std::to_string(x) + "+" + std::to_string(y));
}

}  // namespace quorvel::tk
