#pragma once
// A themed vertical scrollbar that hides itself while the whole content is in
// view. It can be managed by the grid only: the grid remembers where to put it
// back when it is needed again. GUI thread only.
#include <optional>
#include <string>
#include <vector>

#include "tk/interp.h"
#include "tk/widget.h"

namespace quorvel {

class AutoScrollbar {
  public:
    // Creates the ttk::scrollbar at `path` with `options` (pairs of option and
    // value). Not placed yet. Throws tk::TclError on a bad option.
    AutoScrollbar(tk::Interp& interp, std::string path, const std::vector<tk::Obj>& options = {});
    AutoScrollbar(const AutoScrollbar&) = delete;
    AutoScrollbar& operator=(const AutoScrollbar&) = delete;
    // Unregisters the set command; the widget itself goes with its parent.
    ~AutoScrollbar();

    // Places the scrollbar with `options` (pairs such as "-column", 1) and
    // records the column and row they name, if any.
    void grid(const std::vector<tk::Obj>& options);
    // The view now shows the fractions [lo, hi] of the content: hides the
    // scrollbar when all of it is in view, shows it at the recorded cell
    // otherwise (hidden when no cell was recorded), then moves the slider.
    void set(double lo, double hi);
    // Refused: the scrollbar must be managed by the grid. Throws tk::TclError
    // with an empty message and places nothing.
    [[noreturn]] void pack(const std::vector<tk::Obj>& options = {});
    [[noreturn]] void place(const std::vector<tk::Obj>& options = {});

    const tk::Widget& widget() const { return _widget; }
    // A program-made command taking (lo, hi) that calls set(): the value for
    // a canvas's -yscrollcommand.
    const std::string& set_command() const { return _set_command; }

    std::optional<int> column;
    std::optional<int> row;
    bool active = false;

  private:
    tk::Interp& _interp;
    tk::Widget _widget;
    std::string _set_command;
    bool _placed = false;  // what the grid shows now, to skip repeated placements
};

}  // namespace quorvel
