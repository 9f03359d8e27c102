// Many searches in a row with the whole application, run by bench/soak inside
// the application side of a network lab (it refuses to run anywhere else),
// under an X display. After each search (the Search button back, then a
// short rest) it prints one line with the rows on screen and this process's
// threads, open file descriptors and resident memory; at the end the first
// and last of them. Usage: soak_bench [SEARCHES]  (default 50)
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
    std::printf("%s rows %4zu  back %5.2f s  threads %3ld  fds %3ld  rss %7ld KiB\n", label, s.rows,
                s.back_s, s.threads, s.fds, s.rss_kib);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace quorvel;
    const int searches = argc > 1 ? std::atoi(argv[1]) : 50;
    if (!testing::only_lab_adapters()) {
        std::cerr << "soak_bench: run me inside a netlab's application side (bench/soak)\n";
        return 2;
    }
    Quorvel2 app(QUORVEL_SOURCE_DIR);
    if (!app.started()) return 1;
    app.root().after(Quorvel2::UPDATE_TIME_MS, [&app] { app.update_window(); });
    run_until(
        app, [] { return false; }, std::chrono::seconds(1));

    const auto text = [&app] { return app.button().cget("-text"); };
    Sample first;
    Sample last;
    bool failed = false;
    for (int i = 1; i <= searches; ++i) {
        const auto start = Clock::now();
        app.button().call("invoke");
        if (!run_until(
                app, [&] { return text() == "Searching..."; }, std::chrono::seconds(5)) ||
            !run_until(
                app, [&] { return text() == "Search"; }, std::chrono::seconds(60))) {
            std::cerr << "soak_bench: search " << i << " did not come back\n";
            failed = true;
            break;
        }
        Sample s;
        s.back_s = std::chrono::duration<double>(Clock::now() - start).count();
        // A short rest: the search's threads end with it, this is what stays.
        run_until(
            app, [] { return false; }, std::chrono::seconds(1));
        s.rows = app.main_table().shown_ssdp_count();
        s.threads = testing::thread_count();
        s.fds = testing::open_fds();
        s.rss_kib = testing::rss_kib();
        const std::string label = "search " + std::to_string(i) + ":";
        print(label.c_str(), s);
        if (i == 1) first = s;
        last = s;
    }
    print("first: ", first);
    print("last:  ", last);

    app.on_closing();
    run_until(
        app, [&app] { return !app.root().main_window_exists(); }, std::chrono::seconds(5));
    return failed ? 1 : 0;
}
