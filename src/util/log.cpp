#include "util/log.h"

#include <atomic>
#include <iostream>
#include <mutex>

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
    std::lock_guard lock(g_mutex);
    if (g_sink) {
        g_sink(level, text);
        return;
    }
    std::cerr << level_name(level) << ": " << text << '\n' << std::flush;
}

}  // namespace quorvel::log
