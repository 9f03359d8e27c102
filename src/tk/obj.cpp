#include "tk/obj.h"

#include <climits>

namespace quorvel::tk {

namespace {
// Tcl strings carry NUL as the two-byte form C0 80; a raw NUL from the
// network would otherwise cut the text short in some Tk paths.
Tcl_Obj* new_string(std::string_view text) {
    if (text.find('\0') == std::string_view::npos)
        return Tcl_NewStringObj(text.data(), static_cast<int>(text.size()));
    std::string safe;
    safe.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\0')
            safe += "\xC0\x80";
        else
            safe += c;
    }
    return Tcl_NewStringObj(safe.data(), static_cast<int>(safe.size()));
}
}  // namespace

Obj::Obj(std::string_view text) : Obj(new_string(text)) {}
Obj::Obj(int value) : Obj(Tcl_NewIntObj(value)) {}
Obj::Obj(long value) : Obj(Tcl_NewWideIntObj(value)) {}
Obj::Obj(unsigned long value) : Obj(Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(value))) {}
Obj::Obj(double value) : Obj(Tcl_NewDoubleObj(value)) {}

Obj Obj::list(const std::vector<Obj>& items) {
    std::vector<Tcl_Obj*> raw;
    raw.reserve(items.size());
    for (const auto& item : items) raw.push_back(item.get());
    return Obj(Tcl_NewListObj(static_cast<int>(raw.size()), raw.data()));
}

std::string Obj::str() const {
    if (!_obj) return {};
    int length = 0;
    const char* bytes = Tcl_GetStringFromObj(_obj, &length);
    return std::string(bytes, static_cast<std::size_t>(length));
}

}  // namespace quorvel::tk
