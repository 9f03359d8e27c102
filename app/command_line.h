#pragma once
// The program's command line, parsed into what the operator asked for or into
// the one line that says what is wrong with it. Pure: nothing is printed here,
// and nothing needs a display or the toolkit.
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "discovery/search_target.h"
#include "net/adapters.h"
#include "scan/scan_format.h"

namespace quorvel {

// What the command line asks for. An empty `error` means it was understood.
struct CommandLine {
    bool help = false;
    bool version = false;
    // One search without a window, its list printed.
    bool scan = false;
    // One search without a window, then every change of the list printed
    // as it happens, until SIGINT or SIGTERM.
    bool watch = false;
    // --format, absent when not given (the scan then prints text).
    std::optional<ScanFormat> format;
    // --target (repeatable): what the scan searches by unicast, read.
    std::vector<SearchTarget> targets;
    // --local: with targets, the local search as well.
    bool local = false;
    // --interface and --exclude-interface: where searches go out from.
    net::InterfaceChoice interfaces;
    // -4 / -6: the scan searches that family only (the window searches both).
    bool ipv4_only = false;
    bool ipv6_only = false;
    // One line naming the argument at fault (no program name, no line break).
    std::string error;
};

// One option of the program. An option with a `value_name` takes a value,
// given as "--name VALUE" or "--name=VALUE"; the others are flags.
struct CommandLineOption {
    std::string_view name;        // "--help"
    std::string_view short_name;  // "-h", or empty
    std::string_view value_name;  // "FORMAT", or empty for a flag
    std::string_view help;        // its line in the usage text
    // Records the option (and its value; empty for a flag) in `line`. Returns
    // why the value is refused, or an empty text when it is taken.
    std::string (*apply)(CommandLine& line, std::string_view value);
};

// The options of this program, in the order the usage text lists them.
std::span<const CommandLineOption> command_line_options();

// Parses the arguments that follow the program name against `options`. The
// first unknown option, stray argument, missing or refused value sets
// `error`, and so does a --format, --target or --local without --scan, a
// target that cannot be read or is refused (with its reason), or --scan with
// --watch; "--" ends the options (any
// argument after it is stray, as the program takes none).
CommandLine parse_command_line(const std::vector<std::string_view>& args,
                               std::span<const CommandLineOption> options = command_line_options());

// The usage text: a synopsis, one line on the program and one per option,
// each line ending with a line break.
std::string command_line_usage(std::span<const CommandLineOption> options = command_line_options());

// What --version prints: "quorvel 2.0.12".
std::string version_line();

}  // namespace quorvel
