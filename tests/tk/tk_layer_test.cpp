/*
 * Exercises the Tk wrapper against a live interpreter. It covers quoting of outside text into
 * widgets, lists, bindings and the clipboard, C++ commands registered with the interpreter, after
 * timers, cursors, a dispatcher that hands worker-thread jobs to the GUI thread, message boxes and
 * tooltips. Events are processed with pump_until and pump_for on the thread that owns the Interp.
 * Two tests watch a marker file in the temp directory to catch any text that ran exec. TooltipTest
 * adds a gridded button on top of TkLayer's interpreter.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>

#include "support/event_loop.h"
#include "support/x_clipboard.h"
#include "tk/clipboard.h"
#include "tk/gui_dispatcher.h"
#include "tk/interp.h"
#include "tk/message_box.h"
#include "tk/tooltip.h"
#include "tk/widget.h"

namespace quorvel::tk {
namespace {

using namespace std::chrono_literals;
using quorvel::testing::pump_for;
using quorvel::testing::pump_until;

class TkLayer : public ::testing::Test {
  protected:
    Interp tk;
};

TEST_F(TkLayer, TextFromOutsideIsShownLiterallyAndRunsNothing) {
    const auto marker =
        std::filesystem::temp_directory_path() / ("quorvel_tk_" + std::to_string(getpid()));
    // Removes a marker left by an earlier run with the same pid, so that its existence afterwards
    // can only come from this run.
    std::filesystem::remove(marker);
    // Read as a Tcl script, each of these strings would run a command, substitute a variable,
    // break list parsing or end a command early.
    const std::string hostile[] = {
        "[exec touch " + marker.string() + "]",
        "$env(HOME)",
        "{unbalanced",
        "a \"quoted\" ; exec touch " + marker.string(),
        "back\\slash\nnew line",
    };
    int index = 0;
    for (const auto& text : hostile) {
        Widget label = make_widget(tk, "label", ".l" + std::to_string(index++), "-text", text);
        label.grid("-row", index);
        EXPECT_EQ(label.cget("-text"), text);
        // A value passed through a Tcl list keeps its shape too.
        Obj list = Obj::list({Obj(text), Obj("second")});
        EXPECT_EQ(tk("lindex", list, 0).str(), text);
    }
    // Runs pending events and idle work, so any deferred evaluation would have happened before the
    // marker is checked.
    tk.update();
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(TkLayer, NulInTextDoesNotCutIt) {
    // The explicit length keeps the NUL. The C-string constructor would stop there and give
    // "before".
    const std::string text("before\0after", 12);
    Widget label = make_widget(tk, "label", ".nul", "-text", text);
    // Tcl counting 12 proves that both the NUL and "after" reached the widget.
    EXPECT_EQ(tk("string", "length", label.cget("-text")).str(), "12");
}

TEST_F(TkLayer, FailingCallThrowsWithTheToolkitsText) {
    try {
        tk("label", ".bad", "-nosuchoption", 1);
        FAIL() << "no error";
    } catch (const TclError& e) {
        EXPECT_NE(std::string(e.what()).find("nosuchoption"), std::string::npos) << e.what();
    }
}

TEST_F(TkLayer, CommandBridgePassesWordsAndTurnsExceptionsIntoTclErrors) {
    std::vector<std::string> seen;
    // Calls use the returned name, which the interpreter knows the command by, and not "echo".
    const std::string echo = tk.add_command("echo", [&](const std::vector<Obj>& args) {
        for (const auto& arg : args) seen.push_back(arg.str());
        return Obj("result");
    });
    // The bracketed word and the two-word string each arrive as one argument, unsubstituted.
    EXPECT_EQ(tk(echo, "[danger]", "two words").str(), "result");
    EXPECT_EQ(seen, (std::vector<std::string>{"[danger]", "two words"}));

    const std::string failing = tk.add_command(
        "fail", [](const std::vector<Obj>&) -> Obj { throw std::runtime_error("it broke"); });
    try {
        // The C++ exception reaches the caller as a TclError carrying its message.
        tk(failing);
        FAIL() << "no error";
    } catch (const TclError& e) {
        EXPECT_NE(std::string(e.what()).find("it broke"), std::string::npos);
    }
}

TEST_F(TkLayer, BindingsPassEachWordAndEventFieldAsOneArgument) {
    std::vector<std::string> received;
    const std::string command = tk.add_command("probe", [&](const std::vector<Obj>& args) {
        for (const auto& arg : args) received.push_back(arg.str());
        return Obj();
    });
    Widget frame = make_widget(tk, "frame", ".bound");
    tk("pack", frame.path());
    tk.update();  // Tk delivers no event to a window not yet made
    // %W becomes the widget path and %d the -data value. "{" alone must survive as one word.
    bind_tag(tk, frame.path(), "<<Probe>>", command, {"two words", "{", "%W", "%d"});
    tk("event", "generate", frame.path(), "<<Probe>>", "-data", "data [with] {braces} $x");
    EXPECT_EQ(received,
              (std::vector<std::string>{"two words", "{", ".bound", "data [with] {braces} $x"}));
    // A fixed word with a "%" would be read by Tk as a code.
    EXPECT_THROW(frame.bind("<<Probe>>", command, {"100%"}), std::invalid_argument);
    // A fixed word holding codes, not only a literal "%", is refused as well.
    EXPECT_THROW(frame.bind("<<Probe>>", command, {"%W%x"}), std::invalid_argument);
}

TEST_F(TkLayer, TheClipboardHoldsTextExactlyAndOtherProgramsReadIt) {
    const auto marker =
        std::filesystem::temp_directory_path() / ("quorvel_clip_" + std::to_string(getpid()));
    std::filesystem::remove(marker);
    const std::string texts[] = {
        "plain",
        "-displayof .",  // an option of clipboard append, were it not data
        "[exec touch " + marker.string() + "] $env(HOME) {unbalanced \\",
        "Kamera \xC3\xA9\xE2\x80\xA6 two\nlines\ttab",
    };
    for (const auto& text : texts) {
        SCOPED_TRACE(text);
        // Each text is checked twice: once through the layer's own reader, and once through a
        // separate wish process that this thread's event loop must answer.
        copy_to_clipboard(tk, text);
        EXPECT_EQ(clipboard_text(tk), text);
        // A timeout gives nullopt, which fails this comparison.
        EXPECT_EQ(quorvel::testing::clipboard_of_another_client(), text);
    }
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(TkLayer, AfterRunsOnceAndCanBeCancelled) {
    int runs = 0;
    int cancelled_runs = 0;
    tk.after(10, [&] { ++runs; });
    const std::string id = tk.after(10, [&] { ++cancelled_runs; });
    // Cancelled before any event was processed, so its timer never fires.
    tk.after_cancel(id);
    ASSERT_TRUE(pump_until([&] { return runs > 0; }));
    // A further 100 ms after the first run would catch a timer that repeats.
    pump_for(100ms);
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(cancelled_runs, 0);
}

TEST_F(TkLayer, PointerCursorFallsBackToHand2OnX11) {
    EXPECT_FALSE(tk.cursor_exists("no-such-cursor-name"));
    EXPECT_TRUE(tk.cursor_exists("hand2"));
    // pointinghand when the display knows it, otherwise hand2.
    EXPECT_EQ(tk.pointer_cursor(), tk.cursor_exists("pointinghand") ? "pointinghand" : "hand2");
}

TEST_F(TkLayer, DispatcherRunsWorkerJobsOnTheGuiThread) {
    GuiDispatcher dispatcher;
    const auto gui_thread = std::this_thread::get_id();
    std::atomic<bool> on_gui{false};
    // The job runs only when this thread processes events. The check expects run_and_wait to
    // return true once it has run.
    auto worker = std::async(std::launch::async, [&] {
        return dispatcher.run_and_wait([&] { on_gui = std::this_thread::get_id() == gui_thread; });
    });
    ASSERT_TRUE(pump_until([&] { return worker.wait_for(0s) == std::future_status::ready; }));
    EXPECT_TRUE(worker.get());
    EXPECT_TRUE(on_gui);
}

TEST_F(TkLayer, ReleasingTheDispatcherFreesWaitingWorkersAndRefusesNewJobs) {
    GuiDispatcher dispatcher;
    std::atomic<bool> ran{false};
    // Nobody pumps events: the worker would wait for ever without the release.
    auto worker = std::async(std::launch::async,
                             [&] { return dispatcher.run_and_wait([&] { ran = true; }); });
    // With nobody processing events, the worker is still waiting after 100 ms.
    EXPECT_EQ(worker.wait_for(100ms), std::future_status::timeout);
    dispatcher.release_all();
    ASSERT_EQ(worker.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(worker.get());
    // Processing events gives the queued job its chance, which the release must have taken away.
    pump_for(50ms);
    EXPECT_FALSE(ran);  // the queued job is skipped after the release
    auto late = std::async(std::launch::async,
                           [&] { return dispatcher.run_and_wait([&] { ran = true; }); });
    ASSERT_EQ(late.wait_for(5s), std::future_status::ready);
    // After the release, run_and_wait returns false without any events being processed.
    EXPECT_FALSE(late.get());
}

TEST_F(TkLayer, MessageBoxHookSeesTheBox) {
    std::string seen;
    set_message_box_hook([&](BoxIcon icon, const std::string& title, const std::string& message,
                             const std::string& parent) {
        // The icon is written as its int value, so warning shows up as 1 below.
        seen = std::to_string(static_cast<int>(icon)) + "|" + title + "|" + message + "|" + parent;
    });
    message_box(tk, BoxIcon::warning, "Title", "[text]", ".");
    // Clears the hook so that later message boxes are real ones.
    set_message_box_hook(nullptr);
    EXPECT_EQ(seen, "1|Title|[text]|.");
}

TEST_F(TkLayer, RealMessageBoxShowsTextAndReturnsWhenDismissed) {
    // The box blocks in its own event loop, so these timers, set beforehand, reach it through the
    // window path Tk's message box uses.
    tk.after(300, [&] { tk("event", "generate", ".__tk__messagebox", "<Return>"); });
    tk.after(300, [&] {
        EXPECT_EQ(tk(".__tk__messagebox.msg", "cget", "-text").str(), "$x [y]");
        tk(".__tk__messagebox.ok", "invoke");
    });
    message_box(tk, BoxIcon::error, "Error", "$x [y]");
    // Getting here means message_box returned after the box was dismissed.
    SUCCEED();
}

class TooltipTest : public TkLayer {
  protected:
    void SetUp() override {
        button = make_widget(tk, "button", ".b", "-text", "hover me");
        button.grid();
        // The button must exist on screen before Enter events reach it.
        tk.update();
    }
    Widget button;
};

TEST_F(TooltipTest, ShowsAfterRestAndHidesOnLeave) {
    // Still hidden 0.1 s into a 0.5 s rest; only a stall of 0.4 s could show it.
    Tooltip tip(tk, button, "Settings", 500);
    tk("event", "generate", button.path(), "<Enter>");
    pump_for(100ms);
    EXPECT_TRUE(tip.shown_window().empty());
    ASSERT_TRUE(pump_until([&] { return !tip.shown_window().empty(); }));
    EXPECT_EQ(tk(tip.shown_window() + ".label", "cget", "-text").str(), "Settings");
    // The shown label changes while the tip is visible, with the brackets kept literally.
    tip.set_text("Changed [text]");
    EXPECT_EQ(tk(tip.shown_window() + ".label", "cget", "-text").str(), "Changed [text]");
    tk("event", "generate", button.path(), "<Leave>");
    pump_for(20ms);
    EXPECT_TRUE(tip.shown_window().empty());
}

TEST_F(TooltipTest, ClickHidesAndCancelsAPendingTip) {
    Tooltip tip(tk, button, "Info", 200);
    tk("event", "generate", button.path(), "<Enter>");
    tk("event", "generate", button.path(), "<ButtonPress>", "-button", 1);
    // 400 ms is twice the 200 ms rest, so a tip not cancelled by the click would have shown.
    pump_for(400ms);
    EXPECT_TRUE(tip.shown_window().empty());
}

TEST_F(TooltipTest, WidgetKeepsItsOwnBindingsAndOutlivesTheTip) {
    int entered = 0;
    const std::string own = tk.add_command("own", [&](const std::vector<Obj>&) {
        ++entered;
        return Obj();
    });
    button.bind("<Enter>", own);
    {
        Tooltip tip(tk, button, "x", 200);
        tk("event", "generate", button.path(), "<Enter>");
        pump_for(20ms);
    }
    // After the tip is gone, hovering must not call its deleted commands.
    tk("event", "generate", button.path(), "<Enter>");
    pump_for(20ms);
    // 2: the button's own binding ran on both hovers, alongside the tip and after it was gone.
    EXPECT_EQ(entered, 2);
}

}  // namespace
}  // namespace quorvel::tk
