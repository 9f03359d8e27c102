#include "tk/clipboard.h"

namespace quorvel::tk {

void copy_to_clipboard(Interp& interp, std::string_view text) {
    interp("clipboard", "clear", "-displayof", ".");
    // "--": a text that starts with "-" is data, not an option.
    interp("clipboard", "append", "-displayof", ".", "--", text);
}

std::string clipboard_text(Interp& interp) {
    return interp("clipboard", "get", "-displayof", ".").str();
}

}  // namespace quorvel::tk
