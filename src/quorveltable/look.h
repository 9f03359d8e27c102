#pragma once
// The program's look, shared by the main window and its dialogs: the font,
// the colours, the pointer over what can be clicked and the window icon.
#include <filesystem>
#include <string>
#include <string_view>

#include "tk/interp.h"

namespace quorvel {

inline constexpr const char* FONT_NAME = "TkDefaultFont";
inline constexpr const char* CURSOR_POINTER_MACOS = "pointinghand";
inline constexpr const char* CURSOR_POINTER = "hand2";
inline constexpr const char* DEFAULT_TEXT_COLOR = "black";
inline constexpr const char* DEFAULT_BG_COLOR = "white";

// GUI thread. Centres a top-level window on the screen, keeping its inner size, and shows it.
void center(tk::Interp& interp, const std::string& window);
// GUI thread. Sets resources/appicon.png from `program_dir` as the icon of
// that one window; any failure leaves the default icon and is not reported.
void set_app_icon(tk::Interp& interp, const std::string& window,
                  const std::filesystem::path& program_dir);
// GUI thread. The font `font` resolves to as a {family size} list, with
// `style` ("bold", "italic", ...) appended unless empty.
tk::Obj styled_font(tk::Interp& interp, const std::string& font, std::string_view style);

}  // namespace quorvel
