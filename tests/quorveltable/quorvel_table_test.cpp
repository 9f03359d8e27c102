#include "quorveltable/quorvel_table.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>

#include "quorveltable/gui_support.h"

namespace quorvel {
namespace {

using testing::grid_option;
using testing::int_of;
using tk::Obj;

// One device as discovery hands it over.
struct Device {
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
    bool mipas;
    QuorvelDeviceTag tag;
};

class TableTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tk("wm", "geometry", ".", "600x400");
        tk("grid", "rowconfigure", ".", 0, "-weight", 1);
        tk("grid", "columnconfigure", ".", 0, "-weight", 1);
        table = make_table(QUORVEL_SOURCE_DIR);
        tk.update();
    }
    std::unique_ptr<QuorvelTable> make_table(const std::filesystem::path& dir) {
        return std::make_unique<QuorvelTable>(
            tk, registry, ".", 0, 0, 300,
            [this](const std::string& path) { clicked.push_back(path); },
            [this](const std::string& name, const std::optional<std::string>& uuid,
                   const std::string& link) {
                settings_calls.push_back({name, uuid.value_or("<absent>"), link});
            },
            [this](const DeviceProperties& properties, const std::string& link) {
                properties_calls.emplace_back(properties, link);
            },
            dir, "TkDefaultFont");
    }
    void add(const Device& device) {
        auto properties = std::make_shared<PropertyMap>();
        properties->set("friendlyName", device.name);
        properties->set("mipas", device.mipas ? "" : "Not provided");
        registry.add_row_ssdp_item(device.name, device.link,
                                   "10.0.0." + std::to_string(++next_address), device.uuid,
                                   properties, device.tag);
    }
    void add_legacy(const std::string& address) {
        registry.add_row_old_item(address, "http://" + address, QuorvelDeviceTag::OLD_LOCAL);
    }
    void refresh() {
        table->update_with_rewriting();
        tk.update();
    }
    // The widgets gridded in `row` of the interior, by column.
    std::map<int, std::string> cells_in_row(int row) {
        std::map<int, std::string> cells;
        const Obj slaves = tk("grid", "slaves", table->main_table.path(), "-row", row);
        Tcl_Obj** items = nullptr;
        int count = 0;
        Tcl_ListObjGetElements(nullptr, slaves.get(), &count, &items);
        for (int i = 0; i < count; ++i) {
            const std::string path = Obj(items[i]).str();
            cells[std::stoi(grid_option(tk, path, "-column"))] = path;
        }
        return cells;
    }
    std::vector<int> occupied_rows() {
        std::vector<int> rows;
        const int count = int_of(tk("lindex", tk("grid", "size", table->main_table.path()), 1));
        for (int row = 0; row < count; ++row)
            if (!cells_in_row(row).empty()) rows.push_back(row);
        return rows;
    }
    std::string text(const tk::Widget& widget) { return widget.cget("-text"); }
    std::string option(const std::string& path, const char* name) {
        return tk(path, "cget", name).str();
    }
    std::string font(const std::string& style) {
        return Obj::list({Obj("TkDefaultFont"), tk("font", "actual", "TkDefaultFont", "-size"),
                          Obj(style)})
            .str();
    }
    std::string settings_state(std::size_t row) {
        auto change = table->ssdp_rows.at(row).buttons->button_change();
        return change ? change->cget("-state") : "<none>";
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
    int next_address = 0;
};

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
    EXPECT_EQ(table->flush_count(), 0u);
}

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
        EXPECT_EQ(cells.at(4), table->ssdp_rows[row - 1].buttons->frame().path());
    }
    EXPECT_EQ(text(table->ssdp_rows[1].name_label), "bravo");
    // The row colour runs unbroken across the row: the labels are as tall as the buttons.
    const auto& row = table->ssdp_rows[1];
    const std::string row_height = tk("winfo", "height", row.buttons->frame().path()).str();
    EXPECT_EQ(tk("winfo", "height", row.name_label.path()).str(), row_height);
    EXPECT_EQ(tk("winfo", "height", row.link_label.path()).str(), row_height);
}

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
    EXPECT_EQ(text(table->legacy_rows[0].name_label), "10.0.0.12");
    EXPECT_EQ(text(table->legacy_rows[1].link_label), "http://10.0.0.9");
    EXPECT_EQ(option(table->legacy_rows[0].name_label.path(), "-background"), "white");
    EXPECT_EQ(option(table->legacy_rows[1].name_label.path(), "-background"), "#eAeFeF");
    const auto& link = table->legacy_rows[0].link_label;
    EXPECT_EQ(option(link.path(), "-foreground"), "blue");
    EXPECT_EQ(option(link.path(), "-font"), font("underline"));
    EXPECT_EQ(option(link.path(), "-cursor"), table->pointer_cursor);
    EXPECT_EQ(option(table->legacy_rows[0].name_label.path(), "-font"), font("bold"));
    const auto attributes = table->cell_attributes(link.path());
    EXPECT_EQ(attributes->tag, "old_local");
    EXPECT_EQ(attributes->link, "http://10.0.0.12");
    EXPECT_EQ(cells_in_row(1004).size(), 5u);
}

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
        {{"bare address", "10.0.0.11", std::nullopt}, "", "black", "", "", "<none>"},
        {{"empty link", "", std::nullopt}, "", "black", "", "", "<none>"},
        {{"short link", "htt", std::nullopt}, "", "black", "", "", "<none>"},
        {{"upper case scheme", "HTTP://10.0.0.12/", std::nullopt}, "", "black", "", "", "<none>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device.name);
        table->delete_all_rows();
        registry.clear_all();
        add(c.device);
        refresh();
        ASSERT_EQ(table->ssdp_rows.size(), 1u);
        const auto& row = table->ssdp_rows[0];
        EXPECT_EQ(text(row.name_label), c.device.name);
        EXPECT_EQ(option(row.name_label.path(), "-font"), font(c.name_style));
        EXPECT_EQ(option(row.link_label.path(), "-foreground"), c.link_colour);
        EXPECT_EQ(option(row.link_label.path(), "-font"), font(c.link_style));
        EXPECT_EQ(option(row.link_label.path(), "-cursor"), c.link_cursor);
        EXPECT_EQ(option(row.name_label.path(), "-anchor"), "w");
        table->enable_all_buttons();
        EXPECT_EQ(settings_state(0), c.settings);
    }
}

TEST_F(TableTest, CellsCarryTheirDevicesAttributes) {
    add({"cam", "http://10.0.0.5/", "uuid-5"});
    add({"printer", "10.0.0.6", std::nullopt, false, QuorvelDeviceTag::NOT_LOCAL});
    refresh();
    const auto& cam = table->ssdp_rows[0];
    for (const auto& label : {cam.name_label, cam.link_label}) {
        const auto attributes = table->cell_attributes(label.path());
        ASSERT_TRUE(attributes);
        EXPECT_EQ(attributes->tag, "local");
        EXPECT_EQ(attributes->link, "http://10.0.0.5/");
        EXPECT_EQ(attributes->uuid, "uuid-5");
        ASSERT_TRUE(attributes->other_data);
        EXPECT_EQ(attributes->other_data->at("friendlyName"), "cam");
    }
    const auto printer = table->cell_attributes(table->ssdp_rows[1].link_label.path());
    EXPECT_EQ(printer->tag, "not_local");
    EXPECT_EQ(printer->uuid, std::nullopt);
    const auto action = table->cell_attributes(cam.buttons->frame().path());
    EXPECT_EQ(action->tag, "local");
    EXPECT_EQ(action->button, cam.buttons.get());
    EXPECT_EQ(action->button_flag, true);
    EXPECT_EQ(table->cell_attributes(".nothing"), std::nullopt);
    EXPECT_EQ(table->cell_attributes(table->main_table.path()), std::nullopt);
}

TEST_F(TableTest, ClicksReachTheCallbacksWithTheRowsDevice) {
    add({"cam", "http://10.0.0.5/", "uuid-5"});
    add_legacy("10.0.0.7");
    refresh();
    table->enable_all_buttons();
    tk.update();
    const auto& row = table->ssdp_rows[0];
    tk("event", "generate", row.link_label.path(), "<Button-1>");
    tk("event", "generate", row.name_label.path(), "<Button-1>");  // the name is not bound
    tk("event", "generate", table->legacy_rows[0].link_label.path(), "<Button-1>");
    EXPECT_EQ(clicked, (std::vector<std::string>{row.link_label.path(),
                                                 table->legacy_rows[0].link_label.path()}));

    // The link is read from the label at the moment of the click.
    row.link_label.configure("-text", "http://10.0.0.99/");
    tk(row.buttons->button_change()->path(), "invoke");
    ASSERT_EQ(settings_calls.size(), 1u);
    EXPECT_EQ(settings_calls[0].name, "cam");
    EXPECT_EQ(settings_calls[0].uuid, "uuid-5");
    EXPECT_EQ(settings_calls[0].link, "http://10.0.0.99/");
    tk(row.buttons->button_view().path(), "invoke");
    ASSERT_EQ(properties_calls.size(), 1u);
    EXPECT_EQ(properties_calls[0].first->at("friendlyName"), "cam");
    EXPECT_EQ(properties_calls[0].second, "http://10.0.0.99/");
}

TEST_F(TableTest, AnInsertionAtTheTopRewritesTheRowsInPlace) {
    add({"bravo", "http://10.0.0.2/", "b"});
    add({"charlie", "10.0.0.3", std::nullopt});
    refresh();
    const std::vector<std::string> paths = {table->ssdp_rows[0].name_label.path(),
                                            table->ssdp_rows[1].name_label.path()};
    add({"alpha", "http://10.0.0.1/", "a"});
    refresh();
    ASSERT_EQ(table->ssdp_rows.size(), 3u);
    EXPECT_EQ(table->ssdp_rows[0].name_label.path(), paths[0]);  // reused, not rebuilt
    EXPECT_EQ(table->ssdp_rows[1].name_label.path(), paths[1]);
    const char* names[] = {"alpha", "bravo", "charlie"};
    const char* colours[] = {"white", "#eAeFeF", "white"};
    for (std::size_t i = 0; i < 3; ++i) {
        const auto& row = table->ssdp_rows[i];
        EXPECT_EQ(text(row.name_label), names[i]);
        EXPECT_EQ(option(row.name_label.path(), "-background"), colours[i]);
        EXPECT_EQ(option(row.link_label.path(), "-background"), colours[i]);
        EXPECT_EQ(grid_option(tk, row.name_label.path(), "-row"), std::to_string(i + 1));
        EXPECT_EQ(settings_state(i), i == 2 ? "<none>" : "disabled");
    }
    // charlie moved into the row that showed bravo's blue link: plain now.
    const auto& last = table->ssdp_rows[2];
    EXPECT_EQ(text(last.link_label), "10.0.0.3");
    EXPECT_EQ(option(last.link_label.path(), "-foreground"), "black");
    EXPECT_EQ(option(last.name_label.path(), "-font"), font(""));
    EXPECT_EQ(table->cell_attributes(table->ssdp_rows[1].link_label.path())->uuid, "b");
    EXPECT_EQ(table->cell_attributes(table->ssdp_rows[1].name_label.path())->link,
              "http://10.0.0.2/");
    // A rewritten plain link gets the arrow; a rewritten blue one keeps the pointer.
    EXPECT_EQ(option(table->ssdp_rows[1].link_label.path(), "-cursor"), table->pointer_cursor);
    tk(table->ssdp_rows[1].buttons->button_view().path(), "invoke");
    EXPECT_EQ(properties_calls.at(0).first->at("friendlyName"), "bravo");
}

TEST_F(TableTest, APlainLinkTakesTheArrowCursorWhenItsRowIsRewritten) {
    add({"printer", "10.0.0.6", std::nullopt});
    refresh();
    EXPECT_EQ(option(table->ssdp_rows[0].link_label.path(), "-cursor"), "");
    refresh();
    EXPECT_EQ(option(table->ssdp_rows[0].link_label.path(), "-cursor"), "arrow");
}

TEST_F(TableTest, ALegacyDeviceInsertedBeforeAShownOneChangesItsRow) {
    add_legacy("10.0.0.9");
    refresh();
    const std::string link = table->legacy_rows[0].link_label.path();
    add_legacy("10.0.0.12");
    refresh();
    EXPECT_EQ(table->legacy_rows[0].link_label.path(), link);
    EXPECT_EQ(text(table->legacy_rows[0].name_label), "10.0.0.12");
    EXPECT_EQ(text(table->legacy_rows[0].link_label), "http://10.0.0.12");
    EXPECT_EQ(table->cell_attributes(link)->link, "http://10.0.0.12");
    EXPECT_EQ(table->cell_attributes(table->legacy_rows[0].name_label.path())->link,
              "http://10.0.0.12");
    EXPECT_EQ(text(table->legacy_rows[1].name_label), "10.0.0.9");
    EXPECT_EQ(occupied_rows(), (std::vector<int>{0, 1000, 1001, 1002, 1004, 1005}));
}

TEST_F(TableTest, TheRefreshFlushesTheDisplayAfterEveryTenthIndexWithoutHoldingTheList) {
    for (int i = 0; i < 25; ++i)
        add({"device " + std::to_string(100 + i), "http://10.1.0." + std::to_string(i)});
    // An idle callback runs at the first flush: it sees the rows built so far,
    // and a worker can add a device meanwhile without waiting for the window;
    // that device waits for the next refresh.
    std::size_t rows_at_first_flush = 0;
    bool worker_added = false;
    tk.after(0, [] {});  // the 'after idle' below must not be taken for a timer
    const std::string probe = tk.add_command("probe", [&](const std::vector<Obj>&) {
        rows_at_first_flush = table->ssdp_rows.size();
        auto worker = std::async(std::launch::async, [&] {
            registry.add_row_old_item("10.9.9.9", "http://10.9.9.9", QuorvelDeviceTag::OLD_LOCAL);
        });
        worker_added = worker.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
        return Obj();
    });
    tk("after", "idle", probe);
    table->update_with_rewriting();
    EXPECT_EQ(table->flush_count(), 2u);  // after indexes 9 and 19
    EXPECT_EQ(rows_at_first_flush, 10u);
    EXPECT_TRUE(worker_added);
    EXPECT_TRUE(table->legacy_rows.empty()) << "one refresh draws one state of the list";

    // The worker's device comes with the next refresh; nothing else changed,
    // so nothing in view is drawn again and no flush is needed.
    table->update_with_rewriting();
    EXPECT_EQ(table->legacy_rows.size(), 1u);
    EXPECT_EQ(table->flush_count(), 2u);
}

TEST_F(TableTest, RowsRewrittenOutOfViewAreDrawnAfterTheRefreshWithoutFlushes) {
    for (int i = 0; i < 100; ++i)
        add({"device " + std::to_string(100 + i), "http://10.1.0." + std::to_string(i)});
    refresh();
    ASSERT_TRUE(table->great_table->vscrollbar->active);
    const int last_visible = int_of(tk("lindex",
                                       tk("grid", "location", table->main_table.path(), 0,
                                          tk("winfo", "height", table->great_table->canvas.path())),
                                       1));
    ASSERT_GT(last_visible, 10);
    ASSERT_LT(last_visible, 20);

    struct Case {
        double view;  // yview moveto
        const char* top_device;
    } cases[] = {{0.0, "!first"}, {1.0, "!before first"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.top_device);
        tk(table->great_table->canvas.path(), "yview", "moveto", c.view);
        tk.update();
        add({c.top_device, "http://10.9.0.1/", c.top_device});
        const unsigned long before = table->flush_count();
        refresh();
        // Only the blocks of ten holding rows in view: rows 1-20 at the top,
        // the last twenty at the bottom.
        EXPECT_EQ(table->flush_count() - before, 2u);
        EXPECT_EQ(text(table->ssdp_rows[0].name_label), c.top_device);
        EXPECT_EQ(text(table->ssdp_rows.back().name_label), "device 199");
    }
    EXPECT_EQ(text(table->ssdp_rows[1].name_label), "!first");
    EXPECT_EQ(text(table->ssdp_rows[50].name_label), "device 148");
}

TEST_F(TableTest, TwelveOfEachKindAreBuiltIndexByIndex) {
    for (int i = 0; i < 12; ++i) {
        add({"device " + std::to_string(10 + i), "http://10.1.0." + std::to_string(i)});
        add_legacy("10.2.0." + std::to_string(10 + i));
    }
    table->update_with_rewriting();
    EXPECT_EQ(table->flush_count(), 1u);
    EXPECT_EQ(table->ssdp_rows.size(), 12u);
    EXPECT_EQ(table->legacy_rows.size(), 12u);
    // Loop A alternates: each SSDP row's widgets were made before the legacy row of its index.
    auto id = [](const std::string& path) {
        return std::stoul(path.substr(path.find_last_of("c") + 1));
    };
    for (std::size_t i = 0; i < 12; ++i) {
        EXPECT_LT(id(table->ssdp_rows[i].name_label.path()),
                  id(table->legacy_rows[i].name_label.path()));
        if (i + 1 < 12) {
            EXPECT_LT(id(table->legacy_rows[i].name_label.path()),
                      id(table->ssdp_rows[i + 1].name_label.path()));
        }
    }
}

TEST_F(TableTest, DeleteAllRowsKeepsExactlyTheHeader) {
    add({"cam", "http://10.0.0.5/", "uuid"});
    add_legacy("10.0.0.7");
    refresh();
    table->delete_all_rows();
    tk.update();
    EXPECT_EQ(occupied_rows(), std::vector<int>{0});
    EXPECT_EQ(tk("llength", tk("winfo", "children", table->main_table.path())).str(), "5");
    EXPECT_TRUE(table->ssdp_rows.empty());
    EXPECT_TRUE(table->legacy_rows.empty());
    registry.clear_all();
    add_legacy("10.0.0.8");
    refresh();
    EXPECT_EQ(occupied_rows(), (std::vector<int>{0, 1000, 1001, 1002, 1004}));
}

TEST_F(TableTest, ANewSearchNamesItsWidgetsAsTheLastOneDid) {
    // Tk keeps every widget name it has seen for good: each search must take
    // the names of the rows the last one deleted, not make new ones.
    const auto search = [&] {
        table->delete_all_rows();
        tk.update();
        registry.clear_all();
        add({"cam", "http://10.0.0.5/", "uuid"});
        add({"printer", "http://10.0.0.6/", std::nullopt});
        add_legacy("10.0.0.7");
        refresh();
        return tk("lsort", tk("winfo", "children", table->main_table.path())).str();
    };
    const std::string first = search();
    EXPECT_EQ(search(), first);
    EXPECT_EQ(search(), first);
}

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
    EXPECT_EQ(table->ssdp_rows[2].buttons->button_view().cget("-state"), "normal");
}

TEST_F(TableTest, SwitchingAllButtonsDrawsTheWholeTableInOneFlush) {
    // A flush per row made the end of a search with thousands of the maker's
    // devices hold the window for seconds.
    for (int i = 0; i < 30; ++i)
        add({"device " + std::to_string(100 + i), "http://10.1.0." + std::to_string(i),
             "uuid-" + std::to_string(i)});
    refresh();
    int flushes = 0;
    const std::string count = tk.add_command("count_flush", [&](const std::vector<Obj>&) {
        ++flushes;
        return Obj();
    });
    tk("trace", "add", "execution", "update", "enter", count);
    struct Step {
        const char* what;
        bool on;
        const char* state;
        int flushes;  // nothing to draw when every button is already so
    } steps[] = {{"on", true, "normal", 1},
                 {"on again", true, "normal", 0},
                 {"off", false, "disabled", 1},
                 {"off again", false, "disabled", 0}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        flushes = 0;
        if (step.on)
            table->enable_all_buttons();
        else
            table->disable_all_buttons();
        EXPECT_EQ(flushes, step.flushes);
        for (std::size_t row = 0; row < table->ssdp_rows.size(); ++row)
            EXPECT_EQ(settings_state(row), step.state) << "row " << row;
    }
    tk("trace", "remove", "execution", "update", "enter", count);
}

// A rewritten row decides its buttons as a new row does: MIPAS support counts.
TEST_F(TableTest, ARewrittenRowKeepsTheSettingsChangeOfAMipasDevice) {
    add({"b mipas empty uuid", "http://10.0.0.2/", "", true});
    add({"c mipas no uuid", "http://10.0.0.3/", std::nullopt, true});
    add({"d old firmware", "http://10.0.0.4/", ""});
    refresh();
    refresh();  // every row rewritten with its own device
    table->enable_all_buttons();
    EXPECT_EQ(settings_state(0), "normal");
    EXPECT_EQ(settings_state(1), "normal");
    EXPECT_EQ(settings_state(2), "disabled");
    EXPECT_EQ(table->ssdp_rows[0].buttons->button_change()->cget("-cursor"), table->pointer_cursor);

    // An insertion moves each device into the row above's widgets.
    add({"a first", "http://10.0.0.1/", "uuid-1"});
    refresh();
    table->enable_all_buttons();
    const char* states[] = {"normal", "normal", "normal", "disabled"};
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(settings_state(i), states[i]) << i;
    EXPECT_TRUE(table->ssdp_rows[2].buttons->button_flag());
    EXPECT_EQ(table->ssdp_rows[2].buttons->change_tooltip_text(), ButtonSettings::SETTINGS_TIP);
    tk(table->ssdp_rows[2].buttons->button_change()->path(), "invoke");
    ASSERT_EQ(settings_calls.size(), 1u);
    EXPECT_EQ(settings_calls[0].name, "c mipas no uuid");
    EXPECT_EQ(settings_calls[0].uuid, "<absent>");
}

TEST_F(TableTest, NetworkTextIsShownLiterallyAndRunsNothing) {
    const auto marker =
        std::filesystem::temp_directory_path() / ("quorvel-table-" + std::to_string(::getpid()));
    std::filesystem::remove(marker);
    const std::string hostile = "[exec touch " + marker.string() + "]";
    add({hostile, "http://" + hostile + " %W {", hostile});
    add({"$env(HOME) \\", hostile});
    add_legacy(hostile);
    refresh();
    table->enable_all_buttons();
    tk.update();
    const auto& row = table->ssdp_rows[0];  // the maker's device first
    EXPECT_EQ(text(row.name_label), hostile);
    EXPECT_EQ(text(row.link_label), "http://" + hostile + " %W {");
    EXPECT_EQ(text(table->ssdp_rows[1].name_label), "$env(HOME) \\");
    EXPECT_EQ(text(table->legacy_rows[0].link_label), "http://" + hostile);
    tk("event", "generate", row.link_label.path(), "<Button-1>");
    tk("event", "generate", table->legacy_rows[0].link_label.path(), "<Button-1>");
    EXPECT_EQ(clicked.size(), 2u);
    EXPECT_EQ(table->cell_attributes(clicked.at(0))->link, "http://" + hostile + " %W {");
    tk(row.buttons->button_change()->path(), "invoke");
    tk(row.buttons->button_view().path(), "invoke");
    ASSERT_EQ(settings_calls.size(), 1u);
    EXPECT_EQ(settings_calls[0].uuid, hostile);
    tk.update();
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(TableTest, TheTwoTextColumnsShareExtraWidth) {
    add({"cam", "http://10.0.0.5/", "uuid"});
    refresh();
    auto column_width = [&](int column) {
        return int_of(tk("lindex", tk("grid", "bbox", table->main_table.path(), column, 0), 2));
    };
    const int name = column_width(0), link = column_width(2);
    tk("wm", "geometry", ".", "800x400");
    ASSERT_TRUE(testing::pump_until([&] { return int_of(tk("winfo", "width", ".")) == 800; }));
    tk.update();
    EXPECT_EQ(column_width(0) - name, column_width(2) - link);
    EXPECT_GE(column_width(0) - name, 90);
    EXPECT_GE(column_width(0), 200);
}

TEST_F(TableTest, MoreThanNineHundredNinetyNineDevicesPushTheLegacyBlockDown) {
    add_legacy("10.3.0.1");
    for (int i = 0; i < 998; ++i)
        add({"device " + std::to_string(10000 + i), "http://10.1." + std::to_string(i)});
    refresh();
    EXPECT_EQ(table->legacy_header_row(), 1000);
    add({"device 20000", "http://10.4.0.1"});
    add({"device 20001", "http://10.4.0.2"});
    add_legacy("10.3.0.2");
    refresh();
    ASSERT_EQ(table->ssdp_rows.size(), 1000u);
    EXPECT_EQ(grid_option(tk, table->ssdp_rows[999].name_label.path(), "-row"), "1000");
    EXPECT_EQ(text(table->ssdp_rows[999].name_label), "device 20001");
    const int base = table->legacy_header_row();
    EXPECT_GT(base, 1000);
    EXPECT_EQ(cells_in_row(base + 2).size(), 5u);
    EXPECT_EQ(text(tk::Widget(tk, cells_in_row(base + 2).at(0))), "Legacy Protocol Devices");
    EXPECT_EQ(grid_option(tk, table->legacy_rows[0].name_label.path(), "-row"),
              std::to_string(base + 4));
    EXPECT_EQ(grid_option(tk, table->legacy_rows[1].link_label.path(), "-row"),
              std::to_string(base + 5));
    EXPECT_EQ(option(table->legacy_rows[1].name_label.path(), "-background"), "#eAeFeF");
    EXPECT_TRUE(cells_in_row(base + 3).empty());
    // Everything in order, top to bottom: the legacy block is below the last SSDP row.
    EXPECT_LT(int_of(tk("winfo", "y", table->ssdp_rows[999].name_label.path())),
              int_of(tk("winfo", "y", cells_in_row(base).at(0))));
}

TEST_F(TableTest, ARefreshThatFailsLeavesTheListUsable) {
    const auto empty =
        std::filesystem::temp_directory_path() / ("quorvel-noicons-" + std::to_string(::getpid()));
    std::filesystem::create_directories(empty);
    table.reset();
    table = make_table(empty);
    add({"cam", "http://10.0.0.5/", "uuid"});
    EXPECT_THROW(table->update_with_rewriting(), tk::TclError);
    add({"printer", "http://10.0.0.6/", std::nullopt});
    EXPECT_EQ(registry.snapshot()->ssdp_devices.size(), 2u);
    std::filesystem::remove_all(empty);
}

TEST_F(TableTest, TheTableOutlivingItsWindowGoesQuietly) {
    add({"cam", "http://10.0.0.5/", "uuid"});
    add({"printer", "10.0.0.6", std::nullopt});
    add_legacy("10.0.0.7");
    refresh();
    tk("event", "generate", table->ssdp_rows[0].buttons->button_view().path(), "<Enter>");
    tk("destroy", ".");  // the program's close: the window goes first, the table after
    table.reset();
}

TEST(Table, AFontThatIsNoNamedFontIsRefused) {
    tk::Interp tk;
    DeviceRegistry registry;
    EXPECT_THROW(
        QuorvelTable(tk, registry, ".", 0, 0, 300, {}, {}, {}, QUORVEL_SOURCE_DIR, "NoSuchFont"),
        tk::TclError);
}

}  // namespace
}  // namespace quorvel
