// Many searches in a row with the whole application, run by bench/soak inside
// the application side of a network lab (it refuses to run anywhere else),
// under an X display. After each search (the Search button back, then a
// short rest) it prints one line with the rows on screen and this process's
// threads, open file descriptors and resident memory; at the end the first
// and last of them. Usage: soak_bench [SEARCHES]  (default 50)
//
// soak_bench --presence SECONDS STATES: one search, then the window stays
// open for SECONDS while the devices come and go, with a line every 30 s;
// at the end it writes each SSDP row's address and state ("present" or
// "gone") to the file STATES for bench/soak to compare with what the
// devices last said.
#include <net/if.h>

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

struct Sample {
    std::size_t rows = 0;
    std::size_t gone = 0;
    double back_s = 0;
    long threads = 0;
    long fds = 0;
    long rss_kib = 0;
};

// Runs the event loop as the program's own loop does (blocking), until
// `done` holds or the deadline passes; a toolkit timer looks every 10 ms.
template <class Done>
bool run_until(quorvel::Quorvel2& app, Done done, std::chrono::seconds deadline) {
    const auto end = Clock::now() + deadline;
    bool stop = false;
    std::function<void()> look = [&] {
        if (done() || Clock::now() > end) {
            stop = true;
            return;
        }
        app.root().after(10, look);
    };
    app.root().after(10, look);
    while (!stop) Tcl_DoOneEvent(TCL_ALL_EVENTS);
    return done();
}

void print(const char* label, const Sample& s) {
    std::printf("%s rows %4zu  gone %4zu  back %5.2f s  threads %3ld  fds %3ld  rss %7ld KiB\n",
                label, s.rows, s.gone, s.back_s, s.threads, s.fds, s.rss_kib);
    std::fflush(stdout);
}

// What the process holds now, with the rows on screen and how many are gone.
Sample figures(quorvel::Quorvel2& app) {
    Sample s;
    s.rows = app.main_table().shown_ssdp_count();
    for (const auto& row : app.finder().registry().snapshot()->ssdp_devices) s.gone += row->gone;
    s.threads = quorvel::testing::thread_count();
    s.fds = quorvel::testing::open_fds();
    s.rss_kib = quorvel::testing::rss_kib();
    return s;
}

// Presses Search and waits for the button to come back; the seconds it took,
// or a negative figure when it did not.
double search(quorvel::Quorvel2& app) {
    const auto text = [&app] { return app.button().cget("-text"); };
    const auto start = Clock::now();
    app.button().call("invoke");
    if (!run_until(
            app, [&] { return text() == "Searching..."; }, std::chrono::seconds(5)) ||
        !run_until(
            app, [&] { return text() == "Search"; }, std::chrono::seconds(60)))
        return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One search, then the window listens for `seconds` while the devices come
// and go; the figures every 30 s, and the rows' states at the end.
int presence_soak(quorvel::Quorvel2& app, int seconds, const std::string& states) {
    const double back = search(app);
    if (back < 0) {
        std::cerr << "soak_bench: the search did not come back\n";
        return 1;
    }
    Sample s = figures(app);
    s.back_s = back;
    print("search:  ", s);
    const auto start = Clock::now();
    for (int at = 30; at <= seconds; at += 30) {
        const auto due = start + std::chrono::seconds(at);
        run_until(
            app, [due] { return Clock::now() >= due; }, std::chrono::seconds(31));
        const std::string label = "t " + std::to_string(at) + " s:";
        print(label.c_str(), figures(app));
    }
    // One more refresh period, so that the last word heard is on screen.
    run_until(
        app, [] { return false; }, std::chrono::seconds(1));
    std::ofstream out(states);
    for (const auto& row : app.finder().registry().snapshot()->ssdp_devices)
        out << row->ip_address << ' ' << (row->gone ? "gone" : "present") << '\n';
    out << "table " << (app.main_table().is_current() ? "current" : "behind") << '\n';
    return out.good() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quorvel;
    const bool presence = argc > 1 && std::string(argv[1]) == "--presence";
    if (presence && argc != 4) {
        std::cerr << "usage: soak_bench --presence SECONDS STATES\n";
        return 2;
    }
    const int searches = !presence && argc > 1 ? std::atoi(argv[1]) : 50;
    if (!testing::only_lab_adapters()) {
        std::cerr << "soak_bench: run me inside a netlab's application side (bench/soak)\n";
        return 2;
    }
    Quorvel2 app(QUORVEL_SOURCE_DIR);
    if (!app.started()) return 1;
    app.root().after(Quorvel2::UPDATE_TIME_MS, [&app] { app.update_window(); });
    run_until(
        app, [] { return false; }, std::chrono::seconds(1));

    int status = 0;
    if (presence) {
        status = presence_soak(app, std::atoi(argv[2]), argv[3]);
    } else {
        Sample first;
        Sample last;
        for (int i = 1; i <= searches; ++i) {
            const double back = search(app);
            if (back < 0) {
                std::cerr << "soak_bench: search " << i << " did not come back\n";
                status = 1;
                break;
            }
            // A short rest: the search's threads end with it, this is what stays.
            run_until(
                app, [] { return false; }, std::chrono::seconds(1));
            Sample s = figures(app);
            s.back_s = back;
            const std::string label = "search " + std::to_string(i) + ":";
            print(label.c_str(), s);
            if (i == 1) first = s;
            last = s;
        }
        print("first: ", first);
        print("last:  ", last);
    }

    app.on_closing();
    run_until(
        app, [&app] { return !app.root().main_window_exists(); }, std::chrono::seconds(5));
    return status;
}
