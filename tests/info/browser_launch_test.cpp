// The browser launch: what the opener receives, what our own process keeps,
// and that the opener is neither waited for nor left a zombie.
#include "info/browser_launch.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "info/stand_in_opener.h"
#include "util/log.h"

namespace quorvel {
namespace {

using test::process_state;
using test::StandInOpener;
using test::wait_for;

// Returns nullopt for an unset variable, so "unset" and "set but empty" stay apart; the
// environment cases below depend on that difference.
std::optional<std::string> get_env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

// The inverse of get_env: a value sets the variable and overwrites any old one, nullopt removes
// it, so put_env(name, get_env(name)) restores either state.
void put_env(const char* name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

// Restores the two library path variables after each test.
class LaunchTest : public ::testing::Test {
  protected:
    // TearDown runs after every test, even one stopped by a failed ASSERT halfway through its
    // cases, so a case that unset or emptied a library path variable cannot leak into later tests.
    void TearDown() override {
        put_env(LIBRARY_PATH_VAR, _saved_path);
        put_env(LIBRARY_PATH_ORIG_VAR, _saved_orig);
    }
    // Each test gets its own opener fixture; wait_run on it yields what a launched opener
    // received.
    StandInOpener opener;

  private:
    // Member initializers run when the fixture is built, before the test body changes anything, so
    // these hold the values from before the test.
    std::optional<std::string> _saved_path = get_env(LIBRARY_PATH_VAR);
    std::optional<std::string> _saved_orig = get_env(LIBRARY_PATH_ORIG_VAR);
};

// One row of the environment table. nullopt means the variable is unset and "" means set but
// empty; `child` is what the launched opener must find.
struct EnvCase {
    const char* name;
    std::optional<std::string> path;   // LD_LIBRARY_PATH before the launch
    std::optional<std::string> orig;   // LD_LIBRARY_PATH_ORIG
    std::optional<std::string> child;  // LD_LIBRARY_PATH the opener gets
};

TEST_F(LaunchTest, OpenerGetsTheCallersLibraryPathAndOursStaysAsItWas) {
    // Reading the rows: the opener gets the ORIG value when ORIG is set, even if it is empty
    // ("original empty" gives ""), and no LD_LIBRARY_PATH at all when ORIG is unset, however ours
    // is set ("no original").
    const std::vector<EnvCase> cases = {
        {"both set", "/opt/quorvel/lib", "/home/op/lib", "/home/op/lib"},
        {"no original", "/opt/quorvel/lib", std::nullopt, std::nullopt},
        {"only original", std::nullopt, "/home/op/lib", "/home/op/lib"},
        {"neither", std::nullopt, std::nullopt, std::nullopt},
        {"original empty", "/opt/quorvel/lib", "", ""},
        {"both empty", "", "", ""},
    };
    // A single launcher serves every case while the variables change between launches, so each
    // launch must read the environment as it is at that moment.
    BrowserLauncher launcher;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        put_env(LIBRARY_PATH_VAR, c.path);
        put_env(LIBRARY_PATH_ORIG_VAR, c.orig);
        const auto pid = launcher.launch("http://10.0.0.5:80/");
        ASSERT_TRUE(pid);
        // wait_run waits for the opener fixture to record the run of that pid; nullopt means it
        // never did.
        const auto run = opener.wait_run(*pid);
        ASSERT_TRUE(run);
        const auto it = run->environment.find(LIBRARY_PATH_VAR);
        const std::optional<std::string> got =
            it == run->environment.end() ? std::nullopt : std::optional<std::string>(it->second);
        // Compared as optionals, so an opener that got an empty LD_LIBRARY_PATH fails a case that
        // expects none.
        EXPECT_EQ(got, c.child);
        // The rest of the environment is handed on as it is.
        EXPECT_EQ(run->environment.at("PATH"), get_env("PATH").value_or(""));
        // Our own environment is never touched, in any of the cases.
        EXPECT_EQ(get_env(LIBRARY_PATH_VAR), c.path);
        EXPECT_EQ(get_env(LIBRARY_PATH_ORIG_VAR), c.orig);
    }
}

// fix_env works on "NAME=value" strings. Only the exact name LD_LIBRARY_PATH takes the ORIG value,
// in its own position ("/ours" becomes "/orig"); LD_LIBRARY_PATHS only shares the prefix and is
// kept. With no ORIG entry, the second call shows LD_LIBRARY_PATH dropped instead.
TEST(FixEnv, NamesThatMerelyShareThePrefixAreLeftAlone) {
    const std::vector<std::string> environment = {"LD_LIBRARY_PATH_ORIG=/orig", "HOME=/root",
                                                  "LD_LIBRARY_PATHS=/other",
                                                  "LD_LIBRARY_PATH=/ours"};
    EXPECT_EQ(fix_env(environment),
              (std::vector<std::string>{"LD_LIBRARY_PATH_ORIG=/orig", "HOME=/root",
                                        "LD_LIBRARY_PATHS=/other", "LD_LIBRARY_PATH=/orig"}));
    EXPECT_EQ(fix_env({"LD_LIBRARY_PATHS=/other", "LD_LIBRARY_PATH=/ours"}),
              (std::vector<std::string>{"LD_LIBRARY_PATHS=/other"}));
}

TEST_F(LaunchTest, UrlWithShellAndTclMetacharactersArrivesAsOneUnchangedArgument) {
    // The marker file is created only if some URL gets run by a shell or by Tcl; the check after
    // the loop covers every URL at once.
    const std::string marker = (opener.dir / "ran").string();
    // Each URL puts a different quoting or substitution form around the marker command. The last
    // one is empty and must still arrive as one empty argument, not as none.
    const std::vector<std::string> urls = {
        "http://10.0.0.5/a b\"c'd;touch " + marker + ";x",
        "http://10.0.0.5/$(touch " + marker + ")",
        "http://10.0.0.5/`touch " + marker + "`",
        "http://10.0.0.5/?q=1&r=2|cat>" + marker + " ${HOME} *",
        "http://10.0.0.5/[exec touch " + marker + "] {x} \\n",
        "",
    };
    BrowserLauncher launcher;
    for (const auto& url : urls) {
        SCOPED_TRACE(url);
        const auto pid = launcher.launch(url);
        ASSERT_TRUE(pid);
        const auto run = opener.wait_run(*pid);
        ASSERT_TRUE(run);
        EXPECT_EQ(run->arguments, std::vector<std::string>{url});
    }
    EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(LaunchTest, ReturnsWhileTheOpenerRunsAndReapsItWhenItEnds) {
    // hold(true) keeps the opener alive after its run is recorded, so the launcher's return can be
    // checked while the child still runs.
    opener.hold(true);
    BrowserLauncher launcher;
    const auto pid = launcher.launch("http://10.0.0.5/");
    ASSERT_TRUE(pid);
    ASSERT_TRUE(opener.wait_run(*pid));
    // launch() has returned and the opener is still running: nothing waited for it.
    const auto state = process_state(*pid);
    ASSERT_TRUE(state);
    EXPECT_NE(*state, 'Z');
    // Killed from outside, the opener can only vanish if the launcher reaps it; otherwise it stays
    // in state 'Z' and wait_for times out.
    ASSERT_EQ(::kill(*pid, SIGKILL), 0);
    EXPECT_TRUE(wait_for([&] { return !process_state(*pid); }))
        << "the ended opener was left a zombie";
}

// Five openers that are not held, so each may end before the next launch; every one of them must
// be reaped, not just the last.
TEST_F(LaunchTest, OpenersThatEndAtOnceLeaveNoZombie) {
    BrowserLauncher launcher;
    std::vector<pid_t> pids;
    for (int i = 0; i < 5; ++i) {
        const auto pid = launcher.launch("http://10.0.0." + std::to_string(i) + "/");
        ASSERT_TRUE(pid);
        pids.push_back(*pid);
    }
    for (pid_t pid : pids) {
        ASSERT_TRUE(opener.wait_run(pid));
        EXPECT_TRUE(wait_for([&] { return !process_state(pid); }))
            << "pid " << pid << " left a zombie";
    }
}

TEST_F(LaunchTest, ReaperLetsItsOwnerGoWhileAnOpenerStillRuns) {
    opener.hold(true);
    std::optional<pid_t> pid;
    const auto start = std::chrono::steady_clock::now();
    {
        // The launcher is destroyed at the end of this block while the held opener still runs.
        BrowserLauncher launcher;
        pid = launcher.launch("http://10.0.0.5/");
        ASSERT_TRUE(pid);
        ASSERT_TRUE(opener.wait_run(*pid));
    }
    // The opener may live as long as the browser; closing must not wait for it.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60));
    // The opener outlives the launcher, so the test has to kill it itself.
    EXPECT_TRUE(process_state(*pid));
    ::kill(*pid, SIGKILL);
}

TEST_F(LaunchTest, NoOpenerOnPathIsNeitherShownNorLogged) {
    std::vector<std::string> lines;
    // Lowered to debug, so a log line at any level about the failed launch ends up in `lines`.
    log::set_threshold(log::Level::debug);
    log::set_sink([&](log::Level, std::string_view line) { lines.emplace_back(line); });
    const auto old_path = get_env("PATH");
    ::setenv("PATH", (opener.dir / "runs").c_str(), 1);  // a directory without any opener
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    BrowserLauncher launcher;
    const auto pid = launcher.launch("http://10.0.0.5/");
    const std::string out = ::testing::internal::GetCapturedStdout();
    const std::string err = ::testing::internal::GetCapturedStderr();
    // PATH, the sink and the threshold are put back by hand, because TearDown restores only the
    // two library path variables.
    put_env("PATH", old_path);
    log::set_sink({});
    log::set_threshold(log::Level::error);
    EXPECT_FALSE(pid);
    EXPECT_TRUE(lines.empty());
    EXPECT_EQ(out, "");
    EXPECT_EQ(err, "");
}

TEST_F(LaunchTest, OpenerWithAPathIsStartedWithoutSearchingPath) {
    // Given a path, the launcher runs that file; a PATH naming a missing directory shows that no
    // search was needed.
    BrowserLauncher launcher((opener.dir / "xdg-open").string());
    ::setenv("PATH", "/nonexistent", 1);
    const auto pid = launcher.launch("http://10.0.0.7/");
    ASSERT_TRUE(pid);
    const auto run = opener.wait_run(*pid);
    ASSERT_TRUE(run);
    EXPECT_EQ(run->arguments, std::vector<std::string>{"http://10.0.0.7/"});
}

}  // namespace
}  // namespace quorvel
