/*
 * Tests QuorvelTable, the scrolling device list, with real Tk widgets. The fixture fills a
 * DeviceRegistry through add, add_legacy and add_many, draws it with update_with_rewriting, and
 * then reads grid rows, widget options, cell attributes and recorded callbacks. SSDP devices take
 * grid rows from 1, and legacy devices a block at legacy_block_row. Only rows near the view get
 * widgets; the others keep their space, and widget sets are reused on scrolling and rewriting.
 * CallProbe counts Tcl commands to show that an idle refresh calls nothing and that a refresh lets
 * the registry change meanwhile.
 */
#include "quorveltable/quorvel_table.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <set>

#include "quorveltable/gui_support.h"
#include "util/text_cut.h"

namespace quorvel {
namespace {

using testing::grid_option;
using testing::int_of;
using testing::pump_until;
using tk::Obj;

// One device as discovery hands it over.
struct Device {
    // By default the UUID is absent, MIPAS is unsupported and the tag is LOCAL; an empty UUID and
    // an absent one give different looks and buttons in the cases below.
    Device(std::string name_, std::string link_, std::optional<std::string> uuid_ = std::nullopt,
           bool mipas_ = false, QuorvelDeviceTag tag_ = QuorvelDeviceTag::LOCAL)
        : name(std::move(name_)),
          link(std::move(link_)),
          uuid(std::move(uuid_)),
          mipas(mipas_),
          tag(tag_) {}
    std::string name;
    std::string link;
    std::optional<std::string> uuid;
    // Supported MIPAS makes the settings button available even without a usable UUID, as the
    // rewritten-row test shows.
    bool mipas;
    QuorvelDeviceTag tag;
};

// Counts the Tcl commands the interpreter runs while it lives, and can act
// on the first one.
class CallProbe {
  public:
    // Installs an object trace with level 0, which Tcl treats as every nesting level, so nested
    // commands are counted too.
    explicit CallProbe(tk::Interp& tk) : _interp(tk.raw()) {
        _trace = Tcl_CreateObjTrace(_interp, 0, 0, &on_call, this, nullptr);
    }
    CallProbe(const CallProbe&) = delete;
    CallProbe& operator=(const CallProbe&) = delete;
    // The trace holds this pointer, so it must be removed before the probe goes.
    ~CallProbe() { Tcl_DeleteTrace(_interp, _trace); }

    std::size_t calls = 0;
    std::vector<std::string> commands;  // the first words, for a failure message
    // Runs once, from inside the first traced command, before that command executes.
    std::function<void()> at_first_call;

  private:
    static int on_call(ClientData data, Tcl_Interp*, int, const char*, Tcl_Command, int objc,
                       Tcl_Obj* const objv[]) {
        auto* self = static_cast<CallProbe*>(data);
        // calls is bumped before at_first_call runs, so a command issued by it cannot fire the
        // hook a second time.
        if (self->calls++ == 0 && self->at_first_call) self->at_first_call();
        // Only the first 20 command names are kept, enough for a failure message.
        if (objc > 0 && self->commands.size() < 20)
            self->commands.push_back(Tcl_GetString(objv[0]));
        // Returning TCL_OK lets every traced command go on as usual.
        return TCL_OK;
    }
    Tcl_Interp* _interp;
    Tcl_Trace _trace;
};

class TableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fixed 600x400 root, with weights so that the table at row 0, column 0 of "." takes any
        // extra space; the width and scrolling tests rely on this size.
        tk("wm", "geometry", ".", "600x400");
        tk("grid", "rowconfigure", ".", 0, "-weight", 1);
        tk("grid", "columnconfigure", ".", 0, "-weight", 1);
        table = make_table(QUORVEL_SOURCE_DIR);
        tk.update();
    }
    // Builds the table with recording callbacks. A link click records the clicked widget's path; a
    // settings call records name, UUID ("<absent>" when missing) and link; a properties call
    // records the map, link and adapter. dir supplies the icons, so a test can pass an empty
    // directory.
    std::unique_ptr<QuorvelTable> make_table(const std::filesystem::path& dir) {
        return std::make_unique<QuorvelTable>(
            tk, registry, ".", 0, 0, 300,
            [this](const std::string& path) { clicked.push_back(path); },
            [this](const std::string& name, const std::optional<std::string>& uuid,
                   const std::string& link) {
                settings_calls.push_back({name, uuid.value_or("<absent>"), link});
            },
            [this](const DeviceProperties& properties, const std::string& link,
                   const std::string& adapter, const std::vector<std::string>& /*ipv6*/) {
                properties_calls.emplace_back(properties, link);
                properties_adapters.push_back(adapter);
            },
            dir, "TkDefaultFont");
    }
    void add(const Device& device) {
        auto properties = std::make_shared<PropertyMap>();
        properties->set("friendlyName", device.name);
        properties->set("mipas", device.mipas ? "" : "Not provided");
        const std::string address = "10.0.0." + std::to_string(++next_address);
        // Found through an adapter of its own, so that a mix-up would show.
        registry.add_row_ssdp_item(device.name, device.link, address, device.uuid, properties,
                                   device.tag, "10.254.0." + std::to_string(next_address));
    }
    void add_legacy(const std::string& address) {
        registry.add_row_old_item(address, "http://" + address, QuorvelDeviceTag::OLD_LOCAL);
    }
    // `count` devices "device 10000"... in that order; every third the maker's
    // (with a UUID), every fifth a plain link.
    void add_many(int count, int first = 10000) {
        for (int i = 0; i < count; ++i) {
            const int n = first + i;
            std::optional<std::string> uuid;
            if (i % 3 == 0) uuid = "uuid-" + std::to_string(n);
            const std::string address =
                "10.1." + std::to_string(n / 250) + "." + std::to_string(n % 250);
            add({"device " + std::to_string(n), i % 5 == 0 ? address : "http://" + address + "/",
                 uuid});
        }
    }
    // update runs pending geometry and idle work, so checks see the drawn state.
    void refresh() {
        table->update_with_rewriting();
        tk.update();
    }
    // The widgets that show SSDP row i now; fails the test when it has none.
    const QuorvelTable::SsdpRowWidgets& ssdp(std::size_t i) {
        const auto* row = table->ssdp_row_widgets(i);
        if (!row) throw std::runtime_error("SSDP row " + std::to_string(i) + " has no widgets");
        return *row;
    }
    const QuorvelTable::LegacyRowWidgets& legacy(std::size_t j) {
        const auto* row = table->legacy_row_widgets(j);
        if (!row) throw std::runtime_error("legacy row " + std::to_string(j) + " has no widgets");
        return *row;
    }
    // The cells gridded in `row` of the interior, by column.
    std::map<int, std::string> cells_in_row(int row) {
        std::map<int, std::string> cells;
        const Obj slaves = tk("grid", "slaves", table->cells.path(), "-row", row);
        Tcl_Obj** items = nullptr;
        int count = 0;
        Tcl_ListObjGetElements(nullptr, slaves.get(), &count, &items);
        for (int i = 0; i < count; ++i) {
            const std::string path = Obj(items[i]).str();
            // The header row's two width holders are no cells.
            if (!table->cell_attributes(path)) continue;
            cells[std::stoi(grid_option(tk, path, "-column"))] = path;
        }
        return cells;
    }
    std::vector<int> occupied_rows() {
        std::vector<int> rows;
        // grid size returns {columns rows}; element 1 bounds the rows scanned.
        const int count = int_of(tk("lindex", tk("grid", "size", table->cells.path()), 1));
        for (int row = 0; row < count; ++row)
            if (!cells_in_row(row).empty()) rows.push_back(row);
        return rows;
    }
    // The grid's box of `row` (column 0): {y, height}.
    std::pair<int, int> row_box(int row) {
        // grid bbox answers x, y, width, height; elements 1 and 3 are the row's top and height.
        const Obj box = tk("grid", "bbox", table->cells.path(), 0, row);
        return {int_of(tk("lindex", box, 1)), int_of(tk("lindex", box, 3))};
    }
    int children() { return int_of(tk("llength", tk("winfo", "children", table->cells.path()))); }
    std::string canvas() { return table->great_table->canvas.path(); }
    // canvasy 0 converts the view's top edge to canvas coordinates, so 0 means scrolled to the
    // top.
    int view_top() { return int_of(tk(canvas(), "canvasy", 0)); }
    void scroll_to(double fraction) {
        // moveto takes a fraction of the scroll region; update lets the table react to the new
        // view before the test looks.
        tk(canvas(), "yview", "moveto", fraction);
        tk.update();
    }
    std::string text(const tk::Widget& widget) { return widget.cget("-text"); }
    std::string option(const std::string& path, const char* name) {
        return tk(path, "cget", name).str();
    }
    // The -font value labels are expected to carry: the named font, its actual size and a style
    // word, which may be empty.
    std::string font(const std::string& style) {
        return Obj::list({Obj("TkDefaultFont"), tk("font", "actual", "TkDefaultFont", "-size"),
                          Obj(style)})
            .str();
    }
    std::string settings_state(std::size_t row) {
        auto change = ssdp(row).buttons->button_change();
        return change ? change->cget("-state") : "<none>";
    }
    // Every SSDP row with widgets shows what the table says row i shows.
    void expect_widgets_show_the_list() {
        std::size_t with_widgets = 0;
        for (std::size_t i = 0; i < table->shown_ssdp_count(); ++i) {
            const auto* row = table->ssdp_row_widgets(i);
            if (!row) continue;
            ++with_widgets;
            SCOPED_TRACE("row " + std::to_string(i));
            // shown_ssdp_row is the table's own record of what row i shows; the labels must agree
            // with it.
            const auto shown = table->shown_ssdp_row(i);
            EXPECT_EQ(text(row->name_label), shown.name);
            EXPECT_EQ(text(row->link_label), shown.link);
            EXPECT_EQ(option(row->name_label.path(), "-font"), font(shown.bold ? "bold" : ""));
            EXPECT_EQ(option(row->link_label.path(), "-foreground"), shown.link_colour);
            auto change = row->buttons->button_change();
            EXPECT_EQ(change ? change->cget("-state") : "none", shown.settings);
            // Odd indexes take "#eAeFeF" and even ones white; index i sits at grid row i + 1,
            // under the header.
            const char* colour = i % 2 == 1 ? "#eAeFeF" : "white";
            EXPECT_EQ(option(row->name_label.path(), "-background"), colour);
            EXPECT_EQ(option(row->buttons->frame().path(), "-background"), colour);
            EXPECT_EQ(grid_option(tk, row->link_label.path(), "-row"), std::to_string(i + 1));
            EXPECT_EQ(grid_option(tk, row->buttons->frame().path(), "-row"), std::to_string(i + 1));
        }
        // At least one drawn row, so the check cannot pass on an empty view.
        EXPECT_GT(with_widgets, 0u);
    }

    tk::Interp tk;
    DeviceRegistry registry;
    std::unique_ptr<QuorvelTable> table;
    std::vector<std::string> clicked;
    struct SettingsCall {
        std::string name, uuid, link;
    };
    std::vector<SettingsCall> settings_calls;
    std::vector<std::pair<DeviceProperties, std::string>> properties_calls;
    std::vector<std::string> properties_adapters;
    // Shared by add's device address and adapter; after n adds it equals n.
    int next_address = 0;
};

// With no devices only grid row 0 holds cells: five header cells tagged "header", a TSeparator
// stretched in column 1, and no row widget sets yet.
TEST_F(TableTest, AnEmptyListShowsOnlyTheHeader) {
    refresh();
    EXPECT_EQ(occupied_rows(), std::vector<int>{0});
    const auto header = cells_in_row(0);
    ASSERT_EQ(header.size(), 5u);
    EXPECT_EQ(text(tk::Widget(tk, header.at(0))), "SSDP Devices");
    EXPECT_EQ(text(tk::Widget(tk, header.at(2))), "URL / IP");
    for (const auto& [column, path] : header)
        EXPECT_EQ(table->cell_attributes(path)->tag, "header");
    EXPECT_EQ(tk("winfo", "class", header.at(1)).str(), "TSeparator");
    EXPECT_EQ(grid_option(tk, header.at(1), "-sticky"), "nesw");
    EXPECT_EQ(table->row_widget_sets(), 0u);
}

// Three devices fill grid rows 1 to 3 in white, "#eAeFeF", white, with each row's button frame in
// column 4.
TEST_F(TableTest, SsdpRowsTakeRowsFromOneWithAlternatingColours) {
    for (const char* name : {"alpha", "bravo", "charlie"})
        add({name, "http://x/" + std::string(name)});
    refresh();
    EXPECT_EQ(occupied_rows(), (std::vector<int>{0, 1, 2, 3}));
    const char* colours[] = {"white", "#eAeFeF", "white"};
    for (int row = 1; row <= 3; ++row) {
        const auto cells = cells_in_row(row);
        ASSERT_EQ(cells.size(), 5u) << row;
        for (const auto& [column, path] : cells)
            EXPECT_EQ(option(path, "-background"), colours[row - 1]) << path;
        EXPECT_EQ(cells.at(4), ssdp(row - 1).buttons->frame().path());
    }
    EXPECT_EQ(text(ssdp(1).name_label), "bravo");
    // The row colour runs unbroken across the row: the labels are as tall as the buttons.
    const auto& row = ssdp(1);
    // Equal heights mean the background covers the full row, with no gap above or below the
    // labels.
    const std::string row_height = tk("winfo", "height", row.buttons->frame().path()).str();
    EXPECT_EQ(tk("winfo", "height", row.name_label.path()).str(), row_height);
    EXPECT_EQ(tk("winfo", "height", row.link_label.path()).str(), row_height);
}

// Legacy rows alone still use the block at row 1000. It has two blank rows, the legacy header at
// 1002 and an empty row 1003, with devices from 1004. Its separator is sticky ns, unlike the SSDP
// header's.
TEST_F(TableTest, LegacyDevicesAloneBuildTheLegacyBlockAtRowThousand) {
    add_legacy("10.0.0.9");
    add_legacy("10.0.0.12");
    refresh();
    EXPECT_EQ(occupied_rows(), (std::vector<int>{0, 1000, 1001, 1002, 1004, 1005}));
    for (int row : {1000, 1001}) {
        const auto cells = cells_in_row(row);
        ASSERT_EQ(cells.size(), 5u);
        for (const auto& [column, path] : cells)
            EXPECT_EQ(table->cell_attributes(path)->tag, "blank");
    }
    const auto header = cells_in_row(1002);
    EXPECT_EQ(text(tk::Widget(tk, header.at(0))), "Legacy Protocol Devices");
    EXPECT_EQ(text(tk::Widget(tk, header.at(2))), "URL");
    EXPECT_EQ(grid_option(tk, header.at(1), "-sticky"), "ns");
    EXPECT_EQ(table->cell_attributes(header.at(3))->tag, "header_add");
    EXPECT_EQ(table->cell_attributes(header.at(4))->tag, "blank");

    // '10.0.0.12' sorts before '10.0.0.9'.
    EXPECT_EQ(text(legacy(0).name_label), "10.0.0.12");
    EXPECT_EQ(text(legacy(1).link_label), "http://10.0.0.9");
    EXPECT_EQ(option(legacy(0).name_label.path(), "-background"), "white");
    EXPECT_EQ(option(legacy(1).name_label.path(), "-background"), "#eAeFeF");
    for (const auto& path : legacy(1).cells)
        EXPECT_EQ(option(path, "-background"), "#eAeFeF") << path;
    const auto& link = legacy(0).link_label;
    // Legacy links look like openable SSDP links: blue, underlined, with the table's pointer
    // cursor.
    EXPECT_EQ(option(link.path(), "-foreground"), "blue");
    EXPECT_EQ(option(link.path(), "-font"), font("underline"));
    EXPECT_EQ(option(link.path(), "-cursor"), table->pointer_cursor);
    EXPECT_EQ(option(legacy(0).name_label.path(), "-font"), font("bold"));
    // The link cell's attributes carry the tag "old_local" and the full link for the click
    // callback.
    const auto attributes = table->cell_attributes(link.path());
    EXPECT_EQ(attributes->tag, "old_local");
    EXPECT_EQ(attributes->link, "http://10.0.0.12");
    EXPECT_EQ(cells_in_row(1004).size(), 5u);
    EXPECT_EQ(table->shown_legacy_row(1).name, "10.0.0.9");
}

// Row 1 and rows 1000 to 1004 are used; a single legacy device leaves 1005 empty.
TEST_F(TableTest, OneDeviceOfEachKindUsesRowsOneAndTheLegacyBlock) {
    add({"cam", "http://10.0.0.5/"});
    add_legacy("10.0.0.7");
    refresh();
    EXPECT_EQ(occupied_rows(), (std::vector<int>{0, 1, 1000, 1001, 1002, 1004}));
}

TEST_F(TableTest, EachDeviceKindGetsItsLook) {
    const std::string pointer = tk.pointer_cursor();
    struct Case {
        Device device;
        const char* name_style;
        const char* link_colour;
        const char* link_style;
        std::string link_cursor;
        const char* settings;  // "<none>", or the state after enable_all_buttons
    } cases[] = {
        {{"plain", "http://10.0.0.5/", std::nullopt}, "", "blue", "underline", pointer, "<none>"},
        {{"old firmware", "http://10.0.0.6/", ""},
         "bold",
         "blue",
         "underline",
         pointer,
         "disabled"},
        {{"old firmware mipas", "http://10.0.0.7/", "", true},
         "bold",
         "blue",
         "underline",
         pointer,
         "normal"},
        {{"current", "https://10.0.0.8/", "uuid-8"},
         "bold",
         "blue",
         "underline",
         pointer,
         "normal"},
        {{"mipas only", "http://10.0.0.9/", std::nullopt, true},
         "",
         "blue",
         "underline",
         pointer,
         "normal"},
        {{"no description", "https://10.0.0.10/", "uuid-10", false, QuorvelDeviceTag::NOT_LOCAL},
         "bold",
         "black",
         "bold",
         "",
         "normal"},
        // The maker's device with firmware too old (an empty UUID) is still
        // the maker's: its plain link is bold too.
        {{"old firmware bare address", "10.0.0.13", ""}, "bold", "black", "bold", "", "disabled"},
        {{"old firmware no description", "http://10.0.0.14/", "", false,
          QuorvelDeviceTag::NOT_LOCAL},
         "bold",
         "black",
         "bold",
         "",
         "disabled"},
        {{"bare address", "10.0.0.11", std::nullopt}, "", "black", "", "", "<none>"},
        {{"empty link", "", std::nullopt}, "", "black", "", "", "<none>"},
        {{"short link", "htt", std::nullopt}, "", "black", "", "", "<none>"},
        {{"upper case scheme", "HTTP://10.0.0.12/", std::nullopt}, "", "black", "", "", "<none>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device.name);
        // Clearing both the table and the registry draws each case's device into an empty table.
        table->delete_all_rows();
        registry.clear_all();
        add(c.device);
        refresh();
        ASSERT_EQ(table->shown_ssdp_count(), 1u);
        const auto& row = ssdp(0);
        EXPECT_EQ(text(row.name_label), c.device.name);
        EXPECT_EQ(option(row.name_label.path(), "-font"), font(c.name_style));
        EXPECT_EQ(option(row.link_label.path(), "-foreground"), c.link_colour);
        EXPECT_EQ(option(row.link_label.path(), "-font"), font(c.link_style));
        EXPECT_EQ(option(row.link_label.path(), "-cursor"), c.link_cursor);
        EXPECT_EQ(option(row.name_label.path(), "-anchor"), "w");
        // A refresh leaves settings buttons disabled, so they are enabled first to show which are
        // available.
        table->enable_all_buttons();
        EXPECT_EQ(settings_state(0), c.settings);
        expect_widgets_show_the_list();
    }
}

// Every cell of a row, spacers and button frame included, carries the device's tag, link, UUID and
// properties. The button frame also points at its ButtonSettings and flag. Paths that are no cell,
// and the interior itself, give nullopt.
TEST_F(TableTest, CellsCarryTheirDevicesAttributes) {
    add({"cam", "http://10.0.0.5/", "uuid-5"});
    add({"printer", "10.0.0.6", std::nullopt, false, QuorvelDeviceTag::NOT_LOCAL});
    refresh();
    const auto& cam = ssdp(0);
    for (const auto& label : {cam.name_label, cam.link_label}) {
        const auto attributes = table->cell_attributes(label.path());
        ASSERT_TRUE(attributes);
        EXPECT_EQ(attributes->tag, "local");
        EXPECT_EQ(attributes->link, "http://10.0.0.5/");
        EXPECT_EQ(attributes->uuid, "uuid-5");
        ASSERT_TRUE(attributes->other_data);
        EXPECT_EQ(attributes->other_data->at("friendlyName"), "cam");
    }
    EXPECT_EQ(table->cell_attributes(cam.left_spacer.path())->tag, "local");
    const auto printer = table->cell_attributes(ssdp(1).link_label.path());
    EXPECT_EQ(printer->tag, "not_local");
    EXPECT_EQ(printer->uuid, std::nullopt);
    const auto action = table->cell_attributes(cam.buttons->frame().path());
    EXPECT_EQ(action->tag, "local");
    EXPECT_EQ(action->button, cam.buttons.get());
    EXPECT_EQ(action->button_flag, true);
    EXPECT_EQ(table->cell_attributes(".nothing"), std::nullopt);
    EXPECT_EQ(table->cell_attributes(table->cells.path()), std::nullopt);
}

// Link clicks pass the clicked label's path, and the name label has no binding. The buttons pass
// the row's device and the adapter of the one SSDP device added, 10.254.0.1.
TEST_F(TableTest, ClicksReachTheCallbacksWithTheRowsDevice) {
    add({"cam", "http://10.0.0.5/", "uuid-5"});
    add_legacy("10.0.0.7");
    refresh();
    // Buttons start disabled after a refresh, so they are enabled before invoking.
    table->enable_all_buttons();
    tk.update();
    const auto& row = ssdp(0);
    tk("event", "generate", row.link_label.path(), "<Button-1>");
    tk("event", "generate", row.name_label.path(), "<Button-1>");  // the name is not bound
    tk("event", "generate", legacy(0).link_label.path(), "<Button-1>");
    EXPECT_EQ(clicked,
              (std::vector<std::string>{row.link_label.path(), legacy(0).link_label.path()}));

    tk(row.buttons->button_change()->path(), "invoke");
    ASSERT_EQ(settings_calls.size(), 1u);
    EXPECT_EQ(settings_calls[0].name, "cam");
    EXPECT_EQ(settings_calls[0].uuid, "uuid-5");
    EXPECT_EQ(settings_calls[0].link, "http://10.0.0.5/");
    tk(row.buttons->button_view().path(), "invoke");
    ASSERT_EQ(properties_calls.size(), 1u);
    EXPECT_EQ(properties_calls[0].first->at("friendlyName"), "cam");
    EXPECT_EQ(properties_calls[0].second, "http://10.0.0.5/");
    EXPECT_EQ(properties_adapters.at(0), "10.254.0." + std::to_string(next_address));
}

// A right click on any widget of a device row, buttons included, reports that row's device with
// the event's root coordinates and marks it as last clicked. Header cells and the interior report
// nothing.
TEST_F(TableTest, ARightClickAnywhereOnARowReportsItsDeviceAndWhere) {
    add({"cam", "http://10.0.0.5/", "uuid-5"});
    add({"printer", "10.0.0.6"});
    add_legacy("10.0.0.7");
    refresh();
    struct Call {
        DeviceRowPtr device;
        int x, y;
    };
    std::vector<Call> calls;
    table->right_click_func = [&](const DeviceRowPtr& device, int x, int y) {
        calls.push_back({device, x, y});
    };
    // Rows are compared as pointers, so the table must hand out the same row objects this snapshot
    // holds.
    const auto snapshot = registry.snapshot();
    const auto& cam = ssdp(0);
    const auto& printer = ssdp(1);
    const struct {
        std::string widget;
        DeviceRowPtr device;  // null: not a row
    } cases[] = {
        {cam.name_label.path(), snapshot->ssdp_devices[0]},
        {cam.left_spacer.path(), snapshot->ssdp_devices[0]},
        {cam.link_label.path(), snapshot->ssdp_devices[0]},
        {cam.right_spacer.path(), snapshot->ssdp_devices[0]},
        {cam.buttons->frame().path(), snapshot->ssdp_devices[0]},
        {cam.buttons->button_view().path(), snapshot->ssdp_devices[0]},
        {cam.buttons->button_change()->path(), snapshot->ssdp_devices[0]},
        // A row with the information button only.
        {printer.buttons->button_view().path(), snapshot->ssdp_devices[1]},
        {legacy(0).name_label.path(), snapshot->old_devices[0]},
        {legacy(0).link_label.path(), snapshot->old_devices[0]},
        {legacy(0).cells.back(), snapshot->old_devices[0]},
        {cells_in_row(0).at(0), nullptr},  // the header
        {cells_in_row(table->legacy_header_row()).at(0), nullptr},
        {table->cells.path(), nullptr},
    };
    // x grows by one per case, so a call left over from an earlier case would not match.
    int x = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.widget);
        calls.clear();
        tk("event", "generate", c.widget, "<Button-3>", "-rootx", ++x, "-rooty", 200);
        EXPECT_EQ(table->device_at(c.widget), c.device);
        if (!c.device) {
            EXPECT_TRUE(calls.empty());
            continue;
        }
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].device, c.device);
        EXPECT_EQ(calls[0].x, x);
        EXPECT_EQ(calls[0].y, 200);
        EXPECT_EQ(table->last_clicked_row(), c.device);
    }
    // Without a callback a right click only marks the row.
    table->right_click_func = nullptr;
    tk("event", "generate", cam.name_label.path(), "<Button-3>");
    EXPECT_EQ(table->last_clicked_row(), snapshot->ssdp_devices[0]);
}

// last_clicked_row follows the device, not the widgets. After an insertion rewrites the rows,
// bravo is still last clicked and shows in row 1; delete_all_rows then forgets it.
TEST_F(TableTest, TheLastClickedRowIsTheDeviceClickedWhateverTheRowShowsLater) {
    add({"bravo", "http://10.0.0.2/", "b"});
    add({"charlie", "10.0.0.3"});
    refresh();
    EXPECT_EQ(table->last_clicked_row(), nullptr);
    tk("event", "generate", ssdp(0).link_label.path(), "<Button-1>");
    ASSERT_TRUE(table->last_clicked_row());
    EXPECT_EQ(table->last_clicked_row()->name, "bravo");
    EXPECT_EQ(clicked.size(), 1u);  // the link's own click still runs

    add({"alpha", "http://10.0.0.1/", "a"});
    refresh();
    EXPECT_EQ(table->device_at(ssdp(0).name_label.path())->name, "alpha");
    EXPECT_EQ(table->last_clicked_row()->name, "bravo");
    EXPECT_EQ(table->name_label_of(table->last_clicked_row()), ssdp(1).name_label.path());

    const std::string old_row = ssdp(0).name_label.path();
    table->delete_all_rows();
    EXPECT_EQ(table->last_clicked_row(), nullptr);
    EXPECT_EQ(table->device_at(old_row), nullptr);
    // A device without a drawn row has no name label, given as "".
    EXPECT_EQ(table->name_label_of(registry.snapshot()->ssdp_devices[0]), "");
}

// Inserting alpha before the shown rows rewrites rows 0 and 1 in their existing widgets and builds
// only row 2. Each rewritten row takes its new device's colours, look, attributes and callbacks.
TEST_F(TableTest, AnInsertionAtTheTopRewritesTheRowsInPlace) {
    add({"bravo", "http://10.0.0.2/", "b"});
    add({"charlie", "10.0.0.3", std::nullopt});
    refresh();
    const std::vector<std::string> paths = {ssdp(0).name_label.path(), ssdp(1).name_label.path()};
    add({"alpha", "http://10.0.0.1/", "a"});
    refresh();
    ASSERT_EQ(table->shown_ssdp_count(), 3u);
    EXPECT_EQ(ssdp(0).name_label.path(), paths[0]);  // reused, not rebuilt
    EXPECT_EQ(ssdp(1).name_label.path(), paths[1]);
    const char* names[] = {"alpha", "bravo", "charlie"};
    const char* colours[] = {"white", "#eAeFeF", "white"};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& row = ssdp(i);
        EXPECT_EQ(text(row.name_label), names[i]);
        EXPECT_EQ(option(row.name_label.path(), "-background"), colours[i]);
        EXPECT_EQ(option(row.link_label.path(), "-background"), colours[i]);
        EXPECT_EQ(grid_option(tk, row.name_label.path(), "-row"), std::to_string(i + 1));
        // After this refresh settings buttons are disabled; charlie, with no UUID, has none.
        EXPECT_EQ(settings_state(i), i == 2 ? "<none>" : "disabled");
    }
    // charlie moved into the row that showed bravo's blue link: plain now.
    const auto& last = ssdp(2);
    EXPECT_EQ(text(last.link_label), "10.0.0.3");
    EXPECT_EQ(option(last.link_label.path(), "-foreground"), "black");
    EXPECT_EQ(option(last.name_label.path(), "-font"), font(""));
    EXPECT_EQ(table->cell_attributes(ssdp(1).link_label.path())->uuid, "b");
    EXPECT_EQ(table->cell_attributes(ssdp(1).name_label.path())->link, "http://10.0.0.2/");
    // A rewritten blue link keeps the pointer.
    EXPECT_EQ(option(ssdp(1).link_label.path(), "-cursor"), table->pointer_cursor);
    // The buttons act on the device the row shows now.
    tk(ssdp(1).buttons->button_view().path(), "invoke");
    EXPECT_EQ(properties_calls.at(0).first->at("friendlyName"), "bravo");
    tk(ssdp(0).buttons->button_change()->path(), "invoke");  // disabled: no call
    table->enable_all_buttons();
    tk(ssdp(0).buttons->button_change()->path(), "invoke");
    ASSERT_EQ(settings_calls.size(), 1u);
    EXPECT_EQ(settings_calls[0].name, "alpha");
    EXPECT_EQ(settings_calls[0].uuid, "a");
}

// A plain link has cursor "" on a row built for it and "arrow" once its widgets are rewritten for
// another plain device. "a scanner" sorts before "printer", so row 0's widgets are the ones
// rewritten.
TEST_F(TableTest, APlainLinkTakesTheArrowCursorWhenItsRowIsRewritten) {
    add({"printer", "10.0.0.6", std::nullopt});
    refresh();
    EXPECT_EQ(option(ssdp(0).link_label.path(), "-cursor"), "");
    // Its row is written for another device: the arrow; the row that is new
    // in this refresh has no cursor of its own.
    add({"a scanner", "10.0.0.5", std::nullopt});
    refresh();
    EXPECT_EQ(text(ssdp(0).link_label), "10.0.0.5");
    EXPECT_EQ(option(ssdp(0).link_label.path(), "-cursor"), "arrow");
    EXPECT_EQ(text(ssdp(1).link_label), "10.0.0.6");
    EXPECT_EQ(option(ssdp(1).link_label.path(), "-cursor"), "");
}

// An insertion before the shown legacy row rewrites that row's labels and attributes in place, and
// the earlier device moves into a new row at 1005.
TEST_F(TableTest, ALegacyDeviceInsertedBeforeAShownOneChangesItsRow) {
    add_legacy("10.0.0.9");
    refresh();
    const std::string link = legacy(0).link_label.path();
    add_legacy("10.0.0.12");
    refresh();
    EXPECT_EQ(legacy(0).link_label.path(), link);
    EXPECT_EQ(text(legacy(0).name_label), "10.0.0.12");
    EXPECT_EQ(text(legacy(0).link_label), "http://10.0.0.12");
    EXPECT_EQ(table->cell_attributes(link)->link, "http://10.0.0.12");
    EXPECT_EQ(table->cell_attributes(legacy(0).name_label.path())->link, "http://10.0.0.12");
    EXPECT_EQ(text(legacy(1).name_label), "10.0.0.9");
    EXPECT_EQ(occupied_rows(), (std::vector<int>{0, 1000, 1001, 1002, 1004, 1005}));
}

// At the refresh's first Tcl command a worker adds a legacy device, and the command waits up to
// ten seconds for it. The worker finishing in time shows the refresh does not hold the registry
// while it draws. Its device is still not shown, because one refresh draws one state of the list.
TEST_F(TableTest, ARefreshDrawsOneStateOfTheListWithoutHoldingIt) {
    add_many(25);
    // A worker adds a device while the refresh talks to the toolkit: it does
    // not wait for the window, and its device waits for the next refresh.
    bool worker_added = false;
    {
        CallProbe probe(tk);
        probe.at_first_call = [&] {
            auto worker = std::async(std::launch::async, [&] {
                registry.add_row_old_item("10.9.9.9", "http://10.9.9.9",
                                          QuorvelDeviceTag::OLD_LOCAL);
            });
            // A timeout here leaves worker_added false and fails the check below.
            worker_added = worker.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        };
        table->update_with_rewriting();
    }
    EXPECT_TRUE(worker_added);
    EXPECT_EQ(table->shown_ssdp_count(), 25u);
    EXPECT_EQ(table->shown_legacy_count(), 0u) << "one refresh draws one state of the list";
    tk.update();
    // 26 grid rows: the header and 25 SSDP rows, with no legacy block yet.
    EXPECT_EQ(int_of(tk("lindex", tk("grid", "size", table->cells.path()), 1)), 26);
    table->update_with_rewriting();
    EXPECT_EQ(table->shown_legacy_count(), 1u);
}

// With 1000 rows scrolled to the middle, refreshes with nothing new run no Tcl command at all. A
// new device makes the next refresh draw, and the one after it is silent again.
TEST_F(TableTest, ARefreshThatFindsNothingNewMakesNoToolkitCall) {
    add_many(1000);
    add_legacy("10.0.0.7");
    refresh();
    scroll_to(0.5);
    {
        CallProbe probe(tk);
        table->update_with_rewriting();
        table->update_with_rewriting();
        EXPECT_EQ(probe.calls, 0u) << ::testing::PrintToString(probe.commands);
    }
    // A change is drawn, then nothing again.
    add({"!first", "http://10.9.0.1/", "first"});
    {
        CallProbe probe(tk);
        table->update_with_rewriting();
        EXPECT_GT(probe.calls, 0u);
    }
    // update settles the drawn change, so the last probe sees only the refresh.
    tk.update();
    CallProbe probe(tk);
    table->update_with_rewriting();
    EXPECT_EQ(probe.calls, 0u) << ::testing::PrintToString(probe.commands);
}

// Rows far from the view have no widgets and no grid cells, yet the grid places every row as if
// all were drawn. Widgets reach one view's height below the view, and beyond lies past that.
// Example: a 400-pixel view with 20-pixel rows gives beyond = 3 * 400 / 20 + 2 = 62.
TEST_F(TableTest, RowsFarFromTheViewHaveNoWidgetsButKeepTheirSpace) {
    add_many(1000);
    refresh();
    ASSERT_TRUE(table->great_table->vscrollbar->active);
    const int row_height = int_of(tk("winfo", "height", ssdp(0).name_label.path()));
    const int header_height = row_box(0).second;
    const int view = int_of(tk("winfo", "height", canvas()));
    // The view and a view's height below it have widgets; nothing further does.
    const int beyond = 3 * view / row_height + 2;
    EXPECT_TRUE(table->ssdp_row_widgets(static_cast<std::size_t>(view / row_height)));
    for (int i : {beyond, 500, 999}) {
        EXPECT_FALSE(table->ssdp_row_widgets(static_cast<std::size_t>(i))) << i;
        EXPECT_TRUE(cells_in_row(i + 1).empty()) << i;
    }
    // Every row, with widgets or without, where it would be with them all.
    for (int row : {1, 2, 7, beyond + 1, 500, 999, 1000}) {
        SCOPED_TRACE("grid row " + std::to_string(row));
        // Row r starts at header_height + (r - 1) * row_height; with a 30-pixel header and
        // 20-pixel rows, row 500 starts at 30 + 499 * 20 = 10010.
        EXPECT_EQ(row_box(row), std::pair(header_height + (row - 1) * row_height, row_height));
    }
    EXPECT_EQ(int_of(tk("winfo", "reqheight", table->cells.path())),
              header_height + 1000 * row_height);
    expect_widgets_show_the_list();
}

// After 800 more devices the number of widget sets stays what 200 needed. After scrolling through
// the whole list and back it stays within bound.
TEST_F(TableTest, TheWidgetsStayFewWhateverTheNumberOfDevices) {
    add_many(200);
    refresh();
    const std::size_t sets_at_200 = table->row_widget_sets();
    add_many(800, 20000);
    refresh();
    EXPECT_EQ(table->row_widget_sets(), sets_at_200);
    const int row_height = int_of(tk("winfo", "height", ssdp(0).name_label.path()));
    const int view = int_of(tk("winfo", "height", canvas()));
    // The view and a view's height above and below it, and a spare per parity.
    const std::size_t bound = static_cast<std::size_t>(3 * view / row_height + 6);
    // Through the whole list a view at a time, then back: the sets are reused.
    for (int step = 0; step <= 40; ++step) scroll_to(step / 40.0);
    scroll_to(0.0);
    EXPECT_LE(table->row_widget_sets(), bound);
    // Five widgets a set, the header's five cells and three helpers.
    EXPECT_LE(children(), static_cast<int>(5 * bound + 8));
    expect_widgets_show_the_list();
}

// Builds 995 maker's devices and six others, the last named to sort last, then scrolls to the end
// two ways, by moving the view and by wheel events. Both must show the final rows with the colours
// and buttons of an unscrolled table.
TEST_F(TableTest, ScrollingToTheEndShowsTheLastDevicesWithTheirColoursAndButtons) {
    // The maker's devices first: 995 of them, then six others.
    for (int i = 0; i < 1000; ++i) {
        std::optional<std::string> uuid;
        // Indexes 0, 200, 400, 600 and 800 get no UUID, so they sort after the maker's devices;
        // device 10999 becomes the last maker's row, index 994.
        if (i % 200 != 0) uuid = "uuid-" + std::to_string(i);
        const std::string address =
            "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250);
        add({"device " + std::to_string(10000 + i), i % 7 == 0 ? address : "http://" + address,
             uuid});
    }
    add({"zz last plain", "10.2.0.1"});
    refresh();
    table->enable_all_buttons();
    struct Way {
        const char* what;
        std::function<void()> scroll;
    } ways[] = {
        {"scrollbar", [&] { scroll_to(1.0); }},
        {"wheel",
         [&] {
             scroll_to(0.0);
             // Ten units of a tenth of the view each: a view at a time.
             for (int i = 0; i < 150; ++i)
                 tk("event", "generate", canvas(), "<MouseWheel>", "-delta", -1200);
             tk.update();
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        way.scroll();
        ASSERT_GT(view_top(), 0);
        EXPECT_FALSE(table->ssdp_row_widgets(0));
        const auto& last = ssdp(1000);
        EXPECT_EQ(text(last.name_label), "zz last plain");
        EXPECT_EQ(option(last.name_label.path(), "-background"), "white");  // grid row 1001
        EXPECT_FALSE(last.buttons->button_change());
        EXPECT_EQ(option(last.link_label.path(), "-cursor"), "arrow");
        EXPECT_EQ(option(ssdp(999).link_label.path(), "-background"), "#eAeFeF");
        // The last of the maker's devices.
        EXPECT_EQ(text(ssdp(994).name_label), "device 10999");
        EXPECT_EQ(option(ssdp(994).name_label.path(), "-font"), font("bold"));
        EXPECT_EQ(option(ssdp(993).link_label.path(), "-background"), "#eAeFeF");
        EXPECT_EQ(settings_state(994), "normal");
        // The last row is at the bottom of the view.
        const int bottom = view_top() + int_of(tk("winfo", "height", canvas()));
        EXPECT_EQ(int_of(tk("winfo", "y", last.name_label.path())) +
                      int_of(tk("winfo", "height", last.name_label.path())),
                  bottom);
        expect_widgets_show_the_list();
    }
}

// At several scroll positions, each drawn row's link, information and settings buttons must reach
// the device with that index in the snapshot.
TEST_F(TableTest, AClickAfterScrollingReachesTheDeviceShown) {
    add_many(300);
    refresh();
    // Enabled so the settings buttons run their callback when invoked.
    table->enable_all_buttons();
    const DeviceSnapshotPtr devices = registry.snapshot();
    std::map<std::string, std::set<std::size_t>> rows_of_label;  // a recycled label's rows
    for (double fraction : {0.0, 0.5, 1.0, 0.25, 0.0}) {
        SCOPED_TRACE(fraction);
        scroll_to(fraction);
        for (std::size_t i = 0; i < devices->ssdp_devices.size(); ++i) {
            const auto* row = table->ssdp_row_widgets(i);
            if (!row) continue;
            const QuorvelDeviceRow& device = *devices->ssdp_devices[i];
            rows_of_label[row->link_label.path()].insert(i);
            clicked.clear();
            properties_calls.clear();
            settings_calls.clear();
            tk("event", "generate", row->link_label.path(), "<Button-1>");
            ASSERT_EQ(clicked.size(), 1u);
            EXPECT_EQ(table->cell_attributes(clicked[0])->link, device.link) << i;
            tk(row->buttons->button_view().path(), "invoke");
            ASSERT_EQ(properties_calls.size(), 1u);
            EXPECT_EQ(properties_calls[0].first->at("friendlyName"), device.name);
            if (auto change = row->buttons->button_change()) {
                tk(change->path(), "invoke");
                ASSERT_EQ(settings_calls.size(), 1u);
                EXPECT_EQ(settings_calls[0].name, device.name);
                EXPECT_EQ(settings_calls[0].uuid, device.uuid.value_or("<absent>"));
            }
        }
    }
    std::size_t recycled = 0;
    // Counts link labels that showed more than one index across the scroll positions; more than
    // ten means the clicks went through reused widgets.
    for (const auto& [label, rows] : rows_of_label) recycled += rows.size() > 1;
    EXPECT_GT(recycled, 10u) << "the clicks went to widgets that showed other rows before";
}

// A row drawn later by see_ssdp_row takes the table's current button state. That is disabled after
// the refresh, normal after enable_all_buttons, and disabled after disable_all_buttons until the
// next enable.
TEST_F(TableTest, RowsScrolledIntoViewTakeTheButtonsStateOfTheTable) {
    add_many(300);  // rows 0 to 99 are the maker's devices
    refresh();      // a search: every settings button off
    table->see_ssdp_row(60);
    EXPECT_EQ(settings_state(60), "disabled");
    table->enable_all_buttons();  // the search has ended
    ASSERT_FALSE(table->ssdp_row_widgets(95));
    table->see_ssdp_row(95);
    EXPECT_EQ(settings_state(95), "normal");
    EXPECT_EQ(table->shown_ssdp_row(3).settings, "normal");
    table->disable_all_buttons();  // a settings change
    table->see_ssdp_row(0);
    EXPECT_EQ(settings_state(0), "disabled");
    table->enable_all_buttons();
    EXPECT_EQ(settings_state(0), "normal");
    // The information buttons stay usable throughout.
    EXPECT_EQ(ssdp(1).buttons->button_view().cget("-state"), "normal");
}

// delete_all_rows leaves only header row 0 and shrinks the grid back to one row; a later refresh
// builds the legacy block at 1000 again.
TEST_F(TableTest, DeleteAllRowsKeepsExactlyTheHeader) {
    add({"cam", "http://10.0.0.5/", "uuid"});
    add_legacy("10.0.0.7");
    refresh();
    table->delete_all_rows();
    tk.update();
    EXPECT_EQ(occupied_rows(), std::vector<int>{0});
    EXPECT_EQ(int_of(tk("lindex", tk("grid", "size", table->cells.path()), 1)), 1);
    EXPECT_EQ(table->shown_ssdp_count(), 0u);
    EXPECT_EQ(table->shown_legacy_count(), 0u);
    EXPECT_FALSE(table->ssdp_row_widgets(0));
    registry.clear_all();
    add_legacy("10.0.0.8");
    refresh();
    EXPECT_EQ(occupied_rows(), (std::vector<int>{0, 1000, 1001, 1002, 1004}));
    EXPECT_EQ(text(legacy(0).name_label), "10.0.0.8");
}

TEST_F(TableTest, ASearchMakesNoNewWidgetNames) {
    // Tk keeps every widget name it has seen for good: the rows of a search
    // are drawn with the widgets of the last one.
    const auto search = [&](int devices) {
        table->delete_all_rows();
        tk.update();
        registry.clear_all();
        add_many(devices);
        add_legacy("10.0.0.7");
        refresh();
        for (int step = 0; step <= 20; ++step) scroll_to(step / 20.0);
        // The sorted child names must match across searches of 300, 300 and 120 devices: each
        // search reuses the same names and adds none.
        return tk("lsort", tk("winfo", "children", table->cells.path())).str();
    };
    const std::string first = search(300);
    EXPECT_EQ(search(300), first);
    EXPECT_EQ(search(120), first);
}

// enable_all_buttons switches on only available settings buttons, and disable_all_buttons turns
// all of them off. A refresh that draws a change turns them off again.
TEST_F(TableTest, SwitchingAllButtonsLeavesUnavailableOnesOff) {
    add({"a current", "http://10.0.0.1/", "uuid-1"});
    add({"b old firmware", "http://10.0.0.2/", ""});
    add({"c other", "http://10.0.0.3/", std::nullopt});
    refresh();
    EXPECT_EQ(settings_state(0), "disabled");
    EXPECT_EQ(settings_state(1), "disabled");
    table->enable_all_buttons();
    EXPECT_EQ(settings_state(0), "normal");
    EXPECT_EQ(settings_state(1), "disabled");
    EXPECT_EQ(settings_state(2), "<none>");
    table->disable_all_buttons();
    EXPECT_EQ(settings_state(0), "disabled");
    // The information buttons stay usable throughout.
    EXPECT_EQ(ssdp(2).buttons->button_view().cget("-state"), "normal");
    // A refresh that draws a change switches them off again.
    table->enable_all_buttons();
    add({"d later", "http://10.0.0.4/", "uuid-4"});
    refresh();
    EXPECT_EQ(settings_state(0), "disabled");
    EXPECT_EQ(table->shown_ssdp_row(0).settings, "disabled");
}

// A rewritten row decides its buttons as a new row does: MIPAS support counts.
TEST_F(TableTest, ARewrittenRowKeepsTheSettingsChangeOfAMipasDevice) {
    // MIPAS support makes settings available with an empty or absent UUID, while an empty UUID
    // without it leaves the button unavailable. After alpha is inserted, each device redrawn into
    // other widgets must get the same flag, tooltip, cursor and settings UUID as a new row.
    add({"b mipas empty uuid", "http://10.0.0.2/", "", true});
    add({"c mipas no uuid", "http://10.0.0.3/", std::nullopt, true});
    add({"d old firmware", "http://10.0.0.4/", ""});
    refresh();
    table->enable_all_buttons();
    EXPECT_EQ(settings_state(0), "normal");
    EXPECT_EQ(settings_state(1), "normal");
    EXPECT_EQ(settings_state(2), "disabled");
    EXPECT_EQ(ssdp(0).buttons->button_change()->cget("-cursor"), table->pointer_cursor);

    // An insertion moves each device into the row above's widgets.
    add({"a first", "http://10.0.0.1/", "uuid-1"});
    refresh();
    table->enable_all_buttons();
    const char* states[] = {"normal", "normal", "normal", "disabled"};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(settings_state(i), states[i]) << i;
    EXPECT_TRUE(ssdp(2).buttons->button_flag());
    EXPECT_EQ(ssdp(2).buttons->change_tooltip_text(), ButtonSettings::SETTINGS_TIP);
    EXPECT_EQ(ssdp(3).buttons->change_tooltip_text(), ButtonSettings::SETTINGS_TIP_UNAVAILABLE);
    EXPECT_EQ(ssdp(3).buttons->button_change()->cget("-cursor"), "question_arrow");
    tk(ssdp(2).buttons->button_change()->path(), "invoke");
    ASSERT_EQ(settings_calls.size(), 1u);
    EXPECT_EQ(settings_calls[0].name, "c mipas no uuid");
    EXPECT_EQ(settings_calls[0].uuid, "<absent>");
}

// Names and links containing Tcl brackets, %W, braces, $ and a backslash must appear as written
// and reach clicks and callbacks unchanged. The marker file would appear if any of that text were
// run as a Tcl script.
TEST_F(TableTest, NetworkTextIsShownLiterallyAndRunsNothing) {
    const auto marker =
        std::filesystem::temp_directory_path() / ("quorvel-table-" + std::to_string(::getpid()));
    // Removed first, so a file left by another run cannot fail the test.
    std::filesystem::remove(marker);
    const std::string hostile = "[exec touch " + marker.string() + "]";
    add({hostile, "http://" + hostile + " %W {", hostile});
    add({"$env(HOME) \\", hostile});
    add_legacy(hostile);
    refresh();
    table->enable_all_buttons();
    tk.update();
    const auto& row = ssdp(0);  // the maker's device first
    EXPECT_EQ(text(row.name_label), hostile);
    EXPECT_EQ(text(row.link_label), "http://" + hostile + " %W {");
    EXPECT_EQ(text(ssdp(1).name_label), "$env(HOME) \\");
    EXPECT_EQ(text(legacy(0).link_label), "http://" + hostile);
    tk("event", "generate", row.link_label.path(), "<Button-1>");
    tk("event", "generate", legacy(0).link_label.path(), "<Button-1>");
    EXPECT_EQ(clicked.size(), 2u);
    EXPECT_EQ(table->cell_attributes(clicked.at(0))->link, "http://" + hostile + " %W {");
    tk(row.buttons->button_change()->path(), "invoke");
    tk(row.buttons->button_view().path(), "invoke");
    ASSERT_EQ(settings_calls.size(), 1u);
    EXPECT_EQ(settings_calls[0].uuid, hostile);
    tk.update();
    EXPECT_FALSE(std::filesystem::exists(marker));
}

// Long text is cut only on screen. The name becomes cut_text's result for 256, and the link its
// first 255 characters plus the ending the test expects. Attributes and callbacks still get the
// whole text.
TEST_F(TableTest, LongNamesAndLinksAreCutOnScreenOnly) {
    std::string long_name;
    for (int i = 0; i < 100; ++i) long_name += "Kamera\xC3\xA9";  // 700 characters
    const std::string long_link = "http://10.0.0.5/" + std::string(5000, 'p');
    add({long_name, long_link, "uuid-5"});
    refresh();
    table->enable_all_buttons();
    const auto& row = ssdp(0);
    EXPECT_EQ(text(row.name_label), cut_text(long_name, 256));
    EXPECT_EQ(text(row.link_label), long_link.substr(0, 255) + "\xE2\x80\xA6");
    EXPECT_EQ(table->shown_ssdp_row(0).name, text(row.name_label));
    // What is opened, and what the dialogs get, is the whole text.
    EXPECT_EQ(table->cell_attributes(row.link_label.path())->link, long_link);
    tk(row.buttons->button_change()->path(), "invoke");
    tk(row.buttons->button_view().path(), "invoke");
    ASSERT_EQ(settings_calls.size(), 1u);
    EXPECT_EQ(settings_calls[0].name, long_name);
    EXPECT_EQ(settings_calls[0].link, long_link);
    EXPECT_EQ(properties_calls.at(0).second, long_link);
}

// Widening the window by 200 pixels gives the name and link columns the same extra width, at least
// 90 pixels each.
TEST_F(TableTest, TheTwoTextColumnsShareExtraWidth) {
    add({"cam", "http://10.0.0.5/", "uuid"});
    refresh();
    auto column_width = [&](int column) {
        // Element 2 of a header cell's bbox is its column's width.
        return int_of(tk("lindex", tk("grid", "bbox", table->cells.path(), column, 0), 2));
    };
    const int name = column_width(0), link = column_width(2);
    tk("wm", "geometry", ".", "800x400");
    // The new size arrives through the event loop; wait until the root is 800 wide.
    ASSERT_TRUE(pump_until([&] { return int_of(tk("winfo", "width", ".")) == 800; }));
    tk.update();
    EXPECT_EQ(column_width(0) - name, column_width(2) - link);
    EXPECT_GE(column_width(0) - name, 90);
    EXPECT_GE(column_width(0), 200);
}

// A wide label far below the view weighs on its column as if it were drawn:
// the columns do not change when it scrolls into view.
TEST_F(TableTest, AWideTextOutOfViewSizesItsColumnAsWhenItIsDrawn) {
    // The 120-W name belongs to the last of 201 rows, far below the view, so it starts without
    // widgets.
    add_many(200);
    add({"zz " + std::string(120, 'W'), "http://10.2.0.1/"});  // the last row
    refresh();
    auto columns = [&] {
        std::vector<std::string> boxes;
        for (int column = 0; column < 5; ++column)
            boxes.push_back(tk("grid", "bbox", table->cells.path(), column, 0).str());
        return boxes;
    };
    ASSERT_FALSE(table->ssdp_row_widgets(200));
    const auto far = columns();
    scroll_to(1.0);
    ASSERT_TRUE(table->ssdp_row_widgets(200));
    EXPECT_EQ(columns(), far);
    // The width holders hide below the header labels.
    const std::string stacking = tk("winfo", "children", table->cells.path()).str();
    const auto header = cells_in_row(0);
    // winfo children lists children in stacking order, lowest first, so each holder must come
    // before the first header label.
    for (const char* holder : {"namewidth", "linkwidth"})
        EXPECT_LT(stacking.find(table->cells.child(holder) + " "), stacking.find(header.at(0)));
}

// A name of two lines makes its row taller, drawn or not.
TEST_F(TableTest, ATallRowKeepsItsHeightWithOrWithoutWidgets) {
    // The two-line device is found by name in the sorted snapshot. Its row's box, and that of a
    // row 30 below, are measured before it has widgets and must not change once it gets them.
    add_many(200);
    const std::string name = "device 10149b\nsecond line";
    add({name, "http://10.2.0.1/"});
    refresh();
    const auto& devices = registry.snapshot()->ssdp_devices;
    std::size_t index = 0;
    while (devices.at(index)->name != name) ++index;
    const int row = static_cast<int>(index) + 1;
    ASSERT_FALSE(table->ssdp_row_widgets(index));
    const auto tall = row_box(row);
    const auto below = row_box(row + 30);
    EXPECT_GT(tall.second, row_box(row - 1).second);
    table->see_ssdp_row(index);
    ASSERT_TRUE(table->ssdp_row_widgets(index));
    tk.update();
    EXPECT_EQ(row_box(row), tall);
    EXPECT_EQ(row_box(row + 30), below);
    EXPECT_EQ(int_of(tk("winfo", "height", ssdp(index).name_label.path())), tall.second);
    EXPECT_EQ(text(ssdp(index).name_label), name);
}

// Growing TkDefaultFont by 8 restyles the drawn labels and resizes every row's reserved space; a
// legacy row drawn afterwards uses the new font too.
TEST_F(TableTest, AFontChangeRestylesTheRowsAndTheirSpace) {
    add_many(200);
    add_legacy("10.0.0.7");
    refresh();
    const int size = int_of(tk("font", "actual", "TkDefaultFont", "-size"));
    tk("font", "configure", "TkDefaultFont", "-size", size + 8);
    tk.update();
    EXPECT_EQ(option(ssdp(0).name_label.path(), "-font"), font("bold"));
    const int row_height = int_of(tk("winfo", "height", ssdp(1).name_label.path()));
    EXPECT_EQ(row_box(150).second, row_height);
    // Row 150 begins after the header and 149 rows of the new height.
    EXPECT_EQ(row_box(150).first, row_box(0).second + 149 * row_height);
    table->see_legacy_row(0);
    EXPECT_EQ(option(legacy(0).link_label.path(), "-font"), font("underline"));
    expect_widgets_show_the_list();
}

// With 998 SSDP rows the legacy block stays at 1000. With 1000 rows it moves to 2000, its header
// at 2002, an empty 2003, and devices from 2004.
TEST_F(TableTest, MoreThanNineHundredNinetyNineDevicesPushTheLegacyBlockDown) {
    add_legacy("10.3.0.1");
    add_many(998);
    refresh();
    EXPECT_EQ(table->legacy_header_row(), 1000);
    add({"device 20000", "http://10.4.0.1"});
    add({"device 20001", "http://10.4.0.2"});
    add_legacy("10.3.0.2");
    refresh();
    ASSERT_EQ(table->shown_ssdp_count(), 1000u);
    table->see_ssdp_row(999);
    EXPECT_EQ(grid_option(tk, ssdp(999).name_label.path(), "-row"), "1000");
    EXPECT_EQ(text(ssdp(999).name_label), "device 20001");
    const int base = table->legacy_header_row();
    EXPECT_EQ(base, 2000);
    table->see_legacy_row(1);
    EXPECT_EQ(cells_in_row(base + 2).size(), 5u);
    EXPECT_EQ(text(tk::Widget(tk, cells_in_row(base + 2).at(0))), "Legacy Protocol Devices");
    EXPECT_EQ(grid_option(tk, legacy(0).name_label.path(), "-row"), std::to_string(base + 4));
    EXPECT_EQ(grid_option(tk, legacy(1).link_label.path(), "-row"), std::to_string(base + 5));
    EXPECT_EQ(option(legacy(1).name_label.path(), "-background"), "#eAeFeF");
    EXPECT_TRUE(cells_in_row(base + 3).empty());
    EXPECT_TRUE(cells_in_row(1004).empty());
    // Everything in order, top to bottom: the legacy block is below the last SSDP row.
    EXPECT_LT(int_of(tk("winfo", "y", ssdp(999).name_label.path())),
              int_of(tk("winfo", "y", cells_in_row(base).at(0))));
}

// With icons missing, every refresh throws TclError and the next one tries again, while the
// registry still takes new devices.
TEST_F(TableTest, ARefreshThatFailsLeavesTheListUsable) {
    const auto empty =
        std::filesystem::temp_directory_path() / ("quorvel-noicons-" + std::to_string(::getpid()));
    std::filesystem::create_directories(empty);
    table.reset();
    table = make_table(empty);
    add({"cam", "http://10.0.0.5/", "uuid"});
    EXPECT_THROW(table->update_with_rewriting(), tk::TclError);
    EXPECT_THROW(table->update_with_rewriting(), tk::TclError) << "the next refresh tries again";
    add({"printer", "http://10.0.0.6/", std::nullopt});
    EXPECT_EQ(registry.snapshot()->ssdp_devices.size(), 2u);
    std::filesystem::remove_all(empty);
}

// When an insertion redraws row 0's widgets for another device, the bold name follows the new
// device's UUID, even an empty one. The moved device keeps its own look in row 1.
TEST_F(TableTest, ARewrittenRowIsBoldExactlyWhenItsNewDeviceHasAUuidEvenAnEmptyOne) {
    struct Case {
        const char* what;
        Device first;     // shown in row 0 before the insertion
        Device inserted;  // sorts before it, so it is drawn into row 0's widgets
    } cases[] = {
        {"plain row rewritten with an empty UUID",
         {"bravo", "http://10.0.0.2/", std::nullopt, true},
         {"alpha", "http://10.0.0.1/", ""}},
        {"bold row rewritten without a UUID",
         {"bravo", "http://10.0.0.2/", "b"},
         {"alpha", "http://10.0.0.1/", std::nullopt, true}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        table->delete_all_rows();
        registry.clear_all();
        add(c.first);
        refresh();
        const std::string path = ssdp(0).name_label.path();
        add(c.inserted);
        refresh();
        ASSERT_EQ(ssdp(0).name_label.path(), path) << "the row was not rewritten in place";
        ASSERT_EQ(text(ssdp(0).name_label), "alpha");
        EXPECT_EQ(option(path, "-font"), font(c.inserted.uuid ? "bold" : ""));
        EXPECT_EQ(option(ssdp(1).name_label.path(), "-font"), font(c.first.uuid ? "bold" : ""));
    }
}

// bgerror is aliased to a recording command, so errors raised from the event loop become visible.
// The root is destroyed with a tooltip timer pending, and the table is reset after its window.
// Then 1.5 seconds of events must report no background error.
TEST_F(TableTest, TheTableOutlivingItsWindowGoesQuietly) {
    add({"cam", "http://10.0.0.5/", "uuid"});
    add({"printer", "10.0.0.6", std::nullopt});
    add_legacy("10.0.0.7");
    refresh();
    std::vector<std::string> background_errors;
    const std::string record = tk.add_command("bgerror", [&](const std::vector<Obj>& args) {
        background_errors.push_back(args.empty() ? "" : args[0].str());
        return Obj();
    });
    tk("interp", "alias", "", "bgerror", "", record);
    // The tooltip's timer is pending when the window goes.
    tk("event", "generate", ssdp(0).buttons->button_view().path(), "<Enter>");
    tk("destroy", ".");  // the program's close: the window goes first, the table after
    EXPECT_NO_THROW(table.reset());
    // Past the tooltip's delay: nothing of the table may still run.
    testing::pump_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(background_errors, std::vector<std::string>{});
}

// The font name must be a named font; "NoSuchFont" makes the constructor throw.
TEST(Table, AFontThatIsNoNamedFontIsRefused) {
    tk::Interp tk;
    DeviceRegistry registry;
    EXPECT_THROW(
        QuorvelTable(tk, registry, ".", 0, 0, 300, {}, {}, {}, QUORVEL_SOURCE_DIR, "NoSuchFont"),
        tk::TclError);
}

// The legacy block starts at 1000 until the SSDP count reaches 1000, then at the next multiple of
// 1000 above the count: 1000 gives 2000, 4096 gives 5000.
TEST(LegacyBlockRow, StaysAtThousandUntilTheSsdpRowsReachIt) {
    const std::pair<std::size_t, int> cases[] = {
        {0, 1000},    {1, 1000},    {998, 1000},  {999, 1000},  {1000, 2000},
        {1001, 2000}, {1999, 2000}, {2000, 3000}, {4096, 5000},
    };
    for (const auto& [count, row] : cases) EXPECT_EQ(legacy_block_row(count), row) << count;
}

// Pixel bands are half-open [from, to), and the answers are index ranges [first, last). The band 0
// to 21 meets pixel 20, row 0's first, while 0 to 20 meets only the header. An inverted band meets
// nothing.
TEST(RowLayout, TellsWhichRowsABandOfPixelsMeets) {
    RowLayout layout;
    // Header 20; SSDP rows 10, 10, 30, 10 (tops 20, 30, 40, 70, bottom 80);
    // block 50; legacy rows 5, 5 (tops 130, 135, bottom 140).
    layout.reset(20, {10, 10, 30, 10}, 50, {5, 5});
    EXPECT_EQ(layout.ssdp_top(3), 70);
    EXPECT_EQ(layout.legacy_top(0), 130);
    EXPECT_EQ(layout.height(), 140);
    using Range = std::pair<std::size_t, std::size_t>;
    const struct {
        double from, to;
        Range ssdp, legacy;
    } cases[] = {
        {0, 20, {0, 0}, {0, 0}},       // the header alone
        {0, 21, {0, 1}, {0, 0}},       // the first pixel of row 0
        {29.5, 30, {0, 1}, {0, 0}},    // its last
        {30, 41, {1, 3}, {0, 0}},      // rows 1 and 2
        {45, 60, {2, 3}, {0, 0}},      // inside the tall row
        {79, 131, {3, 4}, {0, 1}},     // across the block
        {-500, 5000, {0, 4}, {0, 2}},  // everything
        {140, 400, {0, 0}, {0, 0}},    // below the table
        {60, 50, {0, 0}, {0, 0}},      // an empty band
    };
    for (const auto& c : cases) {
        EXPECT_EQ(layout.ssdp_rows_between(c.from, c.to), c.ssdp) << c.from << "-" << c.to;
        EXPECT_EQ(layout.legacy_rows_between(c.from, c.to), c.legacy) << c.from << "-" << c.to;
    }
    // Without legacy rows the block takes no space.
    layout.reset(20, {10}, 50, {});
    EXPECT_EQ(layout.height(), 30);
    EXPECT_EQ(layout.legacy_rows_between(0, 1000), Range(0, 0));
}

TEST_F(TableTest, AGoneRowIsGreyWithItsButtonsOffAndItsReasonAsTooltipUntilItIsBack) {
    // Each Heard gives an identity, location, a max age of 30 minutes and the time it was heard,
    // passed to the registry as the device's last announcement.
    const auto heard = [](const std::string& identity, const std::string& ip) {
        return Heard{identity, "http://" + ip + "/d.xml", std::chrono::seconds(1800),
                     Moment::now()};
    };
    const Heard cam = heard("uuid:cam", "10.0.0.1");
    const Heard other = heard("uuid:other", "10.0.0.2");
    auto properties = std::make_shared<const PropertyMap>();
    registry.add_row_ssdp_item("cam", "http://10.0.0.1/", "10.0.0.1", "uuid-1", properties,
                               QuorvelDeviceTag::LOCAL, "", &cam);
    registry.add_row_ssdp_item("other", "http://10.0.0.2/", "10.0.0.2", std::nullopt, properties,
                               QuorvelDeviceTag::LOCAL, "", &other);
    refresh();
    table->enable_all_buttons();
    ASSERT_EQ(ssdp(0).buttons->button_change()->cget("-state"), "normal");

    ASSERT_TRUE(registry.said_goodbye("uuid:cam", Moment::now()));
    // After said_goodbye the table is no longer current until a refresh draws the change.
    EXPECT_FALSE(table->is_current());
    refresh();
    // A search's end must not re-enable a gone row: its settings and information buttons stay
    // disabled, and its name and link turn grey with a "Said goodbye at" tooltip.
    table->enable_all_buttons();  // a search's end: the gone row's buttons stay off
    tk.update();
    const QuorvelTable::SsdpRowWidgets& gone = ssdp(0);
    EXPECT_EQ(gone.name_label.cget("-foreground"), QuorvelTable::GONE_TEXT_COLOR);
    EXPECT_EQ(gone.link_label.cget("-foreground"), QuorvelTable::GONE_TEXT_COLOR);
    EXPECT_EQ(gone.buttons->button_change()->cget("-state"), "disabled");
    EXPECT_EQ(gone.buttons->button_view().cget("-state"), "disabled");
    ASSERT_TRUE(gone.name_tip);
    EXPECT_TRUE(gone.name_tip->text().starts_with("Said goodbye at ")) << gone.name_tip->text();
    EXPECT_EQ(gone.link_tip->text(), gone.name_tip->text());
    EXPECT_TRUE(table->shown_ssdp_row(0).gone);
    EXPECT_EQ(table->shown_ssdp_row(0).settings, "disabled");
    // The other row is untouched.
    EXPECT_EQ(ssdp(1).name_label.cget("-foreground"), "black");
    EXPECT_EQ(ssdp(1).buttons->button_view().cget("-state"), "normal");

    // Hearing the device again with its location and max age marks it present, so the next refresh
    // restores black and blue text, working buttons and an empty tip.
    registry.heard("uuid:cam", cam.location, cam.max_age, Moment::now());
    refresh();
    table->enable_all_buttons();
    tk.update();
    const QuorvelTable::SsdpRowWidgets& back = ssdp(0);
    EXPECT_EQ(back.name_label.cget("-foreground"), "black");
    EXPECT_EQ(back.link_label.cget("-foreground"), "blue");
    EXPECT_EQ(back.buttons->button_change()->cget("-state"), "normal");
    EXPECT_EQ(back.buttons->button_view().cget("-state"), "normal");
    EXPECT_EQ(back.name_tip->text(), "") << "no tip for a device that is present";
    EXPECT_FALSE(table->shown_ssdp_row(0).gone);
}

}  // namespace
}  // namespace quorvel
