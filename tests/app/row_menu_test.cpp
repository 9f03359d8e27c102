// The rows' context menu, the copy and export keys and the export files, on
// the real main window: menus opened and chosen with the pointer, copies
// read back from the X clipboard (also by another program, after the menu
// has closed), export files read back and held against `quorvel --scan`'s.
#include "export/row_menu.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "app/app_test_support.h"
#include "export/list_export.h"
#include "info/gui_fixture.h"
#include "info/stand_in_opener.h"
#include "quorvel2.h"
#include "quorveltable/quorvel_table.h"
#include "scan/scan_device.h"
#include "scan/scan_format.h"
#include "support/x_clipboard.h"
#include "tk/clipboard.h"

namespace quorvel {
namespace {

namespace fs = std::filesystem;
using testing::BoxRecorder;
using testing::clipboard_of_another_client;
using tk::Obj;

const std::string NP = "Not provided";

// Read in binary, so CSV "\r\n" line ends stay as written and the file can be compared byte for
// byte with the scan output.
std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One entry of the menu as drawn: its type, label, state and accelerator.
struct Entry {
    // The state strings are Tk's own values, "normal" or "disabled", as entrycget -state returns
    // them.
    std::string type, label, state, accelerator;
    // Equality and the stream operator below let whole menus go through EXPECT_EQ, and gtest print
    // each entry on a mismatch.
    bool operator==(const Entry&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Entry& e) {
    return out << e.type << " '" << e.label << "' " << e.state << " " << e.accelerator;
}

// Turns the bool into the Tk state string, so the expected menus read like the drawn ones.
Entry command(std::string label, std::string accelerator = "", bool enabled = true) {
    return {"command", std::move(label), enabled ? "normal" : "disabled", std::move(accelerator)};
}
// Every field is empty because entries() reads no options of a separator.
const Entry SEPARATOR{"separator", "", "", ""};

class RowMenuTest : public ::testing::Test {
  protected:
    // The fixed 600x400 geometry keeps point_at's corner at (595, 395) inside the window. The file
    // chooser is replaced: it records the parent it was given and returns chosen_file, where
    // std::nullopt means cancelled.
    void SetUp() override {
        ASSERT_TRUE(app.started());
        tk("wm", "geometry", ".", "600x400+0+0");
        tk.update();
        app.set_export_file_chooser([this](tk::Interp&, const std::string& parent) {
            chooser_parents.push_back(parent);
            return chosen_file;
        });
        // mkdtemp replaces the Xs in place, so the pattern has to be a writable array, not a
        // string literal.
        char pattern[] = "/tmp/quorvel-export-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override {
        // The menu is closed first so that nothing is still posted when the next test builds its
        // window.
        close_menu();
        fs::remove_all(dir);
    }

    // A device as admission adds it; `record` for one whose description failed.
    void add(const std::string& name, const std::string& link, const std::string& address,
             std::optional<std::string> uuid, const std::string& property_uuid,
             bool record = false) {
        // A record row, one whose description failed, gets no friendlyName or ssdp_server, and the
        // given name becomes its "server". A described row gets server "Tarvok-M1".
        auto properties = std::make_shared<PropertyMap>();
        if (!record) properties->set("friendlyName", name);
        properties->set("server", record ? name : "Tarvok-M1");
        properties->set("uuid", property_uuid);
        properties->set("ssdp_url", address);
        if (!record) properties->set("ssdp_server", "Tarvok-M1");
        app.finder().registry().add_row_ssdp_item(
            name, link, address, uuid, properties,
            record ? QuorvelDeviceTag::NOT_LOCAL : QuorvelDeviceTag::LOCAL, "10.77.0.1");
    }
    void add_legacy(const std::string& address) {
        app.finder().registry().add_row_old_item(address, "http://" + address,
                                                 QuorvelDeviceTag::OLD_LOCAL, "10.77.0.1");
    }
    // The four kinds of row, in the table's order.
    void add_each_kind() {
        // These become SSDP rows 0 to 2 (Cam, Nas, Tarvok-M1) and legacy row 0. The tests below
        // index them that way.
        add("Cam", "http://10.77.0.5/", "10.77.0.5", "uuid-cam", "uuid-cam");
        add("Nas", "10.77.0.6", "10.77.0.6", std::nullopt, "uuid-nas");
        add("Tarvok-M1", "10.77.0.7", "10.77.0.7", std::nullopt, "uuid-rec", true);
        add_legacy("10.77.0.8");
        refresh();
    }
    void refresh() {
        // The rows are rebuilt and then drawn. ssdp() and legacy() find widgets only after this.
        app.main_table().update_with_rewriting();
        tk.update();
    }
    const QuorvelTable::SsdpRowWidgets& ssdp(std::size_t i) {
        const auto* row = app.main_table().ssdp_row_widgets(i);
        // Throws rather than returning null, so a missing row fails the test with its index
        // instead of crashing.
        if (!row) throw std::runtime_error("SSDP row " + std::to_string(i) + " has no widgets");
        return *row;
    }
    const QuorvelTable::LegacyRowWidgets& legacy(std::size_t j) {
        const auto* row = app.main_table().legacy_row_widgets(j);
        if (!row) throw std::runtime_error("legacy row " + std::to_string(j) + " has no widgets");
        return *row;
    }
    std::string menu() { return app.row_menu().menu().path(); }
    // "1" only while the menu is posted on screen.
    bool menu_shown() { return tk("winfo", "ismapped", menu()).str() == "1"; }

    // A right click on `widget`, as the pointer makes it.
    void right_click(const std::string& widget) {
        // The root coordinates point 5 pixels inside the widget, so the menu posts where a real
        // click would.
        const int x = std::stoi(tk("winfo", "rootx", widget).str()) + 5;
        const int y = std::stoi(tk("winfo", "rooty", widget).str()) + 5;
        tk("event", "generate", widget, "<Button-3>", "-x", 5, "-y", 5, "-rootx", x, "-rooty", y);
        tk.update();
    }
    std::vector<Entry> entries() {
        std::vector<Entry> result;
        // Tk answers "none" for an empty menu. Otherwise the answer is the last index, which the
        // loop includes.
        const std::string last = tk(menu(), "index", "end").str();
        if (last == "none") return result;
        for (int i = 0; i <= std::stoi(last); ++i) {
            const std::string type = tk(menu(), "type", i).str();
            if (type == "separator") {
                result.push_back(SEPARATOR);
                continue;
            }
            result.push_back({type, tk(menu(), "entrycget", i, "-label").str(),
                              tk(menu(), "entrycget", i, "-state").str(),
                              tk(menu(), "entrycget", i, "-accelerator").str()});
        }
        return result;
    }
    // Chooses the entry `label` of the open menu as the pointer does: moves
    // onto it and lets the button go. The menu closes, then the entry acts.
    void choose(const std::string& label) {
        ASSERT_TRUE(menu_shown());
        // The entry is found by its label. yposition is the top of the entry, and 4 pixels down
        // lands inside it.
        const int index = std::stoi(tk(menu(), "index", label).str());
        const int y = std::stoi(tk(menu(), "yposition", index).str()) + 4;
        // The motion makes the entry active. The release then invokes it, as a real pointer would.
        tk("event", "generate", menu(), "<Motion>", "-x", 20, "-y", y);
        tk("event", "generate", menu(), "<ButtonRelease-1>", "-x", 20, "-y", y);
        tk.update();
        EXPECT_FALSE(menu_shown());
    }
    void close_menu() {
        // Skips the unpost when the main window is gone or the menu is not posted.
        if (app.root().main_window_exists() && menu_shown()) {
            tk("tk::MenuUnpost", menu());
            tk.update();
        }
    }
    void key(const std::string& event) {
        // Focus is forced onto the main window so that the generated key event reaches its
        // bindings.
        tk("focus", "-force", ".");
        tk("event", "generate", ".", event);
        tk.update();
    }
    // Moves the pointer over `widget` (or the window's bottom right corner).
    void point_at(const std::string& widget) {
        if (widget.empty()) {
            // (595, 395) is the bottom right corner of the 600x400 window, where no row lies.
            // -warp moves the pointer itself.
            tk("event", "generate", ".", "<Motion>", "-warp", 1, "-x", 595, "-y", 395);
        } else {
            // Warp coordinates are relative to ".". The widget's root position minus the window's
            // gives that, and 3 more pixels land inside the widget.
            const int x = std::stoi(tk("winfo", "rootx", widget).str()) -
                          std::stoi(tk("winfo", "rootx", ".").str()) + 3;
            const int y = std::stoi(tk("winfo", "rooty", widget).str()) -
                          std::stoi(tk("winfo", "rooty", ".").str()) + 3;
            tk("event", "generate", ".", "<Motion>", "-warp", 1, "-x", x, "-y", y);
        }
        tk.update();
    }
    // What `quorvel --scan` writes for the list as it is now.
    std::string scan_output(ScanFormat format) {
        std::vector<ScanDevice> devices;
        // The same steps the scan path takes: the snapshot's rows in list order, each turned into
        // a ScanDevice, then formatted.
        for (const auto& row : scan_rows(*app.finder().registry().snapshot()))
            devices.push_back(scan_device(*row));
        return format_scan(devices, format);
    }

    test::StandInOpener opener;
    BoxRecorder boxes;
    // Members are built in declaration order. `tk` is bound to app.root(), so it has to stay
    // declared after `app`.
    Quorvel2 app{QUORVEL_SOURCE_DIR, 0};
    tk::Interp& tk = app.root();
    std::optional<std::string> chosen_file;
    std::vector<std::string> chooser_parents;
    fs::path dir;
};

TEST_F(RowMenuTest, EachKindOfRowOpensItsMenu) {
    add_each_kind();
    const std::vector<Entry> copies{command("Copy name"), command("Copy link"),
                                    command("Copy address")};
    // All three SSDP rows get "Copy UUID": Nas and the record have no UUID argument but name one
    // in their properties.
    auto ssdp_menu = [&](bool opens) {
        std::vector<Entry> menu{command("Open page", "", opens), command("Properties"), SEPARATOR};
        menu.insert(menu.end(), copies.begin(), copies.end());
        menu.push_back(command("Copy UUID"));
        menu.push_back(command("Copy row", "Ctrl+C"));
        menu.push_back(SEPARATOR);
        menu.push_back(command("Export list...", "Ctrl+S"));
        return menu;
    };
    // A legacy row's "Properties" is greyed, and it has no "Copy UUID" entry.
    std::vector<Entry> legacy_menu{command("Open page"), command("Properties", "", false),
                                   SEPARATOR};
    legacy_menu.insert(legacy_menu.end(), copies.begin(), copies.end());
    legacy_menu.push_back(command("Copy row", "Ctrl+C"));
    legacy_menu.push_back(SEPARATOR);
    legacy_menu.push_back(command("Export list...", "Ctrl+S"));

    // Each case clicks a different part of a row (link, name, the button view), to show that each
    // part opens the row's menu.
    const struct {
        const char* name;
        std::string widget;
        std::string device;
        std::vector<Entry> menu;
    } cases[] = {
        {"maker's device with a UUID", ssdp(0).link_label.path(), "Cam", ssdp_menu(true)},
        {"plain UPnP device, bare address", ssdp(1).name_label.path(), "Nas", ssdp_menu(false)},
        {"description failed", ssdp(2).buttons->button_view().path(), "Tarvok-M1",
         ssdp_menu(false)},
        {"legacy device", legacy(0).link_label.path(), "10.77.0.8", legacy_menu},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        right_click(c.widget);
        EXPECT_TRUE(menu_shown());
        // device() holds the row taken at the right click; its name shows which row the menu
        // belongs to.
        ASSERT_TRUE(app.row_menu().device());
        EXPECT_EQ(app.row_menu().device()->name, c.device);
        EXPECT_EQ(entries(), c.menu);
        close_menu();
    }
}

TEST_F(RowMenuTest, CopiesReachTheXClipboardAndOutliveTheMenu) {
    add_each_kind();
    const struct {
        std::string widget;
        const char* entry;
        std::string text;
    } cases[] = {
        {ssdp(0).name_label.path(), "Copy name", "Cam"},
        {ssdp(0).name_label.path(), "Copy link", "http://10.77.0.5/"},
        {ssdp(0).name_label.path(), "Copy address", "10.77.0.5"},
        {ssdp(0).name_label.path(), "Copy UUID", "uuid-cam"},
        {ssdp(0).name_label.path(), "Copy row",
         "ssdp,Cam,http://10.77.0.5/,10.77.0.5,true,uuid-cam,true,10.77.0.1"},
        {ssdp(2).link_label.path(), "Copy UUID", "uuid-rec"},
        {legacy(0).name_label.path(), "Copy row",
         "legacy,10.77.0.8,http://10.77.0.8,10.77.0.8,false,,false,10.77.0.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.entry);
        // "before" is placed on the clipboard so that an entry that copied nothing would show up
        // as a mismatch.
        tk::copy_to_clipboard(tk, "before");
        right_click(c.widget);
        choose(c.entry);
        EXPECT_EQ(tk::clipboard_text(tk), c.text);
        // Another X client reads the copy after the menu has closed, so the copied text is still
        // served.
        EXPECT_EQ(clipboard_of_another_client(), c.text);
    }
}

TEST_F(RowMenuTest, CtrlCCopiesTheRowUnderThePointerElseTheLastClickedOne) {
    add_each_kind();
    const std::string cam_row = "ssdp,Cam,http://10.77.0.5/,10.77.0.5,true,uuid-cam,true,10.77.0.1";
    const std::string nas_row = "ssdp,Nas,10.77.0.6,10.77.0.6,false,,false,10.77.0.1";
    tk::copy_to_clipboard(tk, "before");
    point_at("");
    // The pointer is in the empty corner and no row has been clicked, so Ctrl+C leaves "before" in
    // place.
    key("<Control-Key-c>");  // no row pointed at, none clicked yet
    EXPECT_EQ(tk::clipboard_text(tk), "before");

    // Clicks Nas while the pointer stays in the corner, so the copy that follows uses the clicked
    // row.
    tk("event", "generate", ssdp(1).name_label.path(), "<Button-1>");
    key("<Control-Key-c>");
    EXPECT_EQ(tk::clipboard_text(tk), nas_row);

    // A row under the pointer wins over the row last clicked: the copy is Cam's, not Nas's.
    point_at(ssdp(0).link_label.path());
    key("<Control-Key-C>");  // Caps Lock
    EXPECT_EQ(tk::clipboard_text(tk), cam_row);
    EXPECT_EQ(clipboard_of_another_client(), cam_row);
}

TEST_F(RowMenuTest, TheMenuActsOnTheDeviceRightClickedWhileTheListChanges) {
    add("Bravo", "http://10.77.0.2/", "10.77.0.2", "uuid-b", "uuid-b");
    refresh();
    // The menu is posted for Bravo, which is row 0 at this point.
    right_click(ssdp(0).name_label.path());
    // A search goes on meanwhile: a device sorted first takes the row.
    add("Alpha", "http://10.77.0.1/", "10.77.0.1", "uuid-a", "uuid-a");
    refresh();
    // Row 0's widgets now show Alpha, yet the menu copies Bravo. The menu keeps the device taken
    // at the right click, not a row position.
    ASSERT_EQ(app.main_table().device_at(ssdp(0).name_label.path())->name, "Alpha");
    choose("Copy name");
    EXPECT_EQ(tk::clipboard_text(tk), "Bravo");

    // Properties: the dialog of the device right-clicked.
    right_click(ssdp(1).name_label.path());
    add("Aardvark", "http://10.77.0.3/", "10.77.0.3", "uuid-0", "uuid-0");
    refresh();
    // The properties dialog is found as the first Toplevel child of the main window.
    const auto dialog = [&] {
        for (const auto& child : test::list_items(tk, tk("winfo", "children", ".")))
            if (tk("winfo", "class", child).str() == "Toplevel") return child.str();
        return std::string();
    };
    std::string title;
    // The title is read while the dialog is shown, and the dialog is then closed with its OK
    // button.
    test::while_shown(
        tk, dialog, [&] { choose("Properties"); },
        [&] { title = tk("wm", "title", dialog()).str(); },
        [&] { tk(dialog() + ".buttons.ok", "invoke"); });
    EXPECT_EQ(title, "Bravo");
}

TEST_F(RowMenuTest, OpenPageHandsTheLinkToTheBrowserOnlyForLinksThatOpen) {
    add_each_kind();
    right_click(ssdp(0).name_label.path());
    choose("Open page");
    ASSERT_TRUE(test::wait_for([&] { return opener.runs().size() == 1; }));
    EXPECT_EQ(opener.runs()[0].arguments, std::vector<std::string>{"http://10.77.0.5/"});

    right_click(legacy(0).name_label.path());
    choose("Open page");
    ASSERT_TRUE(test::wait_for([&] { return opener.runs().size() == 2; }));

    // A plain link: the entry is greyed, and choosing it anyway opens nothing.
    right_click(ssdp(1).name_label.path());
    const int index = std::stoi(tk(menu(), "index", "Open page").str());
    EXPECT_EQ(tk(menu(), "entrycget", index, "-state").str(), "disabled");
    // Runs the action directly, going round the greyed entry. The 300 ms pump gives a wrongly
    // started run time to be recorded before the count is checked.
    app.row_menu().run(RowAction::open_page);
    close_menu();
    testing::pump_for(std::chrono::milliseconds(300));
    EXPECT_EQ(opener.runs().size(), 2u);
}

TEST_F(RowMenuTest, TheMenuKeyOpensTheMenuOfTheLastClickedRow) {
    add_each_kind();
    // Both the Menu key and Shift+F10 need a clicked row; with none clicked they post nothing.
    for (const char* event : {"<Key-Menu>", "<Shift-Key-F10>"}) {
        SCOPED_TRACE(event);
        key(event);
        EXPECT_FALSE(menu_shown());  // no row clicked yet
    }
    const std::string label = ssdp(2).name_label.path();
    tk("event", "generate", label, "<Button-1>");
    for (const char* event : {"<Key-Menu>", "<Shift-Key-F10>"}) {
        SCOPED_TRACE(event);
        key(event);
        ASSERT_TRUE(menu_shown());
        EXPECT_EQ(app.row_menu().device()->name, "Tarvok-M1");
        // Just below the row's name.
        const int menu_y = std::stoi(tk("winfo", "rooty", menu()).str());
        const int label_bottom = std::stoi(tk("winfo", "rooty", label).str()) +
                                 std::stoi(tk("winfo", "height", label).str());
        // The menu's top must sit within 2 pixels of the bottom of the clicked row's name label.
        EXPECT_NEAR(menu_y, label_bottom, 2);
        close_menu();
    }
    // A new search forgets the row.
    app.main_table().delete_all_rows();
    key("<Key-Menu>");
    EXPECT_FALSE(menu_shown());
}

TEST_F(RowMenuTest, ExportWritesTheListAsTheScanDoes) {
    add_each_kind();
    // A name with a comma, quotes and a newline, and one starting with "=", so the export covers
    // quoting and the formula guard.
    add("Comma, \"quoted\"\nname", "http://10.77.0.9/", "10.77.0.9", std::nullopt, NP);
    add("=SUM(A1)", "10.77.0.10", "10.77.0.10", std::nullopt, NP);
    refresh();
    // "list.JSON" must give JSON, and "list.txt" must fall back to CSV.
    for (const char* name : {"list.csv", "list.JSON", "list.txt"}) {
        SCOPED_TRACE(name);
        const fs::path file = dir / name;
        chosen_file = file.string();
        key("<Control-Key-s>");
        const ScanFormat format = export_format(file);
        // Compared with the scan output for the same format, so export and `--scan` write the same
        // bytes.
        EXPECT_EQ(read_file(file), scan_output(format));
    }
    // The menu's entry does the same, and an existing file is replaced.
    const fs::path file = dir / "list.json";
    // A file that already exists with other content, to show that the export replaces it.
    std::ofstream(file) << "old";
    chosen_file = file.string();
    right_click(ssdp(0).name_label.path());
    choose("Export list...");
    const auto json = nlohmann::json::parse(read_file(file));
    // Six entries: five SSDP devices and one legacy device. The legacy one comes last because SSDP
    // rows come first.
    ASSERT_EQ(json.size(), 6u);
    EXPECT_EQ(json[0]["name"], "Cam");
    EXPECT_EQ(json[0]["uuid"], "uuid-cam");
    EXPECT_EQ(json[5]["kind"], "legacy");
    // Four exports so far (three Ctrl+S and one from the menu), each opening the chooser on the
    // main window.
    EXPECT_EQ(chooser_parents, std::vector<std::string>(4, "."));
    EXPECT_TRUE(boxes.boxes().empty());
    // Nothing else is left in the directory.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 4);
}

TEST_F(RowMenuTest, ACancelledExportWritesNothingAndAFailedOneSaysWhy) {
    add_each_kind();
    chosen_file.reset();
    // The chooser answers std::nullopt, so it is asked once and nothing is written and no box is
    // shown.
    key("<Control-Key-s>");
    EXPECT_EQ(chooser_parents.size(), 1u);
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_TRUE(fs::is_empty(dir));

    // The parent directory does not exist, so the write fails and an error box names the directory
    // and the system's reason.
    chosen_file = (dir / "missing" / "list.csv").string();
    key("<Control-Key-S>");
    const auto shown = boxes.boxes();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].icon, tk::BoxIcon::error);
    EXPECT_EQ(shown[0].title, "Error");
    EXPECT_EQ(shown[0].parent, ".");
    EXPECT_NE(shown[0].message.find("could not be saved"), std::string::npos) << shown[0].message;
    EXPECT_NE(shown[0].message.find("No such file or directory"), std::string::npos);
    EXPECT_NE(shown[0].message.find((dir / "missing").string()), std::string::npos);
}

TEST_F(RowMenuTest, DeviceTextIsCopiedAndExportedLiterallyAndRunsNothing) {
    // The process id keeps the marker name apart for each test run.
    const fs::path marker =
        fs::temp_directory_path() / ("quorvel-menu-" + std::to_string(getpid()));
    fs::remove(marker);
    // Tcl brackets, shell backticks and $(...), $env, a %W substitution and an open brace. Each
    // would act if device text were evaluated.
    const std::string hostile = "[exec touch " + marker.string() + "]";
    const std::string link = "http://10.77.0.5/" + hostile + " $env(HOME) %W {";
    add(hostile + " `touch " + marker.string() + "` $(touch " + marker.string() + ")", link,
        "10.77.0.5", hostile, hostile);
    refresh();
    // The expected name is read back from the registry, so the copies are compared with the text
    // the row holds.
    const DeviceRowPtr device = app.finder().registry().snapshot()->ssdp_devices.at(0);
    const std::string name = device->name;
    const struct {
        const char* entry;
        std::string text;
    } copies[] = {
        {"Copy name", name},
        {"Copy link", link},
        {"Copy UUID", hostile},
        // Nothing in it that CSV quotes: the record holds the text as it is.
        {"Copy row",
         "ssdp," + name + "," + link + ",10.77.0.5,true," + hostile + ",true,10.77.0.1"},
    };
    for (const auto& c : copies) {
        SCOPED_TRACE(c.entry);
        right_click(ssdp(0).link_label.path());
        choose(c.entry);
        EXPECT_EQ(tk::clipboard_text(tk), c.text);
    }
    // The last copy, the row record, is also read by another X client.
    EXPECT_EQ(clipboard_of_another_client(), copies[3].text);
    right_click(ssdp(0).link_label.path());
    choose("Open page");
    ASSERT_TRUE(test::wait_for([&] { return opener.runs().size() == 1; }));
    // The browser gets the whole link as a single argument.
    EXPECT_EQ(opener.runs()[0].arguments, std::vector<std::string>{link});

    chosen_file = (dir / "list.json").string();
    key("<Control-Key-s>");
    const auto json = nlohmann::json::parse(read_file(dir / "list.json"));
    EXPECT_EQ(json[0]["name"], device->name);
    EXPECT_EQ(json[0]["link"], link);
    // Pending events are processed first, so any command that had been queued would have run
    // before the marker check.
    tk.update();
    EXPECT_FALSE(fs::exists(marker));
}

TEST_F(RowMenuTest, TheSaveDialogTakesTheExtensionOfTheChosenFileType) {
    // The name under which Tk's own save dialog is found while it is shown.
    const auto dialog = [] { return std::string(".__tk_filedialog"); };
    const struct {
        int type;  // entry of the dialog's file type menu
        const char* typed;
        const char* file;
    } cases[] = {
        {0, "devices", "devices.csv"},
        {1, "devices", "devices.json"},
        {1, "devices.csv", "devices.csv"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        std::optional<std::string> file;
        bool accepted = false;
        test::while_shown(
            tk, dialog, [&] { file = ask_export_file(tk, "."); },
            [&] {
                // The dialog opens with "quorvel-devices.csv" whatever type is chosen later.
                EXPECT_EQ(tk(".__tk_filedialog.contents.f2.ent", "get").str(),
                          "quorvel-devices.csv");
                // Type 0 adds ".csv" and type 1 adds ".json" to a name typed without an extension.
                // A typed ".csv" stays as it is.
                tk(".__tk_filedialog.contents.f2.menu.m", "invoke", c.type);
                tk(".__tk_filedialog.contents.f2.ent", "delete", 0, "end");
                tk(".__tk_filedialog.contents.f2.ent", "insert", 0, (dir / c.typed).string());
                tk(".__tk_filedialog.contents.f2.ok", "invoke");
                accepted = true;
            },
            // The dialog stays on screen until its wait returns: a cancel now
            // would replace the answer.
            [&] {
                if (!accepted) tk(".__tk_filedialog.contents.f2.cancel", "invoke");
            });
        EXPECT_EQ(file, (dir / c.file).string());
    }
    // Starts as "unset" so that the check sees the cancel set std::nullopt, not a value left from
    // before.
    std::optional<std::string> file = "unset";
    test::while_shown(
        tk, dialog, [&] { file = ask_export_file(tk, "."); }, [] {},
        [&] { tk(".__tk_filedialog.contents.f2.cancel", "invoke"); });
    EXPECT_EQ(file, std::nullopt);
}

}  // namespace
}  // namespace quorvel
