#pragma once
// The action cell of an SSDP row: the information button, and for the
// maker's devices the settings button, with their icons, tooltips and hover
// colours. The table rebuilds a set in place when its row shows another
// device, and switches the settings buttons off and on around searches and
// settings changes. GUI thread only.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "quorveldevice/quorvel_device.h"
#include "quorveltable/icon_cache.h"
#include "tk/interp.h"
#include "tk/tooltip.h"
#include "tk/widget.h"

namespace quorvel {

class ButtonSettings {
  public:
    using Command = std::function<void()>;

    static constexpr const char* ACTIVE_COLOR = "#e0e0e0";
    static constexpr const char* SETTINGS_ICON = "resources/settings2.png";
    static constexpr const char* PROPERTIES_ICON = "resources/properties.png";
    static constexpr const char* SETTINGS_TIP = "Change network settings...";
    static constexpr const char* SETTINGS_TIP_UNAVAILABLE =
        "Change network settings...\n\nChange of the network settings in this firmware version is "
        "unavailable";
    static constexpr const char* SETTINGS_TIP_NEEDS_IPV4 =
        "Change network settings...\n\nThis device was found on IPv6 only; changing its network "
        "settings needs IPv4";
    static constexpr const char* INFORMATION_TIP = "Device information";

    // Builds the cell in `parent` and grids it at (column, row) sticky "news".
    // `state` "normal" makes the settings change available; anything else
    // shows it unavailable. Type OUR gets a settings button, OTHER none.
    // `pointer_cursor` empty: probed on the parent. Throws tk::TclError, for
    // instance when an icon cannot be read.
    ButtonSettings(tk::Interp& interp, const std::string& parent, int column, int row,
                   Command settings_command, Command information_command,
                   std::shared_ptr<IconCache> icons, std::string background = "white",
                   int width = 21, std::string tag = "local", const std::string& state = "normal",
                   QuorvelDeviceType type = QuorvelDeviceType::OUR,
                   std::string pointer_cursor = "");
    ButtonSettings(const ButtonSettings&) = delete;
    ButtonSettings& operator=(const ButtonSettings&) = delete;
    // Destroys the cell and its buttons.
    ~ButtonSettings();

    // Rebuilds the set for the device its row now shows. An existing settings
    // button keeps its state; only its command, cursor and tooltip text change.
    // Returns whether anything on screen changed (the commands are no toolkit
    // state). Throws tk::TclError when a settings button has to be made and cannot be.
    // `unavailable_tip`: the tooltip of an unavailable settings button, when
    // not the firmware's.
    bool reinit(Command information_command, Command settings_command, std::string tag,
                QuorvelDeviceType type, const std::string& state = "normal",
                const char* unavailable_tip = nullptr);
    // Switch the settings button off / on, if there is one, and draw the change
    // at once (idle work only: no input is handled). button_flag is untouched.
    // `draw` false leaves the drawing to the event loop or the caller's flush:
    // for a caller that switches many sets and draws them once.
    // Return whether the button's state changed.
    bool disable(bool draw = true);
    bool enable(bool draw = true);

    // Switches the information button on or off (a row whose device has
    // gone). Returns whether its state changed; drawn by the event loop.
    bool set_view_enabled(bool enabled);
    bool view_enabled() const { return _view_enabled; }

    // The cell's attributes.
    const tk::Widget& frame() const { return _frame; }
    const std::string& tag() const { return _tag; }
    bool button_flag() const { return _button_flag; }

    const std::string& bg_color() const { return _bg_color; }
    const tk::Widget& button_view() const { return _button_view; }
    // The settings button, or nullopt when the set has none.
    std::optional<tk::Widget> button_change() const;
    // The settings button's tooltip text (empty without a settings button).
    std::string change_tooltip_text() const;

  private:
    void make_change_button(const std::string& state, const std::string& cursor,
                            const std::string& tip);
    bool set_change_state(const std::string& state, bool draw);
    void on_hover(bool enter, bool change_button);

    tk::Interp& _interp;
    // Makes the frame's name; given back when the frame is gone.
    unsigned long _number = 0;
    std::shared_ptr<IconCache> _icons;
    std::string _bg_color;
    std::string _pointer_cursor;
    std::string _tag;
    bool _button_flag = true;
    tk::Widget _frame;
    tk::Widget _button_view;
    // The settings button once made; out of the grid (and not there for any
    // caller) while the set is for a device without settings change.
    tk::Widget _button_change;
    bool _change_shown = false;
    bool _view_enabled = true;
    std::unique_ptr<tk::Tooltip> _view_hovertip;
    std::unique_ptr<tk::Tooltip> _change_hovertip;
    // What the settings button shows, so that a rewrite with the same values
    // costs no toolkit call.
    std::string _change_state;
    std::string _change_cursor;
    // The commands are looked up at click time, so replacing them is free.
    struct Commands {
        Command settings;
        Command information;
    };
    std::shared_ptr<Commands> _commands = std::make_shared<Commands>();
    std::string _action_command;
};

}  // namespace quorvel
