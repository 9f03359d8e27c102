// The device properties dialog under a real X display: what it shows where,
// in which style, and which clicks open what.
#include "info/prop_dialog.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "info/gui_fixture.h"
#include "tk/interp.h"

namespace quorvel {
namespace {

using test::Cell;
using test::grid_cells;

// The text the maps use for an absent fact; the dialog shows such a value in italic and never
// makes it a link.
const std::string NP = "Not provided";

// A description map as admission builds it for a MiniDLNA server: the
// flattened description (containers, spec version, icon and service lists
// included), the SSDP record copied over it, and ssdp_server.
PropertyMap minidlna_map() {
    // The keys whose value is only whitespace come from container elements; none of them has a
    // row, so the test below shows none.
    return PropertyMap{
        {"specVersion", "\n    "},
        {"major", "1"},
        {"minor", "0"},
        {"device", "\n    "},
        {"deviceType", "urn:schemas-upnp-org:device:MediaServer:1"},
        {"friendlyName", "lab-nas: minidlna"},
        {"manufacturer", "Justin Maggard"},
        {"manufacturerURL", "http://www.debian.org/"},
        {"modelDescription", "MiniDLNA on Debian"},
        {"modelName", "Windows Media Connect compatible (MiniDLNA)"},
        {"modelNumber", "1.3.0"},
        {"modelURL", "http://www.debian.org/"},
        {"serialNumber", "00000000"},
        {"UDN", "uuid:4d696e69-444c-164e-9d41-0242ac110002"},
        {"X_DLNADOC", "DMS-1.50"},
        {"presentationURL", "/"},
        {"iconList", "\n      "},
        {"serviceList", "\n      "},
        {"server", "MiniDLNA"},
        {"version", "1.3.0"},
        {"location", "http://10.77.0.20:8200/rootDesc.xml"},
        {"ssdp_url", "10.77.0.20"},
        {"uuid", "4d696e69-444c-164e-9d41-0242ac110002"},
        {"location_url", "http://10.77.0.20:8200"},
        {"os", "Debian"},
        {"os_version", "12"},
        {"mipas", NP},
        {"ssdp_server", "MiniDLNA"},
    };
}

// The SSDP record of a device whose description could not be read.
PropertyMap ssdp_record() {
    // The record has no description keys, so only rows 30 and up can appear.
    return PropertyMap{
        {"server", "Tarvok-M1"},
        {"version", "4.7.9"},
        {"location", "http://10.77.0.30:80/desc.xml"},
        {"ssdp_url", "10.77.0.30"},
        {"uuid", NP},
        {"location_url", "http://10.77.0.30:80"},
        {"os", "Linux"},
        {"os_version", NP},
        {"mipas", NP},
    };
}

// A summary of a value label's drawing: link is blue, underlined, with the hand2 cursor; italic is
// black italic; plain is black with no style.
enum class Look { plain, italic, link };

// One caption/value pair by grid row; the defaulted == compares all four fields.
struct Row {
    int row;
    std::string caption;
    std::string text;
    Look look;
    bool operator==(const Row&) const = default;
};

// Lets GoogleTest print a failed Row comparison as readable fields.
std::ostream& operator<<(std::ostream& out, const Row& row) {
    const char* look = row.look == Look::link     ? "link"
                       : row.look == Look::italic ? "italic"
                                                  : "plain";
    return out << "{" << row.row << ", \"" << row.caption << "\", \"" << row.text << "\", " << look
               << "}";
}

class PropDialogTest : public ::testing::Test {
  protected:
    // Builds the dialog for `properties` and runs `check` while it is open.
    void open(PropertyMap properties, const std::string& link,
              const std::function<void(PropDialog&)>& check, const std::string& name = "device",
              std::optional<std::string> found_through = std::nullopt) {
        // Kept in a member so a test can ask for getresult after the window has closed; each
        // open() replaces the previous dialog.
        dialog = std::make_unique<PropDialog>(
            interp, ".", name, std::make_shared<const PropertyMap>(std::move(properties)), link,
            std::move(found_through), program_dir,
            [this](const std::string& url) { launched.push_back(url); });
        // The window path is "" while the dialog has no window yet; the OK close runs only if
        // `check` left the dialog open.
        test::while_shown(
            interp, [this] { return dialog->window() ? dialog->window().path() : std::string(); },
            [this] { dialog->show(); }, [this, &check] { check(*dialog); },
            [this] { dialog->ok(); });
    }

    // The caption/value rows on screen, in grid order, with their looks
    // checked against the rules for captions and values.
    std::vector<Row> rows(const PropDialog& shown) {
        std::vector<Row> result;
        // grid_cells is a std::map, so pairs come out by ascending (row, column). A row is started
        // by its column 0 caption, and its value is looked up in column 1 of the same row.
        for (const auto& [where, cells] : grid_cells(interp, shown.window().path())) {
            const auto [row, column] = where;
            // Each grid slot must hold exactly one widget, or the caption/value pairing would be
            // ambiguous.
            EXPECT_EQ(cells.size(), 1u)
                << "several widgets in row " << row << ", column " << column;
            // The separator row is skipped, and so is column 1, which is read together with its
            // caption.
            if (row == SEPARATOR_ROW || column != 0) continue;
            const Cell& caption = cells.front();
            EXPECT_EQ(caption.widget_class, "Label");
            EXPECT_EQ(caption.style, "bold") << caption.text;
            EXPECT_EQ(caption.foreground, "black") << caption.text;
            // operator[] yields an empty vector when column 1 is empty, which is then reported as
            // a missing value.
            const auto value_cells = grid_cells(interp, shown.window().path())[{row, 1}];
            if (value_cells.size() != 1) {
                ADD_FAILURE() << "no value in row " << row;
                continue;
            }
            const Cell& value = value_cells.front();
            EXPECT_EQ(value.widget_class, "Label");
            Look look = Look::plain;
            // Blue is the only mark of a link: a blue value must also be underlined and use hand2,
            // and any other must be black with the default cursor and be italic or unstyled.
            if (value.foreground == "blue") {
                look = Look::link;
                EXPECT_EQ(value.style, "underline") << value.text;
                EXPECT_EQ(value.cursor, "hand2") << value.text;
            } else {
                EXPECT_EQ(value.foreground, "black") << value.text;
                EXPECT_EQ(value.cursor, "") << value.text;
                if (value.style == "italic") {
                    look = Look::italic;
                } else {
                    EXPECT_EQ(value.style, "") << value.text;
                }
            }
            result.push_back({row, caption.text, value.text, look});
        }
        return result;
    }

    // Counts TSeparator widgets in both columns of SEPARATOR_ROW. The tests expect 2 when a row
    // below it exists and 0 otherwise.
    int separators(const PropDialog& shown) {
        auto cells = grid_cells(interp, shown.window().path());
        int count = 0;
        for (int column = 0; column < 2; ++column) {
            for (const auto& cell : cells[{SEPARATOR_ROW, column}])
                count += cell.widget_class == "TSeparator";
        }
        return count;
    }

    // The value label of grid row `row`.
    std::string value_widget(const PropDialog& shown, int row) {
        // Returns "" when the row has no value, which click() then rejects with a failed ASSERT.
        auto cells = grid_cells(interp, shown.window().path())[{row, 1}];
        return cells.empty() ? std::string() : cells.front().path;
    }
    std::string caption_widget(const PropDialog& shown, int row) {
        auto cells = grid_cells(interp, shown.window().path())[{row, 0}];
        return cells.empty() ? std::string() : cells.front().path;
    }

    void click(const std::string& widget) {
        ASSERT_FALSE(widget.empty());
        // The event is placed at (2, 2) inside the widget, as a pointer click near its corner
        // would be.
        interp("event", "generate", widget, "<Button-1>", "-x", 2, "-y", 2);
    }

    // update() maps the main window before any dialog opens over it.
    void SetUp() override { interp.update(); }  // the main window on screen, as in the program

    tk::Interp interp{"quorvel"};
    std::filesystem::path program_dir = QUORVEL_SOURCE_DIR;
    std::vector<std::string> launched;
    std::unique_ptr<PropDialog> dialog;
};

TEST_F(PropDialogTest, FullDescriptionShowsTheFixedRowsInOrder) {
    // presentationURL is "/" here, so row 9 shows the link passed to open(), not the raw value.
    open(minidlna_map(), "http://10.77.0.20:8200/", [&](PropDialog& shown) {
        // Rows 0 to 9 come from the description and rows 30 to 36 from the record. Product and
        // Product version show server and version, IP shows ssdp_url, and no caption row lies
        // between 9 and 30.
        const std::vector<Row> expected = {
            {0, "Friendly name: ", "lab-nas: minidlna", Look::plain},
            {1, "Manufacturer: ", "Justin Maggard", Look::plain},
            {2, "Manufacturer URL: ", "http://www.debian.org/", Look::link},
            {3, "Model description: ", "MiniDLNA on Debian", Look::plain},
            {4, "Model name: ", "Windows Media Connect compatible (MiniDLNA)", Look::plain},
            {5, "Model number: ", "1.3.0", Look::plain},
            {6, "Model URL: ", "http://www.debian.org/", Look::link},
            {7, "Serial number: ", "00000000", Look::plain},
            {8, "UDN: ", "uuid:4d696e69-444c-164e-9d41-0242ac110002", Look::plain},
            {9, "Presentation URL: ", "http://10.77.0.20:8200/", Look::link},
            {30, "OS: ", "Debian", Look::plain},
            {31, "OS version: ", "12", Look::plain},
            {32, "Product: ", "MiniDLNA", Look::plain},
            {33, "Product version: ", "1.3.0", Look::plain},
            {34, "UUID: ", "4d696e69-444c-164e-9d41-0242ac110002", Look::plain},
            {35, "IP: ", "10.77.0.20", Look::plain},
            {36, "Location: ", "http://10.77.0.20:8200/rootDesc.xml", Look::link},
        };
        EXPECT_EQ(rows(shown), expected);
        EXPECT_EQ(separators(shown), 2);
        const std::string top = shown.window().path();
        EXPECT_EQ(interp("wm", "title", top).str(), "device");
        // "0 0" means the window can be resized in neither width nor height.
        EXPECT_EQ(interp("wm", "resizable", top).str(), "0 0");
        EXPECT_EQ(interp("wm", "transient", top).str(), ".");
    });
}

TEST_F(PropDialogTest, OnlyAnOkButtonAndReturnAnywhereClosesWithTheName) {
    open(
        ssdp_record(), "10.77.0.30",
        [&](PropDialog& shown) {
            // Walks the whole widget tree and collects every Button or TButton, so a button nested
            // in any frame is counted.
            std::vector<std::string> buttons;
            std::vector<std::string> pending{shown.window().path()};
            while (!pending.empty()) {
                const std::string path = pending.back();
                pending.pop_back();
                const std::string widget_class = interp("winfo", "class", path).str();
                if (widget_class == "Button" || widget_class == "TButton") {
                    buttons.push_back(interp(path, "cget", "-text").str());
                    // Width 10 and default "active" make OK the dialog's default button.
                    EXPECT_EQ(interp(path, "cget", "-width").str(), "10");
                    EXPECT_EQ(interp(path, "cget", "-default").str(), "active");
                }
                for (const auto& child :
                     test::list_items(interp, interp("winfo", "children", path))) {
                    pending.push_back(child.str());
                }
            }
            EXPECT_EQ(buttons, std::vector<std::string>{"OK"});
            // Return on a value label deep inside the dialog.
            interp("focus", "-force", value_widget(shown, 36));
            interp("event", "generate", value_widget(shown, 36), "<Return>");
            EXPECT_EQ(interp("winfo", "exists", shown.window().path()).str(), "0");
        },
        "Tarvok-M1");
    // The result is the name passed to open(), and accepted() reports the OK path.
    EXPECT_EQ(dialog->getresult(), "Tarvok-M1");
    EXPECT_TRUE(dialog->accepted());
}

TEST_F(PropDialogTest, WindowManagerCloseLeavesNoResult) {
    open(ssdp_record(), "10.77.0.30", [&](PropDialog& shown) {
        // What the window manager's close button runs.
        const std::string handler =
            interp("wm", "protocol", shown.window().path(), "WM_DELETE_WINDOW").str();
        ASSERT_FALSE(handler.empty());
        interp(handler);
        EXPECT_EQ(interp("winfo", "exists", shown.window().path()).str(), "0");
    });
    // Closing this way leaves getresult empty, unlike OK or Return.
    EXPECT_FALSE(dialog->getresult());
}

TEST_F(PropDialogTest, RecordWithoutDescriptionShowsTheSsdpFactsBelowTheSeparator) {
    open(ssdp_record(), "10.77.0.30", [&](PropDialog& shown) {
        // The record's NP values show italic; Product and Product version show server and version.
        const std::vector<Row> expected = {
            {30, "OS: ", "Linux", Look::plain},
            {31, "OS version: ", NP, Look::italic},
            {32, "Product: ", "Tarvok-M1", Look::plain},
            {33, "Product version: ", "4.7.9", Look::plain},
            {34, "UUID: ", NP, Look::italic},
            {35, "IP: ", "10.77.0.30", Look::plain},
            {36, "Location: ", "http://10.77.0.30:80/desc.xml", Look::link},
        };
        EXPECT_EQ(rows(shown), expected);
        EXPECT_EQ(separators(shown), 2);
    });
}

// The local address the device was found through is the last row, plain,
// for a device with a description and for one without; unknown, it reads
// "Not provided".
TEST_F(PropDialogTest, FoundThroughIsTheLastRowBelowTheLocation) {
    // Found through is row 37, right after Location at 36, whether or not the device has a
    // description; an empty address shows NP in italic.
    const struct {
        const char* name;
        PropertyMap properties;
        std::string found_through;
        Row expected;
    } cases[] = {
        {"description",
         minidlna_map(),
         "10.77.0.1",
         {37, "Found through: ", "10.77.0.1", Look::plain}},
        {"record",
         ssdp_record(),
         "192.168.7.2",
         {37, "Found through: ", "192.168.7.2", Look::plain}},
        {"unknown", ssdp_record(), "", {37, "Found through: ", NP, Look::italic}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        open(
            c.properties, "10.77.0.30",
            [&](PropDialog& shown) {
                // Only the last two rows are checked, so the rows above them may differ between
                // the cases.
                const std::vector<Row> shown_rows = rows(shown);
                ASSERT_GE(shown_rows.size(), 2u);
                EXPECT_EQ(shown_rows.back(), c.expected);
                EXPECT_EQ(shown_rows[shown_rows.size() - 2].row, 36);  // Location above it
                EXPECT_EQ(separators(shown), 2);
            },
            "device", c.found_through);
    }
    // Found through alone (no other row below the separator) still brings it.
    open(
        PropertyMap{{"modelName", "Cam"}}, "10.0.0.5",
        [&](PropDialog& shown) {
            // With only modelName and found_through set, row 37 alone still brings the separator.
            EXPECT_EQ(rows(shown),
                      (std::vector<Row>{{4, "Model name: ", "Cam", Look::plain},
                                        {37, "Found through: ", "10.0.0.1", Look::plain}}));
            EXPECT_EQ(separators(shown), 2);
        },
        "device", "10.0.0.1");
}

TEST_F(PropDialogTest, OsRowsAloneBringNoSeparator) {
    // OS rows 30 and 31 with model name row 4 make three rows but no separator, unlike a
    // found_through row.
    open(PropertyMap{{"os", "Linux"}, {"os_version", "6.1"}, {"modelName", "Cam"}}, "10.0.0.5",
         [&](PropDialog& shown) {
             EXPECT_EQ(separators(shown), 0);
             EXPECT_EQ(rows(shown).size(), 3u);
         });
}

TEST_F(PropDialogTest, PresentationUrlShowsTheRowLinkOrNotProvided) {
    struct Case {
        const char* value;
        const char* link;
        Row expected;
    };
    // A relative value shows the link passed to open(), "-" shows NP in italic, and "httpfoo:bar"
    // shows the passed link as plain text because that link is a bare address, not a web link.
    const std::vector<Case> cases = {
        {"/index.html",
         "http://10.0.0.5:80/index.html",
         {9, "Presentation URL: ", "http://10.0.0.5:80/index.html", Look::link}},
        {"http://10.0.0.5/admin",
         "http://10.0.0.5/admin",
         {9, "Presentation URL: ", "http://10.0.0.5/admin", Look::link}},
        {"-", "10.0.0.5", {9, "Presentation URL: ", NP, Look::italic}},
        // A row whose link is no web link (the device's address) shows it as text.
        {"httpfoo:bar", "10.0.0.5", {9, "Presentation URL: ", "10.0.0.5", Look::plain}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        open(PropertyMap{{"presentationURL", c.value}}, c.link, [&](PropDialog& shown) {
            EXPECT_EQ(rows(shown), std::vector<Row>{c.expected});
            click(value_widget(shown, 9));
        });
    }
    // Clicking the shown links opens the row's link; "Not provided" opens nothing.
    EXPECT_EQ(launched,
              (std::vector<std::string>{"http://10.0.0.5:80/index.html", "http://10.0.0.5/admin"}));
}

TEST_F(PropDialogTest, FriendlyNameNotProvidedIsItalic) {
    // friendlyName NP is italic; Product shows the server value.
    open(PropertyMap{{"friendlyName", NP}, {"server", "Cam"}, {"ssdp_server", "Cam"}}, "10.0.0.5",
         [&](PropDialog& shown) {
             EXPECT_EQ(rows(shown), (std::vector<Row>{{0, "Friendly name: ", NP, Look::italic},
                                                      {32, "Product: ", "Cam", Look::plain}}));
         });
}

TEST_F(PropDialogTest, EmptyValueIsAnEmptyPlainLabelWithItsCaption) {
    // An empty serial number still gets its caption and an empty plain label. Rows come back by
    // grid row, so 5 precedes 7.
    open(PropertyMap{{"serialNumber", ""}, {"modelNumber", "7"}}, "10.0.0.5",
         [&](PropDialog& shown) {
             EXPECT_EQ(rows(shown), (std::vector<Row>{{5, "Model number: ", "7", Look::plain},
                                                      {7, "Serial number: ", "", Look::plain}}));
         });
}

TEST_F(PropDialogTest, KeysOutsideTheTableAreNotShown) {
    // None of these four keys has a row, so neither rows nor the separator appear.
    open(PropertyMap{{"deviceType", "urn:x"},
                     {"ssdp_server", "Cam"},
                     {"mipas", "Accepted"},
                     {"location_url", "http://x"}},
         "10.0.0.5", [&](PropDialog& shown) {
             EXPECT_TRUE(rows(shown).empty());
             EXPECT_EQ(separators(shown), 0);
         });
}

// A value is a link, and a click opens it, only when it passes the check the
// table's links pass (http or https with a host); any other text that begins
// with "http" is plain and opens nothing.
TEST_F(PropDialogTest, ClicksOpenExactlyTheWebLinks) {
    open(PropertyMap{{"manufacturer", "httpfoo:bar"},
                     {"manufacturerURL", "http://maker.example/"},
                     {"modelDescription", "http:relative"},
                     {"modelName", "httpd-box 2 (not a URL)"},
                     {"modelNumber", "http:///no-host"},
                     {"modelURL", "https://maker.example/m?a=1&b=2"},
                     {"serialNumber", NP},
                     {"location", "http://10.0.0.5:80/d.xml"}},
         "10.0.0.5", [&](PropDialog& shown) {
             EXPECT_EQ(rows(shown),
                       (std::vector<Row>{
                           {1, "Manufacturer: ", "httpfoo:bar", Look::plain},
                           {2, "Manufacturer URL: ", "http://maker.example/", Look::link},
                           {3, "Model description: ", "http:relative", Look::plain},
                           {4, "Model name: ", "httpd-box 2 (not a URL)", Look::plain},
                           {5, "Model number: ", "http:///no-host", Look::plain},
                           {6, "Model URL: ", "https://maker.example/m?a=1&b=2", Look::link},
                           {7, "Serial number: ", NP, Look::italic},
                           {36, "Location: ", "http://10.0.0.5:80/d.xml", Look::link}}));
             // Captions, italic values, the window itself and the OK button open nothing.
             click(caption_widget(shown, 36));
             // Clicks on captions, an italic value, the window and the OK button must launch
             // nothing, which is checked before the link clicks below.
             click(caption_widget(shown, 2));
             click(value_widget(shown, 7));
             click(shown.window().path());
             click(shown.window().path() + ".buttons.ok");
             EXPECT_TRUE(launched.empty());
             // Only rows 2, 6 and 36 are links, so exactly their three URLs are launched, in row
             // order.
             for (int row : {1, 2, 3, 4, 5, 6, 36}) click(value_widget(shown, row));
         });
    EXPECT_EQ(launched,
              (std::vector<std::string>{"http://maker.example/", "https://maker.example/m?a=1&b=2",
                                        "http://10.0.0.5:80/d.xml"}));
}

TEST_F(PropDialogTest, TclMetacharactersFromTheNetworkShowLiterallyAndRunNothing) {
    // The name includes the pid so concurrent runs do not share a marker; the file appears only if
    // Tcl evaluates one of the strings.
    const std::string marker = (std::filesystem::temp_directory_path() /
                                ("quorvel-prop-ran-" + std::to_string(::getpid())))
                                   .string();
    const std::vector<std::string> values = {
        "[exec touch " + marker + "]",
        "$env(HOME) ${x} \\[exec touch " + marker + "\\]",
        "{unbalanced \" quote ; set x 1",
        "http://10.0.0.5/[exec touch " + marker + "]?a=$b",
        "%W %x {}",
    };
    // The window title gets the same kind of text and must also show literally.
    const std::string name = "Cam [exec touch " + marker + "] {";
    open(
        PropertyMap{{"friendlyName", values[0]},
                    {"manufacturer", values[1]},
                    {"modelName", values[2]},
                    {"modelURL", values[3]},
                    {"serialNumber", values[4]}},
        "10.0.0.5",
        [&](PropDialog& shown) {
            const auto shown_rows = rows(shown);
            ASSERT_EQ(shown_rows.size(), 5u);
            EXPECT_EQ(shown_rows[0].text, values[0]);
            EXPECT_EQ(shown_rows[1].text, values[1]);
            EXPECT_EQ(shown_rows[2].text, values[2]);
            EXPECT_EQ(shown_rows[3].text, values[3]);
            EXPECT_EQ(shown_rows[4].text, values[4]);
            EXPECT_EQ(interp("wm", "title", shown.window().path()).str(), name);
            // Row 6 holds the model URL with brackets in it and is launched unchanged; row 7 is
            // plain and launches nothing.
            click(value_widget(shown, 6));
            click(value_widget(shown, 7));
        },
        name);
    EXPECT_EQ(launched, std::vector<std::string>{values[3]});
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(PropDialogTest, MissingIconIsIgnored) {
    // With the icon file unreadable, the dialog must still show all seven rows of the record.
    program_dir = "/nonexistent";
    open(ssdp_record(), "10.0.0.5", [&](PropDialog& shown) { EXPECT_EQ(rows(shown).size(), 7u); });
}

TEST(PropDialogTitle, FriendlyNameThenSsdpServerThenServer) {
    struct Case {
        const char* name;
        PropertyMap properties;
        std::optional<std::string> title;
    };
    // friendlyName is used unless it is NP, and an empty name is used as it stands; next comes
    // ssdp_server, then server. With friendlyName NP, ssdp_server alone gives a title, yet with
    // neither friendlyName nor server the result is nullopt even when ssdp_server is set.
    const std::vector<Case> cases = {
        {"friendly name",
         {{"friendlyName", "Living room"}, {"ssdp_server", "Cam"}, {"server", "Cam"}},
         "Living room"},
        {"friendly name not provided",
         {{"friendlyName", NP}, {"ssdp_server", "CamS"}, {"server", "Cam"}},
         "CamS"},
        {"not provided, no ssdp_server", {{"friendlyName", NP}, {"server", "Cam"}}, "Cam"},
        {"SSDP record", ssdp_record(), "Tarvok-M1"},
        {"empty friendly name", {{"friendlyName", ""}, {"server", "Cam"}}, ""},
        {"nothing to name it by", {{"friendlyName", NP}, {"ssdp_server", "CamS"}}, "CamS"},
        {"no server", {{"ssdp_server", "CamS"}, {"os", "Linux"}}, std::nullopt},
        {"empty", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(prop_dialog_title(c.properties), c.title) << c.name;
    }
}

}  // namespace
}  // namespace quorvel
