#pragma once
// What the operator reads when the window cannot open: no X display to open
// it on, or a toolkit that cannot be loaded. Pure, so each case is tested
// without either.
#include <string>
#include <string_view>

namespace quorvel {

// One or more lines for standard error (ending with a line break), from the
// toolkit's error text `tk_error` and the DISPLAY variable (`display` null
// when it is not set).
std::string start_failure_message(std::string_view tk_error, const char* display);

}  // namespace quorvel
