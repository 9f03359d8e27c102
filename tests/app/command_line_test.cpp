// The command line and the start-failure text: what the operator asked for,
// what is wrong with an argument, and what is said when no window can open.
#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <ostream>

#include "command_line.h"
#include "start_failure.h"

namespace quorvel {
namespace {

// One parse of the program's own option table: the arguments given, the help and version flags
// expected, and the exact error text expected.
struct ParseCase {
    const char* name;
    std::vector<std::string_view> args;
    bool help;
    bool version;
    std::string error;  // empty: understood
};

// Googletest prints a parameter through a PrintTo overload found in its namespace; printing the
// name alone keeps failure messages readable instead of a byte dump of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) {
    *os << c.name;
}

class ParseProgramOptions : public testing::TestWithParam<ParseCase> {};

// The error text is compared on every case, the flags only when the parse succeeded, so a failing
// case such as FirstFaultIsNamed lists false for flags it passed without that being checked.
TEST_P(ParseProgramOptions, Result) {
    const ParseCase& c = GetParam();
    const CommandLine line = parse_command_line(c.args);
    EXPECT_EQ(line.error, c.error);
    if (c.error.empty()) {
        EXPECT_EQ(line.help, c.help);
        EXPECT_EQ(line.version, c.version);
    }
}

// The cases show the rules: parsing stops at the first fault and names it, "--" ends the options
// so anything after it is stray, a lone "-" is stray, long names must match whole, an unknown
// option's inline value is left out of the message, and a flag refuses an inline value. The final
// lambda names each test after its case, so names must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseProgramOptions,
    testing::Values(
        ParseCase{"NoArgumentsRunsTheWindow", {}, false, false, ""},
        ParseCase{"Help", {"--help"}, true, false, ""},
        ParseCase{"ShortHelp", {"-h"}, true, false, ""},
        ParseCase{"Version", {"--version"}, false, true, ""},
        ParseCase{"BothAreRecorded", {"--version", "-h"}, true, true, ""},
        ParseCase{"DoubleDashAloneIsNothing", {"--"}, false, false, ""},
        ParseCase{"UnknownLongOption", {"--bogus"}, false, false, "unknown option '--bogus'"},
        ParseCase{"UnknownShortOption", {"-x"}, false, false, "unknown option '-x'"},
        ParseCase{"NoAbbreviations", {"--vers"}, false, false, "unknown option '--vers'"},
        ParseCase{"UnknownWithValueNamesOnlyTheOption",
                  {"--bogus=1"},
                  false,
                  false,
                  "unknown option '--bogus'"},
        ParseCase{"FirstFaultIsNamed",
                  {"--help", "--one", "--two"},
                  false,
                  false,
                  "unknown option '--one'"},
        ParseCase{"StrayArgument", {"devices"}, false, false, "unexpected argument 'devices'"},
        ParseCase{"StrayAfterOption", {"--version", "x"}, false, false, "unexpected argument 'x'"},
        ParseCase{"LoneDashIsStray", {"-"}, false, false, "unexpected argument '-'"},
        ParseCase{"OptionAfterDoubleDashIsStray",
                  {"--", "--help"},
                  false,
                  false,
                  "unexpected argument '--help'"},
        ParseCase{
            "FlagRefusesAValue", {"--help=yes"}, false, false, "option '--help' takes no value"}),
    [](const auto& info) { return info.param.name; });

// One parse involving --scan and the options tied to it; format stays absent in the cases that
// give no --format.
struct ScanCase {
    const char* name;
    std::vector<std::string_view> args;
    bool scan;
    std::optional<ScanFormat> format;
    std::string error;
};

void PrintTo(const ScanCase& c, std::ostream* os) {
    *os << c.name;
}

class ParseScanOptions : public testing::TestWithParam<ScanCase> {};

// As in ParseProgramOptions, scan and format are compared only when the error is empty.
TEST_P(ParseScanOptions, Result) {
    const ScanCase& c = GetParam();
    const CommandLine line = parse_command_line(c.args);
    EXPECT_EQ(line.error, c.error);
    if (c.error.empty()) {
        EXPECT_EQ(line.scan, c.scan);
        EXPECT_EQ(line.format, c.format);
    }
}

// InlineFormat puts --format before --scan and is accepted, so the tie between them is judged
// after all arguments are read. Format names match case by case, a missing value names the
// placeholder FORMAT, and a refused target is named with its reason even after an earlier target
// was accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseScanOptions,
    testing::Values(
        ScanCase{"ScanAlonePrintsText", {"--scan"}, true, std::nullopt, ""},
        ScanCase{"SeparateFormat", {"--scan", "--format", "json"}, true, ScanFormat::json, ""},
        ScanCase{"InlineFormat", {"--format=csv", "--scan"}, true, ScanFormat::csv, ""},
        ScanCase{"TextByName", {"--scan", "--format=text"}, true, ScanFormat::text, ""},
        ScanCase{"FormatWithoutScan",
                 {"--format", "json"},
                 false,
                 std::nullopt,
                 "option '--format' is for '--scan' only"},
        ScanCase{"UnknownFormat",
                 {"--scan", "--format", "xml"},
                 false,
                 std::nullopt,
                 "option '--format': unknown format 'xml' (text, json or csv)"},
        ScanCase{"FormatNamesAreExact",
                 {"--scan", "--format=JSON"},
                 false,
                 std::nullopt,
                 "option '--format': unknown format 'JSON' (text, json or csv)"},
        ScanCase{"FormatNeedsAValue",
                 {"--scan", "--format"},
                 false,
                 std::nullopt,
                 "option '--format' needs a value (FORMAT)"},
        ScanCase{"ScanTakesNoValue",
                 {"--scan=yes"},
                 false,
                 std::nullopt,
                 "option '--scan' takes no value"},
        ScanCase{"TargetWithoutScan",
                 {"--target", "10.99.2.7"},
                 false,
                 std::nullopt,
                 "option '--target' is for '--scan' only"},
        ScanCase{"LocalWithoutTarget",
                 {"--scan", "--local"},
                 false,
                 std::nullopt,
                 "option '--local' is for '--scan' with '--target' only"},
        ScanCase{"RefusedTargetGivesItsReason",
                 {"--scan", "--target", "10.99.2.7", "--target=10.0.0.0/16"},
                 false,
                 std::nullopt,
                 "option '--target': '10.0.0.0/16': the range is too large: at most /20 (4096 "
                 "addresses)"},
        ScanCase{"BroadcastTargetRefused",
                 {"--scan", "--target", "255.255.255.255"},
                 false,
                 std::nullopt,
                 "option '--target': '255.255.255.255': a broadcast address is not searched"},
        ScanCase{"EmptyTarget",
                 {"--scan", "--target="},
                 false,
                 std::nullopt,
                 "option '--target': no target given"}),
    [](const auto& info) { return info.param.name; });

// Targets gather across repeated --target options and comma-separated lists, with IP addresses and
// URLs kept apart; interface choices gather in the order given, inline or separate.
TEST(ParseWhereToSearch, TargetsAndInterfacesAreGatheredInOrder) {
    const CommandLine line = parse_command_line(
        {"--scan", "--target", "10.99.2.0/30,http://10.99.3.3/d.xml", "--local",
         "--target=10.99.2.9", "--interface", "eth0", "--exclude-interface=docker*",
         "--interface=eth1", "--exclude-interface", "veth*"});
    ASSERT_EQ(line.error, "");
    EXPECT_TRUE(line.local);
    EXPECT_EQ(target_ipv4_addresses(line.targets),
              (std::vector<std::string>{"10.99.2.1", "10.99.2.2", "10.99.2.9"}));
    EXPECT_EQ(target_urls(line.targets), (std::vector<std::string>{"http://10.99.3.3/d.xml"}));
    // Each option's values keep their order and their text, wildcards included.
    EXPECT_EQ(line.interfaces.only, (std::vector<std::string>{"eth0", "eth1"}));
    EXPECT_EQ(line.interfaces.exclude, (std::vector<std::string>{"docker*", "veth*"}));
    // Interfaces are the window's choice too.
    EXPECT_EQ(parse_command_line({"--exclude-interface", "tun*"}).error, "");
    // IPv6 addresses and URLs with an IPv6 host are targets too.
    const CommandLine v6 =
        parse_command_line({"--scan", "--target", "2001:db8::7,http://[2001:db8::9]:49152/d.xml"});
    // An IPv6 literal goes among the IPv6 addresses, while a URL whose host is a bracketed IPv6
    // address stays a URL, port and all.
    ASSERT_EQ(v6.error, "");
    EXPECT_EQ(target_ipv6_addresses(v6.targets), (std::vector<std::string>{"2001:db8::7"}));
    EXPECT_EQ(target_urls(v6.targets),
              (std::vector<std::string>{"http://[2001:db8::9]:49152/d.xml"}));
}

// -4 and -6 limit the scan or the watch to one family; the window searches both.
TEST(ParseFamilyOptions, OneFamilyForTheScanOrTheWatchOnly) {
    // Each row gives arguments, expected family flags and error text; the rows show -4 and -6 may
    // precede --scan, cannot be combined, need --scan or --watch, and refuse a target of the other
    // family whether it comes before or after the family option. A target list may also be split
    // by a space.
    const struct {
        std::vector<std::string_view> args;
        bool ipv4_only;
        bool ipv6_only;
        std::string error;
    } cases[] = {
        {{"--scan"}, false, false, ""},
        {{"--scan", "-4"}, true, false, ""},
        {{"-6", "--scan"}, false, true, ""},
        {{"--scan", "--ipv6"}, false, true, ""},
        {{"--watch", "-6"}, false, true, ""},
        {{"-4"}, false, false, "option '-4' is for '--scan' or '--watch' only"},
        {{"--scan", "-4", "-6"}, false, false, "options '-4' and '-6' exclude each other"},
        // Targets of the family searched pass; one of the other is refused.
        {{"--scan", "-4", "--target", "10.99.2.7,http://10.99.2.8/d.xml"}, true, false, ""},
        {{"--scan", "-6", "--target", "fd77::7 http://[fd77::8]/d.xml"}, false, true, ""},
        {{"--scan", "-4", "--target", "10.99.2.7", "--target", "fd77::7"},
         false,
         false,
         "option '--target': 'fd77::7' is IPv6, and '-4' searches IPv4 only"},
        {{"--target", "http://[fd77::8]/d.xml", "-4", "--scan"},
         false,
         false,
         "option '--target': 'http://[fd77::8]/d.xml' is IPv6, and '-4' searches IPv4 only"},
        {{"--scan", "-6", "--target", "10.99.2.0/30"},
         false,
         false,
         "option '--target': '10.99.2.0/30' is IPv4, and '-6' searches IPv6 only"},
    };
    for (const auto& c : cases) {
        const CommandLine line = parse_command_line(c.args);
        // The rows carry no name, so the argument count is streamed to help tell which row failed.
        EXPECT_EQ(line.error, c.error) << c.args.size();
        // Family flags are left unchecked on a refused line.
        if (!c.error.empty()) continue;
        EXPECT_EQ(line.ipv4_only, c.ipv4_only);
        EXPECT_EQ(line.ipv6_only, c.ipv6_only);
    }
}

// A table with an option that takes a value, as the program's own options
// grow; the value lands in `chosen_colour`.
std::optional<std::string> chosen_colour;

// A custom table: each entry gives the long name, short name, value placeholder, help text and a
// handler that returns an empty string to accept or a reason to refuse. The --quiet entry has no
// short name and no placeholder, and the usage test shows it without a value.
constexpr std::array COLOUR_OPTIONS{
    CommandLineOption{"--colour", "-c", "COLOUR", "red or blue",
                      [](CommandLine&, std::string_view value) {
                          // The parser puts "option '--colour': " before this reason, as
                          // RefusedValue expects.
                          if (value != "red" && value != "blue")
                              return "unknown colour '" + std::string(value) + "'";
                          // Stored only on acceptance, so every refused or never-reached value
                          // leaves chosen_colour empty.
                          chosen_colour = std::string(value);
                          return std::string();
                      }},
    CommandLineOption{"--quiet", "", "", "say less",
                      [](CommandLine&, std::string_view) { return std::string(); }},
};

// One parse against COLOUR_OPTIONS and the colour the handler should have stored, absent when it
// stored none.
struct ValueCase {
    const char* name;
    std::vector<std::string_view> args;
    std::optional<std::string> colour;
    std::string error;
};

void PrintTo(const ValueCase& c, std::ostream* os) {
    *os << c.name;
}

class ParseOptionValues : public testing::TestWithParam<ValueCase> {};

TEST_P(ParseOptionValues, Result) {
    const ValueCase& c = GetParam();
    // chosen_colour is global and outlives each case, so it is cleared before parsing; otherwise a
    // colour from an earlier case would satisfy a later one.
    chosen_colour.reset();
    // The second argument replaces the program's own option table with COLOUR_OPTIONS.
    const CommandLine line = parse_command_line(c.args, COLOUR_OPTIONS);
    EXPECT_EQ(line.error, c.error);
    // Compared even on error: NothingAfterAFault proves the handler for --colour=red never ran
    // after the unknown option.
    EXPECT_EQ(chosen_colour, c.colour);
}

// ValueThatLooksLikeAnOption shows the word after an option with a placeholder is taken as its
// value even when it is "--quiet"; ValueIsNotAStrayArgument shows that word is not then counted as
// stray; an empty inline value still reaches the handler.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseOptionValues,
    testing::Values(ValueCase{"SeparateValue", {"--colour", "red"}, "red", ""},
                    ValueCase{"InlineValue", {"--colour=blue"}, "blue", ""},
                    ValueCase{"ShortWithValue", {"-c", "blue"}, "blue", ""},
                    ValueCase{"ValueThatLooksLikeAnOption",
                              {"--colour", "--quiet"},
                              std::nullopt,
                              "option '--colour': unknown colour '--quiet'"},
                    ValueCase{"MissingValue",
                              {"--quiet", "--colour"},
                              std::nullopt,
                              "option '--colour' needs a value (COLOUR)"},
                    ValueCase{"RefusedValue",
                              {"--colour=green"},
                              std::nullopt,
                              "option '--colour': unknown colour 'green'"},
                    ValueCase{"EmptyInlineValueIsRefused",
                              {"--colour="},
                              std::nullopt,
                              "option '--colour': unknown colour ''"},
                    ValueCase{
                        "ValueIsNotAStrayArgument", {"--colour", "red", "--quiet"}, "red", ""},
                    ValueCase{"NothingAfterAFault",
                              {"--bogus", "--colour=red"},
                              std::nullopt,
                              "unknown option '--bogus'"}),
    [](const auto& info) { return info.param.name; });

// Worked layout: the short name takes "-c, " or four spaces, and the long form with its
// placeholder is padded to the widest one, "--colour=COLOUR" at 15 characters, so "--quiet" gets
// eight spaces of padding plus the two-space gap before its help.
TEST(CommandLineUsage, ListsEveryOptionInOneAlignedColumn) {
    const std::string usage = command_line_usage(COLOUR_OPTIONS);
    EXPECT_TRUE(usage.starts_with("Usage: quorvel [OPTION]...\n")) << usage;
    EXPECT_NE(usage.find("\n  -c, --colour=COLOUR  red or blue\n"), std::string::npos) << usage;
    EXPECT_NE(usage.find("\n      --quiet          say less\n"), std::string::npos) << usage;
    EXPECT_TRUE(usage.ends_with("\n"));
}

// Every entry of the program's option table must have its name and its help text somewhere in the
// default usage.
TEST(CommandLineUsage, ProgramUsageNamesItsOptions) {
    const std::string usage = command_line_usage();
    for (const auto& option : command_line_options()) {
        EXPECT_NE(usage.find(option.name), std::string::npos) << option.name;
        EXPECT_NE(usage.find(option.help), std::string::npos) << option.help;
    }
}

// One start failure: the toolkit's error text, the DISPLAY value, pieces the message must contain
// and pieces it must not.
struct FailureCase {
    const char* name;
    std::string tk_error;
    const char* display;  // null: DISPLAY not set
    std::vector<std::string> says;
    std::vector<std::string> never_says;
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class StartFailureText : public testing::TestWithParam<FailureCase> {};

TEST_P(StartFailureText, Message) {
    const FailureCase& c = GetParam();
    // The display argument lets the message tell an unset, an empty and an unreachable display
    // apart.
    const std::string message = start_failure_message(c.tk_error, c.display);
    for (const auto& text : c.says) EXPECT_NE(message.find(text), std::string::npos) << message;
    for (const auto& text : c.never_says)
        EXPECT_EQ(message.find(text), std::string::npos) << message;
    // The toolkit's texts hold runs of blank lines, yet the message must end in a newline and hold
    // no blank line at all.
    EXPECT_TRUE(message.ends_with("\n")) << message;
    EXPECT_EQ(message.find("\n\n"), std::string::npos) << message;
}

// Shaped like the toolkit's own report, with its runs of empty lines; TkLibraryMissing expects
// those lines gone, so "installed properly." is followed directly by the install hint.
const std::string TK_SCRIPT_MISSING =
    "Can't find a usable tk.tcl in the following directories: \n"
    "    /usr/share/tcltk/tk8.6\n\n\n\nThis probably means that tk wasn't installed properly.\n";
// The same shape for the Tcl library's script, with two directories searched.
const std::string TCL_SCRIPT_MISSING =
    "Can't find a usable init.tcl in the following directories: \n"
    "    /usr/share/tcltk/tcl8.6 ./lib/tcl8.6\n\n\n\n"
    "This probably means that Tcl wasn't installed properly.\n";

// Display faults must say no X display was found and give the reason for the DISPLAY value without
// naming the package; library faults must name the script and the install command without speaking
// of a display.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartFailureText,
    testing::Values(FailureCase{"DisplayNotSet",
                                "no display name and no $DISPLAY environment variable",
                                nullptr,
                                {"no X display was found", "DISPLAY is not set"},
                                {"tk8.6", "Tk"}},
                    FailureCase{"DisplayEmpty",
                                "couldn't connect to display \"\"",
                                "",
                                {"no X display was found", "DISPLAY is empty"},
                                {"tk8.6"}},
                    FailureCase{"ServerUnreachable",
                                "couldn't connect to display \":377\"",
                                ":377",
                                {"no X display was found", "DISPLAY=:377 cannot be reached"},
                                {"tk8.6"}},
                    FailureCase{"TkLibraryMissing",
                                TK_SCRIPT_MISSING,
                                ":0",
                                {"Tk toolkit could not be loaded", "usable tk.tcl",
                                 "installed properly.\nInstall it with: apt-get install tk8.6"},
                                {"X display"}},
                    // Tcl fails before Tk looks for a display: the library is what is missing.
                    FailureCase{"TclLibraryMissingWithoutDisplay",
                                TCL_SCRIPT_MISSING,
                                nullptr,
                                {"Tk toolkit could not be loaded", "usable init.tcl",
                                 "apt-get install tk8.6"},
                                {"X display"}}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quorvel
