// The search settings file: where it lives, what survives a round trip, and
// that a damaged file gives the defaults instead of stopping the window.
#include "where/search_config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

// Gives each test its own directory under the system temp directory and deletes it before and
// after the test, so no settings file carries over from one test to the next.
class SearchConfigTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test name both go into the directory name, so different tests,
        // and the same test in runs that overlap, never share a file.
        dir = fs::temp_directory_path() /
              ("quorvel-config-" + std::to_string(::getpid()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears anything a run that stopped early left behind, so each test starts with no
        // settings file.
        fs::remove_all(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    void write(const std::string& text) {
        fs::create_directories(file().parent_path());
        // The unnamed stream is flushed and closed at the end of this statement, so the text is on
        // disk before the next read.
        std::ofstream(file()) << text;
    }
    // The file sits two levels below `dir`, so a write has to create the "quorvel" directory
    // first.
    fs::path file() const { return dir / "quorvel" / "search.json"; }
    fs::path dir;
};

TEST_F(SearchConfigTest, PathFollowsXdgConfigHomeOrHome) {
    // An empty or relative XDG_CONFIG_HOME is handled like an unset one and falls back to
    // HOME/.config, while with neither variable set the path is empty.
    const struct {
        const char* xdg;  // nullptr: unset
        const char* home;
        std::string expected;
    } cases[] = {
        {"/x/conf", "/home/u", "/x/conf/quorvel/search.json"},
        {nullptr, "/home/u", "/home/u/.config/quorvel/search.json"},
        {"", "/home/u", "/home/u/.config/quorvel/search.json"},
        {"relative/conf", "/home/u", "/home/u/.config/quorvel/search.json"},
        {nullptr, nullptr, ""},
    };
    // The values are copied into strings because setenv and unsetenv may overwrite the storage
    // that getenv points into.
    const char* saved_xdg = std::getenv("XDG_CONFIG_HOME");
    const char* saved_home = std::getenv("HOME");
    const std::string xdg_before = saved_xdg ? saved_xdg : "";
    const std::string home_before = saved_home ? saved_home : "";
    for (const auto& c : cases) {
        c.xdg ? setenv("XDG_CONFIG_HOME", c.xdg, 1) : unsetenv("XDG_CONFIG_HOME");
        c.home ? setenv("HOME", c.home, 1) : unsetenv("HOME");
        EXPECT_EQ(search_config_path().string(), c.expected) << (c.xdg ? c.xdg : "(unset)");
    }
    // Puts back each variable as it was found, or unsets it if it was unset, so later tests see
    // the real environment.
    saved_xdg ? setenv("XDG_CONFIG_HOME", xdg_before.c_str(), 1) : unsetenv("XDG_CONFIG_HOME");
    saved_home ? setenv("HOME", home_before.c_str(), 1) : unsetenv("HOME");
}

TEST_F(SearchConfigTest, WrittenSettingsAreReadBackAndTheDirectoryIsMade) {
    const SearchConfig config{"10.99.2.0/24, http://10.99.3.3/d.xml", {"docker0", "tun0"}};
    // Nothing has created the parent directory yet, so writing must make it.
    write_search_config(file(), config);
    EXPECT_EQ(read_search_config(file()), config);
    // Written again: replaced whole.
    write_search_config(file(), SearchConfig{"10.99.2.7", {}});
    EXPECT_EQ(read_search_config(file()), (SearchConfig{"10.99.2.7", {}}));
}

TEST_F(SearchConfigTest, MissingOrDamagedFilesGiveTheDefaultsWhatIsReadableIsKept) {
    // With no file at all the defaults come back.
    EXPECT_EQ(read_search_config(file()), SearchConfig{});
    // Text that is not a JSON object gives the defaults, and a field of the wrong type falls back
    // alone. For example, a number for last_targets gives "" but keeps the interfaces, and a
    // non-string array item is dropped while the other names stay.
    const struct {
        const char* text;
        SearchConfig expected;
    } cases[] = {
        {"not json", {}},
        {"[1, 2]", {}},
        {R"({"last_targets": 7, "unchecked_interfaces": ["eth1", 3, "tun0"]})",
         {"", {"eth1", "tun0"}}},
        {R"({"last_targets": "10.1.2.3", "unchecked_interfaces": "eth1"})", {"10.1.2.3", {}}},
    };
    for (const auto& c : cases) {
        // Each write replaces the previous case's file.
        write(c.text);
        EXPECT_EQ(read_search_config(file()), c.expected) << c.text;
    }
}

TEST_F(SearchConfigTest, UncheckedInterfacesAreLeftOutByExactName) {
    // The asterisk shows that names are compared as literal text.
    const net::InterfaceChoice choice = interface_choice(SearchConfig{"", {"eth0", "we*ird"}});
    EXPECT_FALSE(net::interface_chosen("eth0", choice));
    EXPECT_FALSE(net::interface_chosen("we*ird", choice));
    EXPECT_TRUE(net::interface_chosen("weXird", choice)) << "a name is no pattern";
    EXPECT_TRUE(net::interface_chosen("eth1", choice));
}

}  // namespace
}  // namespace quorvel
