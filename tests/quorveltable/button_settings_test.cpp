/*
 * Tests ButtonSettings, the information and settings buttons of one table row, against a live Tk
 * interpreter. Each test builds a set in the gridded ".table" frame through the fixture's make. It
 * then reads widget and grid options, generates pointer events or invokes buttons, and counts
 * which of the two passed callbacks ran. The device type decides whether a settings button exists
 * at all (OUR) or only the information button (OTHER). The state string decides whether that
 * settings button starts available. reinit follows the type, while an existing button's drawn
 * state changes only through enable and disable.
 */
#include "quorveltable/button_settings.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "quorveltable/gui_support.h"

namespace quorvel {
namespace {

using testing::grid_option;
using testing::pump_until;
using tk::Obj;

class ButtonSettingsTest : public ::testing::Test {
  protected:
    // Sets are gridded into ".table", so that frame must exist and be managed before any test
    // calls make; update realises its geometry first.
    void SetUp() override {
        tk("frame", ".table", "-background", "white");
        tk("grid", ".table");
        tk.update();
    }
    // Builds a set at column 4, row 2 of ".table" whose settings and information callbacks bump
    // the fixture's counters, using the fixture's shared icon cache.
    std::unique_ptr<ButtonSettings> make(const std::string& state, QuorvelDeviceType type,
                                         const std::string& background = "#eAeFeF") {
        return std::make_unique<ButtonSettings>(
            tk, ".table", 4, 2, [this] { ++settings_clicks; }, [this] { ++information_clicks; },
            icons, background, 1, "local", state, type);
    }
    std::string option(const tk::Widget& widget, const char* name) { return widget.cget(name); }
    // The tooltip window's text once it shows, else "".
    std::string tooltip_after_hover(const tk::Widget& widget) {
        // Enter starts the tooltip's delay; pump_until runs the event loop until the label exists,
        // and a timeout yields the empty string.
        tk("event", "generate", widget.path(), "<Enter>");
        if (!pump_until([&] { return tk("winfo", "exists", "._tooltip.label").str() == "1"; }))
            return "";
        const std::string text = tk("._tooltip.label", "cget", "-text").str();
        // Leaving hides the tooltip, so the next call waits for a fresh showing rather than
        // reading a stale one.
        tk("event", "generate", widget.path(), "<Leave>");
        return text;
    }

    // Must stay declared before icons: members are initialised in declaration order, and the
    // cache's initialiser uses this interpreter.
    tk::Interp tk;
    // One cache shared by every set the fixture makes; a test may replace it before calling make
    // to point at another icon directory.
    std::shared_ptr<IconCache> icons = std::make_shared<IconCache>(tk, QUORVEL_SOURCE_DIR);
    int settings_clicks = 0;
    int information_clicks = 0;
};

// An OTHER device gets no settings button, yet button_flag reports true; disable and enable must
// not create one, and the information button still runs its callback.
TEST_F(ButtonSettingsTest, OtherDeviceHasOnlyTheInformationButton) {
    auto set = make("normal", QuorvelDeviceType::OTHER);
    EXPECT_FALSE(set->button_change());
    EXPECT_TRUE(set->button_flag());
    EXPECT_EQ(tk("winfo", "children", set->frame().path()).str(), set->button_view().path());
    EXPECT_EQ(grid_option(tk, set->button_view().path(), "-column"), "0");
    EXPECT_EQ(grid_option(tk, set->frame().path(), "-column"), "4");
    EXPECT_EQ(grid_option(tk, set->frame().path(), "-row"), "2");
    EXPECT_EQ(grid_option(tk, set->frame().path(), "-sticky"), "nesw");
    set->disable();
    set->enable();
    EXPECT_FALSE(set->button_change());
    tk(set->button_view().path(), "invoke");
    EXPECT_EQ(information_clicks, 1);
}

// OUR devices get both buttons. The initial state picks the settings button's drawn state, cursor,
// tooltip and flag, while the information button stays normal with the pointer cursor either way.
TEST_F(ButtonSettingsTest, AvailableAndUnavailableSettingsButtonsLookApart) {
    const std::string pointer = tk.pointer_cursor();
    struct Case {
        const char* state;
        const char* drawn_state;
        std::string cursor;
        const char* tooltip;
        bool flag;
    } cases[] = {
        {"normal", "normal", pointer, ButtonSettings::SETTINGS_TIP, true},
        {"disabled", "disabled", "question_arrow", ButtonSettings::SETTINGS_TIP_UNAVAILABLE, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        auto set = make(c.state, QuorvelDeviceType::OUR);
        ASSERT_TRUE(set->button_change());
        const tk::Widget change = *set->button_change();
        EXPECT_EQ(option(change, "-state"), c.drawn_state);
        EXPECT_EQ(option(change, "-cursor"), c.cursor);
        EXPECT_EQ(option(change, "-relief"), "flat");
        EXPECT_EQ(option(change, "-background"), "#eAeFeF");
        EXPECT_EQ(option(change, "-highlightbackground"), "#eAeFeF");
        EXPECT_EQ(set->change_tooltip_text(), c.tooltip);
        EXPECT_EQ(set->button_flag(), c.flag);
        // Information on the left, settings on its right, no margins.
        EXPECT_EQ(grid_option(tk, change.path(), "-column"), "1");
        EXPECT_EQ(grid_option(tk, set->button_view().path(), "-column"), "0");
        EXPECT_EQ(grid_option(tk, change.path(), "-padx"), "0");
        EXPECT_EQ(option(set->button_view(), "-cursor"), pointer);
        EXPECT_EQ(option(set->button_view(), "-state"), "normal");
    }
}

// Entering either button paints its background and highlight with ACTIVE_COLOR, and leaving
// restores the row background; once disabled, the settings button ignores Enter.
TEST_F(ButtonSettingsTest, HoverColoursFollowThePointerExceptOnADisabledButton) {
    auto set = make("normal", QuorvelDeviceType::OUR);
    // Realises the widgets before events are generated on them.
    tk.update();
    const tk::Widget change = *set->button_change();
    for (const tk::Widget& button : {change, set->button_view()}) {
        tk("event", "generate", button.path(), "<Enter>");
        EXPECT_EQ(option(button, "-background"), ButtonSettings::ACTIVE_COLOR);
        EXPECT_EQ(option(button, "-highlightbackground"), ButtonSettings::ACTIVE_COLOR);
        tk("event", "generate", button.path(), "<Leave>");
        EXPECT_EQ(option(button, "-background"), "#eAeFeF");
        EXPECT_EQ(option(button, "-highlightbackground"), "#eAeFeF");
    }
    set->disable();
    tk("event", "generate", change.path(), "<Enter>");
    EXPECT_EQ(option(change, "-background"), "#eAeFeF");
}

// Starts unavailable to check the longer tooltip, then shows that a state given to reinit changes
// the text the next showing reads.
TEST_F(ButtonSettingsTest, TooltipsShowTheirTextsAfterHovering) {
    auto set = make("disabled", QuorvelDeviceType::OUR);
    tk.update();
    EXPECT_EQ(tooltip_after_hover(set->button_view()), "Device information");
    // The unavailable text is the available one, a blank line, and the reason.
    EXPECT_EQ(tooltip_after_hover(*set->button_change()),
              "Change network settings...\n\nChange of the network settings in this firmware "
              "version is unavailable");
    // A replaced text shows at the next showing.
    set->reinit([] {}, [] {}, "local", QuorvelDeviceType::OUR, "normal");
    EXPECT_EQ(tooltip_after_hover(*set->button_change()), "Change network settings...");
}

// Each case builds a set of one type and state, reinits it to another, and checks what exists
// afterwards. A button that reinit creates takes the requested state. A button that already
// existed keeps its drawn state, while flag and cursor follow the requested one. Example: OUR
// normal to OUR disabled keeps "normal" drawn but shows question_arrow and a false flag.
TEST_F(ButtonSettingsTest, ReinitFollowsTheTypeAndKeepsAnExistingButtonsState) {
    const std::string pointer = tk.pointer_cursor();
    struct Case {
        QuorvelDeviceType from_type;
        const char* from_state;
        QuorvelDeviceType to_type;
        const char* to_state;
        bool has_button;
        const char* drawn_state;  // of the settings button afterwards
        std::string cursor;
        bool flag;
    } cases[] = {
        {QuorvelDeviceType::OUR, "normal", QuorvelDeviceType::OTHER, "normal", false, "", "", true},
        {QuorvelDeviceType::OTHER, "normal", QuorvelDeviceType::OUR, "disabled", true, "disabled",
         "question_arrow", false},
        {QuorvelDeviceType::OTHER, "normal", QuorvelDeviceType::OUR, "normal", true, "normal",
         pointer, true},
        // The state of an existing button is the table's business (disable/enable).
        {QuorvelDeviceType::OUR, "normal", QuorvelDeviceType::OUR, "disabled", true, "normal",
         "question_arrow", false},
        {QuorvelDeviceType::OUR, "disabled", QuorvelDeviceType::OUR, "normal", true, "disabled",
         pointer, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.from_state) + " -> " + c.to_state);
        auto set = make(c.from_state, c.from_type);
        int new_settings = 0;
        // The new settings callback must replace the one given to make: invoking afterwards bumps
        // new_settings and leaves settings_clicks at zero.
        set->reinit([] {}, [&] { ++new_settings; }, "not_local", c.to_type, c.to_state);
        EXPECT_EQ(set->tag(), "not_local");
        EXPECT_EQ(set->button_flag(), c.flag);
        ASSERT_EQ(static_cast<bool>(set->button_change()), c.has_button);
        if (!c.has_button) {
            // Going to OTHER leaves only the information button gridded in the frame.
            EXPECT_EQ(tk("grid", "slaves", set->frame().path()).str(), set->button_view().path());
            continue;
        }
        const tk::Widget change = *set->button_change();
        EXPECT_EQ(option(change, "-state"), c.drawn_state);
        EXPECT_EQ(option(change, "-cursor"), c.cursor);
        EXPECT_EQ(grid_option(tk, change.path(), "-column"), "1");
        EXPECT_EQ(option(change, "-background"), "#eAeFeF");
        // Enabled first, since a button still drawn disabled would run nothing when invoked.
        set->enable();
        tk(change.path(), "invoke");
        EXPECT_EQ(new_settings, 1);
        EXPECT_EQ(settings_clicks, 0);
    }
}

// A settings button removed while hovered and later recreated disabled must not keep the active
// colour. It must sit in column 1 again and call the settings callback passed to the latest
// reinit.
TEST_F(ButtonSettingsTest, ASettingsButtonTakenAwayAndGivenBackLooksNew) {
    auto set = make("normal", QuorvelDeviceType::OUR);
    tk.update();
    tk("event", "generate", set->button_change()->path(), "<Enter>");  // hovered when it goes
    set->reinit([] {}, [] {}, "local", QuorvelDeviceType::OTHER);
    set->disable();  // no settings button: nothing to switch
    set->enable();
    EXPECT_FALSE(set->button_change());
    set->reinit([] {}, [this] { ++settings_clicks; }, "local", QuorvelDeviceType::OUR, "disabled");
    ASSERT_TRUE(set->button_change());
    const tk::Widget change = *set->button_change();
    EXPECT_EQ(option(change, "-state"), "disabled");
    EXPECT_EQ(option(change, "-cursor"), "question_arrow");
    EXPECT_EQ(option(change, "-background"), "#eAeFeF");
    EXPECT_EQ(grid_option(tk, change.path(), "-column"), "1");
    EXPECT_EQ(set->change_tooltip_text(), ButtonSettings::SETTINGS_TIP_UNAVAILABLE);
    EXPECT_FALSE(set->button_flag());
    set->enable();
    tk(change.path(), "invoke");
    EXPECT_EQ(settings_clicks, 1);
}

// enable and disable change only the drawn state: after enable the flag and question_arrow cursor
// still say unavailable, and a second disable leaves the button disabled.
TEST_F(ButtonSettingsTest, EnableAndDisableSwitchTheButtonWhateverItsFlag) {
    auto set = make("disabled", QuorvelDeviceType::OUR);
    const tk::Widget change = *set->button_change();
    set->enable();
    EXPECT_EQ(option(change, "-state"), "normal");
    EXPECT_FALSE(set->button_flag());
    EXPECT_EQ(option(change, "-cursor"), "question_arrow");
    set->disable();
    EXPECT_EQ(option(change, "-state"), "disabled");
    set->disable();
    EXPECT_EQ(option(change, "-state"), "disabled");
    tk(change.path(), "invoke");  // a disabled button runs nothing
    EXPECT_EQ(settings_clicks, 0);
}

// The settings callback reinits its own set to OTHER, destroying the very button whose command is
// running. The new information callback then resets the unique_ptr, destroying the whole set from
// inside its own button's command. Both invokes must return normally, and the information button's
// widget must be gone.
TEST_F(ButtonSettingsTest, AClickThatRebuildsOrDeletesItsOwnSetFinishesSafely) {
    std::unique_ptr<ButtonSettings> set;
    set = std::make_unique<ButtonSettings>(
        tk, ".table", 4, 1,
        [&] {
            // A refresh tick run from inside the settings dialog rewrites this
            // row for a device without settings; a Search deletes it.
            set->reinit([&] { set.reset(); }, [] {}, "local", QuorvelDeviceType::OTHER);
        },
        [] {}, icons, "white", 1, "local", "normal", QuorvelDeviceType::OUR);
    tk(set->button_change()->path(), "invoke");
    EXPECT_FALSE(set->button_change());
    // Path copied before invoking, since the set no longer exists to ask afterwards.
    const std::string view = set->button_view().path();
    tk(view, "invoke");
    EXPECT_EQ(set, nullptr);
    EXPECT_EQ(tk("winfo", "exists", view).str(), "0");
}

// An empty per-process temporary directory gives the cache no icons; building either type must
// throw TclError, and each type's error names settings2.png.
TEST_F(ButtonSettingsTest, AMissingIconFailsWithTheToolkitsError) {
    const auto empty =
        std::filesystem::temp_directory_path() / ("quorvel-noicons-" + std::to_string(::getpid()));
    std::filesystem::create_directories(empty);
    icons = std::make_shared<IconCache>(tk, empty);
    for (QuorvelDeviceType type : {QuorvelDeviceType::OUR, QuorvelDeviceType::OTHER}) {
        try {
            make("normal", type);
            ADD_FAILURE() << "built without icons";
        } catch (const tk::TclError& e) {
            EXPECT_NE(std::string(e.what()).find("settings2.png"), std::string::npos) << e.what();
        }
    }
    // Reached after both cases, as ADD_FAILURE records a failure without ending the test.
    std::filesystem::remove_all(empty);
}

// Two sets show the same image for the same icon and different images for the two buttons; the
// information icon is 18 pixels wide.
TEST_F(ButtonSettingsTest, RowsShareOneImagePerIcon) {
    auto first = make("normal", QuorvelDeviceType::OUR);
    auto second = make("normal", QuorvelDeviceType::OUR);
    EXPECT_EQ(option(first->button_view(), "-image"), option(second->button_view(), "-image"));
    EXPECT_NE(option(first->button_view(), "-image"), option(*first->button_change(), "-image"));
    EXPECT_EQ(tk("image", "width", option(first->button_view(), "-image")).str(), "18");

    // Once every row is gone (a new search), the images stay in use: their
    // display data is not freed and made again for the next rows.
    const std::string view_image = option(first->button_view(), "-image");
    const std::string change_image = option(*first->button_change(), "-image");
    first.reset();
    second.reset();
    // Runs idle work first, so the in-use check sees the state after the rows are gone.
    tk("update", "idletasks");
    EXPECT_EQ(tk("image", "inuse", view_image).str(), "1");
    EXPECT_EQ(tk("image", "inuse", change_image).str(), "1");

    icons.reset();  // the cache goes: so do its images
    // lsearch returns -1 when the image's name has left Tk's image list.
    EXPECT_EQ(tk("lsearch", "-exact", tk("image", "names"), view_image).str(), "-1");
}

}  // namespace
}  // namespace quorvel
