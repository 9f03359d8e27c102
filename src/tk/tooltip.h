#pragma once
// A hover tooltip: shows its text after the pointer has rested on the widget
// for `delay_ms`, hides on leave or on a click. GUI thread only.
#include <string>

#include "tk/interp.h"
#include "tk/widget.h"

namespace quorvel::tk {

class Tooltip {
  public:
    static constexpr int DEFAULT_DELAY_MS = 1000;

    Tooltip(Interp& interp, const Widget& widget, std::string text,
            int delay_ms = DEFAULT_DELAY_MS);
    Tooltip(const Tooltip&) = delete;
    Tooltip& operator=(const Tooltip&) = delete;
    // Detaches from the widget (if it still exists) and hides the tip.
    ~Tooltip();

    // Replaces the text; a tip on screen shows the new text. With no text
    // no tip is shown.
    void set_text(std::string text);
    const std::string& text() const { return _text; }
    // The tip's window path while it is shown, else empty.
    std::string shown_window() const;

  private:
    void schedule();
    void unschedule();
    void show();
    void hide();

    Interp& _interp;
    Widget _widget;
    std::string _text;
    int _delay_ms;
    std::string _tag;               // a bind tag of our own in the widget's bindtags
    unsigned long _tag_number = 0;  // makes _tag; given back when the tooltip goes
    std::string _enter_cmd, _leave_cmd, _show_cmd;
    std::string _after_id;
    std::string _tip_path;
};

}  // namespace quorvel::tk
