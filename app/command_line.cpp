/*
 * Parses the program's arguments against a table of options, each with a help line and a
 * captureless function that records its effect in a CommandLine. parse_command_line walks the
 * arguments left to right, looks each up in the table, hands it its value and stops at the first
 * fault; afterwards it checks the combinations no single option can judge. command_line_usage lays
 * the same table out as aligned help lines, so the table's order is the usage text's order.
 */
#include "command_line.h"

#include <algorithm>
#include <array>

#include "discovery/typed_search.h"
#include "version.h"

namespace quorvel {

namespace {

// Each apply is a lambda without captures, so it converts to the plain function pointer the struct
// holds, which lets the whole table be constexpr. Flags ignore their value, which is always empty;
// an empty returned text means the option was taken.
constexpr std::array OPTIONS{
    CommandLineOption{"--help", "-h", "", "show this help and exit",
                      [](CommandLine& line, std::string_view) {
                          line.help = true;
                          return std::string();
                      }},
    CommandLineOption{"--version", "", "", "print the version and exit",
                      [](CommandLine& line, std::string_view) {
                          line.version = true;
                          return std::string();
                      }},
    CommandLineOption{"--scan", "", "", "search once without a window, print the devices and exit",
                      [](CommandLine& line, std::string_view) {
                          line.scan = true;
                          return std::string();
                      }},
    CommandLineOption{"--watch", "", "",
                      "search once without a window, then print each change of the list as a "
                      "JSON line until stopped",
                      [](CommandLine& line, std::string_view) {
                          line.watch = true;
                          return std::string();
                      }},
    CommandLineOption{
        "--format", "", "FORMAT", "the list --scan prints: text (default), json or csv",
        [](CommandLine& line, std::string_view value) {
            // The match is exact and case-sensitive, so 'JSON' is refused. A repeated --format
            // overwrites the earlier one.
            if (value == "text") {
                line.format = ScanFormat::text;
            } else if (value == "json") {
                line.format = ScanFormat::json;
            } else if (value == "csv") {
                line.format = ScanFormat::csv;
            } else {
                return "unknown format '" + std::string(value) + "' (text, json or csv)";
            }
            return std::string();
        }},
    CommandLineOption{"--target", "", "TARGET",
                      "with --scan: search an address (IPv4 or IPv6), an IPv4 range (at most /20) "
                      "or a description URL, also behind routers (repeatable)",
                      [](CommandLine& line, std::string_view value) {
                          // All targets of this one value are read first; if the result is not ok,
                          // refusals_text becomes the option's error and none of them is kept.
                          // Each accepted --target appends, so repeats add up.
                          ParsedTargets parsed = parse_targets(value);
                          refuse_unsearchable(parsed);
                          if (!parsed.ok()) return refusals_text(parsed);
                          for (SearchTarget& target : parsed.targets)
                              line.targets.push_back(std::move(target));
                          return std::string();
                      }},
    CommandLineOption{"--local", "", "",
                      "with --target: search the local networks as well, as without targets",
                      [](CommandLine& line, std::string_view) {
                          line.local = true;
                          return std::string();
                      }},
    CommandLineOption{"--interface", "", "NAME", "search only from this interface (repeatable)",
                      [](CommandLine& line, std::string_view value) {
                          if (value.empty()) return std::string("an empty interface name");
                          line.interfaces.only.emplace_back(value);
                          return std::string();
                      }},
    CommandLineOption{"--exclude-interface", "", "GLOB",
                      "do not search from interfaces matching this pattern, e.g. 'docker*' "
                      "(repeatable)",
                      [](CommandLine& line, std::string_view value) {
                          if (value.empty()) return std::string("an empty pattern");
                          line.interfaces.exclude.emplace_back(value);
                          return std::string();
                      }},
    CommandLineOption{"--ipv4", "-4", "", "--scan and --watch search IPv4 only",
                      [](CommandLine& line, std::string_view) {
                          line.ipv4_only = true;
                          return std::string();
                      }},
    CommandLineOption{"--ipv6", "-6", "", "--scan and --watch search IPv6 only",
                      [](CommandLine& line, std::string_view) {
                          line.ipv6_only = true;
                          return std::string();
                      }},
};

std::string quoted(std::string_view text) {
    return "'" + std::string(text) + "'";
}

// Matches the long name, or the short name when the option has one; null when nothing matches,
// which the parser reports as an unknown option.
const CommandLineOption* find_option(std::span<const CommandLineOption> options,
                                     std::string_view name) {
    auto it = std::find_if(options.begin(), options.end(), [&](const CommandLineOption& option) {
        return option.name == name || (!option.short_name.empty() && option.short_name == name);
    });
    return it == options.end() ? nullptr : &*it;
}

// The left column of an option's usage line: "-h, --help" or "    --format=FORMAT".
std::string option_label(const CommandLineOption& option) {
    // A missing short name is replaced by four spaces so that every long name starts in one
    // column.
    std::string label = option.short_name.empty() ? "    " : std::string(option.short_name) + ", ";
    label += option.name;
    if (!option.value_name.empty()) label += "=" + std::string(option.value_name);
    return label;
}

}  // namespace

std::span<const CommandLineOption> command_line_options() {
    return OPTIONS;
}

CommandLine parse_command_line(const std::vector<std::string_view>& args,
                               std::span<const CommandLineOption> options) {
    CommandLine line;
    bool options_ended = false;
    // The loop stops as soon as error is set, so only the first fault is reported.
    for (std::size_t i = 0; i < args.size() && line.error.empty(); ++i) {
        std::string_view arg = args[i];
        // Refuses a word without a leading dash, a lone '-', and any argument after '--', since
        // the program takes no operands.
        if (options_ended || arg.size() < 2 || arg[0] != '-') {
            line.error = "unexpected argument " + quoted(arg);
            break;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        // "--name=value" carries its value in the same argument.
        std::string_view name = arg;
        std::string_view inline_value;
        // Only long options take an inline value: '-h=x' keeps its '=' in the name and is reported
        // as unknown. '--format=json' splits into '--format' and 'json'; '--format=' gives an
        // empty value.
        const bool has_inline_value = arg.starts_with("--") && arg.find('=') != arg.npos;
        if (has_inline_value) {
            name = arg.substr(0, arg.find('='));
            inline_value = arg.substr(arg.find('=') + 1);
        }
        const CommandLineOption* option = find_option(options, name);
        if (option == nullptr) {
            line.error = "unknown option " + quoted(name);
            break;
        }
        std::string_view value;
        if (option->value_name.empty()) {
            if (has_inline_value) {
                line.error = "option " + quoted(option->name) + " takes no value";
                break;
            }
        } else if (has_inline_value) {
            value = inline_value;
        } else if (i + 1 < args.size()) {
            // Without '=', the next argument is the value whatever it looks like: '--format
            // --scan' hands '--scan' to --format, which refuses it as an unknown format.
            value = args[++i];
        } else {
            line.error = "option " + quoted(option->name) + " needs a value (" +
                         std::string(option->value_name) + ")";
            break;
        }
        std::string refused = option->apply(line, value);
        // The refusal is prefixed with the long name even when the short name was typed.
        if (!refused.empty()) line.error = "option " + quoted(option->name) + ": " + refused;
    }
    // These checks run once every option is seen, so option order doesn't matter, and only the
    // first failing one sets error: '--target' without '--scan' is caught before '--local' is
    // judged.
    if (line.error.empty() && line.format && !line.scan)
        line.error = "option '--format' is for '--scan' only";
    if (line.error.empty() && !line.targets.empty() && !line.scan)
        line.error = "option '--target' is for '--scan' only";
    if (line.error.empty() && line.local && line.targets.empty())
        line.error = "option '--local' is for '--scan' with '--target' only";
    if (line.error.empty() && line.scan && line.watch)
        line.error = "options '--scan' and '--watch' exclude each other";
    // With both family flags and neither --scan nor --watch, '-4' is the one named, as this check
    // precedes the one for both flags.
    if (line.error.empty() && (line.ipv4_only || line.ipv6_only) && !line.scan && !line.watch)
        line.error = std::string("option '") + (line.ipv4_only ? "-4" : "-6") +
                     "' is for '--scan' or '--watch' only";
    if (line.error.empty() && line.ipv4_only && line.ipv6_only)
        line.error = "options '-4' and '-6' exclude each other";
    // A target of the other family would be searched against the operator's word.
    for (const SearchTarget& target : line.targets) {
        // Runs only with a family flag and no earlier error. With -4 a target passes when
        // reaches_ipv6 is false, with -6 when it is true; the first that fails sets error and the
        // next pass breaks, keeping it.
        if (!line.error.empty() || !(line.ipv4_only || line.ipv6_only)) break;
        if (reaches_ipv6(target) == line.ipv6_only) continue;
        line.error = "option '--target': '" + target.text + "' is " +
                     (line.ipv4_only ? "IPv6, and '-4' searches IPv4 only"
                                     : "IPv4, and '-6' searches IPv6 only");
    }
    return line;
}

std::string command_line_usage(std::span<const CommandLineOption> options) {
    std::string text =
        "Usage: quorvel [OPTION]...\n"
        "Finds the devices on the local networks (SSDP/UPnP and the maker's legacy\n"
        "protocol) and lists them in a window, once on standard output (--scan), or\n"
        "as they come and go (--watch).\n"
        "\n"
        "Options:\n";
    // The first pass finds the longest label and the second pads each label to it, so help texts
    // share one column: '-h, --help' (10 characters) is padded to '    --exclude-interface=GLOB'
    // (28).
    std::size_t width = 0;
    for (const auto& option : options) width = std::max(width, option_label(option).size());
    for (const auto& option : options) {
        std::string label = option_label(option);
        label.resize(width, ' ');
        text += "  " + label + "  " + std::string(option.help) + "\n";
    }
    return text;
}

std::string version_line() {
    return "quorvel " + std::string(Version::full);
}

}  // namespace quorvel
