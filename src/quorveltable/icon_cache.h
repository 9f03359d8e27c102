#pragma once
// The row icons, read once and shared by every button that shows them: a
// table of a thousand rows then holds two photo images, not two thousand.
// GUI thread only.
#include <filesystem>
#include <map>
#include <string>

#include "tk/interp.h"

namespace quorvel {

class IconCache {
  public:
    // `program_dir` holds the resources/ folder.
    IconCache(tk::Interp& interp, std::filesystem::path program_dir);
    IconCache(const IconCache&) = delete;
    IconCache& operator=(const IconCache&) = delete;
    // Deletes the images; hold the cache as long as any widget shows them.
    ~IconCache();

    // The photo image made from `relative` below the program directory; the
    // file is read on the first request. Throws tk::TclError (the toolkit's
    // message) when it cannot be read.
    const std::string& get(const std::string& relative);
    const std::filesystem::path& program_dir() const { return _program_dir; }

  private:
    tk::Interp& _interp;
    std::filesystem::path _program_dir;
    std::map<std::string, std::string> _images;  // relative path -> image name
};

}  // namespace quorvel
