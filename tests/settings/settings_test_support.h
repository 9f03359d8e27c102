#pragma once
// Helpers for the settings tests: the texts the change shows, the answers a
// device sends, and, for the tests that drive real Tk widgets, a recorder of
// message boxes and log lines.
#include <tcl.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/event_loop.h"
#include "tk/message_box.h"
#include "util/log.h"

namespace quorvel::testing {

inline constexpr const char* TARGET = "2f402f80-da50-11e1-9b23-00178801aaaa";
inline constexpr const char* CHANGE_TITLE = "Change settings...";
inline constexpr const char* NO_VERDICT_LINE =
    "ERROR: Quorvel didn't receive any correct answer from the server. It may be an error with the "
    "network, with the server or server may be using old version of the firmware / server so it "
    "won't add the necessary field to the answer.";
inline const std::string OK_TEXT =
    "Success.\nNew settings were applied.\nPlease refresh the list of the devices by clicking the "
    "Search button.";
inline const std::string ERROR_TEXT =
    "Error.\nSomething went wrong while setting the new settings.\nPlease check the values "
    "inserted and try again.";
inline const std::string UNKNOWN_TEXT =
    "Warning.\nQuorvel didn't receive any valid answers to the changing settings request.\nThis "
    "may be an error or the server version is too old so it doesn't send the answer with the "
    "settings validation result in the special field. Please try to refresh the list of the "
    "devices by clicking the Search button to find if device settings were changed or not.";

// An answer of a device that carries a MIPAS header with `word`.
inline std::string answer(const std::string& start_line, const std::string& uuid,
                          const std::string& word) {
    return start_line + "\r\nSERVER: Linux/6.1 UPnP/1.0 Sim/2.0\r\nUSN: uuid:" + uuid +
           "::urn:schemas-upnp-org:device:Basic:1\r\nMIPAS: " + word + "\r\n\r\n";
}
// Sent back to the request's source address and port.
inline std::string direct(const std::string& uuid, const std::string& word) {
    return answer("HTTP/1.1 200 OK", uuid, word);
}
// Announced to the SSDP group.
inline std::string notify(const std::string& uuid, const std::string& word) {
    return answer("NOTIFY * HTTP/1.1", uuid, word);
}

struct Box {
    tk::BoxIcon icon;
    std::string title;
    std::string message;
    std::string parent;
};

// Takes the message boxes (GUI thread) and the log lines (any thread) of a
// test instead of showing them, for as long as it lives.
class Recorder {
  public:
    Recorder() {
        tk::set_message_box_hook([this](tk::BoxIcon icon, const std::string& title,
                                        const std::string& message, const std::string& parent) {
            std::lock_guard lock(_mutex);
            _boxes.push_back(Box{icon, title, message, parent});
        });
        log::set_threshold(log::Level::debug);
        log::set_sink([this](log::Level level, std::string_view text) {
            std::lock_guard lock(_mutex);
            _lines.push_back(std::string(log::level_name(level)) + ": " + std::string(text));
        });
    }
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;
    ~Recorder() {
        tk::set_message_box_hook(nullptr);
        log::set_sink(nullptr);
        log::set_threshold(log::Level::error);
    }
    std::vector<Box> boxes() const {
        std::lock_guard lock(_mutex);
        return _boxes;
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(_mutex);
        return _lines;
    }

  private:
    mutable std::mutex _mutex;  // guards _boxes and _lines
    std::vector<Box> _boxes;
    std::vector<std::string> _lines;
};

}  // namespace quorvel::testing
