// Saving a file whole or not at all, and telling why it failed.
#include "util/atomic_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace quorvel {
namespace {

namespace fs = std::filesystem;

class AtomicFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/quorvel-save-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }

    static std::string read(const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // The names in the directory: no temporary file may be left behind.
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::directory_iterator(dir))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }
    static void write_text(const fs::path& file, const std::string& text) {
        write_file_replacing(file, [&](std::ostream& out) { out << text; });
    }

    fs::path dir;
};

TEST_F(AtomicFileTest, WritesANewFileAndReplacesAnOldOneWhole) {
    const fs::path file = dir / "list.csv";
    write_text(file, "first\n");
    EXPECT_EQ(read(file), "first\n");
    // Larger than the write buffer, so that it goes out in several writes.
    const std::string big(200000, 'x');
    write_text(file, big);
    EXPECT_EQ(read(file), big);
    EXPECT_EQ(names(), std::vector<std::string>{"list.csv"});

    const mode_t mask = ::umask(022);
    ::umask(mask);
    EXPECT_EQ(fs::status(file).permissions(),
              static_cast<fs::perms>(0666 & ~mask) & fs::perms::mask);
}

// An export over a private file stays private; a new file gets what the
// umask gives any new file; a link is replaced, not followed, for its mode too.
TEST_F(AtomicFileTest, KeepsTheModeOfTheFileItReplacesAndTheUmaskForANewOne) {
    const auto mode_of = [](const fs::path& file) {
        struct stat info {};
        EXPECT_EQ(::lstat(file.c_str(), &info), 0) << file;
        return info.st_mode & 07777;
    };
    const struct {
        const char* name;
        mode_t umask;
        std::optional<mode_t> old_mode;  // absent: no file there yet
        mode_t mode;
    } cases[] = {
        {"private file replaced", 022, 0600, 0600},
        {"read-only file replaced", 022, 0444, 0444},
        {"wider file replaced under a strict umask", 077, 0664, 0664},
        {"executable bits kept", 022, 0750, 0750},
        {"new file, umask 022", 022, std::nullopt, 0644},
        {"new file, umask 077", 077, std::nullopt, 0600},
        {"new file, umask 0", 0, std::nullopt, 0666},
    };
    const mode_t saved = ::umask(022);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / "list.csv";
        fs::remove(file);
        if (c.old_mode) {
            std::ofstream(file) << "old";
            ASSERT_EQ(::chmod(file.c_str(), *c.old_mode), 0);
        }
        ::umask(c.umask);
        write_text(file, "new");
        EXPECT_EQ(read(file), "new");
        EXPECT_EQ(mode_of(file), c.mode);
    }

    // A link to a private file elsewhere: the link is replaced by a new file
    // with the umask's mode, and the file it pointed to is left as it was.
    ::umask(022);
    const fs::path elsewhere = dir / "elsewhere.csv";
    std::ofstream(elsewhere) << "elsewhere";
    ASSERT_EQ(::chmod(elsewhere.c_str(), 0600), 0);
    const fs::path link = dir / "link.csv";
    fs::create_symlink(elsewhere, link);
    write_text(link, "new");
    EXPECT_FALSE(fs::is_symlink(link));
    EXPECT_EQ(mode_of(link), 0644u);
    EXPECT_EQ(read(elsewhere), "elsewhere");
    EXPECT_EQ(mode_of(elsewhere), 0600u);
    ::umask(saved);
}

TEST_F(AtomicFileTest, AFailureLeavesTheOldFileAndNoTemporaryOne) {
    const fs::path file = dir / "list.csv";
    write_text(file, "old");
    EXPECT_THROW(write_file_replacing(file,
                                      [](std::ostream& out) {
                                          out << "half";
                                          throw std::runtime_error("stopped");
                                      }),
                 std::runtime_error);
    EXPECT_EQ(read(file), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"list.csv"});
}

TEST_F(AtomicFileTest, FailuresCarryTheirErrnoAndTheFile) {
    const struct {
        const char* name;
        fs::path target;
        int error;
    } cases[] = {
        {"missing directory", dir / "missing" / "list.csv", ENOENT},
        {"target is a directory", dir / "sub", EISDIR},
    };
    fs::create_directory(dir / "sub");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            write_text(c.target, "text");
            ADD_FAILURE() << "no error";
        } catch (const std::system_error& e) {
            EXPECT_EQ(e.code().value(), c.error);
            EXPECT_NE(std::string(e.what()).find(c.target.parent_path().string()),
                      std::string::npos)
                << e.what();
        }
    }
    EXPECT_EQ(names(), std::vector<std::string>{"sub"});
}

TEST_F(AtomicFileTest, AWriteThatFailsIsReportedNotTakenForDone) {
    // A file size limit makes write(2) fail part way (EFBIG), as a full disk would.
    const fs::path file = dir / "list.json";
    write_text(file, "old");
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_limit;
    limit.rlim_cur = 1000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
    int error = 0;
    try {
        write_text(file, std::string(100000, 'x'));
    } catch (const std::system_error& e) {
        error = e.code().value();
    }
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(error, EFBIG);
    EXPECT_EQ(read(file), "old");
    EXPECT_EQ(names(), std::vector<std::string>{"list.json"});
}

}  // namespace
}  // namespace quorvel
