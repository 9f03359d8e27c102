#pragma once
// The X server of the test's display, seen as an operator's desktop would use
// it: finding a program's top-level window by its title and asking it to
// close as a window manager does. Xlib stays in x_display.cpp (its macros
// clash with GoogleTest's names).
#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace quorvel::testing {

class XDisplay {
  public:
    using WindowId = unsigned long;

    // Opens $DISPLAY. Throws std::runtime_error when it cannot.
    XDisplay();
    XDisplay(const XDisplay&) = delete;
    XDisplay& operator=(const XDisplay&) = delete;
    ~XDisplay();

    // The top-level window titled exactly `title`, once it is mapped; nothing
    // when none is by the deadline.
    std::optional<WindowId> find(const std::string& title, std::chrono::milliseconds deadline);
    // Whether `window` is still a top-level window of the display.
    bool exists(WindowId window);
    // The window manager's close request: a WM_DELETE_WINDOW client message.
    void ask_to_close(WindowId window);

  private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
};

}  // namespace quorvel::testing
