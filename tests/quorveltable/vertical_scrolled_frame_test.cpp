/*
 * Checks the auto-hiding scrollbar and the vertically scrolled frame against a live Tk
 * interpreter. The AutoScrollbar tests call grid, set, pack and place directly and read the
 * geometry manager back through winfo and grid info, while wheel_units is checked as a pure
 * function. The fixture builds a frame in a 400x300 main window and fills its interior with
 * 20-pixel rows, and it measures scrolling as the canvas y coordinate at the top of the view. Each
 * test makes its own interpreter, and tk.update() or pump_until must run before sizes are read,
 * because Tk lays out only while events are processed.
 */
#include "quorveltable/vertical_scrolled_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "quorveltable/gui_support.h"

namespace quorvel {
namespace {

using testing::grid_option;
using testing::int_of;
using testing::pump_until;
using tk::Obj;

// Each case names a cell fully, partly or not at all. The scrollbar records only the column and
// row it was given and leaves the other as nullopt, while the grid still manages the widget.
TEST(AutoScrollbar, GridRecordsTheCellItNames) {
    tk::Interp tk;
    struct Case {
        std::vector<Obj> options;
        std::optional<int> column, row;
    } cases[] = {
        {{Obj("-column"), Obj(3), Obj("-row"), Obj(2)}, 3, 2},
        {{Obj("-column"), Obj(1)}, 1, std::nullopt},
        {{Obj("-sticky"), Obj("ns")}, std::nullopt, std::nullopt},
    };
    // A fresh scrollbar is built for each case under the same path and destroyed at the end, so
    // the next construction can reuse .bar.
    for (const auto& c : cases) {
        AutoScrollbar bar(tk, ".bar");
        bar.grid(c.options);
        EXPECT_EQ(bar.column, c.column);
        EXPECT_EQ(bar.row, c.row);
        EXPECT_EQ(tk("winfo", "manager", ".bar").str(), "grid");
        tk("destroy", ".bar");
    }
}

TEST(AutoScrollbar, SetShowsItOnlyWhilePartOfTheContentIsOutOfView) {
    tk::Interp tk;
    AutoScrollbar bar(tk, ".bar", {Obj("-orient"), Obj("vertical")});
    bar.grid({Obj("-column"), Obj(1), Obj("-row"), Obj(0), Obj("-sticky"), Obj("ns")});

    // Fractions 0 and 1 mean all the content is visible, so set takes the scrollbar out of the
    // grid.
    bar.set(0.0, 1.0);
    EXPECT_FALSE(bar.active);
    EXPECT_EQ(tk("winfo", "manager", ".bar").str(), "");
    // The remembered cell survives the ungrid, so a later set can put the bar back in the same
    // place.
    EXPECT_EQ(bar.column, 1);  // forgotten by the grid, not by the scrollbar

    // A partial view grids the bar again with the remembered column, row and sticky, and hands the
    // fractions on to the Tk scrollbar, as its get result shows.
    bar.set(0.25, 0.75);
    EXPECT_TRUE(bar.active);
    EXPECT_EQ(grid_option(tk, ".bar", "-column"), "1");
    EXPECT_EQ(grid_option(tk, ".bar", "-row"), "0");
    EXPECT_EQ(grid_option(tk, ".bar", "-sticky"), "ns");
    EXPECT_EQ(tk(".bar", "get").str(), "0.25 0.75");

    bar.set(0.0, 0.999);  // the last pixel row still out of view
    EXPECT_TRUE(bar.active);
    // Fractions beyond 0 and 1 count as everything visible, so the bar hides again.
    bar.set(-0.1, 1.1);
    EXPECT_FALSE(bar.active);
}

// Without both a column and a row there is no cell to grid back into, so set leaves the bar hidden
// even for a partial view.
TEST(AutoScrollbar, NeverPlacedWithACellStaysHiddenWhateverTheFractions) {
    tk::Interp tk;
    AutoScrollbar bar(tk, ".bar");
    bar.grid({Obj("-column"), Obj(1)});  // a column but no row
    bar.set(0.2, 0.4);
    EXPECT_FALSE(bar.active);
    EXPECT_EQ(tk("winfo", "manager", ".bar").str(), "");
}

// Only grid may place the scrollbar. Pack and place throw TclError with an empty message and leave
// the manager as it was.
TEST(AutoScrollbar, PackAndPlaceAreRefusedAndPlaceNothing) {
    tk::Interp tk;
    AutoScrollbar bar(tk, ".bar");
    try {
        bar.pack();
        FAIL() << "pack was accepted";
    } catch (const tk::TclError& e) {
        EXPECT_STREQ(e.what(), "");
    }
    EXPECT_THROW(bar.place({Obj("-x"), Obj(0)}), tk::TclError);
    EXPECT_EQ(tk("winfo", "manager", ".bar").str(), "");

    // Once the bar is gridded, a refused pack must not unmanage it: the manager stays grid.
    bar.grid({Obj("-column"), Obj(0), Obj("-row"), Obj(0)});
    EXPECT_THROW(bar.pack(), tk::TclError);
    EXPECT_EQ(tk("winfo", "manager", ".bar").str(), "grid");
}

// set_command names a Tcl command that takes the two fractions, as a canvas yscroll command would
// pass them. Fractions that are not numbers reach the caller as TclError.
TEST(AutoScrollbar, TheCanvasDrivesItThroughItsSetCommand) {
    tk::Interp tk;
    AutoScrollbar bar(tk, ".bar");
    bar.grid({Obj("-column"), Obj(0), Obj("-row"), Obj(0)});
    tk(bar.set_command(), "0.5", "0.9");
    EXPECT_TRUE(bar.active);
    EXPECT_THROW(tk(bar.set_command(), "x", "1"), tk::TclError);
}

// Button 4 gives one unit up and button 5 one unit down; otherwise the delta decides. Per the
// table, a delta of at least 120 in size gives minus the delta over 120, truncated (150 gives -1,
// -300 gives 2). A smaller nonzero delta is used as the unit count as it stands, sign included (60
// gives 60), and 0 gives 0.
TEST(WheelUnits, FollowTheButtonOrTheDelta) {
    struct Case {
        int button, delta, units;
    } cases[] = {
        {4, 0, -1},  {5, 0, 1},    {0, 120, -1}, {0, -240, 2},  {0, 150, -1},
        {0, 60, 60}, {0, 240, -2}, {0, -120, 1}, {0, 180, -1},  {0, -300, 2},
        {0, 3, 3},   {0, -1, -1},  {0, 0, 0},    {0, 119, 119}, {0, -119, -119},
    };
    for (const auto& c : cases)
        EXPECT_EQ(VerticalScrolledFrame::wheel_units(c.button, c.delta), c.units)
            << "button " << c.button << " delta " << c.delta;
}

// A scrolled frame in the main window with `rows` cells of 20 pixels each.
class ScrolledFrameTest : public ::testing::Test {
  protected:
    // Cell 0,0 of the main window takes all the extra space, so the frame's canvas grows to the
    // 400x300 geometry.
    void SetUp() override {
        tk("wm", "geometry", ".", "400x300");
        tk("grid", "rowconfigure", ".", 0, "-weight", 1);
        tk("grid", "columnconfigure", ".", 0, "-weight", 1);
        frame = std::make_unique<VerticalScrolledFrame>(
            tk, ".", 0, 0,
            std::vector<Obj>{Obj("-borderwidth"), Obj(1), Obj("-relief"), Obj("solid")});
        // Lets Tk map and lay out the frame before any test reads sizes.
        tk.update();
    }
    // Appends `rows` fixed 20-pixel cells in column 0. next_cell keeps counting across calls, and
    // the grid row is taken after the increment, so rows start at 1 and later fills land below
    // earlier ones.
    void fill(int rows, int width = 50) {
        for (int i = 0; i < rows; ++i) {
            const std::string cell = frame->interior.child("cell" + std::to_string(next_cell++));
            tk("frame", cell, "-height", 20, "-width", width, "-background", "red");
            tk("grid", cell, "-column", 0, "-row", next_cell);
        }
        // Processes the new layout, so the interior's requested height and the scrollbar state are
        // current before the test reads them.
        tk.update();
    }
    int canvas_height() { return int_of(tk("winfo", "height", frame->canvas.path())); }
    // The canvas y coordinate at the top of the view.
    int top() { return int_of(tk(frame->canvas.path(), "canvasy", 0)); }

    tk::Interp tk;
    std::unique_ptr<VerticalScrolledFrame> frame;
    int next_cell = 0;
};

// Three rows (60 pixels) fit in the view, so the bar stays hidden and wheel events must leave the
// top at 0.
TEST_F(ScrolledFrameTest, ContentThatFitsHidesTheScrollbarAndIgnoresTheWheel) {
    fill(3);
    EXPECT_FALSE(frame->vscrollbar->active);
    EXPECT_EQ(tk("winfo", "manager", frame->vscrollbar->widget().path()).str(), "");
    // The canvas takes the whole outer frame (less its 1-pixel border).
    EXPECT_EQ(int_of(tk("winfo", "width", frame->canvas.path())),
              int_of(tk("winfo", "width", frame->outer().path())) - 2);
    tk("event", "generate", frame->canvas.path(), "<MouseWheel>", "-delta", -120);
    tk("event", "generate", frame->canvas.path(), "<Button-5>");
    EXPECT_EQ(top(), 0);
}

// 100 rows of 20 pixels overflow the view, so the bar is gridded in column 1, row 0, beside the
// canvas.
TEST_F(ScrolledFrameTest, WheelScrollsByTenthsOfTheVisibleHeight) {
    fill(100);  // 2000 pixels of content
    ASSERT_TRUE(frame->vscrollbar->active);
    EXPECT_EQ(grid_option(tk, frame->vscrollbar->widget().path(), "-column"), "1");
    EXPECT_EQ(grid_option(tk, frame->vscrollbar->widget().path(), "-row"), "0");
    // The canvas scrolls a unit of a tenth of its height, truncating the new
    // top to whole pixels, and never past the end of the content.
    const int height = canvas_height();
    // The largest top the view can reach: the interior's requested height less the visible height.
    const int bottom = int_of(tk("winfo", "reqheight", frame->interior.path())) - height;
    // Models one wheel step: a unit is a tenth of the canvas height, the new top is truncated to
    // whole pixels and clamped to 0..bottom. For a height of 298, one unit down from 0 gives 29.8,
    // truncated to 29.
    auto moved = [&](int from, int units) {
        return std::clamp(static_cast<int>(from + units * 0.1 * height), 0, bottom);
    };

    struct Step {
        const char* event;
        int delta;
        int units;  // expected movement in units (positive: down)
    } steps[] = {
        {"<Button-5>", 0, 1},      {"<Button-5>", 0, 1},      {"<Button-4>", 0, -1},
        {"<MouseWheel>", -240, 2}, {"<MouseWheel>", 120, -1}, {"<MouseWheel>", 150, -1},
        {"<MouseWheel>", 60, 60},  {"<MouseWheel>", -1, -1},
    };
    // Each step starts from wherever the previous step left the view.
    int expected = 0;
    for (const auto& step : steps) {
        if (std::string(step.event) == "<MouseWheel>")
            tk("event", "generate", frame->canvas.path(), step.event, "-delta", step.delta);
        else
            tk("event", "generate", frame->canvas.path(), step.event);
        expected = moved(expected, step.units);
        EXPECT_EQ(top(), expected) << step.event << " " << step.delta;
        // Sixty tenths are six whole view heights, more than what remains of the 2000 pixels, so
        // the clamp pins the top at bottom.
        if (step.delta == 60) {
            EXPECT_EQ(top(), bottom) << "sixty units down reach the end";
        }
    }
}

// The wheel binding sits on the all tag, so an event in a separate toplevel still scrolls the
// table's canvas by one unit.
TEST_F(ScrolledFrameTest, TheWheelOverAnotherWindowOfTheApplicationScrollsTheTable) {
    fill(100);
    tk("toplevel", ".dialog");
    tk("label", ".dialog.text", "-text", "a dialog");
    tk("pack", ".dialog.text");
    tk.update();
    tk("event", "generate", ".dialog.text", "<MouseWheel>", "-delta", -120);
    EXPECT_EQ(top(), static_cast<int>(0.1 * canvas_height()));
}

// As many rows as fit (the canvas height over 20, rounded down) keep the bar hidden; one more row
// overflows the view and grids the bar.
TEST_F(ScrolledFrameTest, ContentOneRowTallerThanTheViewShowsTheScrollbar) {
    const int rows = canvas_height() / 20;
    fill(rows);
    EXPECT_FALSE(frame->vscrollbar->active);
    fill(1);
    EXPECT_TRUE(frame->vscrollbar->active);
    EXPECT_EQ(tk("winfo", "manager", frame->vscrollbar->widget().path()).str(), "grid");
}

// The interior is kept as wide as the canvas, and it stays so after the window is widened to 600.
TEST_F(ScrolledFrameTest, InteriorSpansTheCanvasAndTheCanvasAsksForTheInteriorsWidth) {
    fill(2, 50);
    EXPECT_EQ(int_of(tk("winfo", "width", frame->interior.path())),
              int_of(tk("winfo", "width", frame->canvas.path())));
    tk("wm", "geometry", ".", "600x300");
    // wm geometry takes effect only once events run, so events are pumped until the main window
    // reports the new width.
    ASSERT_TRUE(pump_until([&] { return int_of(tk("winfo", "width", ".")) == 600; }));
    tk.update();
    EXPECT_EQ(int_of(tk("winfo", "width", frame->interior.path())),
              int_of(tk("winfo", "width", frame->canvas.path())));

    // A 900-pixel cell makes the interior ask for 900. The canvas adopts that as its -width, and
    // the scroll region spans from 0 0 to the interior's requested width and height.
    fill(1, 900);  // wider than the window
    EXPECT_EQ(tk(frame->canvas.path(), "cget", "-width").str(), "900");
    EXPECT_EQ(tk(frame->canvas.path(), "cget", "-scrollregion").str(),
              "0 0 900 " + tk("winfo", "reqheight", frame->interior.path()).str());
}

// Whoever draws only what is in view learns of every move of the view.
TEST_F(ScrolledFrameTest, TheViewListenerHearsScrollsResizesAndNewContent) {
    // Enough content to scroll, so the wheel and moveto really move the view.
    fill(100);
    std::vector<int> tops;
    // The listener records the top that the canvas reports at each call.
    frame->on_view_change([&] { tops.push_back(top()); });
    struct Step {
        const char* what;
        std::function<void()> act;
        int top;  // -1: the top where the act leaves it, read afterwards
    } steps[] = {
        {"wheel", [&] { tk("event", "generate", frame->canvas.path(), "<Button-5>"); }, -1},
        // What a drag of the scrollbar runs: its -command with "moveto".
        {"scrollbar drag", [&] { tk(frame->canvas.path(), "yview", "moveto", 0.5); }, 1000},
        {"resize", [&] { tk("wm", "geometry", ".", "400x200"); }, -1},
        {"more content", [&] { fill(5); }, -1},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        // Only calls caused by this step count.
        tops.clear();
        step.act();
        // Some acts, such as wm geometry, take effect only after events run, so the test waits
        // until the listener has been called at least once.
        ASSERT_TRUE(pump_until([&] { return !tops.empty(); }));
        tk.update();
        // The last call must see the final top. For the drag that is 1000, half of the 2000
        // pixels; for the other acts it is the top read now.
        EXPECT_EQ(tops.back(), step.top < 0 ? top() : step.top);
    }
    EXPECT_TRUE(frame->vscrollbar->active) << "the scrollbar still hears the canvas first";
}

// Destroying the only frame empties the all-tag wheel binding. With two frames, destroying the
// first leaves the binding that was in place while both existed.
TEST(VerticalScrolledFrame, DestroyingItDropsItsWheelBindingButNotAnothers) {
    tk::Interp tk;
    {
        VerticalScrolledFrame first(tk, ".", 0, 0);
        EXPECT_NE(tk("bind", "all", "<MouseWheel>").str(), "");
    }
    EXPECT_EQ(tk("bind", "all", "<MouseWheel>").str(), "");
    auto first = std::make_unique<VerticalScrolledFrame>(tk, ".", 0, 0);
    VerticalScrolledFrame second(tk, ".", 0, 1);
    const std::string binding = tk("bind", "all", "<Button-4>").str();
    first.reset();  // the binding is the second frame's now
    EXPECT_EQ(tk("bind", "all", "<Button-4>").str(), binding);
}

}  // namespace
}  // namespace quorvel
