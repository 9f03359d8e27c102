#pragma once
// The X clipboard (the CLIPBOARD selection) through Tk's clipboard command.
// Tk answers other programs' requests for it from the event loop for as long
// as the main window lives, whatever window asked for the copy.
#include <string>
#include <string_view>

#include "tk/interp.h"

namespace quorvel::tk {

// Makes `text` the clipboard's content, exactly as given. GUI thread. Throws
// TclError when the toolkit refuses.
void copy_to_clipboard(Interp& interp, std::string_view text);

// The clipboard's text as any program put it there. GUI thread. Throws
// TclError when the clipboard is empty or holds no text.
std::string clipboard_text(Interp& interp);

}  // namespace quorvel::tk
