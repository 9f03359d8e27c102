#include "tk/tooltip.h"

#include <string>

#include "tk/name_pool.h"

namespace quorvel::tk {

namespace {
// Tk keeps a record of every bind tag it has seen (some 600 bytes each), and
// the device table makes tooltips for every row of every search.
NamePool g_tag_numbers;
}  // namespace

Tooltip::Tooltip(Interp& interp, const Widget& widget, std::string text, int delay_ms)
    : _interp(interp), _widget(widget), _text(std::move(text)), _delay_ms(delay_ms) {
    _tag_number = g_tag_numbers.take();
    _tag = "::quorvel::tooltip" + std::to_string(_tag_number);
    _enter_cmd = _interp.add_command("tooltipenter", [this](const std::vector<Obj>&) {
        schedule();
        return Obj();
    });
    _leave_cmd = _interp.add_command("tooltipleave", [this](const std::vector<Obj>&) {
        unschedule();
        hide();
        return Obj();
    });
    _show_cmd = _interp.add_command("tooltipshow", [this](const std::vector<Obj>&) {
        _after_id.clear();
        show();
        return Obj();
    });
    // Our own bind tag first, so the widget's other bindings stay untouched.
    Obj tags = _interp("bindtags", _widget.path());
    _interp("bindtags", _widget.path(), _interp("linsert", tags, 0, _tag));
    bind_tag(_interp, _tag, "<Enter>", _enter_cmd);
    bind_tag(_interp, _tag, "<Leave>", _leave_cmd);
    bind_tag(_interp, _tag, "<ButtonPress>", _leave_cmd);
}

Tooltip::~Tooltip() {
    unschedule();
    hide();
    // After the main window is gone (the table outlives it at exit) Tk
    // refuses every widget command; a destructor must not throw.
    if (_interp.main_window_exists() && _widget.exists()) {
        Obj tags = _interp("bindtags", _widget.path());
        Obj index = _interp("lsearch", "-exact", tags, _tag);
        if (index.str() != "-1")
            _interp("bindtags", _widget.path(), _interp("lreplace", tags, index, index));
    }
    for (const auto& tag_event : {"<Enter>", "<Leave>", "<ButtonPress>"})
        _interp.try_call({Obj("bind"), Obj(_tag), Obj(tag_event), Obj("")});
    _interp.delete_command(_enter_cmd);
    _interp.delete_command(_leave_cmd);
    _interp.delete_command(_show_cmd);
    // No binding and no widget's bindtags name the tag any more.
    g_tag_numbers.give_back(_tag_number);
}

void Tooltip::set_text(std::string text) {
    _text = std::move(text);
    if (!_tip_path.empty())
        _interp.try_call({Obj(_tip_path + ".label"), Obj("configure"), Obj("-text"), Obj(_text)});
}

std::string Tooltip::shown_window() const {
    return _tip_path;
}

void Tooltip::schedule() {
    unschedule();
    if (_text.empty()) return;  // no text, no tip
    _after_id = _interp("after", _delay_ms, _show_cmd).str();
}

void Tooltip::unschedule() {
    if (!_after_id.empty()) _interp.after_cancel(_after_id);
    _after_id.clear();
}

void Tooltip::show() {
    if (!_tip_path.empty() || !_widget.exists()) return;
    // Below the widget's toplevel, so it goes away with it.
    const std::string top = _interp("winfo", "toplevel", _widget.path()).str();
    _tip_path = (top == "." ? std::string("") : top) + "._tooltip";
    if (_interp("winfo", "exists", _tip_path).str() == "1") _interp("destroy", _tip_path);
    _interp("toplevel", _tip_path, "-background", "black", "-borderwidth", 1);
    _interp("wm", "overrideredirect", _tip_path, 1);
    const int x = std::stoi(_interp("winfo", "pointerx", _widget.path()).str()) + 12;
    const int y = std::stoi(_interp("winfo", "pointery", _widget.path()).str()) + 16;
    _interp("wm", "geometry", _tip_path, "+" + std::to_string(x) + "+" + std::to_string(y));
    _interp("label", _tip_path + ".label", "-text", _text, "-background", "#ffffe0", "-foreground",
            "black", "-justify", "left", "-padx", 4, "-pady", 2);
    _interp("pack", _tip_path + ".label");
}

void Tooltip::hide() {
    if (_tip_path.empty()) return;
    _interp.try_call({Obj("destroy"), Obj(_tip_path)});
    _tip_path.clear();
}

}  // namespace quorvel::tk
