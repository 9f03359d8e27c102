#pragma once
// Reads the X clipboard as another program does: a separate Tk process asks
// for the CLIPBOARD selection while this test's event loop answers for us.
#include <stdio.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>

#include "support/event_loop.h"

namespace quorvel::testing {

// The clipboard's text as `wish` reads it from the display of $DISPLAY, as
// UTF-8 the way desktop programs ask for it (plain STRING is Latin-1 only), or
// nothing when it did not answer in time. "<error: ...>" when it found none.
inline std::optional<std::string> clipboard_of_another_client() {
    const auto script = std::filesystem::temp_directory_path() /
                        ("quorvel-clipboard-" + std::to_string(::getpid()) + ".tcl");
    std::ofstream(script)
        << "wm withdraw .\n"
           "fconfigure stdout -translation lf -encoding utf-8\n"
           "if {[catch {clipboard get -type UTF8_STRING} text]} {set text \"<error: $text>\"}\n"
           "puts -nonewline $text\n"
           "exit\n";
    std::future<std::string> read = std::async(std::launch::async, [&script] {
        std::string out;
        FILE* pipe = ::popen(("wish8.6 " + script.string() + " 2>&1").c_str(), "r");
        if (pipe == nullptr) return std::string("<error: popen>");
        char buffer[4096];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
        ::pclose(pipe);
        return out;
    });
    // Our side of the selection is answered from this thread's event loop.
    const bool done = pump_until(
        [&] { return read.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; },
        std::chrono::seconds(30));
    std::optional<std::string> text;
    if (done) text = read.get();
    std::filesystem::remove(script);
    return text;
}

}  // namespace quorvel::testing
