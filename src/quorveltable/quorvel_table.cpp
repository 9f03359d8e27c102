/*
 * Builds the device table's scrolled container and keeps it in step with registry snapshots,
 * giving widgets only to the rows near the view. The constructor creates RowCells, then registers
 * the Tcl commands for link clicks, row clicks and font changes, and then creates the WidgetPool
 * with its header. A refresh takes a snapshot, returns early when its generation is already drawn,
 * and otherwise reads the view and draws: it measures if needed, lays out every row's space and
 * shows the rows in view. Scrolling, font changes and refreshes share _drawn, _needs_draw and
 * _needs_measure, so a scroll shows rows only after a complete draw.
 */
#include "quorveltable/quorvel_table.h"

#include <algorithm>

#include "quorveltable/look.h"

namespace quorvel {

using tk::Obj;

namespace {

// Fixes the value of LEGACY_HEADER_ROW, so changing it breaks the build instead of the block's
// row.
static_assert(QuorvelTable::LEGACY_HEADER_ROW == 1000, "legacy_block_row() counts in thousands");

// Parses the %X/%Y substitutions leniently: any stoi failure, whether non-numeric or out of range,
// yields 0 instead of an exception from a Tcl callback.
int int_word(const Obj& value) {
    try {
        return std::stoi(value.str());
    } catch (const std::exception&) {
        return 0;  // "??" where the event has no such field
    }
}

// Strict parse for winfo and lindex results, which are integers; anything else throws.
int int_of(const Obj& value) {
    return std::stoi(value.str());
}

}  // namespace

QuorvelTable::QuorvelTable(tk::Interp& interp, const DeviceRegistry& registry,
                           const std::string& parent, int column, int row, int height,
                           LinkClickCallback left_click, SettingsCallback settings,
                           PropertiesCallback properties, std::filesystem::path program_dir,
                           std::string font_name)
    : _interp(interp),
      _registry(registry),
      _left_click_func(std::move(left_click)),
      _settings_func(std::move(settings)),
      _properties_view_func(std::move(properties)) {
    great_table = std::make_unique<VerticalScrolledFrame>(
        _interp, parent, column, row,
        std::vector<Obj>{Obj("-borderwidth"), Obj(1), Obj("-relief"), Obj("solid"),
                         Obj("-background"), Obj(DEFAULT_BG_COLOR), Obj("-height"), Obj(height),
                         Obj("-width"), Obj(500)});
    cells = great_table->interior;
    pointer_cursor = _interp.pointer_cursor();
    // These build a per-set command that captures the set pointer; both RowCells and the pool use
    // them for the buttons they configure.
    auto settings_for = [this](const SsdpRowWidgets* set) { return settings_command(set); };
    auto information_for = [this](const SsdpRowWidgets* set) { return information_command(set); };
    // First: it refuses a font name that is no named font, before any command is made.
    _row_cells = std::make_unique<RowCells>(_interp, cells, std::move(font_name), pointer_cursor,
                                            settings_for, information_for);

    // The callback is copied before the call, so it stays alive even if it reassigns
    // _left_click_func. An empty argument list is ignored; args[0] is the clicked widget's path.
    _link_click_command = _interp.add_command("linkclick", [this](const std::vector<Obj>& args) {
        if (_left_click_func && !args.empty()) {
            LinkClickCallback callback = _left_click_func;
            callback(args[0].str());
        }
        return Obj();
    });
    // Every widget of a device row carries one bind tag: a click anywhere on
    // a row marks it, a right click anywhere on it asks for its menu.
    _row_command = _interp.add_command("rowclick", [this](const std::vector<Obj>& args) {
        // The binding passes exactly four words: the kind, %W, %X and %Y. Any other count is
        // ignored, and only the kind "menu" counts as a right click.
        if (args.size() == 4)
            on_row_click(args[1].str(), args[0].str() == "menu", int_word(args[2]),
                         int_word(args[3]));
        return Obj();
    });
    // A generated tag name keeps these bindings apart from those of other tags.
    const std::string row_tag = _interp.unique_name("rowtag");
    tk::bind_tag(_interp, row_tag, "<Button-1>", _row_command, {"click", "%W", "%X", "%Y"});
    tk::bind_tag(_interp, row_tag, "<Button-3>", _row_command, {"menu", "%W", "%X", "%Y"});

    // The pool receives row_tag and the row-click command so that the widgets it makes react to
    // clicks. The icon cache is shared and built from program_dir.
    _pool = std::make_unique<WidgetPool>(
        _interp, WidgetPool::Setup{
                     cells, std::make_shared<IconCache>(_interp, std::move(program_dir)),
                     pointer_cursor, _link_click_command, row_tag, settings_for, information_for});
    // The header exists before any snapshot, so an empty table still shows it.
    _pool->add_table_header();

    // Tk tells every widget of a change of a font; the sizes of the rows and
    // the fonts of the labels follow the table font.
    _font_command = _interp.add_command("tablefont", [this](const std::vector<Obj>&) {
        on_font_change();
        return Obj();
    });
    cells.bind("<<TkWorldChanged>>", _font_command);
    // Scroll notices are ignored before the first draw and while a draw is pending. Rows are
    // redrawn only when read_view reports that the view moved.
    great_table->on_view_change([this] {
        if (!_drawn || _needs_draw) return;
        if (read_view()) show_rows_in_view();
    });
}

QuorvelTable::~QuorvelTable() {
    // Teardown runs in reverse of construction, and the scroll callback goes first so that no view
    // change reaches a half-destroyed table. The Tcl commands are deleted last.
    great_table->on_view_change(nullptr);
    _pool.reset();
    _row_cells.reset();
    great_table.reset();
    _interp.delete_command(_link_click_command);
    _interp.delete_command(_font_command);
    _interp.delete_command(_row_command);
}

void QuorvelTable::on_row_click(const std::string& widget_path, bool right, int x_root,
                                int y_root) {
    DeviceRowPtr device = device_at(widget_path);
    // A click on a widget that shows no device leaves _last_clicked unchanged.
    if (!device) return;
    _last_clicked = device;
    if (right && right_click_func) {
        RightClickCallback callback = right_click_func;  // it may replace itself
        callback(device, x_root, y_root);
    }
}

ButtonSettings::Command QuorvelTable::settings_command(const SsdpRowWidgets* row) {
    // The set pointer is captured rather than the device, so the device is read at click time from
    // what the set shows then.
    return [this, row] {
        // Copies: the click may rewrite the row, or the callback be replaced, meanwhile.
        const DeviceRowPtr device = row->device;
        if (!device || !_settings_func) return;
        SettingsCallback callback = _settings_func;
        callback(device->name, device->uuid, device->link);
    };
}

ButtonSettings::Command QuorvelTable::information_command(const SsdpRowWidgets* row) {
    return [this, row] {
        const DeviceRowPtr device = row->device;
        if (!device || !_properties_view_func) return;
        PropertiesCallback callback = _properties_view_func;
        callback(device->other_data, device->link, device->adapter, device->ipv6_addresses);
    };
}

// --- Refresh ---

void QuorvelTable::update_with_rewriting() {
    // The snapshot is read without taking the model's lock.
    DeviceSnapshotPtr snapshot = _registry.snapshot();
    // Most ticks of a search find the list as it was: nothing to do at all.
    if (_drawn && snapshot->generation == _drawn->generation && !_needs_draw) return;
    // Rows below this index were on screen before this refresh. For example, 5 rows drawn and a
    // snapshot of 8 give _new_from 5, so rows 0 to 4 are written as rewritten and rows 5 to 7 as
    // new.
    _new_from = _drawn ? _drawn->ssdp_devices.size() : 0;
    _drawn = std::move(snapshot);
    _needs_draw = true;                 // until the draw is through: a failed one is done again
    _row_cells->set_buttons_on(false);  // the rows drawn now take it
    // Only the stored view matters here; whether it moved is irrelevant because every row near it
    // is shown anyway.
    read_view();
    draw();
    // If draw throws, _needs_draw stays true, so the generation check above cannot skip the retry
    // and scroll notices stay quiet.
    _needs_draw = false;
    // From now on, scrolling treats every row as rewritten.
    _new_from = _drawn->ssdp_devices.size();
}

void QuorvelTable::draw() {
    const auto& ssdp = _drawn->ssdp_devices;
    // The first SSDP set is made only when the first SSDP device appears; its buttons supply the
    // sizes that measure reads.
    if (!ssdp.empty() && _pool->ssdp_sets().empty()) {
        _pool->add_first_ssdp_set(_row_cells->blank_ssdp_looks());
        _needs_measure = true;  // the buttons' size is known now
    }
    if (!_drawn->old_devices.empty() && !_pool->has_legacy_block()) {
        _pool->add_legacy_block(legacy_block_row(ssdp.size()));
        _needs_measure = true;
    }
    if (_needs_measure) {
        // Measuring comes before lay_out, which uses _measures. Cached extents are dropped because
        // their heights include the old line height.
        measure();
        _row_cells->forget_extents();
        _needs_measure = false;
    }
    lay_out();
    show_rows_in_view();
}

bool QuorvelTable::read_view() {
    const std::string canvas = great_table->canvas.path();
    // canvasy of 0 converts the view's top edge to interior coordinates.
    const double top = std::stod(_interp(canvas, "canvasy", 0).str());
    int height = int_of(_interp("winfo", "height", canvas));
    // Not laid out yet: it will take about the height it asks for.
    if (height <= 1) height = int_of(_interp("winfo", "reqheight", canvas));
    return _window.set_view(top, height);
}

void QuorvelTable::show_rows_in_view() {
    const auto& ssdp = _drawn->ssdp_devices;
    const auto& legacy = _drawn->old_devices;
    _pool->show_ssdp_rows(_window.ssdp_rows_near_view(), _row_cells->blank_ssdp_looks(),
                          [&](SsdpRowWidgets& row, std::size_t i) {
                              _row_cells->ssdp_row_reinit(row, i, ssdp[i], i < _new_from);
                          });
    _pool->show_legacy_rows(_window.legacy_rows_near_view(), _window,
                            _row_cells->blank_legacy_looks(),
                            [&](LegacyRowWidgets& row, std::size_t j) {
                                _row_cells->legacy_row_reinit(row, j, legacy[j]);
                            });
}

void QuorvelTable::disable_all_buttons() {
    _row_cells->switch_buttons(*_pool, false);
}

void QuorvelTable::enable_all_buttons() {
    _row_cells->switch_buttons(*_pool, true);
}

// --- Sizes ---

void QuorvelTable::measure() {
    auto reqheight = [this](const std::string& path) {
        return int_of(_interp("winfo", "reqheight", path));
    };
    Measures& m = _measures;
    // The header height is that of its tallest cell.
    m.header = 0;
    for (const auto& cell : _pool->header_cells())
        m.header = std::max(m.header, reqheight(cell.path()));
    // An empty label in each style gives the line height of the table font in that style.
    const int plain = _row_cells->label_size("", _row_cells->font_triple("")).second;
    const int bold = _row_cells->label_size("", _row_cells->font_triple("bold")).second;
    const int underline = _row_cells->label_size("", _row_cells->font_triple("underline")).second;
    // Legacy rows use a bold name and an underlined link.
    m.legacy_row = std::max(bold, underline);
    if (!_pool->ssdp_sets().empty() && m.one_button == 0) {
        // The icons keep their size: measured once, on the first set (made
        // with both buttons).
        const ButtonSettings& buttons = *_pool->ssdp_sets().front()->buttons;
        const std::string view = buttons.button_view().path();
        const std::string change = buttons.button_change()->path();
        m.one_button = int_of(_interp("winfo", "reqwidth", view));
        // Two buttons side by side: for example, a view button 24 wide and a settings button 26
        // wide give 50.
        m.two_buttons = m.one_button + int_of(_interp("winfo", "reqwidth", change));
        m.button_height = std::max(reqheight(view), reqheight(change));
    }
    // An SSDP row is as tall as its tallest line style or its buttons.
    m.ssdp_row = std::max({plain, bold, underline, m.button_height});
    m.block = 0;
    // The block's cells sit at offsets 0, 1 and 2. Each of those grid rows is as tall as its
    // tallest cell, and the block's height is their sum.
    for (int offset : {0, 1, 2}) {
        int height = 0;
        for (const auto& [path, at] : _pool->legacy_block_cells())
            if (at == offset) height = std::max(height, reqheight(path));
        m.block += height;
    }
}

void QuorvelTable::lay_out() {
    const auto& ssdp = _drawn->ssdp_devices;
    const auto& legacy = _drawn->old_devices;
    // Keeps the extent cache bounded relative to the list's size.
    _row_cells->trim_extents(ssdp.size() + legacy.size());
    std::vector<int> ssdp_heights(ssdp.size());
    std::vector<int> legacy_heights(legacy.size());
    // The widths start at 1, so a column never gets width 0.
    int name_width = 1;
    int link_width = 1;
    bool our = false;
    for (std::size_t i = 0; i < ssdp.size(); ++i) {
        const RowCells::RowExtent& e = _row_cells->extent(ssdp[i], true, _measures.ssdp_row);
        ssdp_heights[i] = e.height;
        name_width = std::max(name_width, e.name_width);
        link_width = std::max(link_width, e.link_width);
        // One row with the maker's buttons widens the whole action column to two buttons.
        our = our || row_buttons(ssdp[i]->uuid, ssdp[i]->mipas, shown_by_ipv6(*ssdp[i])).type ==
                         QuorvelDeviceType::OUR;
    }
    for (std::size_t j = 0; j < legacy.size(); ++j) {
        const RowCells::RowExtent& e = _row_cells->extent(legacy[j], false, _measures.legacy_row);
        legacy_heights[j] = e.height;
        name_width = std::max(name_width, e.name_width);
        link_width = std::max(link_width, e.link_width);
    }

    // Every row keeps its space, with widgets or without.
    _pool->apply_minsizes(
        _window.lay_out(_measures.header, ssdp_heights, _measures.block, legacy_heights));
    _pool->place_legacy_block(legacy.empty() ? 0 : _window.block_row());
    // The action column is at least ACTION_COLUMN_MINSIZE, one button wide if any SSDP row exists,
    // and two buttons wide if any row is OUR.
    const int action = std::max({ACTION_COLUMN_MINSIZE, ssdp.empty() ? 0 : _measures.one_button,
                                 our ? _measures.two_buttons : 0});
    _pool->set_column_widths(name_width, link_width, action);
}

void QuorvelTable::on_font_change() {
    _row_cells->on_font_change();
    // The measure flag is set even with nothing drawn, so the next draw measures with the new
    // font.
    _needs_measure = true;
    if (!_drawn) return;
    // This uses the same guard as a refresh: a failing draw leaves _needs_draw set for the next
    // refresh.
    _needs_draw = true;
    read_view();
    draw();
    _needs_draw = false;
}

// --- Emptying ---

void QuorvelTable::delete_all_rows() {
    _pool->hide_all();
    // Clearing keeps the header and block heights but drops every row's space.
    _pool->apply_minsizes(_window.clear(_measures.header, _measures.block));
    // The columns go back to their widths before any row existed.
    _pool->set_column_widths(1, 1, ACTION_COLUMN_MINSIZE);
    _row_cells->forget_extents();
    _drawn.reset();
    _last_clicked.reset();
    _new_from = 0;
    _row_cells->set_buttons_on(false);
}

// --- Reading ---

std::optional<CellAttributes> QuorvelTable::cell_attributes(const std::string& widget_path) const {
    const CellRef* cell = _pool->cell(widget_path);
    // A widget that is no cell of this pool gives nullopt.
    if (!cell) return std::nullopt;
    return _row_cells->attributes(*cell);
}

DeviceRowPtr QuorvelTable::device_at(const std::string& widget_path) const {
    return _pool->device_at(widget_path);
}

std::size_t QuorvelTable::shown_ssdp_count() const {
    return _drawn ? _drawn->ssdp_devices.size() : 0;
}

std::size_t QuorvelTable::shown_legacy_count() const {
    return _drawn ? _drawn->old_devices.size() : 0;
}

QuorvelTable::ShownRow QuorvelTable::shown_ssdp_row(std::size_t i) const {
    // at() throws std::out_of_range for an index past the drawn list. _drawn must not be null
    // here.
    return _row_cells->shown_ssdp_row(*_drawn->ssdp_devices.at(i));
}

QuorvelTable::ShownRow QuorvelTable::shown_legacy_row(std::size_t j) const {
    return _row_cells->shown_legacy_row(*_drawn->old_devices.at(j));
}

bool QuorvelTable::is_current() const {
    // False while nothing is drawn or a draw is pending; otherwise only the generations are
    // compared.
    return _drawn && !_needs_draw && _registry.snapshot()->generation == _drawn->generation;
}

void QuorvelTable::see_ssdp_row(std::size_t i) {
    // An index past the drawn list is ignored; the same holds for the legacy variant below.
    if (i >= shown_ssdp_count()) return;
    scroll_to(_window.layout().ssdp_top(i));
}

void QuorvelTable::see_legacy_row(std::size_t j) {
    if (j >= shown_legacy_count()) return;
    scroll_to(_window.layout().legacy_top(j));
}

void QuorvelTable::scroll_to(int y) {
    // The scroll region follows the interior's size once the layout is done.
    _interp.update_idletasks();
    const std::string canvas = great_table->canvas.path();
    const Obj region = _interp(canvas, "cget", "-scrollregion");
    // The scroll region is "x1 y1 x2 y2", so element 3 is the interior's height. yview moveto
    // takes a fraction: y 600 of 2400 gives 0.25.
    const int height = int_of(_interp("lindex", region, 3));
    if (height > 0) _interp(canvas, "yview", "moveto", static_cast<double>(y) / height);
    // The view moves even mid-draw, but rows get widgets only once a complete draw is on screen.
    if (!_drawn || _needs_draw) return;
    read_view();
    show_rows_in_view();
}

}  // namespace quorvel
