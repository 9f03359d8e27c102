/*
 * Builds a canvas-based scroll container and keeps it in step through Tcl commands registered on
 * the interpreter. The interior's <Configure> sets the scroll region and may widen the canvas, and
 * the canvas's <Configure> stretches the interior's window item to the canvas width. The canvas's
 * -yscrollcommand feeds the scrollbar first and the view listener second. Wheel events are bound
 * on the "all" tag and routed to on_wheel. Each registered command name is kept in _commands so
 * the destructor can delete them once the widgets are gone.
 */
#include "quorveltable/vertical_scrolled_frame.h"

#include <cstdlib>

#include "quorveltable/look.h"

namespace quorvel {

using tk::Obj;

namespace {
constexpr const char* WHEEL_EVENTS[] = {"<MouseWheel>", "<Button-4>", "<Button-5>"};

// std::stoi throws when the text does not start with a number.
int int_result(const Obj& value) {
    return std::stoi(value.str());
}

// Tk gives "??" for a field that the event does not carry.
int int_field(const Obj& value) {
    int result = 0;
    if (Tcl_GetIntFromObj(nullptr, value.get(), &result) != TCL_OK) return 0;
    return result;
}

// Numbers each frame so paths stay distinct: parent ".top" gives ".top.scrolled1", and parent "."
// drops its prefix to give ".scrolled1" rather than "..scrolled1".
unsigned long g_frame_count = 0;
}  // namespace

VerticalScrolledFrame::VerticalScrolledFrame(tk::Interp& interp, const std::string& parent,
                                             int column, int row,
                                             const std::vector<Obj>& frame_options)
    : _interp(interp) {
    const std::string path =
        (parent == "." ? std::string() : parent) + ".scrolled" + std::to_string(++g_frame_count);
    // The caller's option pairs follow the path, as Tk's frame command takes them.
    std::vector<Obj> words{Obj("frame"), Obj(path)};
    words.insert(words.end(), frame_options.begin(), frame_options.end());
    _interp.call(words);
    _outer = tk::Widget(_interp, path);
    _outer.grid("-column", column, "-row", row, "-sticky", "news");
    // Weight on row 0 and column 0 lets the canvas take spare space while the scrollbar in column
    // 1 keeps its own width.
    _interp("grid", "rowconfigure", path, 0, "-weight", 1);
    _interp("grid", "columnconfigure", path, 0, "-weight", 1);

    vscrollbar = std::make_unique<AutoScrollbar>(_interp, _outer.child("vscrollbar"),
                                                 std::vector<Obj>{Obj("-orient"), Obj("vertical")});
    vscrollbar->grid({Obj("-column"), Obj(1), Obj("-row"), Obj(0), Obj("-sticky"), Obj("ns")});

    // The canvas reports its view to the scrollbar, then to the listener.
    const std::string yscroll_cmd =
        _interp.add_command("yscroll", [this](const std::vector<Obj>& args) {
            // The canvas's first and last view fractions reach the scrollbar's set command
            // unchanged.
            std::vector<Obj> words{Obj(vscrollbar->set_command())};
            words.insert(words.end(), args.begin(), args.end());
            _interp.call(words);
            if (_view_listener) {
                // A copy: the listener may replace itself.
                const std::function<void()> listener = _view_listener;
                listener();
            }
            return Obj();
        });
    _commands.push_back(yscroll_cmd);
    canvas = tk::make_widget(_interp, "canvas", _outer.child("canvas"), "-borderwidth", 0,
                             "-highlightthickness", 0, "-width", _canvas_width_option, "-height",
                             300, "-background", DEFAULT_BG_COLOR, "-yscrollcommand", yscroll_cmd);
    canvas.grid("-column", 0, "-row", 0, "-sticky", "news");
    vscrollbar->widget().configure("-command", Obj::list({Obj(canvas.path()), Obj("yview")}));
    // Starts the view at the top-left corner.
    canvas.call("xview", "moveto", 0);
    canvas.call("yview", "moveto", 0);

    interior = tk::make_widget(_interp, "frame", canvas.child("interior"));
    const std::string interior_cmd =
        _interp.add_command("interiorconfigure", [this](const std::vector<Obj>&) {
            on_interior_configure();
            return Obj();
        });
    _commands.push_back(interior_cmd);
    interior.bind("<Configure>", interior_cmd);
    // The item id is kept so on_canvas_configure can set the window's width.
    interior_id =
        canvas.call("create", "window", 0, 0, "-window", interior.path(), "-anchor", "nw").str();

    const std::string canvas_cmd =
        _interp.add_command("canvasconfigure", [this](const std::vector<Obj>&) {
            on_canvas_configure();
            return Obj();
        });
    _commands.push_back(canvas_cmd);
    canvas.bind("<Configure>", canvas_cmd);

    _wheel_command = _interp.add_command("wheel", [this](const std::vector<Obj>& args) {
        // The bindings pass %b and %D; any other argument count is ignored.
        if (args.size() == 2) on_wheel(int_field(args[0]), int_field(args[1]));
        return Obj();
    });
    _commands.push_back(_wheel_command);
    for (const char* event : WHEEL_EVENTS)
        tk::bind_tag(_interp, "all", event, _wheel_command, {"%b", "%D"});
}

VerticalScrolledFrame::~VerticalScrolledFrame() {
    // Another frame may have taken the wheel since; leave its binding alone.
    for (const char* event : WHEEL_EVENTS) {
        // Once the main window is gone, bind would fail, so the loop stops there.
        if (!_interp.main_window_exists()) break;
        try {
            const std::string script = _interp("bind", "all", event).str();
            // Only a script that still names this frame's command is cleared.
            if (script.find(_wheel_command) != std::string::npos) _interp("bind", "all", event, "");
        } catch (const tk::TclError&) {
        }
    }
    if (_interp.main_window_exists() && _outer.exists())
        _interp.try_call({Obj("destroy"), Obj(_outer.path())});
    vscrollbar.reset();
    // The commands are deleted last, after the widgets whose bindings call them have been
    // destroyed.
    for (const auto& name : _commands) _interp.delete_command(name);
}

int VerticalScrolledFrame::wheel_units(int button, int delta) {
    if (button == 4) return -1;
    if (button == 5) return 1;
    // Integer division truncates toward zero, as the wheel rule wants.
    if (delta >= 120 || delta <= -120) return -(delta / 120);
    return delta;
}

void VerticalScrolledFrame::on_wheel(int button, int delta) {
    if (!vscrollbar->active) return;
    canvas.call("yview", "scroll", wheel_units(button, delta), "units");
}

void VerticalScrolledFrame::on_interior_configure() {
    const int width = int_result(_interp("winfo", "reqwidth", interior.path()));
    const int height = int_result(_interp("winfo", "reqheight", interior.path()));
    canvas.configure("-scrollregion", Obj::list({Obj(0), Obj(0), Obj(width), Obj(height)}));
    // The canvas is widened only when the interior's requested width differs from both the
    // canvas's current width and the last -width set, which avoids configuring the same value
    // again.
    if (width != int_result(_interp("winfo", "width", canvas.path())) &&
        width != _canvas_width_option) {
        canvas.configure("-width", width);
        _canvas_width_option = width;
    }
}

void VerticalScrolledFrame::on_canvas_configure() {
    const int canvas_width = int_result(_interp("winfo", "width", canvas.path()));
    // Stretches the interior to the canvas's width so its grid fills the visible area; this is
    // skipped when the widths already match.
    if (int_result(_interp("winfo", "width", interior.path())) != canvas_width)
        canvas.call("itemconfigure", interior_id, "-width", canvas_width);
}

}  // namespace quorvel
