// How long one table refresh blocks the GUI thread with 100, 500, 1000 and
// 4096 devices, on real widgets: the first build, a tick in which nothing
// changed (every tick of a long search), and a tick after one device was
// inserted at the top (every row on screen shows another device); and how
// long scrolling from the top to the bottom takes, a view at a time.
//
// Needs an X display; run it under a private one:
//   xvfb-run -a -s "-screen 0 1280x1024x24" build/bench/table_refresh_bench
// "refresh" is update_with_rewriting alone; "drawn" adds the event loop's
// drawing that follows it, until the screen shows the result.
// QUORVEL_BENCH_NO_INPUT_METHODS=1 runs it with Tk's X input methods off: Xlib
// then no longer passes every X event through one input context per widget,
// which is most of the "drawn" time at a thousand rows.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>

#include "quorveltable/quorvel_table.h"
#include "tk/interp.h"

namespace quorvel {
namespace {

using Clock = std::chrono::steady_clock;

tk::Interp& interp() {
    static tk::Interp tk;
    static bool ready = false;
    if (!ready) {
        if (std::getenv("QUORVEL_BENCH_NO_INPUT_METHODS")) tk("tk", "useinputmethods", 0);
        tk("wm", "geometry", ".", "580x400");
        tk("grid", "rowconfigure", ".", 0, "-weight", 1);
        tk("grid", "columnconfigure", ".", 0, "-weight", 1);
        ready = true;
    }
    return tk;
}

// A table in the main window whose list holds `count` devices: a third the
// maker's (with a UUID), the rest other devices; all with blue links.
struct FilledTable {
    DeviceRegistry registry;
    std::unique_ptr<QuorvelTable> table;
};

std::unique_ptr<FilledTable> filled_table(int count) {
    auto filled = std::make_unique<FilledTable>();
    filled->table =
        std::make_unique<QuorvelTable>(interp(), filled->registry, ".", 0, 0, 300, nullptr, nullptr,
                                       nullptr, QUORVEL_SOURCE_DIR, "TkDefaultFont");
    for (int i = 0; i < count; ++i) {
        auto properties = std::make_shared<PropertyMap>();
        properties->set("friendlyName", "device " + std::to_string(i));
        const std::string address =
            "10." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ".1";
        std::optional<std::string> uuid;
        if (i % 3 == 0) uuid = "uuid-" + std::to_string(i);
        filled->registry.add_row_ssdp_item("Device " + std::to_string(100000 + i),
                                           "http://" + address + "/", address, uuid, properties,
                                           QuorvelDeviceTag::LOCAL);
    }
    return filled;
}

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void report(benchmark::State& state, const QuorvelTable& table, double drawn_total) {
    state.counters["rows"] = static_cast<double>(table.shown_ssdp_count());
    state.counters["widget_sets"] = static_cast<double>(table.row_widget_sets());
    state.counters["drawn_ms"] =
        benchmark::Counter(drawn_total * 1000.0 / static_cast<double>(state.iterations()));
}

// Times one refresh per iteration, after `before` (not timed); the drawing
// that follows each refresh is added up for the report.
template <typename Before>
void time_refreshes(benchmark::State& state, QuorvelTable& table, Before before) {
    double drawn = 0;
    for (auto _ : state) {
        before();
        const auto start = Clock::now();
        table.update_with_rewriting();
        const double refresh = seconds_since(start);
        interp().update();
        drawn += seconds_since(start);
        state.SetIterationTime(refresh);
    }
    report(state, table, drawn);
}

void BM_FirstBuild(benchmark::State& state) {
    auto filled = filled_table(static_cast<int>(state.range(0)));
    QuorvelTable* table = filled->table.get();
    time_refreshes(state, *table, [&] {
        table->delete_all_rows();
        interp().update();
    });
}

void BM_UnchangedTick(benchmark::State& state) {
    auto filled = filled_table(static_cast<int>(state.range(0)));
    QuorvelTable* table = filled->table.get();
    table->update_with_rewriting();
    interp().update();
    time_refreshes(state, *table, [] {});
}

void BM_TopInsertion(benchmark::State& state) {
    auto filled = filled_table(static_cast<int>(state.range(0)));
    QuorvelTable* table = filled->table.get();
    table->update_with_rewriting();
    interp().update();
    int next = 0;
    time_refreshes(state, *table, [&] {
        // Sorts before every earlier device: each insertion is at the very top.
        const std::string address =
            "10.200." + std::to_string(next / 250) + "." + std::to_string(next % 250);
        filled->registry.add_row_ssdp_item(
            "!" + std::to_string(100000 - next), "http://" + address + "/", address,
            "top-" + std::to_string(next), std::make_shared<PropertyMap>(),
            QuorvelDeviceTag::LOCAL);
        ++next;
    });
}

// One iteration scrolls from the top to the bottom, a view (ten units) at a
// time, each step drawn before the next; the time is that of the whole way.
void BM_ScrollTopToBottom(benchmark::State& state) {
    auto filled = filled_table(static_cast<int>(state.range(0)));
    QuorvelTable* table = filled->table.get();
    table->update_with_rewriting();
    interp().update();
    const std::string canvas = table->great_table->canvas.path();
    auto top = [&] { return std::stod(interp()(canvas, "canvasy", 0).str()); };
    double steps = 0;
    for (auto _ : state) {
        interp()(canvas, "yview", "moveto", 0);
        interp().update();
        const auto start = Clock::now();
        for (double before = -1; top() != before;) {
            before = top();
            interp()(canvas, "yview", "scroll", 10, "units");
            interp().update();
            ++steps;
        }
        state.SetIterationTime(seconds_since(start));
    }
    state.counters["rows"] = static_cast<double>(table->shown_ssdp_count());
    state.counters["widget_sets"] = static_cast<double>(table->row_widget_sets());
    state.counters["steps"] = steps / static_cast<double>(state.iterations());
}

BENCHMARK(BM_FirstBuild)
    ->Arg(100)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(4096)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
// A fixed count: an unchanged tick costs next to nothing, and the benchmark
// would otherwise run it (and the drawing after it) until its time adds up.
BENCHMARK(BM_UnchangedTick)
    ->Arg(100)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(4096)
    ->Iterations(200)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TopInsertion)
    ->Arg(100)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(4096)
    ->Iterations(20)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrollTopToBottom)
    ->Arg(1000)
    ->Arg(4096)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quorvel

BENCHMARK_MAIN();
