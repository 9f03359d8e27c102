#include "util/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <streambuf>
#include <string>
#include <system_error>

namespace quorvel {

namespace {

[[noreturn]] void fail(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

// An output buffer on a file descriptor that keeps the errno of the first
// failed write (an ostream only knows that something failed).
class FdBuffer : public std::streambuf {
  public:
    explicit FdBuffer(int fd) : _fd(fd) { setp(_data.data(), _data.data() + _data.size()); }
    int error() const { return _error; }

  protected:
    int_type overflow(int_type c) override {
        if (!drain()) return traits_type::eof();
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
        return c;
    }
    int sync() override { return drain() ? 0 : -1; }

  private:
    bool drain() {
        if (_error != 0) return false;
        const char* from = pbase();
        while (from < pptr()) {
            const ssize_t written = ::write(_fd, from, static_cast<std::size_t>(pptr() - from));
            if (written < 0 && errno == EINTR) continue;
            if (written < 0) {
                _error = errno;
                return false;
            }
            from += written;
        }
        setp(_data.data(), _data.data() + _data.size());
        return true;
    }

    int _fd;
    int _error = 0;
    std::array<char, 65536> _data;
};

// A new file of a name not yet taken beside `target`, open for writing. It
// is closed and removed when dropped, unless it took the target's name.
class FileBeside {
  public:
    explicit FileBeside(const std::filesystem::path& target) {
        const std::filesystem::path dir =
            target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
        static std::atomic<unsigned long> counter = 0;
        for (int attempt = 0; attempt < 100; ++attempt) {
            _path = dir / ("." + target.filename().string() + "." + std::to_string(::getpid()) +
                           "-" + std::to_string(++counter) + ".tmp");
            _fd = ::open(_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (_fd >= 0) return;
            if (errno != EEXIST) fail(errno, "create a file in " + dir.string());
        }
        fail(EEXIST, "create a file in " + dir.string());
    }
    FileBeside(const FileBeside&) = delete;
    FileBeside& operator=(const FileBeside&) = delete;
    ~FileBeside() {
        if (_fd >= 0) ::close(_fd);
        if (!_renamed) ::unlink(_path.c_str());
    }

    int fd() const { return _fd; }
    const std::filesystem::path& path() const { return _path; }

    // Flushes the text to disk, closes the file and gives it `target`'s name.
    void replace(const std::filesystem::path& target) {
        if (::fsync(_fd) != 0) fail(errno, "write " + _path.string());
        const int closed = ::close(_fd);
        _fd = -1;
        if (closed != 0) fail(errno, "write " + _path.string());
        if (::rename(_path.c_str(), target.c_str()) != 0)
            fail(errno, "rename " + _path.string() + " to " + target.string());
        _renamed = true;
    }

  private:
    std::filesystem::path _path;
    int _fd = -1;
    bool _renamed = false;
};

}  // namespace

void write_file_replacing(const std::filesystem::path& target,
                          const std::function<void(std::ostream&)>& write) {
    FileBeside file(target);
    // The new file took 0666 less the umask. A regular file it replaces keeps
    // its permissions: a list the operator kept private (0600) must not
    // become readable by others. A symbolic link is not followed for them.
    struct stat old {};
    if (::lstat(target.c_str(), &old) == 0 && S_ISREG(old.st_mode) &&
        ::fchmod(file.fd(), old.st_mode & 0777) != 0)
        fail(errno, "set the permissions of " + file.path().string());
    {
        FdBuffer buffer(file.fd());
        std::ostream out(&buffer);
        write(out);
        out.flush();
        if (buffer.error() != 0) fail(buffer.error(), "write " + file.path().string());
    }
    file.replace(target);
}

}  // namespace quorvel
