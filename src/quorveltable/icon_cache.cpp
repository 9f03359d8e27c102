#include "quorveltable/icon_cache.h"

namespace quorvel {

namespace {
// The hidden label that keeps `image` in use.
std::string holder_path(const std::string& image) {
    return ".iconholder_" + image;
}
}  // namespace

IconCache::IconCache(tk::Interp& interp, std::filesystem::path program_dir)
    : _interp(interp), _program_dir(std::move(program_dir)) {}

IconCache::~IconCache() {
    for (const auto& [relative, image] : _images) {
        _interp.try_call({tk::Obj("destroy"), tk::Obj(holder_path(image))});
        _interp.try_call({tk::Obj("image"), tk::Obj("delete"), tk::Obj(image)});
    }
}

const std::string& IconCache::get(const std::string& relative) {
    auto found = _images.find(relative);
    if (found != _images.end()) return found->second;
    const std::string file = (_program_dir / relative).string();
    std::string image = _interp("image", "create", "photo", "-file", file).str();
    // The toolkit frees an image's display data (and its colour table, made
    // with one server round trip per colour level) when no widget shows it,
    // as happens whenever a search deletes every row. A label that is never
    // shown keeps them for the next search.
    _interp.try_call(
        {tk::Obj("label"), tk::Obj(holder_path(image)), tk::Obj("-image"), tk::Obj(image)});
    return _images.emplace(relative, std::move(image)).first->second;
}

}  // namespace quorvel
