#pragma once
// The application object: the main window with its Search button and device
// table, the network side it drives (DeviceFinder), the refresh loop and the
// close sequence.
#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "device_finder.h"
#include "discovery/search_target.h"
#include "export/list_export.h"
#include "info/browser_launch.h"
#include "info/open_link.h"
#include "protocol.h"
#include "quorveldevice/device_registry.h"
#include "quorveldevice/quorvel_device.h"
#include "quorveltable/look.h"
#include "tk/gui_dispatcher.h"
#include "tk/interp.h"
#include "tk/widget.h"
#include "util/close_signals.h"
#include "util/wake_fd.h"
#include "where/search_config.h"

namespace quorvel {

class QuorvelTable;
class RowMenu;
class TargetDialog;
class InterfacesDialog;
class SSDPRecord;
struct MIPASSettings;

// The directory that holds the running program (and its resources/ folder).
std::filesystem::path program_directory();

class Quorvel2 {
  public:
    static constexpr int MULTICAST_SSDP_PORT = protocol::SSDP_MULTICAST_PORT;
    static constexpr int UPDATE_TIME_MS = 100;
    // The refresh loop's period while nothing is under way or settling: each
    // wake-up of the event loop costs CPU even when a tick has nothing to do.
    static constexpr int IDLE_UPDATE_TIME_MS = 1000;

    // Builds the window, claims the notify socket and starts the finder. When
    // port 1900 cannot be bound it shows the "Error" box, destroys the window
    // and returns with no worker started (started() is false).
    // `program_dir` holds resources/; `notify_port` is for tests only.
    explicit Quorvel2(std::filesystem::path program_dir = program_directory(),
                      int notify_port = MULTICAST_SSDP_PORT);
    Quorvel2(const Quorvel2&) = delete;
    Quorvel2& operator=(const Quorvel2&) = delete;
    // Stops and joins every worker; closes the notify socket.
    ~Quorvel2();

    bool started() const { return _started; }
    // Registers the close handler, schedules the first tick and runs the
    // event loop until the main window is destroyed. A toolkit error (the
    // window is already gone) ends it quietly.
    void run();

    // --- Application shell (GUI thread) ---
    void update_window();
    // Brings a slow idle tick forward to UPDATE_TIME_MS from now: called when
    // work begins (a Search, a settings change) and when the close begins.
    void hurry_refresh();
    // Whether the pending tick is a slow one (for tests).
    bool refresh_is_idle() const { return _tick_is_idle; }
    void on_closing();
    void destroy_after();
    // The device list changed (the workers woke the event loop): the next
    // tick comes soon and draws it.
    void devices_changed();
    // The close request from a signal (SIGINT, SIGTERM): runs the close sequence.
    void request_close();

    // --- Device information and links (GUI thread) ---
    // The table's click on a link label: `widget_path` is the clicked widget
    // (kept in `event`; without one the last click is taken again). Opens
    // blue links of tag "local" or "old_local" in the browser; for other
    // device links logs "Can't open {link} link.".
    void open_link(const std::optional<std::string>& widget_path = std::nullopt);
    // A row's information button: the properties dialog for the device
    // (`properties` is kept while the dialog is open, whatever the table does
    // meanwhile), modal over the main window; returns when it is closed.
    // Without even a "server" entry nothing is shown (debug line "No
    // properties for this device"). `found_through`: the local address the
    // device was found through (its row when absent: no such row).
    void view_prop(DeviceProperties properties, std::string link,
                   std::optional<std::string> found_through = std::nullopt,
                   std::vector<std::string> ipv6_addresses = {});

    // --- Copy and export (app/export, GUI thread) ---
    // Ctrl+S and the rows' menu: asks for a file (choose_export_file) and
    // writes the list as it is then, CSV or JSON by the file's extension; a
    // failure to write is shown in an "Error" box with its reason.
    void export_list();

    // --- Search control and refresh steps (GUI thread) ---
    void start_thread_search();
    void update_buttons();
    void update_main_table();
    void update_table_buttons();

    // --- Where to search (app/search_where.cpp, GUI thread) ---
    // Ctrl+L and "Search address…" of the Search button's menu (its right
    // click): the address dialog, starting with the targets searched last;
    // on Search the text is remembered and the typed search started.
    void search_address();
    // "Interfaces…": the interfaces dialog; on OK the choice is remembered
    // and searches begun from then on go out from the checked interfaces.
    void choose_interfaces();
    // Starts a typed search as the Search button starts a search: the
    // button is busy until it ends, and its report is shown then.
    void start_typed_search(std::vector<SearchTarget> targets);
    // The search settings file ("" keeps nothing); read again at each use.
    const std::filesystem::path& config_path() const { return _config_path; }
    void set_config_path(std::filesystem::path path) {
        _config_path = std::move(path);
        load_search_config();
    }
    const tk::Widget& search_menu() const { return _window.search_menu; }
    // Test seams: called with each dialog before it is shown.
    void set_dialog_hooks(std::function<void(TargetDialog&)> target,
                          std::function<void(InterfacesDialog&)> interfaces) {
        _target_dialog_hook = std::move(target);
        _interfaces_dialog_hook = std::move(interfaces);
    }

    // --- Network settings change (app/settings) ---
    // GUI thread: the command of a row's settings button, with the row's
    // device name, UUID (the address of the change; may be empty) and link
    // (unused). Opens the settings dialog over the main window; on OK
    // queues the change, on Cancel does nothing.
    void change_ip_click(const std::string& name, const std::string& uuid, const std::string& link);
    // GUI thread: empties the error report and queues the change on the
    // SSDP-search worker (after any search queued before it). Returns at once.
    void change_ip_multicast(const std::string& uuid, const MIPASSettings& settings_dict);

    // --- Its parts, for tests and benchmarks (GUI thread) ---
    // What the refresh loop keeps between ticks.
    struct RefreshState {
        // True while the loop keeps itself scheduled.
        bool window_updating = false;
        // The Search button has a busy look to undo.
        bool buttons_state_changed = false;
        // The rows' settings buttons owe a final enable.
        bool table_buttons_state_changed = false;
    };
    tk::Interp& root() const { return *_window.root; }
    DeviceFinder& finder() { return _finder; }
    QuorvelTable& main_table() const { return *_window.main_table; }
    RowMenu& row_menu() const { return *_window.row_menu; }
    const tk::Widget& main_frame() const { return _window.main_frame; }
    const tk::Widget& button() const { return _window.button; }
    const std::string& pointer_cursor() const { return _window.pointer_cursor; }
    const std::filesystem::path& program_dir() const { return _program_dir; }
    const RefreshState& refresh_state() const { return _refresh; }
    // The widget path of the last click handed to the link opener.
    const std::optional<std::string>& event() const { return _rows.event; }
    // Stand-ins for the export's save dialog and the cells' link attributes.
    void set_export_file_chooser(SaveFileChooser chooser) {
        _rows.choose_export_file = std::move(chooser);
    }
    void set_link_attributes(LinkAttributeLookup lookup) {
        _rows.link_attributes = std::move(lookup);
    }

  private:
    void build_window();
    // The Search button's menu and Ctrl+L.
    void build_search_menu();
    // The interface choice of the settings file, into the finder.
    void load_search_config();
    // Writes the settings file; a failure is logged.
    void save_search_config(const SearchConfig& config);
    // The device table in the main frame (column 0, row 1).
    std::unique_ptr<QuorvelTable> make_main_table();
    // The finder's boxes: shown by the GUI thread while the worker waits.
    FinderBoxes finder_boxes();
    // Stops the finder and releases the workers waiting for a box.
    void stop_workers();

    // The main window: the interpreter and what the window is made of.
    struct Window {
        std::unique_ptr<tk::Interp> root;
        std::string main_font = FONT_NAME;
        // The Search button's and links' cursor, probed once.
        std::string pointer_cursor;
        tk::Widget main_frame;
        tk::Widget button;
        std::unique_ptr<QuorvelTable> main_table;
        // The rows' context menu and the window's copy and export keys.
        std::unique_ptr<RowMenu> row_menu;
        // The Search button's menu: where to search.
        tk::Widget search_menu;
    };
    // What the rows' commands need beyond the window.
    struct RowCommandState {
        std::optional<std::string> event;
        // Filled by the device table: the `link` and `tag` of a cell widget.
        LinkAttributeLookup link_attributes;
        // Starts the desktop's URL opener for device pages.
        BrowserLauncher browser;
        SaveFileChooser choose_export_file = ask_export_file;
    };

    std::filesystem::path _program_dir;
    Window _window;
    // The network side: searches, admission, the device list, settings changes.
    DeviceFinder _finder;
    // Carries message-box requests from workers to the GUI thread.
    std::unique_ptr<tk::GuiDispatcher> _dispatcher;
    RowCommandState _rows;
    RefreshState _refresh;
    std::filesystem::path _config_path = search_config_path();
    std::function<void(TargetDialog&)> _target_dialog_hook;
    std::function<void(InterfacesDialog&)> _interfaces_dialog_hook;
    // The pending tick of the refresh loop and whether it is a slow one.
    std::string _tick_id;
    bool _tick_is_idle = false;
    bool _started = false;
    bool _closing = false;
    // Wakes the event loop when the device list changed between searches
    // (announcements), so that the table follows at once with no polling.
    WakeFd _devices_changed;
    // Set while the refresh loop is idle: the next change of the list wakes it.
    std::atomic<bool> _wake_wanted{false};
    // SIGINT and SIGTERM as input of the event loop, from run() on.
    std::optional<CloseSignalPipe> _close_signals;
};

}  // namespace quorvel
