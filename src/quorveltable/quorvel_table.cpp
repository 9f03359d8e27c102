#include "quorveltable/quorvel_table.h"

namespace quorvel {

using tk::Obj;

namespace {
constexpr const char* DEFAULT_TEXT_COLOR = "black";
constexpr const char* DEFAULT_BG_COLOR = "white";
constexpr const char* LINK_COLOR = "blue";
// Legacy rows start this many grid rows below the start of the legacy block.
constexpr int LEGACY_FIRST_ROW_OFFSET = 4;

bool starts_with_http(const std::string& link) {
    return link.compare(0, 4, "http") == 0;
}

std::string tag_text(QuorvelDeviceTag tag) {
    return std::string(tag_value(tag));
}

std::shared_ptr<CellAttributes> tagged(std::string tag) {
    auto attributes = std::make_shared<CellAttributes>();
    attributes->tag = std::move(tag);
    return attributes;
}

std::shared_ptr<CellAttributes> device_labels(const QuorvelDeviceRow& device, bool ssdp) {
    auto attributes = tagged(tag_text(device.tag));
    attributes->link = device.link;
    if (ssdp) {
        attributes->uuid = device.uuid;
        attributes->other_data = device.other_data;
    }
    return attributes;
}
}  // namespace

RowButtons row_buttons(const std::optional<std::string>& uuid, bool mipas) {
    if (!uuid && !mipas) return {QuorvelDeviceType::OTHER, "normal"};
    if (uuid && uuid->empty() && !mipas) return {QuorvelDeviceType::OUR, "disabled"};
    return {QuorvelDeviceType::OUR, "normal"};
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
    main_table = great_table->interior;

    auto header = tagged(HEADER_TAG);
    make_cell("label",
              {Obj("-text"), Obj("SSDP Devices"), Obj("-anchor"), Obj("center"), Obj("-background"),
               Obj(HEADER_COLOR), Obj("-foreground"), Obj(DEFAULT_TEXT_COLOR)},
              0, 0, "ew", header);
    make_cell("ttk::separator", {Obj("-orient"), Obj("vertical"), Obj("-takefocus"), Obj(0)}, 1, 0,
              "news", header);
    make_cell(
        "label",
        {Obj("-text"), Obj("URL / IP"), Obj("-anchor"), Obj("center"), Obj("-background"),
         Obj(HEADER_COLOR), Obj("-height"), Obj(0), Obj("-foreground"), Obj(DEFAULT_TEXT_COLOR)},
        2, 0, "ew", header);
    make_cell("ttk::separator", {Obj("-orient"), Obj("vertical"), Obj("-takefocus"), Obj(0)}, 3, 0,
              "news", header);
    make_cell("frame", {Obj("-background"), Obj(HEADER_COLOR), Obj("-width"), Obj(21)}, 4, 0,
              "news", header);

    const std::string interior = main_table.path();
    _interp("grid", "columnconfigure", interior, 0, "-weight", 1, "-minsize", 200);
    _interp("grid", "columnconfigure", interior, 1, "-weight", 0);
    _interp("grid", "columnconfigure", interior, 2, "-weight", 1, "-minsize", 200);
    _interp("grid", "columnconfigure", interior, 3, "-weight", 0);
    _interp("grid", "columnconfigure", interior, 4, "-weight", 0, "-minsize", 21);
    main_table.configure("-background", DEFAULT_BG_COLOR);

    left_click_func = std::move(left_click);
    settings_func = std::move(settings);
    properties_view_func = std::move(properties);
    _interp("font", "configure", font_name);  // refuses a name that is no named font
    main_font = std::move(font_name);
    _font_size = std::stoi(_interp("font", "actual", main_font, "-size").str());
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
}

QuorvelTable::~QuorvelTable() {
    ssdp_rows.clear();
    legacy_rows.clear();
    great_table.reset();
    _interp.delete_command(_link_click_command);
}

std::string QuorvelTable::cell_path_prefix() const {
    return main_table.child("c");
}

tk::Widget QuorvelTable::create_cell(const char* type, const std::vector<Obj>& options,
                                     std::shared_ptr<CellAttributes> attributes) {
    std::vector<Obj> words{Obj(type),
                           Obj(cell_path_prefix() + std::to_string(_cell_numbers.take()))};
    words.insert(words.end(), options.begin(), options.end());
    _interp.call(words);
    tk::Widget cell(_interp, words[1].str());
    _cells[cell.path()] = std::move(attributes);
    return cell;
}

tk::Widget QuorvelTable::make_cell(const char* type, const std::vector<Obj>& options, int column,
                                   int grid_row, const char* sticky,
                                   std::shared_ptr<CellAttributes> attributes) {
    tk::Widget cell = create_cell(type, options, std::move(attributes));
    cell.grid("-column", column, "-row", grid_row, "-sticky", sticky);
    changed(grid_row);
    return cell;
}

std::string QuorvelTable::font_triple(const std::string& style) const {
    return Obj::list({Obj(main_font), Obj(_font_size), Obj(style)}).str();
}

bool QuorvelTable::set_label(const tk::Widget& label, LabelLook& shown, const LabelLook& wanted) {
    std::vector<Obj> words{Obj(label.path()), Obj("configure")};
    auto add = [&](const char* option, const std::string& want, std::string& have) {
        if (want == have) return;
        words.emplace_back(option);
        words.emplace_back(want);
        have = want;
    };
    add("-text", wanted.text, shown.text);
    add("-font", wanted.font, shown.font);
    add("-foreground", wanted.foreground, shown.foreground);
    add("-cursor", wanted.cursor, shown.cursor);
    if (words.size() == 2) return false;
    _interp.call(words);
    return true;
}

// --- Row builders ---

void QuorvelTable::add_ssdp_row(int grid_row, const QuorvelDeviceRow& device) {
    const std::string color = grid_row % 2 == 0 ? EVEN_ROW_COLOR : DEFAULT_BG_COLOR;
    const std::string tag = tag_text(device.tag);
    auto spacer = tagged(tag);
    const std::vector<Obj> spacer_options{Obj("-takefocus"), Obj(0),        Obj("-background"),
                                          Obj(color),        Obj("-width"), Obj(2)};

    SsdpRow row;
    const std::string weight = device.uuid ? "bold" : "";
    row.label_attributes = device_labels(device, true);
    row.name_look = {device.name, font_triple(weight), DEFAULT_TEXT_COLOR, ""};
    row.name_label = create_cell(
        "label",
        {Obj("-text"), Obj(device.name), Obj("-anchor"), Obj("w"), Obj("-background"), Obj(color),
         Obj("-foreground"), Obj(DEFAULT_TEXT_COLOR), Obj("-font"), Obj(row.name_look.font)},
        row.label_attributes);
    const tk::Widget left_spacer = create_cell("frame", spacer_options, spacer);
    std::vector<Obj> link_options{Obj("-text"), Obj(device.link),   Obj("-anchor"),
                                  Obj("w"),     Obj("-background"), Obj(color)};
    if (device.tag != QuorvelDeviceTag::NOT_LOCAL && starts_with_http(device.link)) {
        row.link_look = {device.link, font_triple("underline"), LINK_COLOR, pointer_cursor};
        link_options.insert(link_options.end(),
                            {Obj("-foreground"), Obj(LINK_COLOR), Obj("-font"),
                             Obj(row.link_look.font), Obj("-cursor"), Obj(pointer_cursor)});
    } else {
        row.link_look = {device.link, font_triple(weight), DEFAULT_TEXT_COLOR, ""};
        link_options.insert(link_options.end(), {Obj("-foreground"), Obj(DEFAULT_TEXT_COLOR),
                                                 Obj("-font"), Obj(row.link_look.font)});
    }
    row.link_label = create_cell("label", link_options, row.label_attributes);
    const tk::Widget right_spacer = create_cell("frame", spacer_options, spacer);
    // Columns 0 to 3 in one grid call (without -column the windows take
    // consecutive columns from 0): each grid call walks every cell of the grid.
    // The action buttons make the row taller than a line of text: the labels
    // fill its height too, or their row colour would stop short of the buttons'.
    _interp("grid", row.name_label.path(), left_spacer.path(), row.link_label.path(),
            right_spacer.path(), "-row", grid_row, "-sticky", "news");
    changed(grid_row);

    // The buttons pass on the device as the row was built, and the link as the
    // label shows it at the moment of the click.
    const RowButtons buttons = row_buttons(device.uuid, device.mipas);
    const tk::Widget link_label = row.link_label;
    auto shown_link = [link_label] {
        try {
            return link_label.cget("-text");
        } catch (const tk::TclError&) {
            return std::string();
        }
    };
    auto settings_command = [this, name = device.name, uuid = device.uuid, shown_link] {
        if (settings_func) settings_func(name, uuid, shown_link());
    };
    auto information_command = [this, other_data = device.other_data, shown_link] {
        if (properties_view_func) properties_view_func(other_data, shown_link());
    };
    row.buttons = std::make_unique<ButtonSettings>(
        _interp, main_table.path(), 4, grid_row, settings_command, information_command, _icons,
        color, 1, tag, buttons.state, buttons.type, pointer_cursor);
    auto action_cell = std::make_shared<CellAttributes>();
    action_cell->button = row.buttons.get();
    _cells[row.buttons->frame().path()] = std::move(action_cell);

    row.link_label.bind("<Button-1>", _link_click_command, "%W");
    row.remember(device, _font_size);
    ssdp_rows.push_back(std::move(row));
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
    auto header = tagged(ADDITIONAL_HEADER_TAG);
    const int row = grid_row + 2;
    record(make_cell(
               "label",
               {Obj("-text"), Obj("Legacy Protocol Devices"), Obj("-anchor"), Obj("center"),
                Obj("-foreground"), Obj(DEFAULT_TEXT_COLOR), Obj("-background"), Obj(HEADER_COLOR)},
               0, row, "ew", header),
           2);
    record(make_cell("ttk::separator", {Obj("-orient"), Obj("vertical"), Obj("-takefocus"), Obj(0)},
                     1, row, "ns", header),
           2);
    record(make_cell("label",
                     {Obj("-text"), Obj("URL"), Obj("-anchor"), Obj("center"), Obj("-background"),
                      Obj(HEADER_COLOR), Obj("-height"), Obj(0), Obj("-foreground"),
                      Obj(DEFAULT_TEXT_COLOR)},
                     2, row, "ew", header),
           2);
    record(make_cell("ttk::separator", {Obj("-orient"), Obj("vertical"), Obj("-takefocus"), Obj(0)},
                     3, row, "ns", header),
           2);
    record(make_cell("frame",
                     {Obj("-takefocus"), Obj(0), Obj("-background"), Obj(HEADER_COLOR),
                      Obj("-width"), Obj(2)},
                     4, row, "news", blank),
           2);
}

void QuorvelTable::add_legacy_row(int grid_row, const QuorvelDeviceRow& device) {
    const std::string color =
        (grid_row - _legacy_base + 1) % 2 == 0 ? EVEN_ROW_COLOR : DEFAULT_BG_COLOR;
    const std::string tag = tag_text(device.tag);
    auto plain = tagged(tag);
    LegacyRow row;
    for (int column : {1, 3})
        row.cells.push_back(make_cell("frame",
                                      {Obj("-takefocus"), Obj(0), Obj("-background"), Obj(color),
                                       Obj("-width"), Obj(2)},
                                      column, grid_row, "news", plain)
                                .path());
    row.label_attributes = device_labels(device, false);
    row.name_label = make_cell(
        "label",
        {Obj("-text"), Obj(device.name), Obj("-anchor"), Obj("w"), Obj("-background"), Obj(color),
         Obj("-foreground"), Obj(DEFAULT_TEXT_COLOR), Obj("-font"), Obj(font_triple("bold"))},
        0, grid_row, "ew", row.label_attributes);
    row.link_label =
        make_cell("label",
                  {Obj("-text"), Obj(device.link), Obj("-anchor"), Obj("w"), Obj("-background"),
                   Obj(color), Obj("-cursor"), Obj(pointer_cursor), Obj("-foreground"),
                   Obj(LINK_COLOR), Obj("-font"), Obj(font_triple("underline"))},
                  2, grid_row, "ew", row.label_attributes);
    row.cells.push_back(row.name_label.path());
    row.cells.push_back(row.link_label.path());
    row.cells.push_back(make_cell("frame",
                                  {Obj("-takefocus"), Obj(0), Obj("-background"), Obj(color),
                                   Obj("-width"), Obj(2)},
                                  4, grid_row, "news", plain)
                            .path());
    row.link_label.bind("<Button-1>", _link_click_command, "%W");
    row.name = device.name;
    row.link = device.link;
    legacy_rows.push_back(std::move(row));
}

// --- Refresh ---

void QuorvelTable::update_with_rewriting() {
    const DeviceSnapshotPtr snapshot = _registry.snapshot();
    _dirty = false;  // what earlier calls changed is drawn by the event loop anyway
    read_view();
    _font_size = std::stoi(_interp("font", "actual", main_font, "-size").str());
    const auto& ssdp = snapshot->ssdp_devices;
    const auto& old = snapshot->old_devices;
    const std::size_t n_ssdp = ssdp.size();
    const std::size_t n_legacy = old.size();
    const std::size_t m = std::min(n_ssdp, n_legacy);

    make_room_for(n_ssdp);
    if (legacy_rows.empty() && n_legacy > 0 && _legacy_block_cells.empty())
        add_legacy_headers(_legacy_base);
    for (std::size_t i = 0; i < m; ++i) {
        show_ssdp_row(i, *ssdp[i]);
        show_legacy_row(i, *old[i]);
        flush_after(i);
    }
    for (std::size_t i = m; i < n_legacy; ++i) {
        show_legacy_row(i, *old[i]);
        flush_after(i);
    }
    for (std::size_t i = m; i < n_ssdp; ++i) {
        show_ssdp_row(i, *ssdp[i]);
        flush_after(i);
    }
}

void QuorvelTable::show_ssdp_row(std::size_t i, const QuorvelDeviceRow& device) {
    const int grid_row = static_cast<int>(i) + 1;
    if (i < ssdp_rows.size()) {
        ssdp_row_reinit(ssdp_rows[i], device, grid_row);
        ssdp_rows[i].buttons->disable(in_view(grid_row));
        return;
    }
    // A new row is drawn with the next flush, already switched off: drawing
    // each new button on its own would lay out the whole grid once per row.
    add_ssdp_row(grid_row, device);
    ssdp_rows[i].buttons->disable(false);
}

void QuorvelTable::show_legacy_row(std::size_t i, const QuorvelDeviceRow& device) {
    const int grid_row = _legacy_base + LEGACY_FIRST_ROW_OFFSET + static_cast<int>(i);
    if (i >= legacy_rows.size())
        add_legacy_row(grid_row, device);
    else
        legacy_row_reinit(legacy_rows[i], device, grid_row);
}

void QuorvelTable::read_view() {
    // The grid rows that the canvas shows now. Rows below the content are in
    // view when the content does not fill the canvas.
    const std::string canvas = great_table->canvas.path();
    const double top = std::stod(_interp(canvas, "canvasy", 0).str());
    const int height = std::stoi(_interp("winfo", "height", canvas).str());
    const int content = std::stoi(_interp("winfo", "reqheight", main_table.path()).str());
    auto row_at = [&](double y) {
        const Obj location = _interp("grid", "location", main_table.path(), 0, static_cast<int>(y));
        return std::stoi(_interp("lindex", location, 1).str());
    };
    _view_first = row_at(top);
    _view_last = row_at(top + height);
    _view_to_end = height > 1 && content <= top + height;
}

bool QuorvelTable::in_view(int grid_row) const {
    return grid_row >= _view_first && (_view_to_end || grid_row <= _view_last);
}

void QuorvelTable::changed(int grid_row) {
    if (in_view(grid_row)) _dirty = true;
}

void QuorvelTable::flush_after(std::size_t i) {
    if (i % 10 != 9 || !_dirty) return;
    _interp.update_idletasks();
    _dirty = false;
    ++_flush_count;
    // New rows may have filled the view: those after them are out of sight.
    if (_view_to_end) read_view();
}

void QuorvelTable::make_room_for(std::size_t ssdp_count) {
    if (static_cast<long>(ssdp_count) < _legacy_base) return;
    // The next multiple of 1000 below the last SSDP row: the block moves
    // once per thousand devices, not on every tick.
    const int base = static_cast<int>((ssdp_count / 1000 + 1) * 1000);
    for (const auto& [path, offset] : _legacy_block_cells)
        _interp("grid", "configure", path, "-row", base + offset);
    for (std::size_t i = 0; i < legacy_rows.size(); ++i)
        for (const auto& path : legacy_rows[i].cells)
            _interp("grid", "configure", path, "-row",
                    base + LEGACY_FIRST_ROW_OFFSET + static_cast<int>(i));
    _legacy_base = base;
    changed(base);
}

void QuorvelTable::ssdp_row_reinit(SsdpRow& row, const QuorvelDeviceRow& device, int grid_row) {
    // Most ticks rewrite a row with the device it already shows.
    if (row.rewritten && row.shows(device, _font_size)) return;
    const std::string weight = device.uuid ? "bold" : "";
    bool drawn = set_label(row.name_label, row.name_look,
                           {device.name, font_triple(weight), DEFAULT_TEXT_COLOR, ""});
    if (device.tag != QuorvelDeviceTag::NOT_LOCAL && starts_with_http(device.link))
        drawn |= set_label(row.link_label, row.link_look,
                           {device.link, font_triple("underline"), LINK_COLOR, pointer_cursor});
    else
        drawn |= set_label(row.link_label, row.link_look,
                           {device.link, font_triple(weight), DEFAULT_TEXT_COLOR, "arrow"});
    CellAttributes& attributes = *row.label_attributes;
    attributes.tag = tag_text(device.tag);
    attributes.link = device.link;
    attributes.uuid = device.uuid;
    attributes.other_data = device.other_data;
    drawn |= button_reinit(row, device);
    if (drawn) changed(grid_row);
    row.remember(device, _font_size);
    row.rewritten = true;
}

bool QuorvelTable::button_reinit(SsdpRow& row, const QuorvelDeviceRow& device) {
    // The same decision as when the row was built: a rewrite must not take the
    // settings change away from a device that offers it by MIPAS alone.
    const RowButtons buttons = row_buttons(device.uuid, device.mipas);
    auto settings_command = [this, name = device.name, uuid = device.uuid, link = device.link] {
        if (settings_func) settings_func(name, uuid, link);
    };
    auto information_command = [this, other_data = device.other_data, link = device.link] {
        if (properties_view_func) properties_view_func(other_data, link);
    };
    return row.buttons->reinit(information_command, settings_command, tag_text(device.tag),
                               buttons.type, buttons.state);
}

void QuorvelTable::legacy_row_reinit(LegacyRow& row, const QuorvelDeviceRow& device, int grid_row) {
    if (row.name != device.name) {
        row.name_label.configure("-text", device.name);
        row.name = device.name;
        changed(grid_row);
    }
    if (row.link != device.link) {
        row.link_label.configure("-text", device.link);
        row.link = device.link;
        changed(grid_row);
    }
    row.label_attributes->link = device.link;
}

void QuorvelTable::delete_all_rows() {
    std::vector<Obj> doomed{Obj("destroy")};
    const Obj children = _interp("winfo", "children", main_table.path());
    Tcl_Obj** items = nullptr;
    int count = 0;
    Tcl_ListObjGetElements(nullptr, children.get(), &count, &items);
    for (int i = 0; i < count; ++i) {
        const std::string path = Obj(items[i]).str();
        auto found = _cells.find(path);
        if (found != _cells.end() && found->second->tag == HEADER_TAG) continue;
        doomed.emplace_back(path);
        if (found != _cells.end()) _cells.erase(found);
    }
    // One call for all cells; the button sets then find their frames gone.
    if (doomed.size() > 1) _interp.call(doomed);
    // The cells' names are free again; the action cells' frames give back
    // their own as their button sets go.
    const std::string prefix = cell_path_prefix();
    for (std::size_t i = 1; i < doomed.size(); ++i) {
        const std::string path = doomed[i].str();
        if (path.starts_with(prefix))
            _cell_numbers.give_back(std::stoul(path.substr(prefix.size())));
    }
    ssdp_rows.clear();
    legacy_rows.clear();
    _legacy_block_cells.clear();
    _legacy_base = LEGACY_HEADER_ROW;
}

void QuorvelTable::disable_all_buttons() {
    switch_all_buttons(false);
}

void QuorvelTable::enable_all_buttons() {
    switch_all_buttons(true);
}

void QuorvelTable::switch_all_buttons(bool on) {
    bool switched = false;
    for (auto& row : ssdp_rows) {
        if (!row.buttons->button_flag()) continue;
        switched |= on ? row.buttons->enable(false) : row.buttons->disable(false);
    }
    if (switched) _interp.update_idletasks();
}

std::optional<CellAttributes> QuorvelTable::cell_attributes(const std::string& widget_path) const {
    auto found = _cells.find(widget_path);
    if (found == _cells.end()) return std::nullopt;
    CellAttributes attributes = *found->second;
    if (attributes.button) {
        attributes.tag = attributes.button->tag();
        attributes.button_flag = attributes.button->button_flag();
    }
    return attributes;
}

}  // namespace quorvel
