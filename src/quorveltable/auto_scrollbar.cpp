/*
 * Wraps a ttk::scrollbar whose visibility follows the view. The canvas's scroll command reaches
 * set() through a Tcl command registered at construction, and set() grids or removes the widget at
 * the column and row that grid() recorded. _placed mirrors what the grid shows, so repeated view
 * changes make no grid calls. The destructor deletes the command because its callback captures
 * this.
 */
#include "quorveltable/auto_scrollbar.h"

namespace quorvel {

using tk::Obj;

namespace {
// With no interpreter passed, Tcl leaves no message behind, so the error text is built here.
double to_double(const Obj& value) {
    double result = 0.0;
    if (Tcl_GetDoubleFromObj(nullptr, value.get(), &result) != TCL_OK)
        throw tk::TclError("expected a fraction but got \"" + value.str() + "\"");
    return result;
}

// A cell number that does not parse leaves column or row absent instead of failing grid().
std::optional<int> to_int(const Obj& value) {
    int result = 0;
    if (Tcl_GetIntFromObj(nullptr, value.get(), &result) != TCL_OK) return std::nullopt;
    return result;
}
}  // namespace

AutoScrollbar::AutoScrollbar(tk::Interp& interp, std::string path, const std::vector<Obj>& options)
    : _interp(interp) {
    std::vector<Obj> words{Obj("ttk::scrollbar"), Obj(path)};
    words.insert(words.end(), options.begin(), options.end());
    _interp.call(words);
    _widget = tk::Widget(_interp, std::move(path));
    _set_command = _interp.add_command("scrollbarset", [this](const std::vector<Obj>& args) {
        if (args.size() != 2) throw tk::TclError("wrong # args: should be \"set first last\"");
        set(to_double(args[0]), to_double(args[1]));
        return Obj();
    });
}

AutoScrollbar::~AutoScrollbar() {
    _interp.delete_command(_set_command);
}

void AutoScrollbar::grid(const std::vector<Obj>& options) {
    // Options are read as option-value pairs; an unpaired last option is passed to the grid but
    // not inspected.
    for (std::size_t i = 0; i + 1 < options.size(); i += 2) {
        const std::string name = options[i].str();
        if (name == "-column") column = to_int(options[i + 1]);
        if (name == "-row") row = to_int(options[i + 1]);
    }
    std::vector<Obj> words{Obj("grid"), Obj(_widget.path())};
    words.insert(words.end(), options.begin(), options.end());
    _interp.call(words);
    _placed = true;
}

void AutoScrollbar::set(double lo, double hi) {
    // For example lo 0 and hi 1 mean all content is visible, so show is false; lo 0.2 and hi 0.7
    // show the scrollbar, but only once a cell has been recorded.
    const bool show = !(lo <= 0.0 && hi >= 1.0) && column && row;
    // The canvas calls this on every view change; the grid is only touched
    // when the scrollbar has to appear or go.
    if (show && !_placed) {
        _interp("grid", _widget.path(), "-column", *column, "-row", *row, "-sticky", "ns");
        _placed = true;
    } else if (!show && _placed) {
        _interp("grid", "remove", _widget.path());
        _placed = false;
    }
    active = show;
    // The slider is moved whether or not the scrollbar is shown, so it is already correct when it
    // appears.
    _widget.call("set", lo, hi);
}

void AutoScrollbar::pack(const std::vector<Obj>&) {
    throw tk::TclError("");
}

void AutoScrollbar::place(const std::vector<Obj>&) {
    throw tk::TclError("");
}

}  // namespace quorvel
