#include "start_failure.h"

namespace quorvel {

namespace {

// Tk 8.6 says one of these when it cannot reach the X server; any other
// failure of Tcl_Init/Tk_Init means the toolkit itself could not be loaded
// (its script library missing or broken).
constexpr std::string_view NO_DISPLAY_NAME = "no display name";
constexpr std::string_view CANNOT_CONNECT = "couldn't connect to display";

// The toolkit's text without its blank lines and trailing white space, so it
// reads as one block on standard error.
std::string without_blank_lines(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        const auto end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text = end == text.npos ? std::string_view() : text.substr(end + 1);
        const auto last = line.find_last_not_of(" \t\r");
        if (last == line.npos) continue;
        if (!out.empty()) out += '\n';
        out += line.substr(0, last + 1);
    }
    return out;
}

}  // namespace

std::string start_failure_message(std::string_view tk_error, const char* display) {
    const std::string reason = without_blank_lines(tk_error);
    if (reason.starts_with(NO_DISPLAY_NAME) || reason.starts_with(CANNOT_CONNECT)) {
        std::string message = "ERROR: no X display was found: ";
        if (display == nullptr) {
            message += "DISPLAY is not set.";
        } else if (*display == '\0') {
            message += "DISPLAY is empty.";
        } else {
            message += "the X server of DISPLAY=" + std::string(display) + " cannot be reached.";
        }
        return message +
               "\nQuorvel needs a graphical desktop session: start it from one, or set DISPLAY "
               "to an X server it can reach.\n";
    }
    return "ERROR: the Tk toolkit could not be loaded: " + reason +
           "\nInstall it with: apt-get install tk8.6\n";
}

}  // namespace quorvel
