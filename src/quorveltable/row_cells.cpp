/*
 * Decides what each cell of a device row shows and writes it into recycled widget sets, sending
 * only the options that differ from what a set already shows. Looks are built from a device and
 * the current font size; the reinit functions compare a set's index, device and font size and skip
 * sets that need no change. Button states follow a shared on/off flag and whether the device is
 * still present. Hidden measuring labels, one per font, give pixel sizes, and the extents cached
 * per device last until a font change or a trim.
 */
#include "quorveltable/row_cells.h"

#include <algorithm>

#include "quorveltable/look.h"
#include "util/text_cut.h"

namespace quorvel {

using tk::Obj;

namespace {

constexpr const char* LINK_COLOR = "blue";

// Long names and links are cut to MAX_SHOWN_CHARS before display and measuring.
std::string shown(const std::string& text) {
    return cut_text(text, MAX_SHOWN_CHARS);
}

int int_of(const Obj& value) {
    return std::stoi(value.str());
}

std::string tag_text(QuorvelDeviceTag tag) {
    return std::string(tag_value(tag));
}

}  // namespace

const char* link_colour(const QuorvelDeviceRow& device) {
    return link_opens(device) ? LINK_COLOR : DEFAULT_TEXT_COLOR;
}

RowCells::RowCells(tk::Interp& interp, tk::Widget interior, std::string font_name,
                   std::string pointer_cursor, WidgetPool::RowCommand settings_command,
                   WidgetPool::RowCommand information_command)
    : _interp(interp),
      _interior(std::move(interior)),
      _pointer_cursor(std::move(pointer_cursor)),
      _settings_command(std::move(settings_command)),
      _information_command(std::move(information_command)) {
    // Runs before the name is stored, so the constructor throws on a name that is no named font.
    _interp("font", "configure", font_name);  // refuses a name that is no named font
    _font_name = std::move(font_name);
    _font_size = int_of(_interp("font", "actual", _font_name, "-size"));
}

void RowCells::on_font_change() {
    _font_size = int_of(_interp("font", "actual", _font_name, "-size"));
    // Made again, under the same names, for the fonts of the new size.
    for (const auto& [font, label] : _measure_labels) label.destroy();
    _measure_labels.clear();
    // The cached extents hold sizes in the old font, so they are dropped.
    _extents.clear();
}

std::string RowCells::font_triple(const std::string& style) const {
    // Name, size and style as one Tcl list, for example TkTextFont, 10 and bold.
    return Obj::list({Obj(_font_name), Obj(_font_size), Obj(style)}).str();
}

// `now` records what the widget shows; only options that differ are sent, and `now` is updated. If
// the text is unchanged but the font differs, only "-font" is configured; if nothing differs, no
// call is made.
void RowCells::set_label(const tk::Widget& label, LabelLook& now, const LabelLook& wanted) {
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

LabelLook RowCells::ssdp_name_look(const QuorvelDeviceRow& device) const {
    return {shown(device.name), font_triple(device.uuid ? "bold" : ""),
            device.gone ? GONE_TEXT_COLOR : DEFAULT_TEXT_COLOR, ""};
}

LabelLook RowCells::ssdp_link_look(const QuorvelDeviceRow& device, bool rewritten) const {
    // A device that has left has no page to open: its link is plain grey text.
    if (device.gone)
        return {shown(device.link), font_triple(device.uuid ? "bold" : ""), GONE_TEXT_COLOR, ""};
    if (link_opens(device))
        return {shown(device.link), font_triple("underline"), LINK_COLOR, _pointer_cursor};
    // A plain link has no cursor of its own when its row is first listed,
    // and the arrow once the row is written again.
    return {shown(device.link), font_triple(device.uuid ? "bold" : ""), DEFAULT_TEXT_COLOR,
            rewritten ? "arrow" : ""};
}

LabelLook RowCells::legacy_name_look(const QuorvelDeviceRow& device) const {
    return {shown(device.name), font_triple("bold"), DEFAULT_TEXT_COLOR, ""};
}

LabelLook RowCells::legacy_link_look(const QuorvelDeviceRow& device) const {
    return {shown(device.link), font_triple("underline"), LINK_COLOR, _pointer_cursor};
}

WidgetPool::BlankLooks RowCells::blank_ssdp_looks() const {
    const LabelLook blank{"", font_triple(""), DEFAULT_TEXT_COLOR, ""};
    return {blank, blank};
}

WidgetPool::BlankLooks RowCells::blank_legacy_looks() const {
    return {{"", font_triple("bold"), DEFAULT_TEXT_COLOR, ""},
            {"", font_triple("underline"), LINK_COLOR, _pointer_cursor}};
}

// --- Writing a set ---

void RowCells::ssdp_row_reinit(SsdpRowWidgets& row, std::size_t i, const DeviceRowPtr& device,
                               bool rewritten) {
    // Labels are rewritten only when the set moved, shows another device or was written in another
    // font size. Buttons and tooltips change only with the device.
    if (row.index != i || row.device != device || row.font_size != _font_size) {
        set_label(row.name_label, row.name_look, ssdp_name_look(*device));
        set_label(row.link_label, row.link_look, ssdp_link_look(*device, rewritten));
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

void RowCells::button_reinit(SsdpRowWidgets& row, const QuorvelDeviceRow& device) {
    // The same decision for every device wherever its row is written: MIPAS
    // support counts as when the row was first built.
    const RowButtons buttons = row_buttons(device.uuid, device.mipas, shown_by_ipv6(device));
    // The commands are rebuilt to point at this set. The IPv4 tip is passed only when the decision
    // asks for it.
    row.buttons->reinit(_information_command(&row), _settings_command(&row), tag_text(device.tag),
                        buttons.type, buttons.state,
                        buttons.needs_ipv4 ? ButtonSettings::SETTINGS_TIP_NEEDS_IPV4 : nullptr);
}

void RowCells::legacy_row_reinit(LegacyRowWidgets& row, std::size_t j, const DeviceRowPtr& device) {
    if (row.device != device || row.font_size != _font_size) {
        set_label(row.name_label, row.name_look, legacy_name_look(*device));
        set_label(row.link_label, row.link_look, legacy_link_look(*device));
        row.device = device;
        row.font_size = _font_size;
    }
    row.index = j;
}

void RowCells::show_gone_reason(SsdpRowWidgets& row, const QuorvelDeviceRow& device) {
    // Tooltips are created the first time this set shows a gone device; after that they stay and
    // are only cleared.
    if (!device.gone && !row.name_tip) return;
    if (!row.name_tip) {
        row.name_tip = std::make_unique<tk::Tooltip>(_interp, row.name_label, "");
        row.link_tip = std::make_unique<tk::Tooltip>(_interp, row.link_label, "");
    }
    // The tips of a row whose device is present have no text, so show nothing.
    row.name_tip->set_text(device.gone ? device.gone_reason : "");
    row.link_tip->set_text(device.gone ? device.gone_reason : "");
}

void RowCells::apply_button_state(SsdpRowWidgets& row, bool& changed) {
    // A device that has left offers neither its properties nor a settings change.
    const bool present = !row.device || !row.device->gone;
    changed |= row.buttons->set_view_enabled(present);
    // Drawn by the event loop: the table switches many rows at once.
    if (_buttons_on && present && row.buttons->button_flag())
        changed |= row.buttons->enable(false);
    else
        changed |= row.buttons->disable(false);
}

void RowCells::switch_buttons(const WidgetPool& pool, bool on) {
    _buttons_on = on;
    bool changed = false;
    for (const auto& row : pool.ssdp_sets())
        if (row->gridded && row->device) apply_button_state(*row, changed);
    // A single update_idletasks call covers all the rows switched together.
    if (changed) _interp.update_idletasks();
}

// --- Reading ---

ShownRow RowCells::shown_ssdp_row(const QuorvelDeviceRow& device) const {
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

ShownRow RowCells::shown_legacy_row(const QuorvelDeviceRow& device) const {
    return {shown(device.name), shown(device.link), true, LINK_COLOR};
}

std::optional<CellAttributes> RowCells::attributes(const CellRef& cell) const {
    // Fixed cells, such as header cells, return their stored attributes unchanged.
    if (cell.fixed) return *cell.fixed;
    const DeviceRowPtr device = cell.ssdp ? cell.ssdp->device : cell.legacy->device;
    // A set that shows no device has no attributes.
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
        // For an action cell, the button's tag replaces the device's tag.
        attributes.tag = attributes.button->tag();
        attributes.button_flag = attributes.button->button_flag();
    }
    return attributes;
}

// --- Sizes ---

std::pair<int, int> RowCells::label_size(const std::string& text, const std::string& font) {
    // One label per font: the toolkit lets a font go, and opening it again
    // costs a font-config lookup, as soon as no widget uses it.
    auto found = _measure_labels.find(font);
    if (found == _measure_labels.end()) {
        // Children are numbered by map size (measure1, measure2 and so on), so after
        // on_font_change the same names are made again.
        const std::string path =
            _interior.child("measure" + std::to_string(_measure_labels.size() + 1));
        found =
            _measure_labels.emplace(font, tk::make_widget(_interp, "label", path, "-font", font))
                .first;
    }
    const tk::Widget& label = found->second;
    label.configure("-text", text);
    return {int_of(_interp("winfo", "reqwidth", label.path())),
            int_of(_interp("winfo", "reqheight", label.path()))};
}

const RowCells::RowExtent& RowCells::extent(const DeviceRowPtr& device, bool ssdp, int line) {
    auto found = _extents.find(device.get());
    if (found != _extents.end()) return found->second;
    const LabelLook name = ssdp ? ssdp_name_look(*device) : legacy_name_look(*device);
    const LabelLook link = ssdp ? ssdp_link_look(*device, false) : legacy_link_look(*device);
    const auto [name_width, name_height] = label_size(name.text, name.font);
    const auto [link_width, link_height] = label_size(link.text, link.font);
    // The row is at least one line high even when both labels are shorter.
    RowExtent measured{device, name_width, link_width, std::max({line, name_height, link_height})};
    return _extents.emplace(device.get(), std::move(measured)).first->second;
}

void RowCells::trim_extents(std::size_t rows) {
    // For example, with 100 rows the cache is cleared once it holds more than 264 entries; the
    // extents are then remeasured on demand.
    if (_extents.size() > 2 * rows + 64) _extents.clear();
}

}  // namespace quorvel
