/*
 * Places, decorates and styles top-level windows by issuing Tcl commands on the given interpreter.
 * center reads the inner size and the frame and title-bar thickness from winfo, then sets a
 * geometry that puts the outer box in the middle of the screen. set_app_icon loads a photo image,
 * and styled_font builds a font list from a font's resolved family and size.
 */
#include "quorveltable/look.h"

namespace quorvel {

namespace {

int to_int(const tk::Obj& value) {
    return std::stoi(value.str());
}

}  // namespace

void center(tk::Interp& interp, const std::string& window) {
    // Pending geometry is computed first; otherwise winfo may still report 1 for a window that is
    // not yet laid out.
    interp.update_idletasks();
    const int width = to_int(interp("winfo", "width", window));
    // The frame is the gap between the client area's screen x and the window's x, counted on both
    // sides: width 400, rootx 108, x 100 give frame 8 and outer width 416.
    const int frame =
        to_int(interp("winfo", "rootx", window)) - to_int(interp("winfo", "x", window));
    const int outer_width = width + 2 * frame;
    const int height = to_int(interp("winfo", "height", window));
    const int title_bar =
        to_int(interp("winfo", "rooty", window)) - to_int(interp("winfo", "y", window));
    // The title bar is added on top and one frame below: height 300, title bar 30, frame 8 give
    // 338, so on a 1080-pixel screen y = 540 - 169 = 371.
    const int outer_height = height + title_bar + frame;
    const int x = to_int(interp("winfo", "screenwidth", window)) / 2 - outer_width / 2;
    const int y = to_int(interp("winfo", "screenheight", window)) / 2 - outer_height / 2;
    interp("wm", "geometry", window,
           std::to_string(width) + "x" + std::to_string(height) + "+" + std::to_string(x) + "+" +
               std::to_string(y));
    interp("wm", "deiconify", window);
}

void set_app_icon(tk::Interp& interp, const std::string& window,
                  const std::filesystem::path& program_dir) {
    try {
        const std::string file = (program_dir / "resources" / "appicon.png").string();
        tk::Obj image = interp("image", "create", "photo", "-file", file);
        interp("wm", "iconphoto", window, image);
    } catch (const tk::TclError&) {
        // The window keeps the platform's default icon.
    }
}

tk::Obj styled_font(tk::Interp& interp, const std::string& font, std::string_view style) {
    tk::Obj family = interp("font", "actual", font, "-family");
    tk::Obj size = interp("font", "actual", font, "-size");
    // With no style the list has two words, not a trailing empty one.
    if (style.empty()) return tk::Obj::list({family, size});
    return tk::Obj::list({family, size, tk::Obj(style)});
}

}  // namespace quorvel
