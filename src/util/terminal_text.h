#pragma once
// Text that came from the network, made safe to print on a terminal.
#include <string>
#include <string_view>

namespace quorvel {

// What terminal_safe does with the controls that only lay text out: TAB, LF
// and a CR that a LF follows (a line end). `escape` writes them as escapes
// like every other control; `keep` leaves them as they are, for a form that
// carries them as data (CSV quotes them) and where they only move the cursor
// to the next tab stop or line. A CR on its own is escaped either way: it
// would let the text after it overwrite what the line showed before.
enum class Layout { escape, keep };

// `text` with every control character written as an escape, so that no
// escape sequence a device sends reaches the terminal: the C0 controls
// U+0000-U+001F (ESC, CR, LF and TAB among them, unless `layout` keeps
// them), DEL U+007F and the C1 controls U+0080-U+009F become \u00NN (two
// lower-case hex digits); the bidirectional embedding, override and isolate
// controls U+202A-U+202E and U+2066-U+2069, which reorder what a terminal
// shows, become \u20NN; every byte that is not part of well-formed UTF-8
// becomes \xNN. All other text, other UTF-8 included, is kept as it is (a
// backslash too). Pure; any thread.
std::string terminal_safe(std::string_view text, Layout layout = Layout::escape);

}  // namespace quorvel
