/*
 * Finds, reads and writes the remembered search settings as one JSON file, and turns the unchecked
 * interfaces into exclude patterns. Reading falls back to defaults for each missing or wrongly
 * typed value, and writing replaces the whole file.
 */
#include "where/search_config.h"

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <system_error>

#include "util/atomic_file.h"

namespace quorvel {
namespace {

// The same keys serve read_search_config() and write_search_config(), so a written file reads back
// equal.
constexpr const char* LAST_TARGETS_KEY = "last_targets";
constexpr const char* UNCHECKED_KEY = "unchecked_interfaces";

// A name as an fnmatch pattern that matches only itself.
std::string exact_pattern(const std::string& name) {
    std::string pattern;
    for (const char c : name) {
        // Escapes fnmatch's special characters, so "eth[0]" becomes "eth\[0]" and matches only the
        // interface named eth[0].
        if (c == '*' || c == '?' || c == '[' || c == '\\') pattern += '\\';
        pattern += c;
    }
    return pattern;
}

}  // namespace

std::filesystem::path search_config_path() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    std::filesystem::path base;
    // XDG_CONFIG_HOME counts only when it is non-empty and absolute; a relative value falls back
    // to HOME.
    if (xdg != nullptr && *xdg != '\0' && std::filesystem::path(xdg).is_absolute()) {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        base = std::filesystem::path(home) / ".config";
    } else {
        // An empty path means no place was found.
        return {};
    }
    return base / "quorvel" / "search.json";
}

SearchConfig read_search_config(const std::filesystem::path& file) {
    SearchConfig config;
    std::ifstream in(file);
    if (!in) return config;
    // With exceptions off, malformed JSON parses to a discarded value, which is not an object, so
    // the defaults are returned.
    const nlohmann::json json = nlohmann::json::parse(in, nullptr, false);
    if (!json.is_object()) return config;
    if (const auto it = json.find(LAST_TARGETS_KEY); it != json.end() && it->is_string())
        config.last_targets = it->get<std::string>();
    // Entries that are not strings are dropped one by one; the other names are kept.
    if (const auto it = json.find(UNCHECKED_KEY); it != json.end() && it->is_array())
        for (const nlohmann::json& name : *it)
            if (name.is_string()) config.unchecked_interfaces.push_back(name.get<std::string>());
    return config;
}

void write_search_config(const std::filesystem::path& file, const SearchConfig& config) {
    std::error_code error;
    // create_directories() reports no error for a directory that already exists.
    std::filesystem::create_directories(file.parent_path(), error);
    if (error) throw std::system_error(error, "create " + file.parent_path().string());
    const nlohmann::json json = {{LAST_TARGETS_KEY, config.last_targets},
                                 {UNCHECKED_KEY, config.unchecked_interfaces}};
    // Replaced whole: a crash mid-write never leaves half a file to misread.
    write_file_replacing(file, [&](std::ostream& out) { out << json.dump(2) << "\n"; });
}

net::InterfaceChoice interface_choice(const SearchConfig& config) {
    net::InterfaceChoice choice;
    // Each unchecked name becomes one exclude pattern, in the stored order.
    for (const std::string& name : config.unchecked_interfaces)
        choice.exclude.push_back(exact_pattern(name));
    return choice;
}

}  // namespace quorvel
