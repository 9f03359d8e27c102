// The start block: command line, then either a scan or the banner, the
// application object, its event loop and the end line.
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "quorvel2.h"
#include "scan/scan_run.h"
#include "scan/watch_run.h"
#include "start_failure.h"
#include "util/failure.h"
#include "version.h"

int main(int argc, char** argv) {
    // A reader that went away (quorvel | head -n 1) must not end the program
    // in the middle of a search or a settings change: the write fails instead.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    const quorvel::CommandLine line = quorvel::parse_command_line(args);
    if (!line.error.empty()) {
        std::cerr << "quorvel: " << line.error << "\n" << quorvel::command_line_usage();
        return 2;
    }
    if (line.help) {
        std::cout << quorvel::command_line_usage();
        return 0;
    }
    if (line.version) {
        std::cout << quorvel::version_line() << std::endl;
        return 0;
    }
    // No window, no toolkit, no display: standard output holds only the list.
    if (line.scan)
        return quorvel::run_scan(
            line.format.value_or(quorvel::ScanFormat::text), std::cout, std::cerr,
            quorvel::DeviceFinder::MULTICAST_SSDP_PORT,
            {line.targets, line.local, line.interfaces, !line.ipv6_only, !line.ipv4_only});

    if (line.watch)
        return quorvel::run_watch(std::cout, std::cerr, quorvel::DeviceFinder::MULTICAST_SSDP_PORT,
                                  !line.ipv6_only, !line.ipv4_only);

    std::cout << "Starting quorvel version " << quorvel::Version::full << "." << std::endl;
    // Ctrl+C and SIGTERM wait until the event loop takes them over (run());
    // until then they would end the program without its close sequence. The
    // workers inherit the mask, so only the GUI thread ever takes them.
    quorvel::block_close_signals();
    try {
        quorvel::Quorvel2 app;
        // Named on the command line: for this run, over the remembered choice.
        if (line.interfaces != quorvel::net::InterfaceChoice{})
            app.finder().set_interface_choice(line.interfaces);
        app.run();
    } catch (const quorvel::tk::StartError& e) {
        // No display, or Tk could not load: nothing can be shown.
        std::cerr << quorvel::start_failure_message(e.what(), std::getenv("DISPLAY"));
        return 1;
    } catch (const quorvel::tk::TclError& e) {
        std::cerr << "ERROR: the window could not be built: " << e.what() << std::endl;
        return 1;
    }
    std::cout << "End." << std::endl;
    return 0;
}
