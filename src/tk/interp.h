#pragma once
// The Tcl interpreter with Tk loaded: the one place C++ calls the toolkit.
// Only the GUI thread (the one that created it) may use it.
#include <tcl.h>

#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "tk/obj.h"

namespace quorvel::tk {

// A toolkit call that failed; what() is the interpreter's result text.
class TclError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Tcl or Tk could not start (no X display, or the toolkit's library missing);
// what() is the toolkit's own text.
class StartError : public TclError {
  public:
    using TclError::TclError;
};

// A C++ callable behind a Tcl command: receives the words after the command
// name; its result becomes the command's result. An exception becomes a
// TCL_ERROR with the exception's text, never a crash.
using Command = std::function<Obj(const std::vector<Obj>& args)>;

class Interp {
  public:
    // Creates the interpreter and loads Tk, whose main window "." is the
    // program's main window. `class_name` sets the main window's class.
    // Throws StartError when Tcl or Tk cannot start (for instance no display).
    explicit Interp(std::string_view class_name = "Quorvel");
    Interp(const Interp&) = delete;
    Interp& operator=(const Interp&) = delete;
    ~Interp();

    Tcl_Interp* raw() const { return _interp; }

    // Runs one command whose words are `words`, each passed as one object.
    // Returns the result; throws TclError on a Tcl error.
    Obj call(const std::vector<Obj>& words);
    template <class... Words>
    Obj operator()(Words&&... words) {
        return call(std::vector<Obj>{Obj(std::forward<Words>(words))...});
    }
    // As call(), but a Tcl error is returned as false instead of thrown.
    bool try_call(const std::vector<Obj>& words);

    // Registers `command` under `name` (replacing one of that name).
    void create_command(const std::string& name, Command command);
    // A fresh command name with the given prefix, never used before in this interpreter.
    std::string unique_name(std::string_view prefix);
    // Registers `command` under a fresh name and returns that name.
    std::string add_command(std::string_view prefix, Command command);
    void delete_command(const std::string& name);

    // Runs `callback` once after `ms` milliseconds (a timer of the event
    // loop; no Tcl command or script is involved). Returns an id for
    // after_cancel. An exception from `callback` becomes a background error.
    std::string after(int ms, std::function<void()> callback);
    // Cancels a timer of after(), or a Tcl "after" id; unknown ids are ignored.
    void after_cancel(const std::string& id);
    // For the timers' own callback: the timer `id` has run.
    void forget_timer(const std::string& id);

    // Processes all pending events ("update") or only idle work ("update idletasks").
    void update();
    void update_idletasks();
    // Runs the event loop until the main window is destroyed.
    void main_loop();
    // True while the main window "." exists.
    bool main_window_exists() const;

    // Whether Tk knows the cursor name, tested on a throw-away label.
    bool cursor_exists(const std::string& cursor);
    // "pointinghand" where the toolkit has it, else "hand2".
    std::string pointer_cursor();

    // A timer of after(), declared here for its C callback.
    struct Timer;

  private:
    Tcl_Interp* _interp = nullptr;
    unsigned long _next_name = 0;
    // The timers of after() not yet run or cancelled, by id.
    std::map<std::string, std::unique_ptr<Timer>> _timers;
};

}  // namespace quorvel::tk
