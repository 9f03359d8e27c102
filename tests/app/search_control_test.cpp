// The Search button's state machine and the refresh steps, driven through
// played search and settings tasks (they mark what the real tasks mark, with
// the same contexts) and the finder's status, on the real application object.
// Runs in a network namespace of its own: a Search sends real discovery traffic.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "app/app_test_support.h"
#include "net/http_test_server.h"
#include "quorvel2.h"
#include "quorveltable/quorvel_table.h"
#include "where/search_config.h"
#include "where/target_dialog.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::BoxRecorder;
using testing::pump_until;
using tk::Obj;

// Ends the test program if the test has not finished in time: a deadlock on
// the table lock would otherwise hang it until CTest's time-out.
class Watchdog {
  public:
    explicit Watchdog(std::chrono::seconds limit)
        : _thread([this, limit] {
              std::unique_lock lock(_mutex);
              if (!_done.wait_for(lock, limit, [this] { return _finished; })) {
                  std::fprintf(stderr,
                               "Watchdog: the GUI thread is stuck (deadlock on the table lock?)\n");
                  std::abort();
              }
          }) {}
    ~Watchdog() {
        {
            std::lock_guard lock(_mutex);
            _finished = true;
        }
        _done.notify_all();
        _thread.join();
    }

  private:
    std::mutex _mutex;  // guards _finished
    std::condition_variable _done;
    bool _finished = false;
    std::thread _thread;
};

// Holds each task that enters it until the test lets one go, in the order
// they entered, or until the program closes.
class Hold {
  public:
    void enter(const Event& closing) {
        std::unique_lock lock(_mutex);
        const int ticket = ++_entered;
        _changed.notify_all();
        while (_let_go < ticket && !closing.is_set()) _changed.wait_for(lock, 10ms);
    }
    void let_go() {
        {
            std::lock_guard lock(_mutex);
            ++_let_go;
        }
        _changed.notify_all();
    }
    int entered() const {
        std::lock_guard lock(_mutex);
        return _entered;
    }

  private:
    mutable std::mutex _mutex;  // guards _entered and _let_go
    std::condition_variable _changed;
    int _entered = 0;
    int _let_go = 0;
};

class SearchControlTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(app.started());
        app.root().update();
    }
    void TearDown() override {
        // Let queued searches end before the workers are stopped.
        app.finder().mark_closing();
    }
    // From now on the workers run played tasks: a search marks its walk and
    // owes the window its end, a settings change marks itself, and each holds
    // its worker until let go.
    void play() {
        FinderTasks tasks;
        tasks.ssdp_search = [this](const SsdpSearchContextPtr& ctx) {
            ctx->in_process->set();
            ctx->in_process_after->set();
            walk.enter(*ctx->destroy_flag);
            ctx->in_process->clear();
        };
        tasks.legacy_search = [this](const LegacySearchContext& ctx) {
            legacy.enter(*ctx.destroy_flag);
        };
        tasks.settings_change = [this](const SettingsChangeContext& ctx, const std::string&,
                                       const MIPASSettings&) {
            ctx.changing_settings->set();
            change.enter(*ctx.destroy_flag);
            ctx.changing_settings->clear();
        };
        app.finder().set_tasks(tasks);
    }
    void start_change() {
        app.finder().start_settings_change("uuid-1", MIPASSettings{});
        ASSERT_TRUE(pump_until([&] { return app.finder().status().changing_settings; }));
    }
    void end_change() {
        change.let_go();
        ASSERT_TRUE(pump_until([&] { return !app.finder().status().changing_settings; }));
    }
    // One tick of the refresh loop, without scheduling the next one.
    void tick() {
        app.update_buttons();
        app.update_main_table();
        app.update_table_buttons();
    }
    void add(const std::string& name, std::optional<std::string> uuid) {
        const std::string address = "10.0.0." + std::to_string(++next_address);
        app.finder().registry().add_row_ssdp_item(name, "http://" + address + "/", address, uuid,
                                                  std::make_shared<PropertyMap>(),
                                                  QuorvelDeviceTag::LOCAL);
    }
    struct Look {
        std::string text, state, cursor;
        bool operator==(const Look&) const = default;
    };
    Look button() {
        return {app.button().cget("-text"), app.button().cget("-state"),
                app.button().cget("-cursor")};
    }
    std::size_t rows() const { return app.main_table().shown_ssdp_count(); }
    std::string settings_state(std::size_t row) {
        const auto* widgets = app.main_table().ssdp_row_widgets(row);
        if (!widgets) return "<no widgets>";
        auto change = widgets->buttons->button_change();
        return change ? change->cget("-state") : "<none>";
    }
    // Holds admission busy with a real description fetch until the server
    // releases it. The description names the device of the first row (same
    // name and link), so that the admission, once it ends, adds no row.
    void hold_admission(test::HttpTestServer& server) {
        server.route("/held.xml", test::held("<root><device><friendlyName>a current</friendlyName>"
                                             "<presentationURL>http://10.0.0.1/</presentationURL>"
                                             "</device></root>"));
        SSDPRecord record;
        record.set("server", "Held");
        record.set("location", server.url("/held.xml"));
        record.set("ssdp_url", server.host());
        app.finder().add_new_item_task(record, {server.host(), 1900}, "10.77.0.1");
        ASSERT_TRUE(pump_until([&] { return server.serving() == 1; }));
    }

    BoxRecorder boxes;
    Hold walk, legacy, change;
    Quorvel2 app{QUORVEL_SOURCE_DIR};
    int next_address = 0;
    const Look ready{"Search", "normal", "hand2"};
    const Look searching{"Searching...", "disabled", ""};
    const Look settings{"Search", "disabled", ""};
};

TEST_F(SearchControlTest, AnIdleWindowTicksSlowlyAndASearchBringsTheNextTickForward) {
    app.update_window();
    EXPECT_TRUE(app.refresh_is_idle()) << "nothing under way: the next tick is a slow one";
    const auto clicked = std::chrono::steady_clock::now();
    app.start_thread_search();
    EXPECT_FALSE(app.refresh_is_idle());
    // The tick after the click comes at the usual period, not after a second.
    ASSERT_TRUE(pump_until([&] { return button() == searching; }, 5s));
    EXPECT_LT(std::chrono::steady_clock::now() - clicked, 900ms);  // 0.1 s, told from the idle 1 s
    EXPECT_FALSE(app.refresh_is_idle());
}

TEST_F(SearchControlTest, NothingUnderWayChangesNothingAndAChangeBetweenSearchesIsDrawnOnce) {
    tick();
    EXPECT_EQ(button().text, "Search");
    EXPECT_EQ(button().state, "normal");
    EXPECT_EQ(rows(), 0u);
    EXPECT_FALSE(app.refresh_state().buttons_state_changed);
    EXPECT_FALSE(app.refresh_state().table_buttons_state_changed);
    EXPECT_TRUE(app.main_table().is_current());

    // An announcement lists a device between searches: drawn on the next
    // tick, its settings button on, and nothing owed afterwards.
    add("cam", "uuid-1");
    EXPECT_FALSE(app.main_table().is_current());
    tick();
    EXPECT_EQ(rows(), 1u);
    EXPECT_EQ(settings_state(0), "normal");
    EXPECT_EQ(button().state, "normal");
    EXPECT_FALSE(app.refresh_state().buttons_state_changed);
    EXPECT_FALSE(app.refresh_state().table_buttons_state_changed);
    EXPECT_TRUE(app.main_table().is_current());
}

TEST_F(SearchControlTest, ASearchShowsSearchingRefreshesEveryTickAndOnceMore) {
    play();
    // The SSDP search task begins.
    app.finder().start_search();
    ASSERT_TRUE(pump_until([&] { return walk.entered() == 1; }));
    add("a current", "uuid-1");
    add("b old firmware", "");
    tick();
    EXPECT_EQ(button(), searching);
    EXPECT_EQ(rows(), 2u);
    EXPECT_EQ(settings_state(0), "disabled");
    EXPECT_TRUE(app.refresh_state().table_buttons_state_changed);
    add("c later", "uuid-3");
    tick();
    EXPECT_EQ(rows(), 3u);

    // The walk is over, but admissions still run: still searching; the
    // row buttons are switched on in the same tick (the pool is idle).
    test::HttpTestServer server("10.77.0.1");  // the test namespace's adapter
    hold_admission(server);
    walk.let_go();
    ASSERT_TRUE(pump_until([&] { return !app.finder().status().pool_busy; }));
    add("d admitted late", "uuid-4");
    tick();
    EXPECT_EQ(button(), searching);
    EXPECT_EQ(rows(), 4u);
    EXPECT_EQ(settings_state(0), "normal");
    EXPECT_TRUE(app.finder().status().search_end_owed);

    server.release();
    ASSERT_TRUE(pump_until([&] { return !app.finder().status().search_busy; }));
    add("e last", "uuid-5");
    tick();  // the first tick after the search: back to normal, one more refresh
    EXPECT_EQ(button(), ready);
    EXPECT_EQ(rows(), 5u);
    EXPECT_FALSE(app.finder().status().search_end_owed);
    EXPECT_EQ(settings_state(0), "normal");
    EXPECT_EQ(settings_state(1), "disabled");  // old firmware stays off
    EXPECT_FALSE(app.refresh_state().table_buttons_state_changed);

    // Between searches the table follows the list (announcements).
    add("f announced later", "uuid-6");
    tick();
    EXPECT_EQ(rows(), 6u);
    EXPECT_EQ(button(), ready);
}

TEST_F(SearchControlTest, TheTableIsDrawnThroughASearchAndOnceAfterIt) {
    play();
    DeviceFinder& finder = app.finder();
    EXPECT_EQ(finder.take_search_phase(), SearchPhase::idle);
    finder.start_search();
    ASSERT_TRUE(pump_until([&] { return walk.entered() == 1; }));
    EXPECT_EQ(finder.take_search_phase(), SearchPhase::searching);
    EXPECT_EQ(finder.take_search_phase(), SearchPhase::searching);
    walk.let_go();
    ASSERT_TRUE(pump_until([&] { return !finder.status().search_busy; }));
    EXPECT_EQ(finder.take_search_phase(), SearchPhase::ended);
    EXPECT_EQ(finder.take_search_phase(), SearchPhase::idle);

    // A search that begins and ends between two looks is drawn once after it all the same.
    walk.let_go();
    finder.start_search();
    ASSERT_TRUE(pump_until([&] { return walk.entered() == 2 && !finder.status().search_busy; }));
    EXPECT_TRUE(finder.status().search_end_owed);
    EXPECT_EQ(finder.take_search_phase(), SearchPhase::ended);
    EXPECT_EQ(finder.take_search_phase(), SearchPhase::idle);
    EXPECT_FALSE(finder.status().search_end_owed);
}

TEST_F(SearchControlTest, ASettingsChangeGreysTheButtonAndTheRowsUntilItEnds) {
    add("a current", "uuid-1");
    add("b other", std::nullopt);
    tick();
    tick();
    ASSERT_EQ(settings_state(0), "normal");

    play();
    start_change();
    for (int i = 0; i < 2; ++i) {
        add("c found meanwhile " + std::to_string(i), "uuid-c" + std::to_string(i));
        tick();
        EXPECT_EQ(button(), settings);
        EXPECT_EQ(settings_state(0), "disabled");
        // The table follows the list, its settings buttons off all the same.
        EXPECT_EQ(rows(), 3u + i);
        EXPECT_EQ(settings_state(1), "disabled");
        EXPECT_EQ(app.main_table().ssdp_row_widgets(1)->buttons->button_view().cget("-state"),
                  "normal");
    }
    // Someone enables a button behind its back: the next tick switches it off again.
    app.main_table().enable_all_buttons();
    tick();
    EXPECT_EQ(settings_state(0), "disabled");

    end_change();
    tick();
    EXPECT_EQ(button(), ready);
    EXPECT_EQ(settings_state(0), "normal");
}

TEST_F(SearchControlTest, TheButtonGoesFromSearchingToSettingsAndBack) {
    // The walk is over but an admission of the search runs on while the
    // settings change begins.
    play();
    test::HttpTestServer server("10.77.0.1");
    hold_admission(server);
    start_change();
    tick();
    EXPECT_EQ(button(), searching);  // a search wins
    server.release();
    ASSERT_TRUE(pump_until([&] { return !app.finder().status().search_busy; }));
    tick();
    EXPECT_EQ(button(), settings);
    end_change();
    tick();
    EXPECT_EQ(button(), ready);
    tick();
    EXPECT_EQ(button(), ready);
}

TEST_F(SearchControlTest, TheSearchCommandEmptiesEverythingAndQueuesBothSearches) {
    play();
    add("cam", "uuid-1");
    app.finder().registry().add_row_old_item("10.0.0.50", "http://10.0.0.50",
                                             QuorvelDeviceTag::OLD_LOCAL);
    tick();
    ASSERT_EQ(rows(), 1u);
    app.finder().print_i("an old failure");

    app.start_thread_search();
    EXPECT_EQ(rows(), 0u);
    EXPECT_EQ(app.main_table().shown_legacy_count(), 0u);
    // Only the header row is left in the table's grid.
    EXPECT_EQ(app.root()("grid", "size", app.main_table().cells.path()).str(), "5 1");
    EXPECT_TRUE(app.finder().registry().snapshot()->ssdp_devices.empty());
    EXPECT_TRUE(app.finder().registry().snapshot()->old_devices.empty());
    EXPECT_EQ(app.finder().report().copy(), "");
    EXPECT_TRUE(app.finder().search_pending());  // queued
    EXPECT_TRUE(app.finder().status().legacy_busy);
    EXPECT_EQ(button().state, "normal");  // the command itself greys nothing
    // Both search tasks begin; the SSDP one marks the search.
    EXPECT_TRUE(pump_until([&] { return walk.entered() == 1 && legacy.entered() == 1; }));
    EXPECT_TRUE(app.finder().status().pool_busy);
}

TEST_F(SearchControlTest, ASearchThatFindsNothingCyclesTheButtonOnce) {
    std::vector<std::string> texts;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    app.root().after(0, [&] { app.start_thread_search(); });
    std::function<void()> watch = [&] {
        const std::string text = app.button().cget("-text");
        if (texts.empty() || texts.back() != text) texts.push_back(text);
        if (texts.size() >= 3 || std::chrono::steady_clock::now() > deadline) {
            app.on_closing();
            return;
        }
        app.root().after(20, watch);
    };
    app.root().after(0, watch);
    app.run();
    EXPECT_EQ(texts, (std::vector<std::string>{"Search", "Searching...", "Search"}));
    for (const auto& box : boxes.boxes()) ADD_FAILURE() << "box: " << box.message;
}

// The Search command empties the list under the table lock; it must never
// run while the GUI thread holds that lock.
TEST_F(SearchControlTest, ASearchClickDuringTheRefreshStepsNeverDeadlocks) {
    Watchdog watchdog(60s);
    play();
    app.finder().start_search();  // the searches the clicks queue wait behind it
    ASSERT_TRUE(pump_until([&] { return walk.entered() == 1; }));
    for (int i = 0; i < 25; ++i)
        add("device " + std::to_string(10 + i), "uuid-" + std::to_string(i));
    tk::Interp& tk = app.root();
    auto queue_click = [&] {
        const std::string path = app.button().path();
        tk("event", "generate", path, "<Enter>", "-x", 5, "-y", 5, "-when", "tail");
        tk("event", "generate", path, "<ButtonPress-1>", "-x", 5, "-y", 5, "-when", "tail");
        tk("event", "generate", path, "<ButtonRelease-1>", "-x", 5, "-y", 5, "-when", "tail");
    };

    // 1. The click waits in the queue while the table refresh (with its ten
    //    display flushes) holds the lock; it runs afterwards.
    queue_click();
    app.update_main_table();
    EXPECT_EQ(rows(), 25u) << "the click ran inside the refresh";
    tk.update();
    EXPECT_EQ(rows(), 0u) << "the click never ran";
    // The first search ends; the one the click queued begins.
    walk.let_go();
    ASSERT_TRUE(pump_until([&] { return walk.entered() == 2; }));

    // 2. At the end of a search the button comes back and lets the toolkit
    //    handle pending input: the click runs inside update_buttons, and the
    //    table refresh of the same tick follows it.
    for (int i = 0; i < 5; ++i) add("again " + std::to_string(i), std::nullopt);
    app.update_buttons();  // a busy tick: the button owes its way back
    walk.let_go();
    ASSERT_TRUE(pump_until([&] { return !app.finder().status().search_busy; }));
    queue_click();
    app.update_buttons();
    EXPECT_EQ(button(), ready);
    app.update_main_table();
    app.update_table_buttons();
    EXPECT_EQ(rows(), 0u);  // the nested Search emptied the list before the refresh
}

// "Search address…" of the Search button's menu: a target that cannot be
// read is refused in the dialog with its reason and nothing starts or is
// remembered; a good one starts the typed search and is remembered in the
// settings file under XDG_CONFIG_HOME.
TEST(SearchAddress, RefusesWhatCannotBeSearchedAndRemembersWhatStarts) {
    const std::filesystem::path home =
        std::filesystem::temp_directory_path() / ("quorvel-xdg-" + std::to_string(::getpid()));
    std::filesystem::remove_all(home);
    ASSERT_EQ(::setenv("XDG_CONFIG_HOME", home.c_str(), 1), 0);
    BoxRecorder boxes;
    Quorvel2 app{QUORVEL_SOURCE_DIR};
    ASSERT_TRUE(app.started());
    const std::filesystem::path config = home / "quorvel" / "search.json";
    ASSERT_EQ(app.config_path(), config);

    std::string typed;
    bool stayed_open = false;
    app.set_dialog_hooks(
        [&](TargetDialog& dialog) {
            app.root().after(50, [&] {
                dialog.entry.call("delete", 0, "end");
                dialog.entry.call("insert", 0, typed);
                dialog.ok();
                stayed_open = dialog.window().exists();
                if (stayed_open) dialog.cancel();
            });
        },
        {});

    typed = "10.77.0.9, fe80::9 10.0.0.0/8";
    app.search_menu().call("invoke", 0);
    EXPECT_TRUE(stayed_open);
    ASSERT_EQ(boxes.boxes().size(), 1u);
    EXPECT_EQ(boxes.boxes()[0].message,
              "'fe80::9': a link-local address needs its interface, such as fe80::9%eth0\n"
              "'10.0.0.0/8': the range is too large: at most /20 (4096 addresses)\n\n"
              "Nothing was sent.");
    EXPECT_FALSE(app.finder().status().typed_busy) << "nothing started";
    EXPECT_FALSE(std::filesystem::exists(config)) << "nothing remembered";

    // The namespace's own network: nothing answers there.
    typed = "10.77.0.9, fe80::9%quorvel0";
    app.search_menu().call("invoke", 0);
    EXPECT_FALSE(stayed_open);
    EXPECT_EQ(boxes.boxes().size(), 1u);
    EXPECT_TRUE(app.finder().status().typed_busy) << "the typed search started";
    EXPECT_EQ(read_search_config(config).last_targets, typed);

    app.finder().mark_closing();
    ::unsetenv("XDG_CONFIG_HOME");
    std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace quorvel
