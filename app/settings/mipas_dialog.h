#pragma once
// The network settings dialog: the device password and the new IPv4 settings
// (fixed address, mask and gateway, or DHCP), checked before it closes. The
// checks are static and pure, so they run without a window.
#include <filesystem>
#include <optional>
#include <regex>
#include <string>
#include <string_view>
#include <variant>

#include "settings/mipas_request.h"
#include "tk/dialog.h"

namespace quorvel {

// A rejected form: the title and text of the warning box.
struct FormWarning {
    std::string title;
    std::string text;
    bool operator==(const FormWarning&) const = default;
};

class MIPASDialog : public tk::Dialog {
  public:
    static constexpr const char* IP_ADDRESS_PATTERN =
        R"(^((25[0-5]|(2[0-4]|1\d|[1-9]|)\d)\.?\b){4}$)";
    static constexpr const char* FORBIDDEN_IP_ADDRESS_RANGES_PATTERN =
        R"(^(0|127|224|225|226|227|228|229|230|231|232|233|234|235|236|237|238|239)\.)";
    static constexpr const char* NET_MASK_PATTERN =
        R"(^(((255\.){3}(252|248|240|224|192|128|0+))|((255\.){2}(255|254|252|248|240|224|192|128|0+)\.0)|((255\.)(255|254|252|248|240|224|192|128|0+)(\.0+){2})|((255|254|252|248|240|224|192|128|0+)(\.0+){3}))$)";
    // Compiled once, at start-up.
    static const std::regex IP_ADDRESS_RE;
    static const std::regex FORBIDDEN_IP_ADDRESS_RANGES_RE;
    static const std::regex NET_MASK_RE;

    static constexpr const char* DEFAULT_ENTRY_IP_TEXT = "192.168.1.1";
    static constexpr const char* DEFAULT_ENTRY_MASK_TEXT = "255.255.0.0";
    static constexpr const char* DEFAULT_ENTRY_GATEWAY_TEXT = "192.168.1.1";
    static constexpr const char* DEFAULT_ENTRY_TEXT_COLOR = "grey";
    static constexpr const char* USER_NOTE_TEXT =
        "\nNote: this is a service fallback interface for device network access recovery.\n"
        "Click on URL for recommended network administration page if active.\n"
        "Warning: the device's protocol sends the password unencrypted to the whole local "
        "network; anyone on it can read it.";
    // What DHCP mode sends in place of the address fields.
    static constexpr const char* DHCP_IP = "192.168.2.1";
    static constexpr const char* DHCP_NETMASK = "255.255.0.0";
    static constexpr const char* DHCP_GATEWAY = "192.168.1.1";
    static constexpr const char* EMPTY_GATEWAY = "0.0.0.0";
    static constexpr std::size_t PASSWORD_MAX_CHARACTERS = 20;

    // GUI thread. Builds and shows the dialog over `parent` and returns when it
    // is closed; `result` then holds the settings, or nothing when cancelled.
    // `initialvalue` is accepted and not used. With `show_now` false the
    // caller calls show() itself (tests drive the open dialog from timers).
    MIPASDialog(tk::Interp& interp, const std::string& title, std::string device, std::string uuid,
                const std::string& initialvalue, const std::string& parent,
                std::filesystem::path program_dir, bool show_now = true);
    ~MIPASDialog() override;

    // Pure. True when `text` matches `format` from its start.
    static bool matches_from_start(const std::string& text, const std::regex& format);
    // Pure. The negation kept under its established name: true when `string`
    // does NOT match `re_format` from its start (a format fault).
    static bool check_format(const std::string& string, const std::regex& re_format);
    // Pure. Checks a form as getresult() reads it (an entry showing its
    // placeholder is empty) and gives either the settings to send (DHCP fill
    // values, empty gateway as "0.0.0.0") or the first warning to show.
    static std::variant<MIPASSettings, FormWarning> validate_form(MIPASSettings form);
    // Number of characters (code points) of UTF-8 text.
    static std::size_t character_count(std::string_view utf8);

    // GUI thread. Reads the form; an address entry showing its placeholder
    // reads as empty. Throws tk::TclError when the widgets cannot be read.
    MIPASSettings getresult();

    std::string device;
    std::string uuid;
    std::string main_font = "TkDefaultFont";
    std::string text_color = "SystemButtonText";
    tk::Widget entry_password;
    tk::Widget entry_ip;
    tk::Widget entry_mask;
    tk::Widget entry_gateway;
    tk::Widget checkbox_dhcp;
    tk::Widget note_label;
    // The name of the Tcl variable bound to the checkbox (1 checked, 0 not).
    std::string dhcp;
    // The settings after a successful OK; absent after Cancel or a window close.
    std::optional<MIPASSettings> result;

    // The `default` flag of an address entry (true while it shows its placeholder).
    bool is_default(const tk::Widget& entry) const;

  protected:
    tk::Widget body(const tk::Widget& master) override;
    int validate() override;

  private:
    struct AddressEntry {
        tk::Widget* entry;
        const char* placeholder;
        bool is_default = true;
    };
    const AddressEntry* find(const tk::Widget& entry) const;
    void add_address_entry(const tk::Widget& frame, int row, const std::string& caption,
                           AddressEntry& slot);
    void on_entry_focus_in(AddressEntry& slot);
    void on_entry_focus_out(AddressEntry& slot);
    void on_dhcp_toggled();
    // Puts the entry's text into `into` as UTF-8 (Tcl's internal form differs
    // for NUL and characters beyond the Basic Multilingual Plane), wiping
    // the copies made on the way. No temporary string holds it, so none is
    // left to wipe.
    void read_entry(const tk::Widget& entry, std::string& into);

    std::filesystem::path _program_dir;
    AddressEntry _ip{&entry_ip, DEFAULT_ENTRY_IP_TEXT};
    AddressEntry _mask{&entry_mask, DEFAULT_ENTRY_MASK_TEXT};
    AddressEntry _gateway{&entry_gateway, DEFAULT_ENTRY_GATEWAY_TEXT};
    std::string _entry_text_color = "black";  // text_color where Tk knows it
};

}  // namespace quorvel
