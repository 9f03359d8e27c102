/*
 * Starts the link opener as a detached child process and reaps it on a background thread. launch
 * builds the arguments and a corrected environment, then spawns the opener with its standard
 * streams on /dev/null, no descriptors above 2, a session of its own and default signal handling,
 * and hands the pid to ChildReaper. The reaper thread polls an eventfd and one pidfd per child,
 * falling back to a 200 ms timeout for children without a pidfd. Each time it wakes, it calls
 * waitpid with WNOHANG and drops the children that have ended. watch and the destructor share
 * state with the thread under one mutex and wake it through the eventfd.
 */
#include "info/browser_launch.h"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <string_view>
#include <system_error>

extern char** environ;

namespace quorvel {

namespace {

// For the name "PATH", "PATH=x" matches, while "PATHS=x" and a bare "PATH" do not.
bool has_name(std::string_view entry, std::string_view name) {
    return entry.size() > name.size() && entry.substr(0, name.size()) == name &&
           entry[name.size()] == '=';
}

// A descriptor that becomes readable when child `pid` ends, or -1. Through
// syscall(): glibc 2.36's <sys/pidfd.h> lacks C++ linkage.
int open_pidfd(pid_t pid) {
    // Returns -1 when the call fails, for instance on a kernel without pidfd_open.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// posix_spawn's attribute objects, released whatever happens.
struct SpawnActions {
    posix_spawn_file_actions_t actions;
    // Whether init succeeded, so destroy is called only on an object that was initialised.
    bool ready = posix_spawn_file_actions_init(&actions) == 0;
    ~SpawnActions() {
        if (ready) posix_spawn_file_actions_destroy(&actions);
    }
};
struct SpawnAttributes {
    posix_spawnattr_t attributes;
    bool ready = posix_spawnattr_init(&attributes) == 0;
    ~SpawnAttributes() {
        if (ready) posix_spawnattr_destroy(&attributes);
    }
};

// NULL-terminated array of pointers into `texts` (which must outlive it).
std::vector<char*> c_array(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    pointers.reserve(texts.size() + 1);
    // The pointers point into the strings' buffers, so `texts` must not change while the array is
    // in use.
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

// If LIBRARY_PATH_ORIG_VAR is present, its first value replaces LIBRARY_PATH_VAR; otherwise
// LIBRARY_PATH_VAR is removed entirely. For example, {ORIG=/a, VAR=/b, HOME=/h} becomes {ORIG=/a,
// HOME=/h, VAR=/a}, and the ORIG entry itself is kept.
std::vector<std::string> fix_env(const std::vector<std::string>& environment) {
    std::optional<std::string> original;
    for (const auto& entry : environment) {
        if (has_name(entry, LIBRARY_PATH_ORIG_VAR)) {
            original = entry.substr(std::string_view(LIBRARY_PATH_ORIG_VAR).size() + 1);
            break;
        }
    }
    std::vector<std::string> result;
    result.reserve(environment.size() + 1);
    for (const auto& entry : environment) {
        if (!has_name(entry, LIBRARY_PATH_VAR)) result.push_back(entry);
    }
    if (original) result.push_back(std::string(LIBRARY_PATH_VAR) + "=" + *original);
    return result;
}

std::vector<std::string> current_environment() {
    std::vector<std::string> result;
    // Also guards against a null environ.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        result.emplace_back(*entry);
    return result;
}

ChildReaper::~ChildReaper() {
    {
        std::lock_guard lock(_mutex);
        // Set before waking, so the thread sees it at the top of its next loop and leaves.
        _stopping = true;
    }
    if (_thread.joinable()) {
        wake();
        _thread.join();
    }
    // Closed only after the join, because the thread polls this descriptor until it ends.
    if (_wake_fd >= 0) ::close(_wake_fd);
}

void ChildReaper::start() {
    std::lock_guard lock(_mutex);
    // A second call does nothing; the eventfd is made only once and then kept.
    if (_thread.joinable()) return;
    if (_wake_fd < 0) {
        // Non-blocking, so the read in run returns at once even when no wake is pending.
        _wake_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        if (_wake_fd < 0)
            throw std::system_error(errno, std::generic_category(), "eventfd for the child reaper");
    }
    _thread = std::thread([this] { run(); });
}

void ChildReaper::watch(pid_t pid) {
    {
        std::lock_guard lock(_mutex);
        _new_children.push_back(pid);
    }
    // Written outside the lock; the thread takes the pid at the top of its next loop.
    wake();
}

void ChildReaper::wake() {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t ignored = ::write(_wake_fd, &one, sizeof one);
}

void ChildReaper::run() {
    struct Child {
        pid_t pid;
        int pidfd;  // readable once the child has ended; -1 where the kernel has no pidfds
    };
    std::vector<Child> children;
    for (;;) {
        {
            std::lock_guard lock(_mutex);
            if (_stopping) break;
            // New pids are moved into the thread's own list under the lock.
            for (pid_t pid : _new_children) children.push_back({pid, open_pidfd(pid)});
            _new_children.clear();
        }
        std::vector<pollfd> fds{{_wake_fd, POLLIN, 0}};
        bool without_pidfd = false;
        for (const auto& child : children) {
            if (child.pidfd >= 0) {
                fds.push_back({child.pidfd, POLLIN, 0});
            } else {
                without_pidfd = true;
            }
        }
        // Polls with a 200 ms timeout while any child lacks a pidfd; otherwise it blocks until a
        // wake or a child's exit.
        if (::poll(fds.data(), fds.size(), without_pidfd ? 200 : -1) < 0 && errno != EINTR) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));  // never spin
        }
        std::uint64_t count = 0;
        // Clears the eventfd's counter, so the next poll does not return at once for the same
        // wake.
        [[maybe_unused]] ssize_t ignored = ::read(_wake_fd, &count, sizeof count);
        std::erase_if(children, [](const Child& child) {
            int status = 0;
            const pid_t result = ::waitpid(child.pid, &status, WNOHANG);
            // ECHILD means there is nothing left to wait for with this pid, so the child is
            // dropped instead of being kept for ever.
            const bool gone = result == child.pid || (result < 0 && errno == ECHILD);
            if (gone && child.pidfd >= 0) ::close(child.pidfd);
            return gone;
        });
    }
    // At shutdown the remaining pidfds are closed; those children are no longer waited for.
    for (const auto& child : children) {
        if (child.pidfd >= 0) ::close(child.pidfd);
    }
}

std::optional<pid_t> BrowserLauncher::launch(const std::string& url) {
    try {
        _reaper.start();
    } catch (const std::system_error&) {
        return std::nullopt;  // without a reaper the opener would stay a zombie
    }
    std::vector<std::string> arguments{_opener, url};
    std::vector<std::string> environment = fix_env(current_environment());
    std::vector<char*> argv = c_array(arguments);
    std::vector<char*> envp = c_array(environment);

    SpawnActions actions;
    SpawnAttributes attributes;
    if (!actions.ready || !attributes.ready) return std::nullopt;
    // The browser's chatter must not mix with our own output, nor may it keep
    // any of our descriptors (the notify socket above all).
    posix_spawn_file_actions_addopen(&actions.actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions.actions, 1, 2);
    // Closes every descriptor from 3 upwards in the child, using a glibc extension.
    posix_spawn_file_actions_addclosefrom_np(&actions.actions, 3);
    // A session of its own, so that Ctrl+C on our terminal leaves the browser
    // alone; our signal handlers and blocked signals are not handed on.
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes.attributes, &none);
    // Every signal goes back to its default action in the child, and the mask is emptied.
    posix_spawnattr_setsigdefault(&attributes.attributes, &all);
    posix_spawnattr_setflags(&attributes.attributes,
                             POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    // A name without a slash is looked up on PATH; one with a slash is used as a path.
    const bool search_path = _opener.find('/') == std::string::npos;
    const int error = search_path ? posix_spawnp(&pid, _opener.c_str(), &actions.actions,
                                                 &attributes.attributes, argv.data(), envp.data())
                                  : posix_spawn(&pid, _opener.c_str(), &actions.actions,
                                                &attributes.attributes, argv.data(), envp.data());
    // posix_spawn reports failure by its return value rather than through errno.
    if (error != 0) return std::nullopt;
    // Only a child that was actually spawned is handed to the reaper.
    _reaper.watch(pid);
    return pid;
}

}  // namespace quorvel
