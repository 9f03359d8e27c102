#pragma once
// The application object in the application side of a network lab (lab.h),
// and what the end-to-end tests read back from it: the rows on screen, the
// texts of a dialog, the GUI thread's pauses, the process's threads, file
// descriptors and memory.
#include <gtest/gtest.h>
#include <net/if.h>
#include <tcl.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/app_test_support.h"
#include "e2e/lab.h"
#include "quorvel2.h"
#include "quorveltable/quorvel_table.h"
#include "support/process_figures.h"

namespace quorvel::testing {

using Clock = std::chrono::steady_clock;

// A counter of this network namespace's `protocol` line in /proc/net/snmp
// ("Ip" "InDelivers", "Udp" "InDatagrams"...); -1 when there is none.
inline long snmp_counter(std::string_view protocol, std::string_view counter) {
    std::ifstream snmp("/proc/net/snmp");
    std::vector<std::string> names;
    const std::string prefix = std::string(protocol) + ": ";
    for (std::string line; std::getline(snmp, line);) {
        if (!line.starts_with(prefix)) continue;
        std::istringstream fields(line.substr(prefix.size()));
        if (names.empty()) {
            for (std::string f; fields >> f;) names.push_back(f);
            continue;
        }
        for (const auto& name : names) {
            long value = 0;
            fields >> value;
            if (name == counter) return value;
        }
    }
    return -1;
}

// A counter of the UDP line ("InDatagrams": datagrams read by sockets,
// "RcvbufErrors": dropped for a full receive buffer...).
inline long udp_counter(std::string_view counter) {
    return snmp_counter("Udp", counter);
}

// UDP datagrams this network namespace has taken in so far.
inline long udp_datagrams_received() {
    return udp_counter("InDatagrams");
}

// How often the peer served the description of `device`.
inline int description_fetches(const Lab& lab, const std::string& device) {
    std::istringstream log(Lab::read(lab.peer_log));
    int count = 0;
    for (std::string line; std::getline(log, line);)
        if (line.find("\"event\": \"http\"") != std::string::npos &&
            line.find("\"device\": \"" + device + "\"") != std::string::npos)
            ++count;
    return count;
}

struct Heartbeat {
    bool running = true;
    Clock::time_point last = Clock::now();
    Clock::duration longest_pause{};
};

// Beats every 20 ms on the GUI thread while `state` is running.
inline void beat(tk::Interp& tk, const std::shared_ptr<Heartbeat>& state) {
    if (!state->running) return;
    state->longest_pause = std::max(state->longest_pause, Clock::now() - state->last);
    state->last = Clock::now();
    tk.after(20, [&tk, state] { beat(tk, state); });
}

// What one SSDP row shows: name, link, bold, link colour, settings ("none"
// without a settings button, else its state).
using ShownRow = QuorvelTable::ShownRow;

// Every SSDP row of the table: read from its widgets where it has them, else
// as the table tells it would draw the row (it draws only rows near the view).
inline std::vector<ShownRow> ssdp_rows(Quorvel2& app) {
    std::vector<ShownRow> rows;
    const QuorvelTable& table = app.main_table();
    for (std::size_t i = 0; i < table.shown_ssdp_count(); ++i) {
        const auto* row = table.ssdp_row_widgets(i);
        if (!row) {
            rows.push_back(table.shown_ssdp_row(i));
            continue;
        }
        ShownRow shown;
        shown.name = row->name_label.cget("-text");
        shown.link = row->link_label.cget("-text");
        shown.bold = row->name_label.cget("-font").find("bold") != std::string::npos;
        shown.link_colour = row->link_label.cget("-foreground");
        if (auto button = row->buttons->button_change()) shown.settings = button->cget("-state");
        rows.push_back(shown);
    }
    return rows;
}

inline std::vector<std::string> legacy_rows(Quorvel2& app) {
    std::vector<std::string> rows;
    const QuorvelTable& table = app.main_table();
    for (std::size_t j = 0; j < table.shown_legacy_count(); ++j) {
        const auto* row = table.legacy_row_widgets(j);
        rows.push_back(row ? row->name_label.cget("-text") : table.shown_legacy_row(j).name);
    }
    return rows;
}

// The widgets of SSDP row i, scrolled into view first.
inline const QuorvelTable::SsdpRowWidgets& ssdp_row_widgets(Quorvel2& app, std::size_t i) {
    app.main_table().see_ssdp_row(i);
    const auto* row = app.main_table().ssdp_row_widgets(i);
    if (!row) throw std::runtime_error("SSDP row " + std::to_string(i) + " has no widgets");
    return *row;
}

// The application object in the lab's application side, its refresh loop
// ticking as under the real event loop.
class LabApp {
  public:
    explicit LabApp(Lab& lab) {
        lab.enter_app_side();
        if (!only_lab_adapters()) throw std::runtime_error("not inside the lab");
        app = std::make_unique<Quorvel2>(QUORVEL_SOURCE_DIR);
        if (!app->started()) throw std::runtime_error("the application did not start");
        app->root().after(Quorvel2::UPDATE_TIME_MS, [this] { app->update_window(); });
    }
    LabApp(const LabApp&) = delete;
    LabApp& operator=(const LabApp&) = delete;
    ~LabApp() {
        if (app->root().main_window_exists()) {
            app->on_closing();
            pump_until([this] { return !app->root().main_window_exists(); },
                       std::chrono::seconds(5));
        }
    }

    std::string button_text() { return app->button().cget("-text"); }

    // Presses Search and follows the button through "Searching..." back to
    // "Search". Returns false when either step does not come in time.
    bool search(std::chrono::seconds deadline = std::chrono::seconds(20)) {
        app->button().call("invoke");
        searched_at = Clock::now();
        if (!pump_until([this] { return button_text() == "Searching..."; },
                        std::chrono::seconds(3)))
            return false;
        if (!pump_until([this] { return button_text() == "Search"; }, deadline)) return false;
        back_at = Clock::now();
        return true;
    }

    std::unique_ptr<Quorvel2> app;
    Clock::time_point searched_at;
    Clock::time_point back_at;
};

// The texts of every label of the modal dialog that `open` shows (it returns
// when the dialog is closed), read once the dialog is on screen; then the
// label of the dialog whose text is `click` (if any) is clicked, and the
// dialog's OK button is pressed. Fails the test when no such dialog appears.
inline std::vector<std::string> dialog_texts(tk::Interp& tk, const std::function<void()>& open,
                                             const std::string& click = "") {
    std::vector<std::string> texts;
    bool read = false;
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    std::function<void()> poll = [&] {
        std::vector<std::string> labels;
        std::vector<std::string> ok_buttons;
        std::string target;
        std::vector<std::string> pending = {"."};
        bool dialog = false;
        while (!pending.empty()) {
            const std::string widget = pending.back();
            pending.pop_back();
            const std::string type = tk("winfo", "class", widget).str();
            if (widget != "." && tk("winfo", "toplevel", widget).str() == widget &&
                tk("winfo", "viewable", widget).str() == "1")
                dialog = true;
            if (type == "Label" || type == "TLabel") {
                labels.push_back(tk(widget, "cget", "-text").str());
                // The table may show the same text: the dialog's label it is.
                if (!click.empty() && labels.back() == click &&
                    tk("winfo", "toplevel", widget).str() != ".")
                    target = widget;
            }
            if ((type == "Button" || type == "TButton") &&
                tk(widget, "cget", "-text").str() == "OK")
                ok_buttons.push_back(widget);
            const tk::Obj children = tk("winfo", "children", widget);
            Tcl_Obj** items = nullptr;
            int count = 0;
            Tcl_ListObjGetElements(nullptr, children.get(), &count, &items);
            for (int i = 0; i < count; ++i) pending.push_back(Tcl_GetString(items[i]));
        }
        // A click reaches only a label that is on screen.
        const bool clickable =
            click.empty() || (!target.empty() && tk("winfo", "viewable", target).str() == "1");
        if (dialog && ok_buttons.size() == 1 && clickable) {
            texts = labels;
            read = true;
            if (!target.empty()) {
                tk("event", "generate", target, "<Button-1>", "-x", 2, "-y", 2);
                tk("event", "generate", target, "<ButtonRelease-1>", "-x", 2, "-y", 2);
            }
            tk(ok_buttons[0], "invoke");
            return;
        }
        if (Clock::now() > deadline) {
            ADD_FAILURE() << "no dialog with one OK button appeared";
            return;
        }
        tk.after(20, poll);
    };
    tk.after(20, poll);
    open();
    EXPECT_TRUE(read);
    return texts;
}

}  // namespace quorvel::testing
