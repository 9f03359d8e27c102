/*
 * Builds the modal device properties dialog on tk::Dialog. The constructor only stores what will
 * be shown. body() turns the rows of shown_properties(), then the optional found-through and IPv6
 * rows, into caption and value label pairs through add_row. It also binds one click handler on the
 * window that hands the clicked widget to open_text_link. buttonbox() adds a single OK button,
 * also bound to Return, and validate() stores the device name that getresult() reports.
 */
#include "info/prop_dialog.h"

#include "quorveltable/look.h"
#include "util/log.h"

namespace quorvel {

// text_color reads pointer_cursor, which is set first only because the class declares it before
// text_color; reordering those members would compare an empty string.
PropDialog::PropDialog(tk::Interp& interp, const std::string& parent, std::string device_name,
                       DeviceProperties properties, std::string link,
                       std::optional<std::string> found_through, std::filesystem::path program_dir,
                       UrlLauncher launch, std::vector<std::string> ipv6_addresses)
    : tk::Dialog(interp, parent, device_name),
      name(std::move(device_name)),
      url(std::move(link)),
      pointer_cursor(interp.pointer_cursor()),
      // The platform's own text colour exists only where "pointinghand" does.
      text_color(pointer_cursor == CURSOR_POINTER_MACOS ? "SystemButtonText" : DEFAULT_TEXT_COLOR),
      _properties(std::move(properties)),
      _found_through(std::move(found_through)),
      _ipv6_addresses(std::move(ipv6_addresses)),
      _program_dir(std::move(program_dir)),
      _launch(std::move(launch)) {}

// An empty style gives the main font unchanged; "bold", "italic" or "underline" are added to its
// family and size.
tk::Obj PropDialog::font(std::string_view style) const {
    return styled_font(interp(), main_font, style);
}

void PropDialog::add_row(const tk::Widget& master, const PropertyLabel& label,
                         const std::string& text, PropertyLook look, int index) {
    tk::Interp& tk = interp();
    // The two separator halves are added once, by the first row at or below
    // FIRST_ROW_BELOW_SEPARATOR: "server" at row 32 places them on row 29. A device with only
    // description fields gets no separator.
    if (label.row >= FIRST_ROW_BELOW_SEPARATOR && !_separators_placed) {
        _separators_placed = true;
        for (int column = 0; column < 2; ++column) {
            tk::Widget separator = tk::make_widget(
                tk, "ttk::separator", master.child("separator" + std::to_string(column)), "-orient",
                "horizontal");
            separator.grid("-column", column, "-row", SEPARATOR_ROW, "-sticky", "news", "-pady", 5);
        }
    }

    // Widget names come from the running index, not the grid row, so every call needs a fresh
    // index; body() counts it up.
    const std::string suffix = std::to_string(index);
    tk::Widget caption = tk::make_widget(tk, "label", master.child("caption" + suffix), "-text",
                                         std::string(label.caption) + ": ", "-justify", "left",
                                         "-foreground", text_color, "-font", font("bold"));
    caption.grid("-column", 0, "-row", label.row, "-padx", 5, "-sticky", "w");

    tk::Widget shown =
        tk::make_widget(tk, "label", master.child("value" + suffix), "-justify", "left");
    // Only the link look gets the pointer cursor and the blue underlined font; a click opens only
    // text that is itself a web link.
    switch (look) {
        case PropertyLook::link:
            shown.configure("-text", text, "-foreground", "blue", "-font", font("underline"),
                            "-cursor", pointer_cursor);
            break;
        case PropertyLook::italic:
            shown.configure("-text", text, "-foreground", text_color, "-font", font("italic"));
            break;
        case PropertyLook::plain:
            shown.configure("-text", text, "-foreground", text_color, "-font", font(""));
            break;
    }
    shown.grid("-column", 1, "-row", label.row, "-padx", 5, "-sticky", "w");
}

tk::Widget PropDialog::body(const tk::Widget& master) {
    tk::Interp& tk = interp();
    set_app_icon(tk, window().path(), _program_dir);

    int index = 0;
    // Rows come in the map's order, but each label's grid row fixes where it appears.
    for (const ShownProperty& property : shown_properties(*_properties, url))
        add_row(master, *property.label, property.text, property.look, index++);
    if (_found_through) {
        // An empty address means it is known to be missing and shows "Not provided" in italics; an
        // unset one leaves the row out.
        const bool known = !_found_through->empty();
        add_row(master, FOUND_THROUGH_LABEL,
                known ? *_found_through : std::string(NOT_PROVIDED_TEXT),
                known ? PropertyLook::plain : PropertyLook::italic, index++);
    }
    if (!_ipv6_addresses.empty()) {
        std::string lines;
        // Addresses are joined with newlines into one multi-line label: {"a", "b"} becomes "a\nb".
        for (const std::string& address : _ipv6_addresses)
            lines += (lines.empty() ? "" : "\n") + address;
        add_row(master, IPV6_ADDRESSES_LABEL, lines, PropertyLook::plain, index++);
    }

    // Bound on the window, so a click on any widget inside reaches it.
    window().bind("<Button-1>",
                  command("propclick",
                          [this](const std::vector<tk::Obj>& args) {
                              // %W gives the path of the widget that was clicked inside the
                              // window.
                              if (!args.empty()) open_link(args[0].str());
                              return tk::Obj();
                          }),
                  {"%W"});
    // Pending layout is done before resizing is turned off, so the window keeps its computed
    // natural size.
    tk.update_idletasks();
    tk("wm", "resizable", window().path(), 0, 0);
    return window();
}

void PropDialog::buttonbox() {
    tk::Interp& tk = interp();
    tk::Widget box = tk::make_widget(tk, "frame", window().child("buttons"));
    const std::string ok_command = command("propok", [this](const std::vector<tk::Obj>&) {
        ok();
        return tk::Obj();
    });
    tk::Widget ok_button = tk::make_widget(tk, "button", box.child("ok"), "-text", "OK", "-width",
                                           10, "-command", ok_command, "-default", "active");
    tk("pack", ok_button.path(), "-side", "left", "-padx", 5, "-pady", 5);
    window().bind("<Return>", ok_command);
    tk("pack", box.path());
}

int PropDialog::validate() {
    // Always accepts; the stored name is what getresult() then returns.
    _result = name;
    return 1;
}

void PropDialog::open_link(const std::string& widget_path) {
    open_text_link(interp(), widget_path, _launch);
}

}  // namespace quorvel
