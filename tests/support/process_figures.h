#pragma once
// What a test or benchmark reads about its own process and network namespace:
// whether it sees only a lab's application side, and figures from /proc.
#include <net/if.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

namespace quorvel::testing {

// True when this process sees `required` and no adapter outside `allowed`
// (which holds `required`): a namespace made for a test, from which nothing
// can reach the machine's own network.
inline bool only_adapters(std::initializer_list<std::string_view> allowed,
                          std::string_view required) {
    std::unique_ptr<struct if_nameindex, decltype(&if_freenameindex)> names(::if_nameindex(),
                                                                            &if_freenameindex);
    if (!names) return false;
    bool found = false;
    for (const struct if_nameindex* it = names.get(); it->if_index != 0; ++it) {
        const std::string_view name = it->if_name;
        if (name == required) found = true;
        if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) return false;
    }
    return found;
}

// True when this process sees only the lab's application side: lo and qapp0
// (and qapp1, the routed lab's link to its router).
inline bool only_lab_adapters() {
    return only_adapters({"lo", "qapp0", "qapp1"}, "qapp0");
}

// A field of /proc/self/status in its unit (kB for memory); -1 when absent.
inline long proc_status_kib(const std::string& field) {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field + ":")) return std::stol(line.substr(field.size() + 1));
    return -1;
}
inline long rss_kib() {
    return proc_status_kib("VmRSS");
}
inline long thread_count() {
    return proc_status_kib("Threads");
}
// Open descriptors, not counting the one used to list them.
inline long open_fds() {
    long count = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd"))
        ++count;
    return count - 1;
}

}  // namespace quorvel::testing
