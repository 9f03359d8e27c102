#pragma once
// What the window remembers of where to search, between runs: the targets
// typed last and the interfaces left out. One small JSON file under
// $XDG_CONFIG_HOME/quorvel/ (~/.config/quorvel/ by default).
#include <filesystem>
#include <string>
#include <vector>

#include "net/adapters.h"

namespace quorvel {

struct SearchConfig {
    // The last text searched from the address dialog.
    std::string last_targets;
    // Interfaces whose box was unchecked in the interfaces dialog.
    std::vector<std::string> unchecked_interfaces;
    bool operator==(const SearchConfig&) const = default;
};

// $XDG_CONFIG_HOME/quorvel/search.json, or $HOME/.config/quorvel/search.json
// when XDG_CONFIG_HOME is unset, empty or relative (the XDG rule). Empty
// when neither gives a place.
std::filesystem::path search_config_path();

// The file's settings; defaults for a file that is missing, unreadable or
// not what this program writes (a value of the wrong kind is ignored alone).
SearchConfig read_search_config(const std::filesystem::path& file);
// Writes the file whole, making its directory. Throws std::system_error.
void write_search_config(const std::filesystem::path& file, const SearchConfig& config);

// The interface choice of the unchecked interfaces: each left out by its
// exact name.
net::InterfaceChoice interface_choice(const SearchConfig& config);

}  // namespace quorvel
