#pragma once
// A thin handle on a Tk widget: its path and the interpreter. Every option
// value is passed as its own Tcl object.
#include <string>
#include <string_view>
#include <vector>

#include "tk/interp.h"

namespace quorvel::tk {

class Widget {
  public:
    Widget() = default;
    Widget(Interp& interp, std::string path) : _interp(&interp), _path(std::move(path)) {}

    const std::string& path() const { return _path; }
    Interp& interp() const { return *_interp; }
    explicit operator bool() const { return _interp != nullptr; }

    // "<path> <words...>": a widget subcommand.
    template <class... Words>
    Obj call(Words&&... words) const {
        return (*_interp)(_path, std::forward<Words>(words)...);
    }
    template <class... Options>
    void configure(Options&&... options) const {
        call("configure", std::forward<Options>(options)...);
    }
    std::string cget(std::string_view option) const { return call("cget", option).str(); }
    template <class... Options>
    void grid(Options&&... options) const {
        (*_interp)("grid", _path, std::forward<Options>(options)...);
    }
    // Binds `event` on this widget to the Tcl command `command` (a name made
    // by Interp::add_command) called with `words`: see bind_tag.
    void bind(std::string_view event, const std::string& command,
              const std::vector<Obj>& words = {}, bool add = false) const;
    bool exists() const;
    void destroy() const;
    // The path of a child named `name`.
    std::string child(std::string_view name) const;
    // Tk's class of the widget ("Label", "TButton", ...).
    std::string winfo_class() const;

  private:
    Interp* _interp = nullptr;
    std::string _path;
};

// Makes a widget of `type` ("label", "ttk::button", ...) at `path`.
template <class... Options>
Widget make_widget(Interp& interp, std::string_view type, std::string path, Options&&... options) {
    interp(type, path, std::forward<Options>(options)...);
    return Widget(interp, std::move(path));
}

// Binds `event` on a tag or widget path (for instance "all") to a
// program-made command, called with `words` as its arguments, each one
// word: a %-code of Tk's ("%W", "%X") that the event fills in, or a fixed
// word of ours. A fixed word may hold no "%" (Tk would read it as a code);
// such a word throws std::invalid_argument. `add` keeps the tag's other
// scripts for the event.
void bind_tag(Interp& interp, std::string_view tag, std::string_view event,
              const std::string& command, const std::vector<Obj>& words = {}, bool add = false);

}  // namespace quorvel::tk
