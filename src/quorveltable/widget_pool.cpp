/*
 * Builds and recycles the Tk widgets of a device table: the fixed cells (the header row, the
 * legacy block and two width frames) and pooled widget sets that each show one SSDP or legacy row.
 * show_range matches sets to the rows of a range. A set that already shows a row keeps it, and a
 * free set of the same shading is reused next. A new set is made only when none is left, and the
 * sets left over leave the grid in one call. Every widget made here is recorded in `_cells` under
 * its path, so device_at and name_label_of can find the device a widget shows at click time.
 * add_table_header must run before set_column_widths, because it creates the width frames that
 * set_column_widths resizes.
 */
#include "quorveltable/widget_pool.h"

#include "quorveltable/look.h"

namespace quorvel {

using tk::Obj;

namespace {

// The path of the widget that holds `path` ("" for the main window's children).
std::string parent_of(const std::string& path) {
    // Tk paths use dots, so the parent is everything before the last dot: ".t.c5.b" gives ".t.c5",
    // while ".t" gives "" because its only dot is at index 0.
    const auto dot = path.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : path.substr(0, dot);
}

// Only `tag` is set; make_header_row hands this one object to several cells, so all of them share
// it.
std::shared_ptr<const CellAttributes> tagged(std::string tag) {
    auto attributes = std::make_shared<CellAttributes>();
    attributes->tag = std::move(tag);
    return attributes;
}

// SSDP row i and legacy row j are shaded on odd indexes: grid rows i + 1 and
// (block + 4 + j) - block + 1 even.
bool shaded_index(std::size_t index) {
    // Index 3 gives true, so row 3 takes a set from spare[1], one made with TABLE_EVEN_ROW_COLOR;
    // index 0 gives false.
    return index % 2 == 1;
}

// Builds a new vector on each call, in grid column order 0 to 4; the buttons' frame is the
// column-4 action cell.
std::vector<std::string> cells_of(const SsdpRowWidgets& row) {
    return {row.name_label.path(), row.left_spacer.path(), row.link_label.path(),
            row.right_spacer.path(), row.buttons->frame().path()};
}

// Legacy sets store their five paths, so this returns the stored list and copies nothing.
const std::vector<std::string>& cells_of(const LegacyRowWidgets& row) {
    return row.cells;
}

// The sets of `sets` for the rows [first, last): those that show a row of
// the range keep it (null where none does); the others are free by colour,
// those still in the grid last, so that they are taken first (they need no
// second grid call).
template <class Set>
std::vector<Set*> sort_sets(const std::vector<std::unique_ptr<Set>>& sets, RowRange range,
                            std::vector<Set*> (&spare)[2]) {
    // One slot per row of the range. For range [10, 14), a set with a device at index 12 lands in
    // at[2]. A second set with the same index finds the slot taken and goes to spare.
    std::vector<Set*> at(range.last - range.first, nullptr);
    // Ungridded sets are pushed in the first pass, so gridded ones sit at the back of each spare
    // list, where show_range's pop_back finds them first.
    for (bool gridded : {false, true})
        for (const auto& set : sets) {
            if (set->gridded != gridded) continue;
            if (set->device && set->index >= range.first && set->index < range.last &&
                !at[set->index - range.first])
                at[set->index - range.first] = set.get();
            else
                spare[set->shaded].push_back(set.get());
        }
    return at;
}

}  // namespace

// Only a reference to `interp` is kept, so the pool must not outlive it.
WidgetPool::WidgetPool(tk::Interp& interp, Setup setup)
    : _interp(interp), _setup(std::move(setup)) {}

// Names come from a counter that only grows, so no name is reused; the seventh cell made is the
// interior's child "c7".
tk::Widget WidgetPool::create_cell(const char* type, const std::vector<Obj>& options) {
    std::vector<Obj> words{Obj(type),
                           Obj(_setup.interior.child("c" + std::to_string(++_cell_count)))};
    words.insert(words.end(), options.begin(), options.end());
    _interp.call(words);
    // words[1] is the path just created, read back to wrap it.
    return tk::Widget(_interp, words[1].str());
}

tk::Widget WidgetPool::make_cell(const char* type, const std::vector<Obj>& options, int column,
                                 int grid_row, const char* sticky,
                                 std::shared_ptr<const CellAttributes> attributes) {
    tk::Widget cell = create_cell(type, options);
    cell.grid("-column", column, "-row", grid_row, "-sticky", sticky);
    // Creates the `_cells` entry with only `fixed` set, which device_at reads as a widget that
    // shows no device.
    _cells[cell.path()].fixed = std::move(attributes);
    return cell;
}

void WidgetPool::add_row_tag(const std::string& path) {
    // After the widget's own tag: its own bindings (the link click) run first.
    _interp("bindtags", path, _interp("linsert", _interp("bindtags", path), 1, _setup.row_tag));
}

// --- Fixed cells ---

std::vector<tk::Widget> WidgetPool::make_header_row(int grid_row, const HeaderRow& row) {
    // Both separators of the row are made from these options.
    const std::vector<Obj> separator = {Obj("-orient"), Obj("vertical"), Obj("-takefocus"), Obj(0)};
    // The five widgets are returned in grid column order 0 to 4.
    return {
        make_cell(
            "label",
            {Obj("-text"), Obj(row.name_title), Obj("-anchor"), Obj("center"), Obj("-background"),
             Obj(TABLE_HEADER_COLOR), Obj("-foreground"), Obj(DEFAULT_TEXT_COLOR)},
            0, grid_row, "ew", row.titles),
        make_cell("ttk::separator", separator, 1, grid_row, row.separator_sticky, row.titles),
        make_cell("label",
                  {Obj("-text"), Obj(row.link_title), Obj("-anchor"), Obj("center"),
                   Obj("-background"), Obj(TABLE_HEADER_COLOR), Obj("-height"), Obj(0),
                   Obj("-foreground"), Obj(DEFAULT_TEXT_COLOR)},
                  2, grid_row, "ew", row.titles),
        make_cell("ttk::separator", separator, 3, grid_row, row.separator_sticky, row.titles),
        make_cell("frame", row.action_cell, 4, grid_row, "news", row.action_attributes),
    };
}

void WidgetPool::add_table_header() {
    // The same attributes serve the titles, the separators and the action cell.
    const auto header = tagged(TABLE_HEADER_TAG);
    _header_cells =
        make_header_row(0, {"SSDP Devices",
                            "URL / IP",
                            "news",
                            header,
                            {Obj("-background"), Obj(TABLE_HEADER_COLOR), Obj("-width"), Obj(21)},
                            header});

    const std::string interior = _setup.interior.path();
    // Columns 0 and 2 both have weight 1, so they split any extra width evenly and never shrink
    // below 200; columns 1, 3 and 4 never grow.
    _interp("grid", "columnconfigure", interior, 0, "-weight", 1, "-minsize", 200);
    _interp("grid", "columnconfigure", interior, 1, "-weight", 0);
    _interp("grid", "columnconfigure", interior, 2, "-weight", 1, "-minsize", 200);
    _interp("grid", "columnconfigure", interior, 3, "-weight", 0);
    _interp("grid", "columnconfigure", interior, 4, "-weight", 0, "-minsize",
            ACTION_COLUMN_MINSIZE);
    _setup.interior.configure("-background", DEFAULT_BG_COLOR);

    // A label's width counts in its column even when the label is far from
    // the view and has no widget: each text column holds a frame as wide as
    // its widest label would be, asking for no height, below the header
    // label that hides it.
    _name_strut = tk::make_widget(_interp, "frame", _setup.interior.child("namewidth"), "-width", 1,
                                  "-height", 0, "-background", TABLE_HEADER_COLOR);
    // Both frames start 1 wide, matching the initial `_name_strut_width` and `_link_strut_width`,
    // so set_column_widths(1, 1, …) issues no call.
    _link_strut = tk::make_widget(_interp, "frame", _setup.interior.child("linkwidth"), "-width", 1,
                                  "-height", 0, "-background", TABLE_HEADER_COLOR);
    _name_strut.grid("-column", 0, "-row", 0);
    _link_strut.grid("-column", 2, "-row", 0);
    // "lower" puts each frame below its siblings in the stacking order, so the header label in the
    // same cell covers it.
    _interp("lower", _name_strut.path());
    _interp("lower", _link_strut.path());
}

// For grid_row 12, rows 12 and 13 get five blank cells each and row 14 gets the legacy header, so
// 15 cells are recorded with offsets 0, 1 and 2.
void WidgetPool::add_legacy_block(int grid_row) {
    auto blank = tagged(TABLE_BLANK_LINE_TAG);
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
    // The titles are tagged "header_add" but the action cell takes the blank attributes; the
    // separators stick "ns" here, unlike the main header's "news".
    const std::vector<tk::Widget> header =
        make_header_row(grid_row + 2, {"Legacy Protocol Devices",
                                       "URL",
                                       "ns",
                                       tagged(TABLE_ADDITIONAL_HEADER_TAG),
                                       {Obj("-takefocus"), Obj(0), Obj("-background"),
                                        Obj(TABLE_HEADER_COLOR), Obj("-width"), Obj(2)},
                                       blank});
    for (const tk::Widget& cell : header) record(cell, 2);
    // Records the block as gridded at grid_row, so place_legacy_block at the same row does
    // nothing.
    _legacy_block_shown_at = grid_row;
}

void WidgetPool::place_legacy_block(int grid_row) {
    // Grid row 0 holds the table header, so 0 can never be a block position and serves as "not
    // gridded". A second call with 0 returns here and removes nothing.
    if (grid_row == _legacy_block_shown_at) return;
    if (grid_row != 0) {
        for (const auto& [path, offset] : _legacy_block_cells)
            _interp("grid", "configure", path, "-row", grid_row + offset);
    } else {
        // "grid remove" keeps each cell's grid options, and the later "grid configure -row" puts
        // it back with them; all 15 cells go in one call.
        std::vector<Obj> words{Obj("grid"), Obj("remove")};
        for (const auto& [path, offset] : _legacy_block_cells) words.emplace_back(path);
        _interp.call(words);
    }
    _legacy_block_shown_at = grid_row;
}

void WidgetPool::set_column_widths(int name, int link, int action) {
    // Each value is compared with the one last applied, so repeating the same widths costs no Tk
    // call.
    if (name != _name_strut_width) {
        _name_strut.configure("-width", name);
        _name_strut_width = name;
    }
    if (link != _link_strut_width) {
        _link_strut.configure("-width", link);
        _link_strut_width = link;
    }
    if (action != _action_minsize) {
        _interp("grid", "columnconfigure", _setup.interior.path(), 4, "-minsize", action);
        _action_minsize = action;
    }
}

void WidgetPool::apply_minsizes(const MinsizeChanges& changes) {
    // Each entry is a height and its rows. {24: [3, 4, 5]} becomes one "grid rowconfigure interior
    // {3 4 5} -minsize 24".
    for (const auto& [height, rows] : changes) {
        std::vector<Obj> list;
        list.reserve(rows.size());
        for (int row : rows) list.emplace_back(row);
        _interp("grid", "rowconfigure", _setup.interior.path(), Obj::list(list), "-minsize",
                height);
    }
}

// --- Row sets ---

SsdpRowWidgets& WidgetPool::add_ssdp_row(bool shaded, int grid_row, const BlankLooks& blank) {
    const std::string color = shaded ? TABLE_EVEN_ROW_COLOR : DEFAULT_BG_COLOR;
    // The set lives on the heap, so its address stays fixed when `_ssdp_sets` grows; the raw
    // pointers in `_cells` and in the button commands depend on that.
    auto row = std::make_unique<SsdpRowWidgets>();
    SsdpRowWidgets* set = row.get();
    set->shaded = shaded;
    // Made as for the maker's devices: the settings button is there to be
    // shown or hidden as the set shows one device or another.
    set->buttons = std::make_unique<ButtonSettings>(
        _interp, _setup.interior.path(), 4, grid_row, _setup.settings_command(set),
        _setup.information_command(set), _setup.icons, color, 1, "local", "normal",
        QuorvelDeviceType::OUR, _setup.pointer_cursor);

    // The looks record what the labels show now, so a writer can skip a rewrite that would change
    // nothing.
    set->name_look = blank.first;
    set->link_look = blank.second;
    const std::vector<Obj> label_options{Obj("-text"),       Obj(""),
                                         Obj("-anchor"),     Obj("w"),
                                         Obj("-background"), Obj(color),
                                         Obj("-foreground"), Obj(blank.first.foreground),
                                         Obj("-font"),       Obj(blank.first.font)};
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
    // %W passes the clicked label's path, which device_at turns into the row's device.
    set->link_label.bind("<Button-1>", _setup.link_click_command, {"%W"});
    for (const auto& path : cells_of(*set)) add_row_tag(path);
    // The set is made with both buttons (see above); they stay its children.
    add_row_tag(set->buttons->button_view().path());
    add_row_tag(set->buttons->button_change()->path());
    // The set is already in the grid at grid_row. Grid row 1 gives index 0, but the set has no
    // device yet, so sort_sets never keeps it for a row.
    set->gridded = true;
    set->index = static_cast<std::size_t>(grid_row - 1);

    // Fields in order: fixed, ssdp, legacy, labels, action. Only the two labels have labels set,
    // and only the buttons' frame has action set.
    _cells[set->name_label.path()] = {nullptr, set, nullptr, true, false};
    _cells[set->link_label.path()] = {nullptr, set, nullptr, true, false};
    _cells[set->left_spacer.path()] = {nullptr, set, nullptr, false, false};
    _cells[set->right_spacer.path()] = {nullptr, set, nullptr, false, false};
    _cells[set->buttons->frame().path()] = {nullptr, set, nullptr, false, true};
    _ssdp_sets.push_back(std::move(row));
    return *set;
}

void WidgetPool::add_first_ssdp_set(const BlankLooks& blank) {
    // Does nothing once any SSDP set exists, so repeated calls make one set at most.
    if (_ssdp_sets.empty()) add_ssdp_row(false, RowWindow::ssdp_grid_row(0), blank);
}

LegacyRowWidgets& WidgetPool::add_legacy_row(bool shaded, int grid_row, const BlankLooks& blank) {
    const std::string color = shaded ? TABLE_EVEN_ROW_COLOR : DEFAULT_BG_COLOR;
    auto row = std::make_unique<LegacyRowWidgets>();
    LegacyRowWidgets* set = row.get();
    set->shaded = shaded;
    const std::vector<Obj> frame_options{Obj("-takefocus"), Obj(0),        Obj("-background"),
                                         Obj(color),        Obj("-width"), Obj(2)};
    set->name_look = blank.first;
    set->link_look = blank.second;
    set->name_label =
        create_cell("label", {Obj("-text"), Obj(""), Obj("-anchor"), Obj("w"), Obj("-background"),
                              Obj(color), Obj("-foreground"), Obj(blank.first.foreground),
                              Obj("-font"), Obj(blank.first.font)});
    set->link_label = create_cell(
        "label", {Obj("-text"), Obj(""), Obj("-anchor"), Obj("w"), Obj("-background"), Obj(color),
                  Obj("-cursor"), Obj(blank.second.cursor), Obj("-foreground"),
                  Obj(blank.second.foreground), Obj("-font"), Obj(blank.second.font)});
    // The three frames are kept only as paths in `cells`, which is enough to grid, hide and look
    // them up.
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
    set->link_label.bind("<Button-1>", _setup.link_click_command, {"%W"});
    for (const auto& path : set->cells) add_row_tag(path);
    set->gridded = true;
    // The grid row is stored because a legacy row's grid row depends on where the window puts the
    // block, so the row can't be derived from its index.
    set->grid_row = grid_row;

    // All five cells are set first as non-label legacy cells; the two labels are then marked.
    for (const auto& path : set->cells) _cells[path] = {nullptr, nullptr, set, false, false};
    _cells[set->name_label.path()].labels = true;
    _cells[set->link_label.path()].labels = true;
    _legacy_sets.push_back(std::move(row));
    return *set;
}

template <class Set>
void WidgetPool::hide(const std::vector<Set*> (&free)[2]) {
    // The two leading words count as 2, so the size check below skips the call when no set was
    // still gridded.
    std::vector<Obj> words{Obj("grid"), Obj("remove")};
    for (const auto& sets : free)
        for (Set* set : sets) {
            // Sets already out of the grid are skipped, so no path is removed twice.
            if (!set->gridded) continue;
            set->gridded = false;
            for (const auto& path : cells_of(*set)) words.emplace_back(path);
        }
    if (words.size() > 2) _interp.call(words);
}

template <class Set, class Make, class Place, class Write>
void WidgetPool::show_range(const std::vector<std::unique_ptr<Set>>& sets, RowRange range,
                            Make make, Place place, const Write& write) {
    std::vector<Set*> spare[2];
    // `at` and `spare` hold raw pointers to the sets themselves, so pushing a new set onto `sets`
    // in `make` leaves them valid.
    const std::vector<Set*> at = sort_sets(sets, range, spare);
    for (std::size_t i = range.first; i < range.last; ++i) {
        Set* set = at[i - range.first];
        if (!set) {
            // Example: in range [4, 7), if rows 4 and 6 keep their sets, row 5 is odd and takes
            // the last set of spare[1]; when spare[1] is empty a shaded set is made.
            auto& free = spare[shaded_index(i)];
            if (free.empty()) {
                set = &make(shaded_index(i), i);
            } else {
                set = free.back();
                free.pop_back();
            }
        }
        // Placing comes before writing, so `write` always sees a set that is in the grid.
        place(*set, i);
        write(*set, i);
    }
    // The sets left over leave the grid, in one call.
    hide(spare);
}

void WidgetPool::show_ssdp_rows(RowRange range, const BlankLooks& blank, const WriteSsdp& write) {
    show_range(
        _ssdp_sets, range,
        [&](bool shaded, std::size_t i) -> SsdpRowWidgets& {
            return add_ssdp_row(shaded, RowWindow::ssdp_grid_row(i), blank);
        },
        [this](SsdpRowWidgets& set, std::size_t i) {
            // A set that is gridded and already at this index stays where it is. Otherwise one
            // "grid configure" both moves a gridded set and returns a removed one.
            if (set.gridded && set.index == i) return;
            _interp("grid", "configure", set.name_label.path(), set.left_spacer.path(),
                    set.link_label.path(), set.right_spacer.path(), set.buttons->frame().path(),
                    "-row", RowWindow::ssdp_grid_row(i));
            set.gridded = true;
        },
        write);
}

void WidgetPool::show_legacy_rows(RowRange range, const RowWindow& window, const BlankLooks& blank,
                                  const WriteLegacy& write) {
    show_range(
        _legacy_sets, range,
        [&](bool shaded, std::size_t j) -> LegacyRowWidgets& {
            return add_legacy_row(shaded, window.legacy_grid_row(j), blank);
        },
        [&](LegacyRowWidgets& set, std::size_t j) {
            // The grid row comes from the window and is compared with the stored one, because the
            // same index can map to another grid row when the block moves.
            const int grid_row = window.legacy_grid_row(j);
            if (set.gridded && set.grid_row == grid_row) return;
            std::vector<Obj> words{Obj("grid"), Obj("configure")};
            for (const auto& path : set.cells) words.emplace_back(path);
            words.emplace_back("-row");
            words.emplace_back(grid_row);
            _interp.call(words);
            set.gridded = true;
            set.grid_row = grid_row;
        },
        write);
}

void WidgetPool::hide_all() {
    std::vector<Obj> words{Obj("grid"), Obj("remove")};
    for (auto& row : _ssdp_sets) {
        if (row->gridded)
            for (const auto& path : cells_of(*row)) words.emplace_back(path);
        row->gridded = false;
        // Without devices, sort_sets keeps no set after this, and ssdp_row, legacy_row and
        // device_at all return null until rows are written again.
        row->device.reset();
    }
    for (auto& row : _legacy_sets) {
        if (row->gridded)
            for (const auto& path : row->cells) words.emplace_back(path);
        row->gridded = false;
        row->device.reset();
    }
    // The block's cells join the same remove call only while it is gridded.
    if (_legacy_block_shown_at != 0)
        for (const auto& [path, offset] : _legacy_block_cells) words.emplace_back(path);
    _legacy_block_shown_at = 0;
    if (words.size() > 2) _interp.call(words);
}

// --- Lookups ---

const SsdpRowWidgets* WidgetPool::ssdp_row(std::size_t i) const {
    for (const auto& row : _ssdp_sets)
        if (row->gridded && row->device && row->index == i) return row.get();
    return nullptr;
}

const LegacyRowWidgets* WidgetPool::legacy_row(std::size_t j) const {
    for (const auto& row : _legacy_sets)
        if (row->gridded && row->device && row->index == j) return row.get();
    return nullptr;
}

const CellRef* WidgetPool::cell(const std::string& path) const {
    const auto found = _cells.find(path);
    // Pointers into an unordered_map stay valid when entries are added, and no entry is erased
    // here.
    return found == _cells.end() ? nullptr : &found->second;
}

DeviceRowPtr WidgetPool::device_at(const std::string& path) const {
    const CellRef* cell = this->cell(path);
    // A button of an action cell: its row is its parent's.
    if (!cell) cell = this->cell(parent_of(path));
    if (!cell || cell->fixed) return nullptr;
    if (cell->ssdp) return cell->ssdp->gridded ? cell->ssdp->device : nullptr;
    // Sets out of the grid report no device, even if their `device` is still set.
    return cell->legacy->gridded ? cell->legacy->device : nullptr;
}

std::string WidgetPool::name_label_of(const DeviceRowPtr& device) const {
    // A null device returns "" at once, without scanning the sets.
    if (!device) return "";
    for (const auto& row : _ssdp_sets)
        if (row->gridded && row->device == device) return row->name_label.path();
    for (const auto& row : _legacy_sets)
        if (row->gridded && row->device == device) return row->name_label.path();
    return "";
}

}  // namespace quorvel
