#pragma once
// The program's logging facility: three levels, debug and info silent unless a
// sink or a lower threshold is set; error lines go to standard error.
#include <functional>
#include <string>
#include <string_view>

namespace quorvel::log {

enum class Level { debug = 0, info = 1, error = 2 };

// Receives every line at or above the threshold, its control characters
// escaped (terminal_safe). Any thread may log; the sink is called under the
// facility's lock, one line at a time.
using Sink = std::function<void(Level, std::string_view)>;

// Lines below this level are dropped. Default: Level::error.
void set_threshold(Level level);
// Replaces where lines go; an empty sink restores standard error.
void set_sink(Sink sink);

// Writes `text` as one line, its control characters escaped (terminal_safe),
// to the sink or else to standard error as "LEVEL: text".
void write(Level level, std::string_view text);
inline void debug(std::string_view text) {
    write(Level::debug, text);
}
inline void info(std::string_view text) {
    write(Level::info, text);
}
inline void error(std::string_view text) {
    write(Level::error, text);
}

const char* level_name(Level level);

}  // namespace quorvel::log
