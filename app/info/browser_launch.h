#pragma once
// Opens device pages in the desktop browser through the desktop's URL opener.
// The opener is started directly (no shell), with the URL as its one argument,
// and is never waited for: it may live as long as the browser it starts.
#include <sys/types.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace quorvel {

inline constexpr const char* BROWSER_OPENER = "xdg-open";
inline constexpr const char* LIBRARY_PATH_VAR = "LD_LIBRARY_PATH";
inline constexpr const char* LIBRARY_PATH_ORIG_VAR = "LD_LIBRARY_PATH_ORIG";

// The environment the browser starts with: `environment` ("NAME=value"
// entries) with LD_LIBRARY_PATH set to the value of LD_LIBRARY_PATH_ORIG when
// that is present (also when it is empty), and without LD_LIBRARY_PATH when it
// is not. A launcher may have put our private libraries first on the path and
// kept the caller's value aside; the browser must get the caller's. Pure.
std::vector<std::string> fix_env(const std::vector<std::string>& environment);

// The process's own environment as "NAME=value" entries.
std::vector<std::string> current_environment();

// Waits for the children it is given so none is left a zombie, without
// making anyone wait for them. One thread, started with the first child, that
// sleeps until a child ends.
class ChildReaper {
  public:
    ChildReaper() = default;
    ChildReaper(const ChildReaper&) = delete;
    ChildReaper& operator=(const ChildReaper&) = delete;
    // Stops the thread. Children still running are not waited for; when this
    // process ends they pass to init, which reaps them.
    ~ChildReaper();

    // Any thread. Starts the thread if it is not running yet. Throws
    // std::system_error when it cannot be started.
    void start();
    // Any thread, after start(). Reaps `pid` (a child of this process) once it has ended.
    void watch(pid_t pid);

  private:
    void run();
    void wake();

    std::mutex _mutex;  // guards _new_children, _stopping and the start of _thread
    std::vector<pid_t> _new_children;
    bool _stopping = false;
    int _wake_fd = -1;  // eventfd that interrupts the thread's poll; made once by start()
    std::thread _thread;
};

class BrowserLauncher {
  public:
    // `opener` is looked up on PATH unless it contains a "/".
    explicit BrowserLauncher(std::string opener = BROWSER_OPENER) : _opener(std::move(opener)) {}

    // Starts the opener with `url` as its only argument, in a session of its
    // own, with the environment of fix_env() and with /dev/null as its
    // standard streams; returns at once. The program's own environment is
    // left as it is (worker threads run meanwhile). Returns the opener's pid,
    // or nothing when it could not be started; that is not reported, since
    // the operator can do nothing about it from here.
    std::optional<pid_t> launch(const std::string& url);

  private:
    std::string _opener;
    ChildReaper _reaper;
};

}  // namespace quorvel
