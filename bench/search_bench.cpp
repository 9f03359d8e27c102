// One search of the whole application, measured: run by bench/search_bench
// inside the application side of a network lab (it refuses to run anywhere
// else), under an X display. Presses Search, follows the table until the
// button comes back and a while after, and prints one JSON line:
//   rows (SSDP rows at the end), rows_at_back (when the button came back),
//   last_row_s (Search to the last new row), back_s (Search to the button's
//   return), cpu_search_s (of it cpu_search_gui_s on the GUI thread), cpu_total_s, max_rss_kb,
//   threads_max (the most threads the program had at once).
// With QUORVEL_BENCH_ROWS=FILE it also writes the rows on screen at the end to
// FILE, one a line in the table's order: "ssdp" or "legacy", the name and the
// link, separated by tabs (bench/scan_bench compares them with --scan's list).
#include <net/if.h>
#include <sys/resource.h>
#include <tcl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "quorvel2.h"
#include "quorveltable/quorvel_table.h"
#include "support/process_figures.h"

namespace {

using Clock = std::chrono::steady_clock;

// CPU seconds of the process (RUSAGE_SELF) or of the calling thread
// (RUSAGE_THREAD: on the GUI thread, its share of the search).
double cpu_seconds(int who = RUSAGE_SELF) {
    rusage usage{};
    getrusage(who, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void pump_once() {
    while (Tcl_DoOneEvent(TCL_ALL_EVENTS | TCL_DONT_WAIT)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

}  // namespace

int main() {
    using namespace quorvel;
    if (!testing::only_lab_adapters()) {
        std::cerr
            << "search_bench: run me inside a netlab's application side (bench/search_bench)\n";
        return 2;
    }
    Quorvel2 app(QUORVEL_SOURCE_DIR);
    if (!app.started()) return 1;
    app.root().after(Quorvel2::UPDATE_TIME_MS, [&app] { app.update_window(); });
    for (auto until = Clock::now() + std::chrono::milliseconds(300); Clock::now() < until;)
        pump_once();

    // The state is sampled each time the event loop is about to wait, that is
    // after every tick and every event the program handled. Rows and the
    // button change only in the program's own ticks, so this sees each change
    // as it happens, and it adds no timer and no wake-up of its own: the
    // figures are the program's.
    struct Sample {
        Quorvel2* app = nullptr;
        Clock::time_point start;
        Clock::time_point next_thread_look;
        std::size_t rows = 0;
        std::size_t threads_max = 0;
        double last_row = 0;
        double back = -1;
        std::size_t rows_at_back = 0;
        bool searching = false;
        bool done = false;
    } sample;
    auto take = [](ClientData data, int) {
        auto& s = *static_cast<Sample*>(data);
        if (s.done) return;
        // What the table shows: the devices of the snapshot it drew last.
        const std::size_t now_rows = s.app->main_table().shown_ssdp_count();
        if (now_rows > s.rows) {
            s.rows = now_rows;
            s.last_row = since(s.start);
        }
        // The thread count is read from /proc, which costs more than the
        // rest of a look: at most every 20 ms, so the figure stays the
        // program's (threads live far longer than that).
        if (Clock::now() >= s.next_thread_look) {
            s.threads_max =
                std::max(s.threads_max, static_cast<std::size_t>(testing::thread_count()));
            s.next_thread_look = Clock::now() + std::chrono::milliseconds(20);
        }
        const std::string text = s.app->button().cget("-text");
        if (text == "Searching...") s.searching = true;
        if (s.searching && s.back < 0 && text == "Search") {
            s.back = since(s.start);
            s.rows_at_back = now_rows;
        }
        // Up to 60 s for the search; then 3 s more to catch rows that come late.
        if (since(s.start) > 60 || (s.back >= 0 && since(s.start) > s.back + 3)) s.done = true;
    };
    sample.app = &app;
    const double cpu_before = cpu_seconds();
    const double gui_cpu_before = cpu_seconds(RUSAGE_THREAD);
    sample.start = Clock::now();
    app.button().call("invoke");
    Tcl_CreateEventSource(take, nullptr, &sample);
    while (!sample.done) Tcl_DoOneEvent(TCL_ALL_EVENTS);
    Tcl_DeleteEventSource(take, nullptr, &sample);
    const double cpu_search = cpu_seconds() - cpu_before;
    const double cpu_search_gui = cpu_seconds(RUSAGE_THREAD) - gui_cpu_before;

    if (const char* rows_file = std::getenv("QUORVEL_BENCH_ROWS")) {
        std::ofstream rows(rows_file);
        const QuorvelTable& table = app.main_table();
        for (std::size_t i = 0; i < table.shown_ssdp_count(); ++i) {
            const QuorvelTable::ShownRow row = table.shown_ssdp_row(i);
            rows << "ssdp\t" << row.name << "\t" << row.link << "\n";
        }
        for (std::size_t j = 0; j < table.shown_legacy_count(); ++j) {
            const QuorvelTable::ShownRow row = table.shown_legacy_row(j);
            rows << "legacy\t" << row.name << "\t" << row.link << "\n";
        }
    }

    app.on_closing();
    for (auto until = Clock::now() + std::chrono::seconds(5);
         Clock::now() < until && app.root().main_window_exists();)
        pump_once();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf(
        "{\"rows\": %zu, \"rows_at_back\": %zu, \"last_row_s\": %.3f, \"back_s\": %.3f, "
        "\"cpu_search_s\": %.3f, \"cpu_search_gui_s\": %.3f, \"cpu_total_s\": %.3f, "
        "\"max_rss_kb\": %ld, \"threads_max\": "
        "%zu}\n",
        sample.rows, sample.rows_at_back, sample.last_row, sample.back, cpu_search, cpu_search_gui,
        cpu_seconds(), usage.ru_maxrss, sample.threads_max);
    return 0;
}
