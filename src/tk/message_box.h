#pragma once
// The toolkit's standard message boxes. GUI thread only; modal until dismissed.
#include <functional>
#include <string>

#include "tk/interp.h"

namespace quorvel::tk {

enum class BoxIcon { error, warning, info };

// Shows a box with one "OK" button; `parent` is a window path ("" for none:
// the box then belongs to the main window). Returns when it is dismissed.
void message_box(Interp& interp, BoxIcon icon, const std::string& title, const std::string& message,
                 const std::string& parent = "");

// A test seam: while set, boxes are handed to the hook instead of shown.
using MessageBoxHook = std::function<void(BoxIcon icon, const std::string& title,
                                          const std::string& message, const std::string& parent)>;
void set_message_box_hook(MessageBoxHook hook);

}  // namespace quorvel::tk
