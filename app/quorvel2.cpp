#include "quorvel2.h"

#include <iostream>
#include <stdexcept>
#include <system_error>

#include "export/row_menu.h"
#include "net/http_fetch.h"
#include "quorveltable/quorvel_table.h"
#include "tk/message_box.h"
#include "util/log.h"
#include "version.h"

namespace quorvel {

namespace {
using tk::Obj;

void on_close_signal_pipe(ClientData data, int /*mask*/) {
    static_cast<Quorvel2*>(data)->request_close();
}

void on_devices_changed(ClientData data, int /*mask*/) {
    static_cast<Quorvel2*>(data)->devices_changed();
}

tk::BoxIcon box_icon(Verdict verdict) {
    switch (verdict) {
        case Verdict::info:
            return tk::BoxIcon::info;
        case Verdict::warning:
            return tk::BoxIcon::warning;
        case Verdict::error:
            return tk::BoxIcon::error;
    }
    return tk::BoxIcon::error;
}
}  // namespace

std::filesystem::path program_directory() {
    std::error_code error;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::filesystem::current_path();
    return exe.parent_path();
}

Quorvel2::Quorvel2(std::filesystem::path dir, int notify_port)
    : _program_dir(std::move(dir)), _finder(finder_boxes()) {
    _window.root = std::make_unique<tk::Interp>("quorvel");
    build_window();
    if (!_finder.claim_notify_port(notify_port)) {
        tk::message_box(root(), tk::BoxIcon::error, "Error",
                        "\n" + notify_port_in_use_text(notify_port), ".");
        root().try_call({Obj("destroy"), Obj(".")});
        return;
    }
    _dispatcher = std::make_unique<tk::GuiDispatcher>();
    load_search_config();
    // The table stays live between searches: announcements change it.
    _finder.listen_between_searches();
    // Only an idle refresh loop needs waking: a busy one looks every
    // UPDATE_TIME_MS anyway, and waking the event loop for each of a search's
    // rows costs more than drawing them.
    _finder.set_on_devices_changed([this] {
        if (_wake_wanted.exchange(false)) _devices_changed.wake();
    });
    Tcl_CreateFileHandler(_devices_changed.fd(), TCL_READABLE, &on_devices_changed, this);
    _finder.start();
    _started = true;
}

Quorvel2::~Quorvel2() {
    stop_workers();
    _finder.join();
    _finder.close_notify_socket();
    if (_started) Tcl_DeleteFileHandler(_devices_changed.fd());
    if (_close_signals) {
        Tcl_DeleteFileHandler(_close_signals->read_fd());
        _close_signals.reset();
    }
    _window.row_menu.reset();
    _window.main_table.reset();
    if (_dispatcher) _dispatcher->release_all();
}

FinderBoxes Quorvel2::finder_boxes() {
    FinderBoxes boxes;
    boxes.show_report = [this](const std::string& report) {
        if (!_dispatcher) return;
        tk::Interp* tk = _window.root.get();
        _dispatcher->run_and_wait(
            [tk, report] { tk::message_box(*tk, tk::BoxIcon::error, "Error", report); });
    };
    boxes.show_box = [this](Verdict verdict, const std::string& title, const std::string& text) {
        if (!_dispatcher) return;
        tk::Interp* tk = _window.root.get();
        const tk::BoxIcon icon = box_icon(verdict);
        _dispatcher->run_and_wait(
            [tk, icon, title, text] { tk::message_box(*tk, icon, title, text, "."); });
    };
    // The event loop then returns, and the destructor stops and joins every worker.
    boxes.end_program = [this] {
        if (!_dispatcher) return;
        tk::Interp* tk = _window.root.get();
        _dispatcher->run_and_wait([tk] { tk->try_call({tk::Obj("destroy"), tk::Obj(".")}); });
    };
    return boxes;
}

void Quorvel2::stop_workers() {
    _finder.mark_closing();
    // Workers waiting for a message box are let go: no box can be answered now.
    if (_dispatcher) _dispatcher->release_all();
    _finder.stop();
}

void Quorvel2::build_window() {
    tk::Interp& tk = root();
    Window& window = _window;
    tk("wm", "title", ".", "Quorvel " + std::string(Version::full));
    tk("grid", "rowconfigure", ".", 0, "-weight", 1);
    tk("grid", "columnconfigure", ".", 0, "-weight", 1);
    tk("wm", "geometry", ".", "580x400");
    tk("wm", "minsize", ".", 500, 200);
    center(tk, ".");

    tk("option", "add", "*Font", window.main_font);
    tk("ttk::style", "configure", ".", "-font", window.main_font);
    window.pointer_cursor = tk.pointer_cursor();
    // Xlib hands every event to the input context of every widget; with a
    // thousand rows that doubles the cost of drawing the table. The main
    // window takes no typing, so input methods are off except in dialogs.
    tk("tk", "useinputmethods", 0);
    set_app_icon(tk, ".", _program_dir);

    window.main_frame = tk::make_widget(tk, "ttk::frame", ".main", "-padding", "8 3 8 8");
    window.main_frame.grid("-column", 0, "-row", 0, "-sticky", "news");
    tk("grid", "rowconfigure", window.main_frame.path(), 1, "-weight", 1);
    tk("grid", "columnconfigure", window.main_frame.path(), 0, "-weight", 1);

    const std::string search = tk.add_command("search", [this](const std::vector<Obj>&) {
        start_thread_search();
        return Obj();
    });
    window.button = tk::make_widget(tk, "ttk::button", window.main_frame.child("button"), "-text",
                                    "Search", "-command", search, "-cursor", window.pointer_cursor);
    window.button.grid("-column", 0, "-row", 0, "-sticky", "new");
    build_search_menu();

    window.main_table = make_main_table();
    window.row_menu = std::make_unique<RowMenu>(
        tk, *window.main_table,
        RowMenuActions{[this](const std::string& url) { _rows.browser.launch(url); },
                       [this](const DeviceRowPtr& device) {
                           view_prop(device->other_data, device->link, device->adapter,
                                     device->ipv6_addresses);
                       },
                       [this] { export_list(); }});

    Obj children = tk("winfo", "children", window.main_frame.path());
    Tcl_Obj** items = nullptr;
    int count = 0;
    Tcl_ListObjGetElements(nullptr, children.get(), &count, &items);
    for (int i = 0; i < count; ++i) tk("grid", "configure", Obj(items[i]), "-padx", 5, "-pady", 5);
}

void Quorvel2::run() {
    tk::Interp& tk = root();
    try {
        const std::string closing = tk.add_command("closing", [this](const std::vector<Obj>&) {
            on_closing();
            return Obj();
        });
        tk("wm", "protocol", ".", "WM_DELETE_WINDOW", closing);
        // Ctrl+C and SIGTERM close the window in order, like the close button.
        try {
            _close_signals.emplace();
            Tcl_CreateFileHandler(_close_signals->read_fd(), TCL_READABLE, &on_close_signal_pipe,
                                  this);
        } catch (const std::system_error& e) {
            log::error(std::string("Ctrl+C and SIGTERM will end the program at once: ") + e.what());
        }
        // A signal that came during start-up is handled now.
        unblock_close_signals();
        _tick_id = tk.after(UPDATE_TIME_MS, [this] { update_window(); });
        tk.main_loop();
    } catch (const tk::TclError&) {
        // The window is gone (port in use): straight to the end; a signal
        // that came meanwhile acts as it would have.
        unblock_close_signals();
    }
}

void Quorvel2::update_window() {
    try {
        update_buttons();
        update_main_table();
        update_table_buttons();
    } catch (const std::exception& e) {
        // A refresh step that fails must not stop the loop, or the close could never destroy the
        // window.
        log::error(std::string("Refresh failed: ") + e.what());
    }
    const FinderStatus status = _finder.status();
    if (!status.closing) {
        _refresh.window_updating = true;
        _tick_is_idle = !status.search_busy && !status.changing_settings &&
                        !_refresh.buttons_state_changed && !_refresh.table_buttons_state_changed &&
                        !status.search_end_owed;
        _tick_id = root().after(_tick_is_idle ? IDLE_UPDATE_TIME_MS : UPDATE_TIME_MS,
                                [this] { update_window(); });
        if (_tick_is_idle) {
            // A change from now on wakes the loop; one made since the table was
            // drawn would not, so it hurries the tick itself.
            _wake_wanted = true;
            if (!main_table().is_current()) hurry_refresh();
        }
    } else {
        _refresh.window_updating = false;
        _tick_id.clear();
    }
}

void Quorvel2::hurry_refresh() {
    if (!_tick_is_idle || _tick_id.empty()) return;
    root().after_cancel(_tick_id);
    _tick_is_idle = false;
    _wake_wanted = false;
    _tick_id = root().after(UPDATE_TIME_MS, [this] { update_window(); });
}

void Quorvel2::devices_changed() {
    _devices_changed.drain();
    hurry_refresh();
}

void Quorvel2::request_close() {
    if (_close_signals) _close_signals->drain();
    if (!_closing && root().main_window_exists()) on_closing();
}

void Quorvel2::on_closing() {
    if (_closing) return;
    _closing = true;
    // The tick due must come soon: the window goes only after it.
    hurry_refresh();
    tk::Interp& tk = root();
    // The closing notice, before anything is stopped.
    try {
        tk::Widget notice = tk::make_widget(tk, "toplevel", ".closing");
        tk("grab", "set", notice.path());
        set_app_icon(tk, notice.path(), _program_dir);
        tk("label", ".closing.label", "-text",
           "Quorvel is closing. Please wait, it may take some time...");
        tk("grid", ".closing.label", "-column", 0, "-row", 0, "-sticky", "news", "-padx", 15,
           "-pady", 15);
        center(tk, notice.path());
        tk.update();
        tk.update_idletasks();
    } catch (const tk::TclError& e) {
        log::error(std::string("Closing notice: ") + e.what());
    }
    // Then everything is stopped, and the close waits until the workers are
    // idle: each task leaves at its next time-out, a fetch at once.
    stop_workers();
    while (!_finder.workers_idle()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    _finder.close_notify_socket();
    // The window goes once the refresh loop has ended.
    if (_refresh.window_updating) log::info("We are updating the window so please wait...");
    tk.after(UPDATE_TIME_MS, [this] { destroy_after(); });
}

void Quorvel2::destroy_after() {
    if (!_refresh.window_updating) {
        log::info("Now the window can be closed. Bye.");
        root().try_call({Obj("destroy"), Obj(".")});
        return;
    }
    log::info("We are updating the window so please wait...");
    root().after(UPDATE_TIME_MS, [this] { destroy_after(); });
}

}  // namespace quorvel
