#pragma once
// A vertically scrollable container: an outer frame holding a canvas and an
// auto-hiding scrollbar, with an inner frame (the interior) shown as a window
// item on the canvas. Callers grid their content into `interior`. The mouse
// wheel scrolls it from anywhere in the application while the scrollbar is
// shown. GUI thread only.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "quorveltable/auto_scrollbar.h"
#include "tk/interp.h"
#include "tk/widget.h"

namespace quorvel {

class VerticalScrolledFrame {
  public:
    // Builds the outer frame in `parent` with `frame_options` (pairs), grids it
    // at (column, row) sticky "news", and builds the canvas, scrollbar and
    // interior inside it. Binds the wheel for the whole application, replacing
    // any earlier application-wide wheel binding. Throws tk::TclError.
    VerticalScrolledFrame(tk::Interp& interp, const std::string& parent, int column, int row,
                          const std::vector<tk::Obj>& frame_options = {});
    VerticalScrolledFrame(const VerticalScrolledFrame&) = delete;
    VerticalScrolledFrame& operator=(const VerticalScrolledFrame&) = delete;
    // Destroys the widgets and drops the wheel bindings if they are still ours.
    ~VerticalScrolledFrame();

    // Scroll units for one wheel event: button 4 is one unit up, button 5 one
    // down; otherwise a delta of at least 120 in size scrolls -(delta / 120)
    // units (truncated), a smaller one scrolls `delta` units as it is.
    static int wheel_units(int button, int delta);
    // Scrolls by the units of one wheel event, only while the scrollbar shows.
    void on_wheel(int button, int delta);

    // Calls `listener` whenever the canvas tells the scrollbar about its view:
    // after a scroll (wheel, scrollbar, yview), a resize of the canvas or a
    // change of the interior's size. Replaces an earlier listener.
    void on_view_change(std::function<void()> listener) { _view_listener = std::move(listener); }

    // The outer frame: the container as the caller's grid sees it.
    const tk::Widget& outer() const { return _outer; }

    std::unique_ptr<AutoScrollbar> vscrollbar;
    tk::Widget canvas;
    tk::Widget interior;
    std::string interior_id;

  private:
    void on_interior_configure();
    void on_canvas_configure();

    tk::Interp& _interp;
    tk::Widget _outer;
    std::vector<std::string> _commands;
    std::string _wheel_command;
    int _canvas_width_option = 200;  // the canvas's -width as last set, to skip repeats
    std::function<void()> _view_listener;
};

}  // namespace quorvel
