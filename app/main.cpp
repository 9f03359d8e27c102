// The start block: banner, application object, event loop, end line.
#include <csignal>
#include <iostream>

#include "quorvel2.h"
#include "util/failure.h"
#include "version.h"

int main() {
    // A reader that went away (quorvel | head -n 1) must not end the program
    // in the middle of a search or a settings change: the write fails instead.
    std::signal(SIGPIPE, SIG_IGN);
    std::cout << "Starting quorvel version " << quorvel::Version::full << "." << std::endl;
    // Ctrl+C and SIGTERM wait until the event loop takes them over (run());
    // until then they would end the program without its close sequence. The
    // workers inherit the mask, so only the GUI thread ever takes them.
    quorvel::block_close_signals();
    try {
        quorvel::Quorvel2 app;
        app.run();
    } catch (const quorvel::tk::TclError& e) {
        // No display, or Tk could not load: nothing can be shown.
        std::cerr << "ERROR: the Tk toolkit could not start (" << e.what()
                  << "). Install it with: apt-get install tk8.6 (and run under an X display)."
                  << std::endl;
        return 1;
    }
    std::cout << "End." << std::endl;
    return 0;
}
