// Clicks on the device table's link labels, and the application's two entry
// points (open_link, view_prop) from click to the opener.
#include "info/open_link.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "info/gui_fixture.h"
#include "info/stand_in_opener.h"
#include "quorvel2.h"
#include "util/log.h"

namespace quorvel {
namespace {

// Collects log lines at every level while it lives.
class LogLines {
  public:
    // Lowers the threshold to debug so INFO and DEBUG lines reach the sink. Each line is stored as
    // the level name, a space and the text, which is the form the tests compare, e.g. "INFO Can't
    // open ... link.".
    LogLines() {
        log::set_threshold(log::Level::debug);
        log::set_sink([this](log::Level level, std::string_view line) {
            lines.push_back(std::string(log::level_name(level)) + " " + std::string(line));
        });
    }
    // Clears the sink before `lines` is destroyed, so later logging cannot write into a dead
    // vector, and restores the error threshold.
    ~LogLines() {
        log::set_sink({});
        log::set_threshold(log::Level::error);
    }
    std::vector<std::string> lines;
};

// A label styled the way the table draws a row's link cell.
std::string make_link_label(tk::Interp& interp, const std::string& path, const std::string& type,
                            const std::string& text, const std::string& foreground) {
    // Creates a widget of Tk command `type` (label or ttk::label) and returns its path, so a call
    // can serve directly as a key into an attribute map.
    interp(type, path, "-text", text, "-foreground", foreground);
    return path;
}

// A click opens what the row says opens; only device cells of classic
// labels count, and a device cell that does not open says so.
TEST(DecideLinkClick, OpensWhatTheRowSaysOpens) {
    // `link`, `tag` and `opens` form the LinkAttributes; nullopt means the widget lacks that
    // attribute.
    struct Case {
        const char* widget_class;
        std::optional<std::string> link;
        std::optional<std::string> tag;
        bool opens;
        LinkClick expected;
    };
    // A classic "Label" with both attributes opens when `opens` is true and is refused when it is
    // false, whatever the tag. A "TLabel", a "Frame", or a missing link or tag is ignored even
    // when `opens` is true.
    const std::vector<Case> cases = {
        {"Label", "http://10.0.0.5:80/", "local", true, LinkClick::open},
        {"Label", "http://10.0.0.9", "old_local", true, LinkClick::open},
        {"Label", "10.0.0.5", "local", false, LinkClick::refuse},
        {"Label", "http://10.0.0.5:80", "not_local", false, LinkClick::refuse},
        {"Label", "http://10.0.0.5:80", "header", false, LinkClick::refuse},
        {"TLabel", "http://10.0.0.5:80", "local", true, LinkClick::ignore},
        {"Frame", "http://10.0.0.5:80", "local", true, LinkClick::ignore},
        {"Label", std::nullopt, "local", true, LinkClick::ignore},
        {"Label", "http://10.0.0.5:80", std::nullopt, true, LinkClick::ignore},
    };
    for (const auto& c : cases) {
        // The message names the failing case, as the loop has no SCOPED_TRACE.
        EXPECT_EQ(decide_link_click(c.widget_class, {c.link, c.tag, c.opens}), c.expected)
            << c.widget_class << " " << c.link.value_or("(none)") << " " << c.tag.value_or("(none)")
            << " " << c.opens;
    }
}

class TableClickTest : public ::testing::Test {
  protected:
    // Drives open_table_link with this fixture's map as the attribute lookup, where an unknown
    // widget gets empty LinkAttributes. The launcher only records the URL, so no process is
    // started.
    void click(const std::string& path) {
        open_table_link(
            interp, path,
            [this](const std::string& widget) {
                auto it = attributes.find(widget);
                return it == attributes.end() ? LinkAttributes{} : it->second;
            },
            [this](const std::string& url) { launched.push_back(url); });
    }

    tk::Interp interp{"quorvel"};
    std::map<std::string, LinkAttributes> attributes;
    std::vector<std::string> launched;
    // A member, so every test of this fixture records log lines from construction to destruction.
    LogLines log_lines;
};

TEST_F(TableClickTest, RowsOfEachKindOpenOrLogAsDrawn) {
    struct Case {
        const char* name;
        std::string link;
        std::string tag;
        std::string foreground;
        bool opens;
    };
    // Opening rows are drawn blue and must launch their link with no log line. The others are
    // black and must launch nothing and log one INFO line naming the link.
    const std::vector<Case> cases = {
        {"description read, URL link", "http://10.0.0.5:80/index.html", "local", "blue", true},
        {"description read, bare address", "10.0.0.6", "local", "black", false},
        {"description not read", "10.0.0.7", "not_local", "black", false},
        {"legacy device", "http://10.0.0.8", "old_local", "blue", true},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        launched.clear();
        log_lines.lines.clear();
        // A fresh path for each case, since Tk refuses to create a widget at a path that already
        // exists.
        const std::string path = make_link_label(interp, ".link" + std::to_string(index++), "label",
                                                 c.link, c.foreground);
        attributes[path] = {c.link, c.tag, c.opens};
        click(path);
        if (c.opens) {
            EXPECT_EQ(launched, std::vector<std::string>{c.link});
            EXPECT_TRUE(log_lines.lines.empty());
        } else {
            EXPECT_TRUE(launched.empty());
            EXPECT_EQ(log_lines.lines,
                      std::vector<std::string>{"INFO Can't open " + c.link + " link."});
        }
    }
}

TEST_F(TableClickTest, WidgetsThatAreNoLinkLabelsDoNothingQuietly) {
    // A header cell (no link attribute), a themed label, a frame, and a row
    // that was deleted since the click.
    attributes[make_link_label(interp, ".header", "label", "URL / IP", "black")] = {std::nullopt,
                                                                                    "header"};
    attributes[make_link_label(interp, ".themed", "ttk::label", "http://10.0.0.5", "blue")] = {
        "http://10.0.0.5", "local"};
    interp("frame", ".spacer");
    attributes[".spacer"] = {"http://10.0.0.5", "local"};
    attributes[".gone"] = {"http://10.0.0.5", "local"};
    for (const char* path : {".header", ".themed", ".spacer", ".gone"}) click(path);
    EXPECT_TRUE(launched.empty());
    EXPECT_TRUE(log_lines.lines.empty());
}

TEST_F(TableClickTest, LinkTextWithTclMetacharactersIsOpenedAsItIs) {
    const std::string link = "http://10.0.0.5/[exec rm -rf /tmp/none] $x {\"";
    // The brackets, $ and braces would be substituted if the link passed through Tcl evaluation,
    // so the launched string must equal the input exactly.
    attributes[make_link_label(interp, ".odd", "label", link, "blue")] = {link, "local", true};
    click(".odd");
    EXPECT_EQ(launched, std::vector<std::string>{link});
}

// The application itself: a real main window, its browser launcher and a
// stand-in opener on PATH. The notify socket takes any free port.
class AppLinkTest : public ::testing::Test {
  protected:
    test::StandInOpener opener;
    LogLines log_lines;
    // Port 0 lets the system choose a free port for the notify socket.
    Quorvel2 app{QUORVEL_SOURCE_DIR, 0};
    std::map<std::string, LinkAttributes> attributes;

    void SetUp() override {
        // An ASSERT in SetUp skips the test body when the application did not start.
        ASSERT_TRUE(app.started());
        // The same lookup as in TableClickTest: widgets missing from the map get empty
        // LinkAttributes.
        app.set_link_attributes([this](const std::string& widget) {
            auto it = attributes.find(widget);
            return it == attributes.end() ? LinkAttributes{} : it->second;
        });
    }

    // The arguments of every opener run, once `count` runs are complete.
    std::vector<std::vector<std::string>> runs(std::size_t count) {
        // Waits for at least `count` runs and returns all of them; extra runs are returned too, so
        // an equality check also catches surplus launches.
        EXPECT_TRUE(test::wait_for([&] { return opener.runs().size() >= count; }));
        std::vector<std::vector<std::string>> result;
        for (const auto& run : opener.runs()) result.push_back(run.arguments);
        return result;
    }
};

TEST_F(AppLinkTest, ClickOpensTheLinkAndIsKeptAsTheLastEvent) {
    tk::Interp& tk = app.root();
    attributes[make_link_label(tk, ".blue", "label", "http://10.0.0.5:80/", "blue")] = {
        "http://10.0.0.5:80/", "local", true};
    attributes[make_link_label(tk, ".bare", "label", "10.0.0.6", "black")] = {"10.0.0.6", "local",
                                                                              false};

    // open_link with a widget path stores it as the application's event before acting on it.
    app.open_link(".blue");
    EXPECT_EQ(app.event(), ".blue");
    EXPECT_EQ(runs(1), (std::vector<std::vector<std::string>>{{"http://10.0.0.5:80/"}}));

    app.open_link(".bare");
    EXPECT_EQ(app.event(), ".bare");
    EXPECT_EQ(log_lines.lines, std::vector<std::string>{"INFO Can't open 10.0.0.6 link."});

    // Without an event the last one is taken again.
    app.open_link();
    // The call without an argument repeated ".bare": a second "Can't open" line was logged, and
    // the opener still ran only once.
    EXPECT_EQ(log_lines.lines.size(), 2u);
    EXPECT_EQ(opener.runs().size(), 1u);
}

TEST_F(AppLinkTest, NoEventYetDoesNothing) {
    app.open_link();
    // With no click so far there is no stored event, and the call neither logs nor launches.
    EXPECT_FALSE(app.event());
    EXPECT_TRUE(log_lines.lines.empty());
}

TEST_F(AppLinkTest, ViewPropWithoutServerShowsNothing) {
    tk::Interp& tk = app.root();
    const std::string before = tk("winfo", "children", ".").str();
    // Neither a map without a server nor a null map creates a child of "."; each call logs the
    // same DEBUG line.
    app.view_prop(
        std::make_shared<const PropertyMap>(PropertyMap{{"friendlyName", "Not provided"}}),
        "10.0.0.5");
    app.view_prop(nullptr, "10.0.0.5");
    EXPECT_EQ(tk("winfo", "children", ".").str(), before);
    EXPECT_EQ(log_lines.lines, (std::vector<std::string>{"DEBUG No properties for this device",
                                                         "DEBUG No properties for this device"}));
}

TEST_F(AppLinkTest, ViewPropShowsTheDialogOverTheMainWindowAndItsLinksOpen) {
    tk::Interp& tk = app.root();
    auto properties =
        std::make_shared<const PropertyMap>(PropertyMap{{"server", "Pellix"},
                                                        {"version", "6.0.1"},
                                                        {"location", "http://10.0.0.40:80/d.xml"},
                                                        {"ssdp_url", "10.0.0.40"}});
    // Takes the first Toplevel child of "." as the dialog; it returns "" until that window exists,
    // which while_shown reads as not shown yet.
    const auto dialog_window = [&] {
        for (const auto& child : test::list_items(tk, tk("winfo", "children", "."))) {
            if (tk("winfo", "class", child).str() == "Toplevel") return child.str();
        }
        return std::string();
    };
    std::string title;
    std::string transient;
    test::while_shown(
        tk, dialog_window, [&] { app.view_prop(properties, "10.0.0.40"); },
        [&] {
            const std::string top = dialog_window();
            title = tk("wm", "title", top).str();
            transient = tk("wm", "transient", top).str();
            for (const auto& [where, cells] : test::grid_cells(tk, top)) {
                // Grid cell (36, 1) is the Location value; a Button-1 event there must launch the
                // location URL.
                if (where == std::pair{36, 1})
                    tk("event", "generate", cells.front().path, "<Button-1>");
            }
        },
        [&] { tk(dialog_window() + ".buttons.ok", "invoke"); });
    // With no friendlyName in the map, the title falls back to the server value.
    EXPECT_EQ(title, "Pellix");
    // A transient of "." means the dialog belongs to the main window.
    EXPECT_EQ(transient, ".");
    EXPECT_EQ(runs(1), (std::vector<std::vector<std::string>>{{"http://10.0.0.40:80/d.xml"}}));
}

}  // namespace
}  // namespace quorvel
