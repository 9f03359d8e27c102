/*
 * Implements the network settings dialog. body() builds the Tk widgets: device name and UUID, a
 * masked password entry, the DHCP checkbox, three address entries with grey placeholders, and a
 * note that wraps to the window width. Named Tcl commands send checkbox, focus and click events
 * back to member handlers. Each AddressEntry slot records whether its entry still shows its
 * placeholder, so getresult() reads that entry as empty. validate() reads the widgets through
 * getresult() and read_entry() and runs the pure validate_form(); it then either shows a warning
 * box and returns 0, or stores the settings in `result` and returns 1.
 */
#include "settings/mipas_dialog.h"

#include <string.h>  // explicit_bzero
#include <tcl.h>

#include <utility>
#include <vector>

#include "quorveltable/look.h"
#include "tk/message_box.h"

namespace quorvel {

namespace {
using tk::Obj;
using tk::Widget;

// These are the titles and texts of the FormWarning boxes; validate_form joins several format
// texts into one box with a blank line between them.
constexpr const char* ILLEGAL_VALUE_TITLE = "Illegal value";
constexpr const char* ILLEGAL_VALUE_TEXT = "\nPlease try again";
constexpr const char* PASSWORD_TOO_LONG_TITLE = "Password is too long";
constexpr const char* PASSWORD_TOO_LONG_TEXT =
    "\nThe length of the password of this device can be 20 symbols or less.";
constexpr const char* WARNING_TITLE = "Warning";
constexpr const char* MISSING_ADDRESS_TEXT =
    "\nPlease insert an IP address and a Network Mask or choose the DHCP mode for the network "
    "configuration.";
constexpr const char* IP_FORMAT_TEXT =
    "IP address format is incorrect.\nRequired format: #.#.#.#, where # stands for a number from 0 "
    "to 255.\nExample: 192.168.1.1.";
constexpr const char* FORBIDDEN_RANGE_TEXT =
    "IP address is from one of the forbidden not-routed ranges: 0.0.0.0/8 or 127.0.0.0/8 or "
    "224.0.0.0/4 (reserved for multicast) - it won't be applied since it will cause the lost of "
    "the server.";
constexpr const char* MASK_FORMAT_TEXT =
    "Network mask format is incorrect.\nMost likely you need Network Mask 255.255.0.0 or "
    "255.255.255.0.\nIf these aren't the mask you need, check possible network mask values on the "
    "Internet and insert it in the format of #.#.#.#.";
constexpr const char* GATEWAY_FORMAT_TEXT =
    "Gateway address format is incorrect.\nRequired format: #.#.#.#, where # stands for a number "
    "from 0 to 255.\nExample: 192.168.1.1.";

}  // namespace

// These patterns are compiled once, during static initialization, and validate_form matches form
// fields against them through matches_from_start.
const std::regex MIPASDialog::IP_ADDRESS_RE{IP_ADDRESS_PATTERN};
const std::regex MIPASDialog::FORBIDDEN_IP_ADDRESS_RANGES_RE{FORBIDDEN_IP_ADDRESS_RANGES_PATTERN};
const std::regex MIPASDialog::NET_MASK_RE{NET_MASK_PATTERN};

MIPASDialog::MIPASDialog(tk::Interp& interp, const std::string& title, std::string device_name,
                         std::string device_uuid, const std::string& /*initialvalue*/,
                         const std::string& parent, std::filesystem::path program_dir,
                         bool show_now)
    : tk::Dialog(interp, parent, title),
      device(std::move(device_name)),
      uuid(std::move(device_uuid)),
      _program_dir(std::move(program_dir)) {
    // A global variable: Tcl's ::quorvel namespace exists only once a command lives in it.
    static unsigned long dialogs = 0;  // GUI thread only
    // Each dialog gets its own variable (::quorvel_dhcp1, ::quorvel_dhcp2, ...), so dialogs
    // created one after another keep separate checkbox states; it starts at 0, which is DHCP
    // unchecked.
    dhcp = "::quorvel_dhcp" + std::to_string(++dialogs);
    interp("set", dhcp, 0);
    if (show_now) show();
}

MIPASDialog::~MIPASDialog() {
    // The window is destroyed only while it still exists, and the per-dialog variable is then
    // unset, so the interpreter keeps nothing of this dialog.
    if (window() && window().exists()) interp().try_call({Obj("destroy"), Obj(window().path())});
    interp().try_call({Obj("unset"), Obj(dhcp)});
}

bool MIPASDialog::matches_from_start(const std::string& text, const std::regex& format) {
    return std::regex_search(text, format, std::regex_constants::match_continuous);
}

bool MIPASDialog::check_format(const std::string& string, const std::regex& re_format) {
    // For example, "abc" checked against IP_ADDRESS_RE gives true.
    return !matches_from_start(string, re_format);
}

std::size_t MIPASDialog::character_count(std::string_view utf8) {
    std::size_t count = 0;
    // The loop counts every byte except the 10xxxxxx continuation bytes. For "é", encoded as C3
    // A9, the byte C3 is counted and A9 is skipped, giving 1.
    for (char c : utf8)
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
    return count;
}

std::variant<MIPASSettings, FormWarning> MIPASDialog::validate_form(MIPASSettings form) {
    // The limit is on characters, not bytes: 20 two-byte letters (40 bytes) pass, while 21 ASCII
    // letters fail. This check runs first, so its warning wins over any address warning.
    if (character_count(form.password) > PASSWORD_MAX_CHARACTERS)
        return FormWarning{PASSWORD_TOO_LONG_TITLE, PASSWORD_TOO_LONG_TEXT};
    if (!form.dhcp) {
        // An entry still showing its placeholder reads as empty, so it stops here with this single
        // warning before any format check.
        if (form.ip.empty() || form.netmask.empty())
            return FormWarning{WARNING_TITLE, MISSING_ADDRESS_TEXT};
        std::vector<const char*> messages;
        if (!matches_from_start(form.ip, IP_ADDRESS_RE))
            messages.push_back(IP_FORMAT_TEXT);
        else if (matches_from_start(form.ip, FORBIDDEN_IP_ADDRESS_RANGES_RE))
            messages.push_back(FORBIDDEN_RANGE_TEXT);
        if (!matches_from_start(form.netmask, NET_MASK_RE)) messages.push_back(MASK_FORMAT_TEXT);
        // An empty gateway is accepted here and becomes EMPTY_GATEWAY below.
        if (!form.gateway.empty() && !matches_from_start(form.gateway, IP_ADDRESS_RE))
            messages.push_back(GATEWAY_FORMAT_TEXT);
        // Every format fault is gathered into one box. A bad IP and a bad mask, for example, give
        // IP_FORMAT_TEXT, a blank line, then MASK_FORMAT_TEXT.
        if (!messages.empty()) {
            std::string text;
            for (const char* message : messages) {
                if (!text.empty()) text += "\n\n";
                text += message;
            }
            return FormWarning{WARNING_TITLE, text};
        }
    } else {
        // With DHCP checked, whatever the address entries hold is discarded unchecked, and the
        // fixed DHCP_* values are sent in their place.
        form.ip = DHCP_IP;
        form.netmask = DHCP_NETMASK;
        form.gateway = DHCP_GATEWAY;
    }
    // DHCP mode has already set the gateway, so this fills in only an empty gateway from static
    // mode.
    if (form.gateway.empty()) form.gateway = EMPTY_GATEWAY;
    return form;
}

Widget MIPASDialog::body(const Widget& master) {
    tk::Interp& tk = interp();
    set_app_icon(tk, window().path(), _program_dir);
    // Where Tk has no such colour name, typed text is black.
    if (!tk.try_call({Obj("winfo"), Obj("rgb"), Obj(master.path()), Obj(text_color)}))
        _entry_text_color = DEFAULT_TEXT_COLOR;
    else
        _entry_text_color = text_color;

    // The master's grid rows are 0 for the device block, 1 for the spacer, 2 for the settings
    // frame and 3 for the note.
    Widget block = tk::make_widget(tk, "frame", master.child("device"));
    block.grid("-row", 0, "-column", 0, "-sticky", "news");
    auto caption = [&](const Widget& parent, const std::string& name, const std::string& text,
                       int row, int column) {
        Widget label =
            tk::make_widget(tk, "label", parent.child(name), "-text", text, "-justify", "left");
        label.grid("-row", row, "-column", column, "-padx", 5, "-sticky", "w");
        return label;
    };
    caption(block, "device_caption", "Device: ", 0, 0);
    caption(block, "device_name", device, 0, 1);
    // With an empty uuid the UUID row is left out, and the password stays at grid row 2.
    if (!uuid.empty()) {
        caption(block, "uuid_caption", "UUID: ", 1, 0);
        caption(block, "uuid_value", uuid, 1, 1);
    }
    Widget password_caption = caption(block, "password_caption", "Password: ", 2, 0);
    password_caption.grid("-pady", 5);
    entry_password = tk::make_widget(tk, "entry", block.child("password"), "-show", "*");
    entry_password.grid("-row", 2, "-column", 1, "-padx", 5, "-pady", 5, "-sticky", "ew");

    tk::make_widget(tk, "label", master.child("spacer")).grid("-row", 1, "-column", 0);

    Widget settings =
        tk::make_widget(tk, "labelframe", master.child("settings"), "-text", "Network settings",
                        "-font", styled_font(interp(), main_font, "bold"));
    // Where Tk rejects the colour name the title keeps Tk's default colour.
    tk.try_call({Obj(settings.path()), Obj("configure"), Obj("-foreground"), Obj(text_color)});
    settings.grid("-row", 2, "-column", 0, "-sticky", "ns");
    auto setting_caption = [&](const std::string& name, const std::string& text, int row) {
        Widget label =
            tk::make_widget(tk, "label", settings.child(name), "-text", text, "-justify", "left");
        label.grid("-row", row, "-column", 0, "-padx", 8, "-pady", 8, "-sticky", "w");
    };
    setting_caption("dhcp_caption", "Get IP from DHCP: ", 0);
    // command() gives the name of a Tcl command that runs the lambda. The checkbutton evaluates it
    // after Tk has flipped the variable, so on_dhcp_toggled reads the new state.
    const std::string toggled = command("mipasdhcp", [this](const std::vector<Obj>&) {
        on_dhcp_toggled();
        return Obj();
    });
    checkbox_dhcp = tk::make_widget(tk, "checkbutton", settings.child("dhcp"), "-variable", dhcp,
                                    "-onvalue", 1, "-offvalue", 0, "-command", toggled);
    checkbox_dhcp.grid("-row", 0, "-column", 1, "-sticky", "w");
    // The row numbers also index the names table in add_address_entry, so only rows 1 to 3 give
    // the widget names "ip", "mask" and "gateway".
    add_address_entry(settings, 1, "IP address: ", _ip);
    add_address_entry(settings, 2, "Network Mask: ", _mask);
    add_address_entry(settings, 3, "Default Gateway: ", _gateway);

    Widget note_frame = tk::make_widget(tk, "frame", master.child("note"));
    note_frame.grid("-row", 3, "-column", 0, "-sticky", "news");
    note_label = tk::make_widget(tk, "label", note_frame.child("label"), "-text", USER_NOTE_TEXT,
                                 "-font", styled_font(interp(), main_font, "italic"), "-justify",
                                 "left", "-anchor", "w", "-wraplength", 100);
    note_label.grid("-row", 0, "-column", 0, "-padx", 5, "-sticky", "we");
    // The note wraps to the width of the dialog's column.
    note_frame.bind("<Configure>",
                    command("mipasnote",
                            [this](const std::vector<Obj>& args) {
                                // Tk substitutes the frame's new width in pixels for %w; without
                                // that argument, the wrap length stays at its last value (100 at
                                // first).
                                if (!args.empty()) note_label.configure("-wraplength", args[0]);
                                return Obj();
                            }),
                    {"%w"});

    tk("wm", "resizable", window().path(), 0, 0);
    return entry_password;
}

void MIPASDialog::add_address_entry(const Widget& frame, int row, const std::string& caption,
                                    AddressEntry& slot) {
    tk::Interp& tk = interp();
    // Index 0 is unused because address rows start at 1.
    static constexpr const char* names[] = {"", "ip", "mask", "gateway"};
    Widget label = tk::make_widget(tk, "label", frame.child(std::string(names[row]) + "_caption"),
                                   "-text", caption, "-justify", "left");
    label.grid("-row", row, "-column", 0, "-padx", 8, "-pady", 8, "-sticky", "w");
    *slot.entry = tk::make_widget(tk, "entry", frame.child(names[row]), "-foreground",
                                  DEFAULT_ENTRY_TEXT_COLOR);
    // Each entry starts with its placeholder in grey and with is_default set, so getresult() reads
    // it as empty until the operator types.
    slot.entry->call("insert", 0, slot.placeholder);
    slot.is_default = true;
    slot.entry->grid("-row", row, "-column", 1, "-padx", 8, "-pady", 8, "-sticky", "ew");
    // The lambdas capture the slot by reference; the slots are members of this dialog, so they
    // live as long as it does.
    const std::string focus_in = command("mipasfocusin", [this, &slot](const std::vector<Obj>&) {
        on_entry_focus_in(slot);
        return Obj();
    });
    const std::string focus_out = command("mipasfocusout", [this, &slot](const std::vector<Obj>&) {
        on_entry_focus_out(slot);
        return Obj();
    });
    slot.entry->bind("<FocusIn>", focus_in);
    // A mouse click clears the placeholder just as a focus-in does.
    slot.entry->bind("<Button-1>", focus_in);
    slot.entry->bind("<FocusOut>", focus_out);
}

void MIPASDialog::on_entry_focus_in(AddressEntry& slot) {
    // Only a placeholder is cleared; typed text stays when the entry gets focus again.
    if (!slot.is_default) return;
    slot.is_default = false;
    // A disabled entry (DHCP checked) ignores the delete and keeps its text.
    slot.entry->call("delete", 0, "end");
    slot.entry->configure("-foreground", _entry_text_color);
}

void MIPASDialog::on_entry_focus_out(AddressEntry& slot) {
    // Only an entry left empty gets its placeholder back and is_default again, so a field the
    // operator clears reads as empty.
    if (!slot.entry->call("get").str().empty()) return;
    slot.entry->call("insert", 0, slot.placeholder);
    slot.entry->configure("-foreground", DEFAULT_ENTRY_TEXT_COLOR);
    slot.is_default = true;
}

void MIPASDialog::on_dhcp_toggled() {
    // The variable holds "1" when the box is checked; any other value enables the entries.
    const char* state = interp()("set", dhcp).str() == "1" ? "disabled" : "normal";
    for (Widget* entry : {&entry_ip, &entry_mask, &entry_gateway})
        entry->configure("-state", state);
}

void MIPASDialog::read_entry(const Widget& entry, std::string& into) {
    Obj text = entry.call("get");
    // The interpreter's result holds the text too: let go of it, so that
    // `text` alone does and its bytes can be wiped (the password) below.
    Tcl_ResetResult(interp().raw());
    int length = 0;
    char* bytes = Tcl_GetStringFromObj(text.get(), &length);
    // Converting to external UTF-8 turns Tcl's internal forms of NUL and of characters beyond the
    // BMP into plain UTF-8.
    Tcl_Encoding utf8 = Tcl_GetEncoding(nullptr, "utf-8");
    Tcl_DString external;
    Tcl_UtfToExternalDString(utf8, bytes, length, &external);
    // `into` takes the bytes straight from the DString, with no temporary std::string in between;
    // the DString's buffer is wiped before it is freed.
    into.assign(Tcl_DStringValue(&external),
                static_cast<std::size_t>(Tcl_DStringLength(&external)));
    ::explicit_bzero(Tcl_DStringValue(&external),
                     static_cast<std::size_t>(Tcl_DStringLength(&external)));
    Tcl_DStringFree(&external);
    Tcl_FreeEncoding(utf8);
    // Tk made this object for the answer alone; once no one else holds it,
    // its freed bytes keep no copy of the text.
    if (!Tcl_IsShared(text.get())) ::explicit_bzero(bytes, static_cast<std::size_t>(length));
}

MIPASSettings MIPASDialog::getresult() {
    MIPASSettings form;
    read_entry(entry_password, form.password);
    // A value that is not an integer leaves an error message in the interpreter result; that
    // message is cleared, and the throw reaches validate() as the "Illegal value" box.
    Obj flag = interp()("set", dhcp);
    int value = 0;
    if (Tcl_GetIntFromObj(interp().raw(), flag.get(), &value) != TCL_OK) {
        Tcl_ResetResult(interp().raw());
        throw tk::TclError("the DHCP choice is not a number");
    }
    form.dhcp = value;
    // Entries still showing placeholders stay empty strings. validate_form then reports a missing
    // IP or mask, or fills the gateway with EMPTY_GATEWAY.
    if (!_ip.is_default) read_entry(entry_ip, form.ip);
    if (!_mask.is_default) read_entry(entry_mask, form.netmask);
    if (!_gateway.is_default) read_entry(entry_gateway, form.gateway);
    return form;
}

int MIPASDialog::validate() {
    std::variant<MIPASSettings, FormWarning> outcome;
    try {
        // Any std::exception thrown while reading or checking the form becomes the "Illegal value"
        // warning.
        outcome = validate_form(getresult());
    } catch (const std::exception&) {
        outcome = FormWarning{ILLEGAL_VALUE_TITLE, ILLEGAL_VALUE_TEXT};
    }
    if (const auto* warning = std::get_if<FormWarning>(&outcome)) {
        tk::message_box(interp(), tk::BoxIcon::warning, warning->title, warning->text,
                        window().path());
        return 0;
    }
    // MIPASSettings declares a destructor, so it has no implicit move operations and this move
    // copies; the copy left in `outcome` wipes its own password when `outcome` goes.
    result = std::get<MIPASSettings>(std::move(outcome));
    return 1;
}

const MIPASDialog::AddressEntry* MIPASDialog::find(const Widget& entry) const {
    // Entries are matched by Tk path, so a separately made Widget handle for the same window is
    // found too.
    for (const AddressEntry* slot : {&_ip, &_mask, &_gateway})
        if (slot->entry->path() == entry.path()) return slot;
    return nullptr;
}

bool MIPASDialog::is_default(const Widget& entry) const {
    const AddressEntry* slot = find(entry);
    // Any widget that is not one of the three address entries, such as the password entry, gives
    // false.
    return slot != nullptr && slot->is_default;
}

}  // namespace quorvel
