#pragma once
// Text that came from the network, made safe to print on a terminal.
#include <string>
#include <string_view>

namespace quorvel {

// `text` with every control character written as an escape, so that no
// escape sequence a device sends reaches the terminal: the C0 controls
// U+0000-U+001F (ESC, CR, LF and TAB among them), DEL U+007F and the C1
// controls U+0080-U+009F become \u00NN (two lower-case hex digits); every
// byte that is not part of well-formed UTF-8 becomes \xNN. All other text,
// other UTF-8 included, is kept as it is (a backslash too). Pure; any thread.
std::string terminal_safe(std::string_view text);

}  // namespace quorvel
