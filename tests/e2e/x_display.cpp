/*
 * Opens the X display named by DISPLAY for the object's lifetime and lets a test watch top-level
 * windows: find polls every 50 ms for a viewable window with an exact title until a deadline,
 * exists checks whether a window is still a child of the root, and ask_to_close sends the close
 * request a window manager would.
 */
#include "e2e/x_display.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <stdexcept>
#include <thread>
#include <vector>

namespace quorvel::testing {

struct XDisplay::Impl {
    Display* display = nullptr;

    // Only direct children of the root are listed. A failed query gives an empty list, and the
    // array Xlib allocated is freed once it has been copied.
    std::vector<Window> top_levels() {
        Window root = 0;
        Window parent = 0;
        Window* list = nullptr;
        unsigned int count = 0;
        std::vector<Window> out;
        if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &list, &count)) {
            out.assign(list, list + count);
            if (list) XFree(list);
        }
        return out;
    }
};

// The error handler is process-wide and returns 0 for every X error, so a call on a vanished
// window fails instead of ending the test.
XDisplay::XDisplay() : _impl(std::make_unique<Impl>()) {
    _impl->display = XOpenDisplay(nullptr);
    if (!_impl->display) throw std::runtime_error("cannot open the X display");
    // A window that goes while we look at it is no failure of ours.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
}

XDisplay::~XDisplay() {
    XCloseDisplay(_impl->display);
}

std::optional<XDisplay::WindowId> XDisplay::find(const std::string& title,
                                                 std::chrono::milliseconds deadline) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    // The do-while makes at least one pass even with a zero deadline. A window with the right
    // title that is not yet viewable is skipped until it is mapped.
    do {
        for (const Window window : _impl->top_levels()) {
            char* name = nullptr;
            if (!XFetchName(_impl->display, window, &name) || !name) continue;
            const bool match = title == name;
            XFree(name);
            XWindowAttributes attributes{};
            if (match && XGetWindowAttributes(_impl->display, window, &attributes) &&
                attributes.map_state == IsViewable)
                return window;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    } while (std::chrono::steady_clock::now() < end);
    return std::nullopt;
}

bool XDisplay::exists(WindowId window) {
    const auto all = _impl->top_levels();
    return std::find(all.begin(), all.end(), window) != all.end();
}

// WM_DELETE_WINDOW inside WM_PROTOCOLS is the request a close box sends; whether the window goes
// is up to its owner. The flush sends it at once.
void XDisplay::ask_to_close(WindowId window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(_impl->display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] =
        static_cast<long>(XInternAtom(_impl->display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(_impl->display, window, False, NoEventMask, &event);
    XFlush(_impl->display);
}

}  // namespace quorvel::testing
