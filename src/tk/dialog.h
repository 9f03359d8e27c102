#pragma once
// The modal dialog base: a separate top-level window, transient and modal over
// its parent. A dialog supplies its body (and the widget that gets the first
// focus), optionally its own button row, and a validation run on OK; the
// caller reads the dialog's result after show() has returned.
#include <string>
#include <vector>

#include "tk/interp.h"
#include "tk/widget.h"

namespace quorvel::tk {

class Dialog {
  public:
    Dialog(Interp& interp, std::string parent_path, std::string title);
    Dialog(const Dialog&) = delete;
    Dialog& operator=(const Dialog&) = delete;
    virtual ~Dialog();

    // GUI thread. Builds the window and runs a local event loop until it is
    // closed by OK (validated), Cancel, Escape or the window manager.
    void show();
    // True when the dialog was closed by a validated OK.
    bool accepted() const { return _accepted; }
    // The dialog's top-level window (valid during show()).
    const Widget& window() const { return _window; }

    // Presses OK / Cancel (also used by tests through the buttons).
    void ok();
    void cancel();

  protected:
    // Fills `master`; returns the widget that gets the first focus (or an empty one).
    virtual Widget body(const Widget& master) = 0;
    // Builds the button row; the default one has "OK" (default button,
    // also Return) and "Cancel" (also Escape).
    virtual void buttonbox();
    // 1 closes the dialog, 0 keeps it open; a dialog stores its result here.
    virtual int validate() { return 1; }
    // Runs after a successful validate, before the window goes.
    virtual void apply() {}

    Interp& interp() const { return _interp; }
    // Registers a command that lives as long as this dialog.
    std::string command(std::string_view prefix, Command command);

  private:
    void place_over_parent();

    Interp& _interp;
    std::string _parent_path;
    std::string _title;
    Widget _window;
    Widget _initial_focus;
    std::vector<std::string> _commands;
    bool _accepted = false;
    bool _closed = false;
};

}  // namespace quorvel::tk
