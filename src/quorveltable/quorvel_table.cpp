#include "quorveltable/quorvel_table.h"

#include <algorithm>
#include <map>

#include "quorveltable/look.h"
#include "util/text_cut.h"

namespace quorvel {

using tk::Obj;

namespace {
constexpr const char* LINK_COLOR = "blue";
constexpr int ACTION_COLUMN_MINSIZE = 21;

static_assert(QuorvelTable::LEGACY_HEADER_ROW == 1000, "legacy_block_row() counts in thousands");

// The path of the widget that holds `path` ("" for the main window's children).
std::string parent_of(const std::string& path) {
    const auto dot = path.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : path.substr(0, dot);
}

int int_word(const Obj& value) {
    try {
        return std::stoi(value.str());
    } catch (const std::exception&) {
        return 0;  // "??" where the event has no such field
    }
}

std::string tag_text(QuorvelDeviceTag tag) {
    return std::string(tag_value(tag));
}

std::string shown(const std::string& text) {
    return cut_text(text, QuorvelTable::MAX_SHOWN_CHARS);
}

int int_of(const Obj& value) {
    return std::stoi(value.str());
}

std::shared_ptr<const CellAttributes> tagged(std::string tag) {
    auto attributes = std::make_shared<CellAttributes>();
    attributes->tag = std::move(tag);
    return attributes;
}

// SSDP row i and legacy row j are shaded on odd indexes: grid rows i + 1 and
// (block + 4 + j) - block + 1 even.
bool shaded_index(std::size_t index) {
    return index % 2 == 1;
}

std::vector<std::string> cells_of(const QuorvelTable::SsdpRowWidgets& row) {
    return {row.name_label.path(), row.left_spacer.path(), row.link_label.path(),
            row.right_spacer.path(), row.buttons->frame().path()};
}

const std::vector<std::string>& cells_of(const QuorvelTable::LegacyRowWidgets& row) {
    return row.cells;
}
}  // namespace

const char* link_colour(const QuorvelDeviceRow& device) {
    return link_opens(device) ? LINK_COLOR : DEFAULT_TEXT_COLOR;
}

QuorvelTable::QuorvelTable(tk::Interp& interp, const DeviceRegistry& registry,
                           const std::string& parent, int column, int row, int height,
                           LinkClickCallback left_click, SettingsCallback settings,
                           PropertiesCallback properties, std::filesystem::path program_dir,
                           std::string font_name)
    : _interp(interp), _registry(registry) {
    great_table = std::make_unique<VerticalScrolledFrame>(
        _interp, parent, column, row,
        std::vector<Obj>{Obj("-borderwidth"), Obj(1), Obj("-relief"), Obj("solid"),
                         Obj("-background"), Obj(DEFAULT_BG_COLOR), Obj("-height"), Obj(height),
                         Obj("-width"), Obj(500)});
    cells = great_table->interior;

    const auto header = tagged(HEADER_TAG);
    _header_cells =
        make_header_row(0, {"SSDP Devices",
                            "URL / IP",
                            "news",
                            header,
                            {Obj("-background"), Obj(HEADER_COLOR), Obj("-width"), Obj(21)},
                            header});

    const std::string interior = cells.path();
    _interp("grid", "columnconfigure", interior, 0, "-weight", 1, "-minsize", 200);
    _interp("grid", "columnconfigure", interior, 1, "-weight", 0);
    _interp("grid", "columnconfigure", interior, 2, "-weight", 1, "-minsize", 200);
    _interp("grid", "columnconfigure", interior, 3, "-weight", 0);
    _interp("grid", "columnconfigure", interior, 4, "-weight", 0, "-minsize",
            ACTION_COLUMN_MINSIZE);
    cells.configure("-background", DEFAULT_BG_COLOR);

    // A label's width counts in its column even when the label is far from
    // the view and has no widget: each text column holds a frame as wide as
    // its widest label would be, asking for no height, below the header
    // label that hides it.
    _name_strut = tk::make_widget(_interp, "frame", cells.child("namewidth"), "-width", 1,
                                  "-height", 0, "-background", HEADER_COLOR);
    _link_strut = tk::make_widget(_interp, "frame", cells.child("linkwidth"), "-width", 1,
                                  "-height", 0, "-background", HEADER_COLOR);
    _name_strut.grid("-column", 0, "-row", 0);
    _link_strut.grid("-column", 2, "-row", 0);
    _interp("lower", _name_strut.path());
    _interp("lower", _link_strut.path());

    left_click_func = std::move(left_click);
    settings_func = std::move(settings);
    properties_view_func = std::move(properties);
    _interp("font", "configure", font_name);  // refuses a name that is no named font
    main_font = std::move(font_name);
    _font_size = int_of(_interp("font", "actual", main_font, "-size"));
    os_main_root = std::move(program_dir);
    _icons = std::make_shared<IconCache>(_interp, os_main_root);
    pointer_cursor = _interp.pointer_cursor();

    _link_click_command = _interp.add_command("linkclick", [this](const std::vector<Obj>& args) {
        if (left_click_func && !args.empty()) {
            LinkClickCallback callback = left_click_func;
            callback(args[0].str());
        }
        return Obj();
    });
    // Tk tells every widget of a change of a font; the sizes of the rows and
    // the fonts of the labels follow the table font.
    _font_command = _interp.add_command("tablefont", [this](const std::vector<Obj>&) {
        on_font_change();
        return Obj();
    });
    cells.bind("<<TkWorldChanged>>", _font_command);
    // Every widget of a device row carries one bind tag: a click anywhere on
    // a row marks it, a right click anywhere on it asks for its menu.
    _row_command = _interp.add_command("rowclick", [this](const std::vector<Obj>& args) {
        if (args.size() == 4)
            on_row_click(args[1].str(), args[0].str() == "menu", int_word(args[2]),
                         int_word(args[3]));
        return Obj();
    });
    _row_tag = _interp.unique_name("rowtag");
    tk::bind_tag(_interp, _row_tag, "<Button-1>", _row_command, {"click", "%W", "%X", "%Y"});
    tk::bind_tag(_interp, _row_tag, "<Button-3>", _row_command, {"menu", "%W", "%X", "%Y"});
    great_table->on_view_change([this] {
        if (!_drawn || _needs_draw) return;
        const double top = _view_top;
        const int height = _view_height;
        read_view();
        if (top != _view_top || height != _view_height) show_rows_in_view();
    });
}

QuorvelTable::~QuorvelTable() {
    great_table->on_view_change(nullptr);
    _ssdp_sets.clear();
    _legacy_sets.clear();
    great_table.reset();
    _interp.delete_command(_link_click_command);
    _interp.delete_command(_font_command);
    _interp.delete_command(_row_command);
}

void QuorvelTable::add_row_tag(const std::string& path) {
    // After the widget's own tag: its own bindings (the link click) run first.
    _interp("bindtags", path, _interp("linsert", _interp("bindtags", path), 1, _row_tag));
}

void QuorvelTable::on_row_click(const std::string& widget_path, bool right, int x_root,
                                int y_root) {
    DeviceRowPtr device = device_at(widget_path);
    if (!device) return;
    _last_clicked = device;
    if (right && right_click_func) {
        RightClickCallback callback = right_click_func;  // it may replace itself
        callback(device, x_root, y_root);
    }
}

tk::Widget QuorvelTable::create_cell(const char* type, const std::vector<Obj>& options) {
    std::vector<Obj> words{Obj(type), Obj(cells.child("c" + std::to_string(++_cell_count)))};
    words.insert(words.end(), options.begin(), options.end());
    _interp.call(words);
    return tk::Widget(_interp, words[1].str());
}

tk::Widget QuorvelTable::make_cell(const char* type, const std::vector<Obj>& options, int column,
                                   int grid_row, const char* sticky,
                                   std::shared_ptr<const CellAttributes> attributes) {
    tk::Widget cell = create_cell(type, options);
    cell.grid("-column", column, "-row", grid_row, "-sticky", sticky);
    _cells[cell.path()].fixed = std::move(attributes);
    return cell;
}

std::string QuorvelTable::font_triple(const std::string& style) const {
    return Obj::list({Obj(main_font), Obj(_font_size), Obj(style)}).str();
}

void QuorvelTable::set_label(const tk::Widget& label, LabelLook& now, const LabelLook& wanted) {
    std::vector<Obj> words{Obj(label.path()), Obj("configure")};
    auto add = [&](const char* option, const std::string& want, std::string& have) {
        if (want == have) return;
        words.emplace_back(option);
        words.emplace_back(want);
        have = want;
    };
    add("-text", wanted.text, now.text);
    add("-font", wanted.font, now.font);
    add("-foreground", wanted.foreground, now.foreground);
    add("-cursor", wanted.cursor, now.cursor);
    if (words.size() > 2) _interp.call(words);
}

// --- Looks ---

QuorvelTable::LabelLook QuorvelTable::ssdp_name_look(const QuorvelDeviceRow& device) const {
    return {shown(device.name), font_triple(device.uuid ? "bold" : ""),
            device.gone ? GONE_TEXT_COLOR : DEFAULT_TEXT_COLOR, ""};
}

QuorvelTable::LabelLook QuorvelTable::ssdp_link_look(const QuorvelDeviceRow& device,
                                                     bool rewritten) const {
    // A device that has left has no page to open: its link is plain grey text.
    if (device.gone)
        return {shown(device.link), font_triple(device.uuid ? "bold" : ""), GONE_TEXT_COLOR, ""};
    if (link_opens(device))
        return {shown(device.link), font_triple("underline"), LINK_COLOR, pointer_cursor};
    // A plain link has no cursor of its own when its row is first listed,
    // and the arrow once the row is written again.
    return {shown(device.link), font_triple(device.uuid ? "bold" : ""), DEFAULT_TEXT_COLOR,
            rewritten ? "arrow" : ""};
}

QuorvelTable::LabelLook QuorvelTable::legacy_name_look(const QuorvelDeviceRow& device) const {
    return {shown(device.name), font_triple("bold"), DEFAULT_TEXT_COLOR, ""};
}

QuorvelTable::LabelLook QuorvelTable::legacy_link_look(const QuorvelDeviceRow& device) const {
    return {shown(device.link), font_triple("underline"), LINK_COLOR, pointer_cursor};
}

// --- Row builders ---

QuorvelTable::SsdpRowWidgets& QuorvelTable::add_ssdp_row(bool shaded, int grid_row) {
    const std::string color = shaded ? EVEN_ROW_COLOR : DEFAULT_BG_COLOR;
    auto row = std::make_unique<SsdpRowWidgets>();
    SsdpRowWidgets* set = row.get();
    set->shaded = shaded;
    // Made as for the maker's devices: the settings button is there to be
    // shown or hidden as the set shows one device or another.
    set->buttons = std::make_unique<ButtonSettings>(
        _interp, cells.path(), 4, grid_row, settings_command(set), information_command(set), _icons,
        color, 1, "local", "normal", QuorvelDeviceType::OUR, pointer_cursor);

    set->name_look = set->link_look = {"", font_triple(""), DEFAULT_TEXT_COLOR, ""};
    const std::vector<Obj> label_options{Obj("-text"),       Obj(""),
                                         Obj("-anchor"),     Obj("w"),
                                         Obj("-background"), Obj(color),
                                         Obj("-foreground"), Obj(DEFAULT_TEXT_COLOR),
                                         Obj("-font"),       Obj(set->name_look.font)};
    const std::vector<Obj> spacer_options{Obj("-takefocus"), Obj(0),        Obj("-background"),
                                          Obj(color),        Obj("-width"), Obj(2)};
    set->name_label = create_cell("label", label_options);
    set->left_spacer = create_cell("frame", spacer_options);
    set->link_label = create_cell("label", label_options);
    set->right_spacer = create_cell("frame", spacer_options);
    // Columns 0 to 3 in one grid call (without -column the windows take
    // consecutive columns from 0). The action buttons make the row taller
    // than a line of text: the labels fill its height too, or their row
    // colour would stop short of the buttons'.
    _interp("grid", set->name_label.path(), set->left_spacer.path(), set->link_label.path(),
            set->right_spacer.path(), "-row", grid_row, "-sticky", "news");
    set->link_label.bind("<Button-1>", _link_click_command, {"%W"});
    for (const auto& path : cells_of(*set)) add_row_tag(path);
    // The set is made with both buttons (see above); they stay its children.
    add_row_tag(set->buttons->button_view().path());
    add_row_tag(set->buttons->button_change()->path());
    set->gridded = true;
    set->index = static_cast<std::size_t>(grid_row - 1);

    _cells[set->name_label.path()] = {nullptr, set, nullptr, true, false};
    _cells[set->link_label.path()] = {nullptr, set, nullptr, true, false};
    _cells[set->left_spacer.path()] = {nullptr, set, nullptr, false, false};
    _cells[set->right_spacer.path()] = {nullptr, set, nullptr, false, false};
    _cells[set->buttons->frame().path()] = {nullptr, set, nullptr, false, true};
    if (_ssdp_sets.empty()) _needs_measure = true;  // the buttons' size is known now
    _ssdp_sets.push_back(std::move(row));
    return *set;
}

std::vector<tk::Widget> QuorvelTable::make_header_row(int grid_row, const HeaderRow& row) {
    const std::vector<Obj> separator = {Obj("-orient"), Obj("vertical"), Obj("-takefocus"), Obj(0)};
    return {
        make_cell(
            "label",
            {Obj("-text"), Obj(row.name_title), Obj("-anchor"), Obj("center"), Obj("-background"),
             Obj(HEADER_COLOR), Obj("-foreground"), Obj(DEFAULT_TEXT_COLOR)},
            0, grid_row, "ew", row.titles),
        make_cell("ttk::separator", separator, 1, grid_row, row.separator_sticky, row.titles),
        make_cell("label",
                  {Obj("-text"), Obj(row.link_title), Obj("-anchor"), Obj("center"),
                   Obj("-background"), Obj(HEADER_COLOR), Obj("-height"), Obj(0),
                   Obj("-foreground"), Obj(DEFAULT_TEXT_COLOR)},
                  2, grid_row, "ew", row.titles),
        make_cell("ttk::separator", separator, 3, grid_row, row.separator_sticky, row.titles),
        make_cell("frame", row.action_cell, 4, grid_row, "news", row.action_attributes),
    };
}

void QuorvelTable::add_legacy_headers(int grid_row) {
    auto blank = tagged(BLANK_LINE_TAG);
    auto record = [&](const tk::Widget& cell, int offset) {
        _legacy_block_cells.emplace_back(cell.path(), offset);
    };
    for (int offset : {0, 1}) {
        for (int column : {0, 2})
            record(make_cell("label",
                             {Obj("-text"), Obj(""), Obj("-anchor"), Obj("w"), Obj("-background"),
                              Obj(DEFAULT_BG_COLOR)},
                             column, grid_row + offset, "ew", blank),
                   offset);
        for (int column : {1, 3, 4})
            record(make_cell("frame",
                             {Obj("-takefocus"), Obj(0), Obj("-background"), Obj(DEFAULT_BG_COLOR),
                              Obj("-width"), Obj(2)},
                             column, grid_row + offset, "news", blank),
                   offset);
    }
    const std::vector<tk::Widget> header = make_header_row(
        grid_row + 2,
        {"Legacy Protocol Devices",
         "URL",
         "ns",
         tagged(ADDITIONAL_HEADER_TAG),
         {Obj("-takefocus"), Obj(0), Obj("-background"), Obj(HEADER_COLOR), Obj("-width"), Obj(2)},
         blank});
    for (const tk::Widget& cell : header) record(cell, 2);
    _legacy_block_shown_at = grid_row;
    _needs_measure = true;
}

QuorvelTable::LegacyRowWidgets& QuorvelTable::add_legacy_row(bool shaded, int grid_row) {
    const std::string color = shaded ? EVEN_ROW_COLOR : DEFAULT_BG_COLOR;
    auto row = std::make_unique<LegacyRowWidgets>();
    LegacyRowWidgets* set = row.get();
    set->shaded = shaded;
    const std::vector<Obj> frame_options{Obj("-takefocus"), Obj(0),        Obj("-background"),
                                         Obj(color),        Obj("-width"), Obj(2)};
    set->name_look = {"", font_triple("bold"), DEFAULT_TEXT_COLOR, ""};
    set->link_look = {"", font_triple("underline"), LINK_COLOR, pointer_cursor};
    set->name_label =
        create_cell("label", {Obj("-text"), Obj(""), Obj("-anchor"), Obj("w"), Obj("-background"),
                              Obj(color), Obj("-foreground"), Obj(DEFAULT_TEXT_COLOR), Obj("-font"),
                              Obj(set->name_look.font)});
    set->link_label =
        create_cell("label", {Obj("-text"), Obj(""), Obj("-anchor"), Obj("w"), Obj("-background"),
                              Obj(color), Obj("-cursor"), Obj(pointer_cursor), Obj("-foreground"),
                              Obj(LINK_COLOR), Obj("-font"), Obj(set->link_look.font)});
    const tk::Widget left = create_cell("frame", frame_options);
    const tk::Widget right = create_cell("frame", frame_options);
    const tk::Widget action = create_cell("frame", frame_options);
    set->name_label.grid("-column", 0, "-row", grid_row, "-sticky", "ew");
    left.grid("-column", 1, "-row", grid_row, "-sticky", "news");
    set->link_label.grid("-column", 2, "-row", grid_row, "-sticky", "ew");
    right.grid("-column", 3, "-row", grid_row, "-sticky", "news");
    action.grid("-column", 4, "-row", grid_row, "-sticky", "news");
    set->cells = {set->name_label.path(), left.path(), set->link_label.path(), right.path(),
                  action.path()};
    set->link_label.bind("<Button-1>", _link_click_command, {"%W"});
    for (const auto& path : set->cells) add_row_tag(path);
    set->gridded = true;
    set->grid_row = grid_row;

    for (const auto& path : set->cells) _cells[path] = {nullptr, nullptr, set, false, false};
    _cells[set->name_label.path()].labels = true;
    _cells[set->link_label.path()].labels = true;
    _legacy_sets.push_back(std::move(row));
    return *set;
}

// --- Refresh ---

void QuorvelTable::update_with_rewriting() {
    DeviceSnapshotPtr snapshot = _registry.snapshot();
    // Most ticks of a search find the list as it was: nothing to do at all.
    if (_drawn && snapshot->generation == _drawn->generation && !_needs_draw) return;
    _new_from = _drawn ? _drawn->ssdp_devices.size() : 0;
    _drawn = std::move(snapshot);
    _needs_draw = true;  // until the draw is through: a failed one is done again
    _buttons_on = false;
    read_view();
    draw();
    _needs_draw = false;
    _new_from = _drawn->ssdp_devices.size();
}

void QuorvelTable::draw() {
    const auto& ssdp = _drawn->ssdp_devices;
    if (!ssdp.empty() && _ssdp_sets.empty()) add_ssdp_row(false, 1);
    if (!_drawn->old_devices.empty() && _legacy_block_cells.empty())
        add_legacy_headers(legacy_block_row(ssdp.size()));
    if (_needs_measure) {
        measure();
        _extents.clear();
        _needs_measure = false;
    }
    lay_out();
    show_rows_in_view();
}

void QuorvelTable::read_view() {
    const std::string canvas = great_table->canvas.path();
    _view_top = std::stod(_interp(canvas, "canvasy", 0).str());
    _view_height = int_of(_interp("winfo", "height", canvas));
    // Not laid out yet: it will take about the height it asks for.
    if (_view_height <= 1) _view_height = int_of(_interp("winfo", "reqheight", canvas));
}

void QuorvelTable::show_rows_in_view() {
    // The view and one view's height above and below it.
    const double margin = std::max(_view_height, 1);
    const double from = _view_top - margin;
    const double to = _view_top + _view_height + margin;
    const auto& ssdp = _drawn->ssdp_devices;
    const auto& legacy = _drawn->old_devices;

    const auto [s_first, s_last] = _layout.ssdp_rows_between(from, to);
    show_range(
        _ssdp_sets, s_first, s_last,
        [this](bool shaded, std::size_t i) -> SsdpRowWidgets& {
            return add_ssdp_row(shaded, static_cast<int>(i) + 1);
        },
        [&](SsdpRowWidgets& row, std::size_t i) { ssdp_row_reinit(row, i, ssdp[i]); });

    const int legacy_first_row = legacy_block_row(ssdp.size()) + LEGACY_FIRST_ROW_OFFSET;
    const auto [l_first, l_last] = _layout.legacy_rows_between(from, to);
    show_range(
        _legacy_sets, l_first, l_last,
        [this, legacy_first_row](bool shaded, std::size_t j) -> LegacyRowWidgets& {
            return add_legacy_row(shaded, legacy_first_row + static_cast<int>(j));
        },
        [&](LegacyRowWidgets& row, std::size_t j) { legacy_row_reinit(row, j, legacy[j]); });
}

template <class Set, class Make, class Write>
void QuorvelTable::show_range(std::vector<std::unique_ptr<Set>>& sets, std::size_t first,
                              std::size_t last, Make make, Write write) {
    // Sets that show a row of the range keep it; the others are free, those
    // still in the grid taken first (they need no second grid call).
    std::vector<Set*> at(last - first, nullptr);
    std::vector<Set*> spare[2];
    for (bool gridded : {false, true})
        for (auto& set : sets) {
            if (set->gridded != gridded) continue;
            if (set->device && set->index >= first && set->index < last && !at[set->index - first])
                at[set->index - first] = set.get();
            else
                spare[set->shaded].push_back(set.get());
        }
    for (std::size_t i = first; i < last; ++i) {
        Set* set = at[i - first];
        if (!set) {
            auto& free = spare[shaded_index(i)];
            if (free.empty()) {
                set = &make(shaded_index(i), i);
            } else {
                set = free.back();
                free.pop_back();
            }
        }
        write(*set, i);
    }
    // The sets left over leave the grid, in one call.
    std::vector<Obj> words{Obj("grid"), Obj("remove")};
    for (auto& free : spare)
        for (Set* set : free) {
            if (!set->gridded) continue;
            set->gridded = false;
            for (const auto& path : cells_of(*set)) words.emplace_back(path);
        }
    if (words.size() > 2) _interp.call(words);
}

void QuorvelTable::ssdp_row_reinit(SsdpRowWidgets& row, std::size_t i, const DeviceRowPtr& device) {
    const bool moved = !row.gridded || row.index != i;
    if (moved) {
        _interp("grid", "configure", row.name_label.path(), row.left_spacer.path(),
                row.link_label.path(), row.right_spacer.path(), row.buttons->frame().path(), "-row",
                static_cast<int>(i) + 1);
        row.gridded = true;
    }
    if (row.index != i || row.device != device || row.font_size != _font_size) {
        set_label(row.name_label, row.name_look, ssdp_name_look(*device));
        set_label(row.link_label, row.link_look, ssdp_link_look(*device, i < _new_from));
        if (row.device != device) {
            button_reinit(row, *device);
            show_gone_reason(row, *device);
        }
        row.device = device;
        row.font_size = _font_size;
    }
    row.index = i;
    bool changed = false;
    apply_button_state(row, changed);
}

void QuorvelTable::button_reinit(SsdpRowWidgets& row, const QuorvelDeviceRow& device) {
    // The same decision for every device wherever its row is written: MIPAS
    // support counts as when the row was first built.
    const RowButtons buttons = row_buttons(device.uuid, device.mipas, shown_by_ipv6(device));
    row.buttons->reinit(information_command(&row), settings_command(&row), tag_text(device.tag),
                        buttons.type, buttons.state,
                        buttons.needs_ipv4 ? ButtonSettings::SETTINGS_TIP_NEEDS_IPV4 : nullptr);
}

ButtonSettings::Command QuorvelTable::settings_command(const SsdpRowWidgets* row) {
    return [this, row] {
        // Copies: the click may rewrite the row, or the callback be replaced, meanwhile.
        const DeviceRowPtr device = row->device;
        if (!device || !settings_func) return;
        SettingsCallback callback = settings_func;
        callback(device->name, device->uuid, device->link);
    };
}

ButtonSettings::Command QuorvelTable::information_command(const SsdpRowWidgets* row) {
    return [this, row] {
        const DeviceRowPtr device = row->device;
        if (!device || !properties_view_func) return;
        PropertiesCallback callback = properties_view_func;
        callback(device->other_data, device->link, device->adapter, device->ipv6_addresses);
    };
}

void QuorvelTable::legacy_row_reinit(LegacyRowWidgets& row, std::size_t j,
                                     const DeviceRowPtr& device) {
    const int grid_row = legacy_block_row(_drawn->ssdp_devices.size()) + LEGACY_FIRST_ROW_OFFSET +
                         static_cast<int>(j);
    if (!row.gridded || row.grid_row != grid_row) {
        std::vector<Obj> words{Obj("grid"), Obj("configure")};
        for (const auto& path : row.cells) words.emplace_back(path);
        words.emplace_back("-row");
        words.emplace_back(grid_row);
        _interp.call(words);
        row.gridded = true;
        row.grid_row = grid_row;
    }
    if (row.device != device || row.font_size != _font_size) {
        set_label(row.name_label, row.name_look, legacy_name_look(*device));
        set_label(row.link_label, row.link_look, legacy_link_look(*device));
        row.device = device;
        row.font_size = _font_size;
    }
    row.index = j;
}

void QuorvelTable::show_gone_reason(SsdpRowWidgets& row, const QuorvelDeviceRow& device) {
    if (!device.gone && !row.name_tip) return;
    if (!row.name_tip) {
        row.name_tip = std::make_unique<tk::Tooltip>(_interp, row.name_label, "");
        row.link_tip = std::make_unique<tk::Tooltip>(_interp, row.link_label, "");
    }
    // The tips of a row whose device is present have no text, so show nothing.
    row.name_tip->set_text(device.gone ? device.gone_reason : "");
    row.link_tip->set_text(device.gone ? device.gone_reason : "");
}

void QuorvelTable::apply_button_state(SsdpRowWidgets& row, bool& changed) {
    // A device that has left offers neither its properties nor a settings change.
    const bool present = !row.device || !row.device->gone;
    changed |= row.buttons->set_view_enabled(present);
    // Drawn by the event loop: the table switches many rows at once.
    if (_buttons_on && present && row.buttons->button_flag())
        changed |= row.buttons->enable(false);
    else
        changed |= row.buttons->disable(false);
}

void QuorvelTable::switch_buttons(bool on) {
    _buttons_on = on;
    bool changed = false;
    for (auto& row : _ssdp_sets)
        if (row->gridded && row->device) apply_button_state(*row, changed);
    if (changed) _interp.update_idletasks();
}

void QuorvelTable::disable_all_buttons() {
    switch_buttons(false);
}

void QuorvelTable::enable_all_buttons() {
    switch_buttons(true);
}

// --- Sizes ---

std::pair<int, int> QuorvelTable::label_size(const std::string& text, const std::string& font) {
    // One label per font: the toolkit lets a font go, and opening it again
    // costs a font-config lookup, as soon as no widget uses it.
    auto found = _measure_labels.find(font);
    if (found == _measure_labels.end()) {
        const std::string path =
            cells.child("measure" + std::to_string(_measure_labels.size() + 1));
        found =
            _measure_labels.emplace(font, tk::make_widget(_interp, "label", path, "-font", font))
                .first;
    }
    const tk::Widget& label = found->second;
    label.configure("-text", text);
    return {int_of(_interp("winfo", "reqwidth", label.path())),
            int_of(_interp("winfo", "reqheight", label.path()))};
}

void QuorvelTable::measure() {
    auto reqheight = [this](const std::string& path) {
        return int_of(_interp("winfo", "reqheight", path));
    };
    Measures& m = _measures;
    m.header = 0;
    for (const auto& cell : _header_cells) m.header = std::max(m.header, reqheight(cell.path()));
    const int plain = label_size("", font_triple("")).second;
    const int bold = label_size("", font_triple("bold")).second;
    const int underline = label_size("", font_triple("underline")).second;
    m.legacy_row = std::max(bold, underline);
    if (!_ssdp_sets.empty() && m.one_button == 0) {
        // The icons keep their size: measured once, on the first set (made
        // with both buttons).
        const ButtonSettings& buttons = *_ssdp_sets.front()->buttons;
        const std::string view = buttons.button_view().path();
        const std::string change = buttons.button_change()->path();
        m.one_button = int_of(_interp("winfo", "reqwidth", view));
        m.two_buttons = m.one_button + int_of(_interp("winfo", "reqwidth", change));
        m.button_height = std::max(reqheight(view), reqheight(change));
    }
    m.ssdp_row = std::max({plain, bold, underline, m.button_height});
    m.block = 0;
    for (int offset : {0, 1, 2}) {
        int height = 0;
        for (const auto& [path, at] : _legacy_block_cells)
            if (at == offset) height = std::max(height, reqheight(path));
        m.block += height;
    }
}

QuorvelTable::RowExtent QuorvelTable::measure_row(const DeviceRowPtr& device, bool ssdp) {
    const LabelLook name = ssdp ? ssdp_name_look(*device) : legacy_name_look(*device);
    const LabelLook link = ssdp ? ssdp_link_look(*device, false) : legacy_link_look(*device);
    const auto [name_width, name_height] = label_size(name.text, name.font);
    const auto [link_width, link_height] = label_size(link.text, link.font);
    const int line = ssdp ? _measures.ssdp_row : _measures.legacy_row;
    return {device, name_width, link_width, std::max({line, name_height, link_height})};
}

void QuorvelTable::set_row_minsizes(std::vector<int>& given, int first_grid_row,
                                    const std::vector<int>& wanted) {
    // One grid call per height, naming all its rows.
    std::map<int, std::vector<Obj>> rows_by_height;
    for (std::size_t k = 0; k < std::max(given.size(), wanted.size()); ++k) {
        const int want = k < wanted.size() ? wanted[k] : 0;
        const int have = k < given.size() ? given[k] : 0;
        if (want != have) rows_by_height[want].emplace_back(first_grid_row + static_cast<int>(k));
    }
    for (const auto& [height, rows] : rows_by_height)
        _interp("grid", "rowconfigure", cells.path(), Obj::list(rows), "-minsize", height);
    given = wanted;
}

void QuorvelTable::lay_out() {
    const auto& ssdp = _drawn->ssdp_devices;
    const auto& legacy = _drawn->old_devices;
    // Sizes are kept per device: a refresh measures only the devices it has not seen.
    if (_extents.size() > 2 * (ssdp.size() + legacy.size()) + 64) _extents.clear();
    auto extent = [this](const DeviceRowPtr& device, bool is_ssdp) -> const RowExtent& {
        auto found = _extents.find(device.get());
        if (found != _extents.end()) return found->second;
        return _extents.emplace(device.get(), measure_row(device, is_ssdp)).first->second;
    };
    std::vector<int> ssdp_heights(ssdp.size());
    std::vector<int> legacy_heights(legacy.size());
    int name_width = 1;
    int link_width = 1;
    bool our = false;
    for (std::size_t i = 0; i < ssdp.size(); ++i) {
        const RowExtent& e = extent(ssdp[i], true);
        ssdp_heights[i] = e.height;
        name_width = std::max(name_width, e.name_width);
        link_width = std::max(link_width, e.link_width);
        our = our || row_buttons(ssdp[i]->uuid, ssdp[i]->mipas, shown_by_ipv6(*ssdp[i])).type ==
                         QuorvelDeviceType::OUR;
    }
    for (std::size_t j = 0; j < legacy.size(); ++j) {
        const RowExtent& e = extent(legacy[j], false);
        legacy_heights[j] = e.height;
        name_width = std::max(name_width, e.name_width);
        link_width = std::max(link_width, e.link_width);
    }

    // Every row keeps its space, with widgets or without.
    set_row_minsizes(_ssdp_minsizes, 1, ssdp_heights);
    const int block_row = legacy_block_row(ssdp.size());
    const int legacy_first_row = block_row + LEGACY_FIRST_ROW_OFFSET;
    if (legacy_first_row != _legacy_minsize_base) {
        set_row_minsizes(_legacy_minsizes, _legacy_minsize_base, {});
        _legacy_minsize_base = legacy_first_row;
    }
    set_row_minsizes(_legacy_minsizes, legacy_first_row, legacy_heights);

    if (!legacy.empty() && _legacy_block_shown_at != block_row) {
        for (const auto& [path, offset] : _legacy_block_cells)
            _interp("grid", "configure", path, "-row", block_row + offset);
        _legacy_block_shown_at = block_row;
    } else if (legacy.empty() && _legacy_block_shown_at != 0) {
        std::vector<Obj> words{Obj("grid"), Obj("remove")};
        for (const auto& [path, offset] : _legacy_block_cells) words.emplace_back(path);
        _interp.call(words);
        _legacy_block_shown_at = 0;
    }

    if (name_width != _name_strut_width) {
        _name_strut.configure("-width", name_width);
        _name_strut_width = name_width;
    }
    if (link_width != _link_strut_width) {
        _link_strut.configure("-width", link_width);
        _link_strut_width = link_width;
    }
    const int action = std::max({ACTION_COLUMN_MINSIZE, ssdp.empty() ? 0 : _measures.one_button,
                                 our ? _measures.two_buttons : 0});
    if (action != _action_minsize) {
        _interp("grid", "columnconfigure", cells.path(), 4, "-minsize", action);
        _action_minsize = action;
    }
    _layout.reset(_measures.header, ssdp_heights, _measures.block, legacy_heights);
}

void QuorvelTable::on_font_change() {
    _font_size = int_of(_interp("font", "actual", main_font, "-size"));
    // Made again, under the same names, for the fonts of the new size.
    for (const auto& [font, label] : _measure_labels) label.destroy();
    _measure_labels.clear();
    _needs_measure = true;
    if (!_drawn) return;
    _needs_draw = true;
    read_view();
    draw();
    _needs_draw = false;
}

// --- Emptying ---

void QuorvelTable::delete_all_rows() {
    std::vector<Obj> words{Obj("grid"), Obj("remove")};
    for (auto& row : _ssdp_sets) {
        if (row->gridded)
            for (const auto& path : cells_of(*row)) words.emplace_back(path);
        row->gridded = false;
        row->device.reset();
    }
    for (auto& row : _legacy_sets) {
        if (row->gridded)
            for (const auto& path : row->cells) words.emplace_back(path);
        row->gridded = false;
        row->device.reset();
    }
    if (_legacy_block_shown_at != 0)
        for (const auto& [path, offset] : _legacy_block_cells) words.emplace_back(path);
    _legacy_block_shown_at = 0;
    if (words.size() > 2) _interp.call(words);
    set_row_minsizes(_ssdp_minsizes, 1, {});
    set_row_minsizes(_legacy_minsizes, _legacy_minsize_base, {});
    if (_name_strut_width != 1) _name_strut.configure("-width", 1);
    if (_link_strut_width != 1) _link_strut.configure("-width", 1);
    _name_strut_width = _link_strut_width = 1;
    if (_action_minsize != ACTION_COLUMN_MINSIZE)
        _interp("grid", "columnconfigure", cells.path(), 4, "-minsize", ACTION_COLUMN_MINSIZE);
    _action_minsize = ACTION_COLUMN_MINSIZE;
    _layout.reset(_measures.header, {}, _measures.block, {});
    _extents.clear();
    _drawn.reset();
    _last_clicked.reset();
    _new_from = 0;
    _buttons_on = false;
}

// --- Reading ---

std::optional<CellAttributes> QuorvelTable::cell_attributes(const std::string& widget_path) const {
    auto found = _cells.find(widget_path);
    if (found == _cells.end()) return std::nullopt;
    const CellRef& cell = found->second;
    if (cell.fixed) return *cell.fixed;
    const DeviceRowPtr device = cell.ssdp ? cell.ssdp->device : cell.legacy->device;
    if (!device) return std::nullopt;
    CellAttributes attributes;
    attributes.tag = tag_text(device->tag);
    if (cell.labels) {
        attributes.link = device->link;
        attributes.link_opens = link_opens(*device);
        if (cell.ssdp) {
            attributes.uuid = device->uuid;
            attributes.other_data = device->other_data;
        }
    }
    if (cell.action) {
        attributes.button = cell.ssdp->buttons.get();
        attributes.tag = attributes.button->tag();
        attributes.button_flag = attributes.button->button_flag();
    }
    return attributes;
}

DeviceRowPtr QuorvelTable::device_at(const std::string& widget_path) const {
    auto found = _cells.find(widget_path);
    // A button of an action cell: its row is its parent's.
    if (found == _cells.end()) found = _cells.find(parent_of(widget_path));
    if (found == _cells.end() || found->second.fixed) return nullptr;
    const CellRef& cell = found->second;
    if (cell.ssdp) return cell.ssdp->gridded ? cell.ssdp->device : nullptr;
    return cell.legacy->gridded ? cell.legacy->device : nullptr;
}

std::string QuorvelTable::name_label_of(const DeviceRowPtr& device) const {
    if (!device) return "";
    for (const auto& row : _ssdp_sets)
        if (row->gridded && row->device == device) return row->name_label.path();
    for (const auto& row : _legacy_sets)
        if (row->gridded && row->device == device) return row->name_label.path();
    return "";
}

std::size_t QuorvelTable::shown_ssdp_count() const {
    return _drawn ? _drawn->ssdp_devices.size() : 0;
}

std::size_t QuorvelTable::shown_legacy_count() const {
    return _drawn ? _drawn->old_devices.size() : 0;
}

QuorvelTable::ShownRow QuorvelTable::shown_ssdp_row(std::size_t i) const {
    const QuorvelDeviceRow& device = *_drawn->ssdp_devices.at(i);
    ShownRow row{shown(device.name), shown(device.link), device.uuid.has_value(),
                 device.gone ? GONE_TEXT_COLOR : link_colour(device)};
    const RowButtons buttons = row_buttons(device.uuid, device.mipas, shown_by_ipv6(device));
    if (buttons.type == QuorvelDeviceType::OUR)
        row.settings = _buttons_on && !device.gone && std::string(buttons.state) == "normal"
                           ? "normal"
                           : "disabled";
    row.gone = device.gone;
    row.gone_reason = device.gone_reason;
    return row;
}

bool QuorvelTable::is_current() const {
    return _drawn && !_needs_draw && _registry.snapshot()->generation == _drawn->generation;
}

QuorvelTable::ShownRow QuorvelTable::shown_legacy_row(std::size_t j) const {
    const QuorvelDeviceRow& device = *_drawn->old_devices.at(j);
    return {shown(device.name), shown(device.link), true, LINK_COLOR};
}

const QuorvelTable::SsdpRowWidgets* QuorvelTable::ssdp_row_widgets(std::size_t i) const {
    for (const auto& row : _ssdp_sets)
        if (row->gridded && row->device && row->index == i) return row.get();
    return nullptr;
}

const QuorvelTable::LegacyRowWidgets* QuorvelTable::legacy_row_widgets(std::size_t j) const {
    for (const auto& row : _legacy_sets)
        if (row->gridded && row->device && row->index == j) return row.get();
    return nullptr;
}

void QuorvelTable::see_ssdp_row(std::size_t i) {
    if (i >= shown_ssdp_count()) return;
    scroll_to(_layout.ssdp_top(i));
}

void QuorvelTable::see_legacy_row(std::size_t j) {
    if (j >= shown_legacy_count()) return;
    scroll_to(_layout.legacy_top(j));
}

void QuorvelTable::scroll_to(int y) {
    // The scroll region follows the interior's size once the layout is done.
    _interp.update_idletasks();
    const std::string canvas = great_table->canvas.path();
    const Obj region = _interp(canvas, "cget", "-scrollregion");
    const int height = int_of(_interp("lindex", region, 3));
    if (height > 0) _interp(canvas, "yview", "moveto", static_cast<double>(y) / height);
    if (!_drawn || _needs_draw) return;
    read_view();
    show_rows_in_view();
}

}  // namespace quorvel
