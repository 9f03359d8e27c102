#pragma once
// Saving a file whole or not at all.
#include <filesystem>
#include <functional>
#include <ostream>

namespace quorvel {

// Writes `target` through `write`: the text goes to a new file in the same
// directory (so the rename never crosses file systems), is flushed to disk,
// and the new file then takes the target's name in one rename. A reader sees
// the old file or the whole new one; an existing file there is replaced, a
// symbolic link there is replaced by the file (never written through). The
// file keeps the permission bits (0777) of a regular file it replaces; a new
// one, or one that replaces a link, gets 0666 less the umask.
// Throws std::system_error (errno, and which step failed on which file) when
// the file cannot be made, written or renamed; an exception from `write`
// passes through. Either way the new file is removed and `target` is left
// as it was.
void write_file_replacing(const std::filesystem::path& target,
                          const std::function<void(std::ostream&)>& write);

}  // namespace quorvel
