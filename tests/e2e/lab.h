#pragma once
// A network lab for end-to-end tests: two namespaces joined by a veth pair
// (tests/tools/netlab). Devices (the simulated-device peer, a real UPnP
// server) run on the device side; the test process itself moves into the
// application side before it creates any socket or thread, so the program
// under test only ever sees the lab's network. Everything the lab starts is
// stopped by its pid, and the lab is removed, when the object goes.
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

extern char** environ;

namespace quorvel::testing {

// Five devices of an IPv6 lab (Lab(5, -1, true)): one of each kind the
// search tells apart, IPv6-only, dual-stack, link-local-only and IPv4, and
// a maker's device found on IPv6 only.
inline constexpr const char* IPV6_SCENARIO = R"({"devices": [
    {"name": "Only6", "address": "fd77::1:1"},
    {"name": "Dual", "address": "10.99.1.2", "address6": "fd77::1:2"},
    {"name": "LinkLocal", "address": "fe80::1:3%qdev0"},
    {"name": "Only4", "address": "10.99.1.4"},
    {"name": "Maker6", "address": "fd77::1:5", "product": "Tarvok-M1", "firmware": "4.7.10"}]})";

class Lab {
  public:
    static constexpr const char* APP_ADDRESS = "10.99.0.1";
    static constexpr const char* DEV_ADDRESS = "10.99.0.2";
    static constexpr const char* DEV_INTERFACE = "qdev0";

    // Brings the lab up with `devices` device addresses (10.99.1.1 on);
    // when `far` is not negative, the routed part with `far` far addresses
    // (10.97.1.1 on, behind a router); with `ipv6`, IPv6 too (netlab --ipv6:
    // fd77::/64 and link-local addresses), else none at all. Throws
    // std::runtime_error when it cannot.
    explicit Lab(int devices = 0, int far = -1, bool ipv6 = false)
        : name("qe" + std::to_string(::getpid())) {
        _home_ns = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        if (_home_ns < 0) throw std::system_error(errno, std::generic_category(), "open own netns");
        dir = std::filesystem::temp_directory_path() / ("quorvel-" + name);
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        std::vector<std::string> up = {netlab(), "up", name, "--devices", std::to_string(devices)};
        if (far >= 0) {
            up.push_back("--far");
            up.push_back(std::to_string(far));
        }
        if (ipv6) up.emplace_back("--ipv6");
        if (run(up, dir / "netlab.env") != 0) {
            run({netlab(), "down", name}, dir / "netlab-down.log");
            throw std::runtime_error("netlab up failed: " + read(dir / "netlab.env"));
        }
        std::istringstream env(read(dir / "netlab.env"));
        for (std::string line; std::getline(env, line);) {
            for (auto [key, list] :
                 {std::pair{std::string("NETLAB_DEVICE_ADDRS='"), &device_addresses},
                  std::pair{std::string("NETLAB_FAR_ADDRS='"), &far_addresses}}) {
                if (!line.starts_with(key)) continue;
                std::istringstream addresses(line.substr(key.size(), line.size() - key.size() - 1));
                for (std::string a; addresses >> a;) list->push_back(a);
            }
        }
    }
    Lab(const Lab&) = delete;
    Lab& operator=(const Lab&) = delete;
    ~Lab() {
        for (auto it = _children.rbegin(); it != _children.rend(); ++it) stop(*it);
        if (_home_ns >= 0) {
            ::setns(_home_ns, CLONE_NEWNET);
            ::close(_home_ns);
        }
        run({netlab(), "down", name}, dir / "netlab-down.log");
        // Logs and configuration stay for a look after a failure.
        if (::testing::Test::HasFailure())
            std::fprintf(stderr, "lab files kept in %s\n", dir.c_str());
        else
            std::filesystem::remove_all(dir);
    }

    // Starts `argv` on the device side, output to `out_file`; the lab stops it
    // (SIGTERM, then SIGKILL) when it goes. Returns its pid.
    pid_t start_on_device_side(const std::vector<std::string>& argv,
                               const std::filesystem::path& out_file,
                               const std::string& side = "dev") {
        // Should this test process die, the device side goes with it.
        std::vector<std::string> full = {
            "/usr/bin/setpriv", "--pdeathsig", "TERM", netlab(), "exec", name, side};
        full.insert(full.end(), argv.begin(), argv.end());
        const pid_t pid = spawn(full, out_file);
        _children.push_back(pid);
        return pid;
    }

    // Runs `argv` on the device side to its end, output to `out_file`; its exit status.
    int run_on_device_side(const std::vector<std::string>& argv,
                           const std::filesystem::path& out_file) {
        std::vector<std::string> full = {netlab(), "exec", name, "dev"};
        full.insert(full.end(), argv.begin(), argv.end());
        return run(full, out_file);
    }

    // Runs the peer's `announce` on the device side (tests/peer/README.md);
    // its exit status.
    int announce(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {
            "/usr/bin/python3", std::string(QUORVEL_SOURCE_DIR) + "/tests/peer/quorvel_peer.py",
            "announce"};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_on_device_side(argv, dir / "announce.out");
    }

    // Starts the simulated-device peer with the scenario file and waits for
    // its READY line. Throws std::runtime_error when it does not come up.
    // `side`: "dev", or "far" for the routed part (its log is far-peer.log).
    void start_peer(const std::filesystem::path& scenario, const std::string& side = "dev") {
        const std::string prefix = side == "dev" ? "" : side + "-";
        const auto log = dir / (prefix + "peer.log");
        if (side == "dev") peer_log = log;
        const auto out = dir / (prefix + "peer.out");
        const pid_t pid = start_on_device_side(
            {"/usr/bin/python3", std::string(QUORVEL_SOURCE_DIR) + "/tests/peer/quorvel_peer.py",
             "run", scenario.string(), "--log", log.string()},
            out, side);
        if (!wait_for_output(pid, out, "READY"))
            throw std::runtime_error("the peer did not start: " + read(out));
    }

    // Drops `percent` % of the UDP datagrams that reach the application side,
    // each at random (0: none), as a lossy network does. Throws
    // std::runtime_error when the rule cannot be set.
    void set_loss(int percent) {
        const auto log = dir / "netlab-loss.log";
        if (run({netlab(), "loss", name, std::to_string(percent)}, log) != 0)
            throw std::runtime_error("netlab loss failed: " + read(log));
    }

    // Moves this process into the application side. Call from the main
    // thread before any other thread or socket exists.
    void enter_app_side() {
        const std::string path = "/run/netns/" + name + "-app";
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) throw std::system_error(errno, std::generic_category(), "open " + path);
        const int rc = ::setns(fd, CLONE_NEWNET);
        ::close(fd);
        if (rc != 0) throw std::system_error(errno, std::generic_category(), "setns " + path);
    }

    // Waits until `file` (written by `pid`) holds `text`; false when the
    // process ends first or the deadline passes.
    static bool wait_for_output(pid_t pid, const std::filesystem::path& file,
                                const std::string& text,
                                std::chrono::seconds deadline = std::chrono::seconds(15)) {
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (std::chrono::steady_clock::now() < end) {
            if (read(file).find(text) != std::string::npos) return true;
            if (::waitpid(pid, nullptr, WNOHANG) == pid) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    static std::string read(const std::filesystem::path& file) {
        std::ifstream in(file);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }

    const std::string name;
    std::filesystem::path dir;
    std::filesystem::path peer_log;
    std::vector<std::string> device_addresses;
    std::vector<std::string> far_addresses;

    // Runs `argv` inside one side of the lab to its end; its exit status.
    int run_on(const std::string& side, const std::vector<std::string>& argv,
               const std::filesystem::path& out) const {
        std::vector<std::string> full = {netlab(), "exec", name, side};
        full.insert(full.end(), argv.begin(), argv.end());
        return run(full, out);
    }

    // Starts `argv` with standard input from /dev/null and its output in
    // `out`; standard error goes to `err`, or with the output when not given.
    static pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& out,
                       const std::filesystem::path& err = {}) {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        if (err.empty() || err == out)
            posix_spawn_file_actions_adddup2(&actions, 1, 2);
        else
            posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                             0644);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0) throw std::system_error(rc, std::generic_category(), "posix_spawn " + argv[0]);
        return pid;
    }

    // Runs `argv` to its end, output in `out`; its exit status (-1 when it did not exit).
    static int run(const std::vector<std::string>& argv, const std::filesystem::path& out) {
        const pid_t pid = spawn(argv, out);
        int status = 0;
        if (::waitpid(pid, &status, 0) != pid) return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

  private:
    static std::string netlab() { return std::string(QUORVEL_SOURCE_DIR) + "/tests/tools/netlab"; }

    static void stop(pid_t pid) {
        if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
        ::kill(pid, SIGTERM);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            if (::waitpid(pid, nullptr, WNOHANG) == pid) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
    }

    int _home_ns = -1;
    std::vector<pid_t> _children;
};

}  // namespace quorvel::testing
