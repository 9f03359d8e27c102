#include "util/log.h"

#include <atomic>
#include <iostream>
#include <mutex>

#include "util/terminal_text.h"

namespace quorvel::log {
namespace {
std::atomic<Level> g_threshold{Level::error};
std::mutex g_mutex;  // guards g_sink and the writing of one line
Sink g_sink;
}  // namespace

const char* level_name(Level level) {
    switch (level) {
        case Level::debug:
            return "DEBUG";
        case Level::info:
            return "INFO";
        case Level::error:
            return "ERROR";
    }
    return "?";
}

void set_threshold(Level level) {
    g_threshold = level;
}

void set_sink(Sink sink) {
    std::lock_guard lock(g_mutex);
    g_sink = std::move(sink);
}

void write(Level level, std::string_view text) {
    if (level < g_threshold.load()) return;
    // Lines often carry what a device sent; none of it may drive the terminal.
    const std::string line = terminal_safe(text);
    std::lock_guard lock(g_mutex);
    if (g_sink) {
        g_sink(level, line);
        return;
    }
    std::cerr << level_name(level) << ": " << line << '\n' << std::flush;
}

}  // namespace quorvel::log
