/*
 * Tests for the Quorvel2 shell: how it starts when SSDP port 1900 is held with or without sharing,
 * how the main window and its icon look, centring, the error-report box, and the close sequence
 * with and without busy workers. Each test builds a Quorvel2 from a source directory. BoxRecorder
 * and LogRecorder capture the message boxes and log lines it produces. Tests drive the Tk event
 * loop either through run() or through pump_until. Calls a worker would make, such as show_info,
 * run on std::async threads while the GUI thread pumps events to serve them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include "app/app_test_support.h"
#include "discovery/ssdp_search.h"
#include "net/udp_socket.h"
#include "quorvel2.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::BoxRecorder;
using testing::LogRecorder;
using testing::pump_until;

const std::filesystem::path kSourceDir = QUORVEL_SOURCE_DIR;

// Measured on the steady clock, so a wall-clock change cannot distort the time bounds below.
double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// These tests run in a network namespace of their own, so port 1900 is theirs.
TEST(Shell, PortHeldByAnUnsharedSocketShowsTheErrorBoxAndStartsNothing) {
    // Bound without reuse flags, so the application's own bind to 1900 cannot share the port and
    // fails.
    net::UdpSocket holder;
    holder.bind("", 1900);
    // Made before the application, because the error box is shown during its construction.
    BoxRecorder boxes;
    Quorvel2 app(kSourceDir);
    EXPECT_FALSE(app.started());
    ASSERT_EQ(boxes.boxes().size(), 1u);
    const auto box = boxes.boxes()[0];
    EXPECT_EQ(box.icon, tk::BoxIcon::error);
    EXPECT_EQ(box.title, "Error");
    EXPECT_EQ(box.message, "\nSSDP port (1900) is already in use.");
    EXPECT_EQ(box.parent, ".");
    EXPECT_FALSE(app.root().main_window_exists());
    // Nothing was started, so no notify port is held.
    EXPECT_FALSE(app.finder().notify_port());
    // run() finds the window gone and returns at once.
    const auto start = Clock::now();
    app.run();
    EXPECT_LT(seconds_since(start), 1.0);
}

TEST(Shell, SecondInstanceSharingThePortStarts) {
    net::UdpSocket other;
    // Both reuse options are set before bind, which lets the application's socket share the port.
    other.set_reuse_addr();
    other.set_reuse_port();
    other.bind("", 1900);
    BoxRecorder boxes;
    Quorvel2 app(kSourceDir);
    EXPECT_TRUE(app.started());
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_EQ(app.finder().notify_port(), 1900);
}

TEST(Shell, MainWindowLooksAsItShould) {
    Quorvel2 app(kSourceDir);
    tk::Interp& tk = app.root();
    tk.update();
    EXPECT_EQ(tk("wm", "title", ".").str(), "Quorvel 2.0.12");
    EXPECT_EQ(tk("winfo", "class", ".").str(), "quorvel");
    EXPECT_EQ(tk("wm", "minsize", ".").str(), "500 200");
    EXPECT_EQ(app.button().cget("-text"), "Search");
    EXPECT_EQ(app.button().cget("-cursor"), app.pointer_cursor());
    // grid info returns every grid option, so the checks look for substrings rather than comparing
    // the whole text.
    const std::string grid = tk("grid", "info", app.button().path()).str();
    EXPECT_NE(grid.find("-column 0 -row 0"), std::string::npos) << grid;
    EXPECT_NE(grid.find("-sticky new"), std::string::npos) << grid;
    EXPECT_EQ(tk("ttk::style", "configure", ".", "-font").str(), "TkDefaultFont");
    EXPECT_EQ(app.main_frame().cget("-padding"), "8 3 8 8");
    EXPECT_EQ(tk("tk", "useinputmethods").str(), "0");  // on only while a dialog is open
}

TEST(Shell, MissingIconKeepsTheDefaultAndReportsNothing) {
    // A directory whose icon file exists but is not an image, so loading it must fail quietly.
    const auto empty_dir = std::filesystem::temp_directory_path() / "quorvel_no_icons";
    std::filesystem::create_directories(empty_dir / "resources");
    {
        std::ofstream broken(empty_dir / "resources" / "appicon.png");
        broken << "not a png";
    }
    BoxRecorder boxes;
    LogRecorder log(log::Level::debug);
    Quorvel2 app(empty_dir);
    EXPECT_TRUE(app.started());
    EXPECT_TRUE(boxes.boxes().empty());
    // No photo image was made: Tk keeps the platform's icon.
    tk::Interp& tk = app.root();
    // Tk's own images live under ::tk::, so the names left over are the ones the application made;
    // an empty list means it made none.
    EXPECT_EQ(
        tk("lsearch", "-all", "-inline", "-not", "-glob", tk("image", "names"), "::tk::*").str(),
        "");
}

TEST(Shell, IconBesideTheProgramBecomesTheWindowIcon) {
    Quorvel2 app(kSourceDir);
    tk::Interp& tk = app.root();
    const tk::Obj ours =
        tk("lsearch", "-all", "-inline", "-not", "-glob", tk("image", "names"), "::tk::*");
    // Exactly one image of the application's own, and the next line checks that it is a photo.
    ASSERT_EQ(tk("llength", ours).str(), "1");
    EXPECT_EQ(tk("image", "type", tk("lindex", ours, 0)).str(), "photo");
}

TEST(Shell, CentringWritesANegativePositionForAWindowLargerThanTheScreen) {
    Quorvel2 app(kSourceDir);
    tk::Interp& tk = app.root();
    const int screen_w = std::stoi(tk("winfo", "screenwidth", ".").str());
    const int screen_h = std::stoi(tk("winfo", "screenheight", ".").str());
    // The window is 400 pixels wider and 300 taller than the screen, so a centred offset comes out
    // negative and wm geometry shows it as "+-".
    tk("wm", "geometry", ".",
       std::to_string(screen_w + 400) + "x" + std::to_string(screen_h + 300));
    center(tk, ".");
    tk.update();
    const std::string geometry = tk("wm", "geometry", ".").str();
    EXPECT_NE(geometry.find("+-"), std::string::npos) << geometry;
}

TEST(Shell, ErrorReportJoinsEntriesWithABlankLineAndShowsThemInOneBox) {
    BoxRecorder boxes;
    Quorvel2 app(kSourceDir);
    app.finder().print_i("first:\ndetails");
    app.finder().print_i("second");
    // show_info is called by a worker, which waits for the GUI thread.
    auto worker = std::async(std::launch::async, [&] { app.finder().show_info(); });
    // Only pumping GUI events lets the worker's request for the box be served; pump_until fails
    // the test if the worker never finishes.
    ASSERT_TRUE(pump_until([&] { return worker.wait_for(0s) == std::future_status::ready; }));
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].title, "Error");
    // Two entries joined by a blank line: "first:\ndetails" + "\n\n" + "second".
    EXPECT_EQ(boxes.boxes()[0].message, "first:\ndetails\n\nsecond");
    // Showing does not empty the report.
    EXPECT_EQ(app.finder().report().copy(), "first:\ndetails\n\nsecond");
}

TEST(Shell, EmptyReportOrClosingShowsNoBox) {
    BoxRecorder boxes;
    Quorvel2 app(kSourceDir);
    // The first call has an empty report; the second has an entry but comes after mark_closing.
    // Neither may show a box.
    auto empty = std::async(std::launch::async, [&] { app.finder().show_info(); });
    ASSERT_TRUE(pump_until([&] { return empty.wait_for(0s) == std::future_status::ready; }));
    app.finder().print_i("entry");
    app.finder().mark_closing();
    auto closing = std::async(std::launch::async, [&] { app.finder().show_info(); });
    ASSERT_TRUE(pump_until([&] { return closing.wait_for(0s) == std::future_status::ready; }));
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST(Shell, CloseBeforeTheFirstTickSaysByeAndEnds) {
    LogRecorder log(log::Level::info);
    Quorvel2 app(kSourceDir);
    // A zero delay queues the close as the first event run() handles, ahead of any refresh tick.
    app.root().after(0, [&] { app.on_closing(); });
    const auto start = Clock::now();
    app.run();
    EXPECT_LT(seconds_since(start), 2.0);
    EXPECT_FALSE(app.root().main_window_exists());
    const auto lines = log.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "INFO: Now the window can be closed. Bye.");
}

TEST(Shell, OrdinaryCloseWaitsForTheTickThenDestroys) {
    LogRecorder log(log::Level::info);
    Quorvel2 app(kSourceDir);
    // 350 ms lets a refresh tick begin first, so the close logs the wait message and destroys the
    // window only after the tick.
    app.root().after(350, [&] { app.on_closing(); });
    app.run();
    const auto lines = log.lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "INFO: We are updating the window so please wait...");
    EXPECT_EQ(lines.back(), "INFO: Now the window can be closed. Bye.");
    EXPECT_FALSE(app.refresh_state().window_updating);
}

TEST(Shell, CloseWhileWorkersAreBusyShowsTheNoticeAndEndsWithinTheBound) {
    BoxRecorder boxes;
    Quorvel2 app(kSourceDir);
    // A search task as the searches run: it leaves at its next time-out once closing.
    std::atomic<bool> task_left{false};
    FinderTasks tasks;
    // This replaces the search task. It starts one per-address search whose own task polls
    // stop_flag every 10 ms, then it waits on destroy_flag in 100 ms steps.
    tasks.ssdp_search = [&](const SsdpSearchContextPtr& ctx) {
        // A per-address search thread early in its listening window.
        net::Adapter adapter{"test0", {{"10.77.0.1"}}};
        ctx->pool->add_adapters({adapter}, SSDP_TIMEOUT, SSDP_NOTIFY_TIMEOUT);
        auto search = (*ctx->pool)[0];
        search->start();
        search->add_task([search] {
            while (!search->stop_flag.wait_for(10ms)) {
            }
        });
        while (!ctx->destroy_flag->wait_for(100ms)) {
        }
        task_left = true;
    };
    app.finder().set_tasks(tasks);
    app.finder().start_search();
    // Closing only begins once the pool reports busy, so the close really meets running workers.
    ASSERT_TRUE(pump_until([&] { return app.finder().status().pool_busy; }));
    app.finder().print_i("collected before the close");
    bool notice_seen = false;
    Clock::time_point close_start;
    // The notice is looked for twice: right after on_closing returns, and from an after(0)
    // callback that runs when events are next handled.
    app.root().after(500, [&] {
        close_start = Clock::now();
        app.root().after(
            0, [&] { notice_seen = app.root()("winfo", "exists", ".closing").str() == "1"; });
        app.on_closing();
        notice_seen = notice_seen || app.root()("winfo", "exists", ".closing").str() == "1";
    });
    app.run();
    const double close_time = seconds_since(close_start);
    EXPECT_TRUE(notice_seen);
    EXPECT_TRUE(task_left);
    EXPECT_LT(close_time, 1.6);  // the task's next look at its flag plus the deferred destroy
    EXPECT_FALSE(app.finder().notify_port());
    // The entry printed earlier never appears as a box, because the close suppresses show_info.
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_FALSE(app.finder().status().search_worker_busy);
    EXPECT_FALSE(app.finder().status().pool_busy);
}

TEST(Shell, WorkerWaitingForABoxIsReleasedByTheClose) {
    Quorvel2 app(kSourceDir);
    // The worker asks for the report box; the GUI thread is busy closing and
    // can never show it, so the close must not wait for the worker for ever.
    std::promise<void> asked;
    FinderTasks tasks;
    tasks.ssdp_search = [&](const SsdpSearchContextPtr& ctx) {
        // The worker fills the report, signals, then blocks in show_info waiting for a GUI thread
        // that will be busy closing.
        ctx->report->print_i("something failed");
        asked.set_value();
        ctx->show_info();
    };
    app.finder().set_tasks(tasks);
    app.finder().start_search();
    asked.get_future().wait();
    // Gives the worker time to get from the signal into show_info before the close is queued.
    std::this_thread::sleep_for(50ms);
    const auto start = Clock::now();
    app.root().after(0, [&] { app.on_closing(); });
    app.run();
    // The bound shows the close went ahead without waiting for the blocked worker.
    EXPECT_LT(seconds_since(start), 3.0);
    EXPECT_FALSE(app.finder().status().search_worker_busy);
}

}  // namespace
}  // namespace quorvel
