#pragma once
// A stand-in for the desktop URL opener, put first on PATH: each run records
// its arguments and its environment in a file named after its pid. With
// hold(true) it then keeps running, like an opener that waits for its browser.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace quorvel::test {

struct OpenerRun {
    std::vector<std::string> arguments;  // without the program name
    std::map<std::string, std::string> environment;
};

inline std::vector<std::string> split_nul(const std::string& data) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (auto end = data.find('\0'); end != std::string::npos; end = data.find('\0', start)) {
        parts.push_back(data.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

inline std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The state letter of /proc/<pid>/stat ('Z' for a zombie), or nothing once
// the process is gone (reaped).
inline std::optional<char> process_state(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(in, stat)) return std::nullopt;
    const auto paren = stat.rfind(')');
    if (paren == std::string::npos || paren + 2 >= stat.size()) return std::nullopt;
    return stat[paren + 2];
}

// Waits up to `limit` for `condition`; true when it held.
template <class Condition>
bool wait_for(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class StandInOpener {
  public:
    explicit StandInOpener(const std::string& name = "xdg-open") {
        char pattern[] = "/tmp/quorvel-opener-XXXXXX";
        if (::mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
        dir = pattern;
        std::filesystem::create_directory(dir / "runs");
        const std::filesystem::path script = dir / name;
        std::ofstream out(script);
        // The directory name is ours (no quotes in it); the URL only ever
        // travels as "$@". Tools by full path: the PATH it gets may be anything.
        out << "#!/bin/sh\n"
            << "runs='" << (dir / "runs").string() << "'\n"
            << "printf '%s\\0' \"$@\" > \"$runs/$$.args.tmp\"\n"
            << "/usr/bin/env -0 > \"$runs/$$.env\"\n"
            << "/bin/mv \"$runs/$$.args.tmp\" \"$runs/$$.args\"\n"
            << "if [ -e '" << (dir / "hold").string() << "' ]; then exec /bin/sleep 600; fi\n";
        out.close();
        std::filesystem::permissions(script, std::filesystem::perms::owner_all);
        const char* path = std::getenv("PATH");
        _old_path = path ? std::optional<std::string>(path) : std::nullopt;
        ::setenv("PATH", (dir.string() + ":" + _old_path.value_or("/usr/bin:/bin")).c_str(), 1);
    }
    ~StandInOpener() {
        if (_old_path) {
            ::setenv("PATH", _old_path->c_str(), 1);
        } else {
            ::unsetenv("PATH");
        }
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // Whether later runs keep running after recording.
    void hold(bool on) {
        if (on) {
            std::ofstream(dir / "hold").put('\n');
        } else {
            std::filesystem::remove(dir / "hold");
        }
    }

    // The record of the run with process id `pid`, once it is complete (or nothing after 10 s).
    std::optional<OpenerRun> wait_run(pid_t pid) const {
        const auto args = dir / "runs" / (std::to_string(pid) + ".args");
        if (!wait_for([&] { return std::filesystem::exists(args); })) return std::nullopt;
        return read_run(args);
    }
    // Every completed run so far.
    std::vector<OpenerRun> runs() const {
        std::vector<OpenerRun> result;
        for (const auto& entry : std::filesystem::directory_iterator(dir / "runs")) {
            if (entry.path().extension() == ".args") result.push_back(read_run(entry.path()));
        }
        return result;
    }

    std::filesystem::path dir;

  private:
    static OpenerRun read_run(const std::filesystem::path& args) {
        OpenerRun run;
        run.arguments = split_nul(read_file(args));
        auto env_file = args;
        env_file.replace_extension(".env");
        for (const auto& entry : split_nul(read_file(env_file))) {
            const auto equals = entry.find('=');
            if (equals != std::string::npos)
                run.environment[entry.substr(0, equals)] = entry.substr(equals + 1);
        }
        return run;
    }

    std::optional<std::string> _old_path;
};

}  // namespace quorvel::test
