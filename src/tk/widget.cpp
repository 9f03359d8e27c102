#include "tk/widget.h"

namespace quorvel::tk {

void bind_tag(Interp& interp, std::string_view tag, std::string_view event,
              const std::string& command, std::string_view substitutions, bool add) {
    // The script is a list of the command name (program-made) and Tk's own
    // %-codes: nothing from outside is ever in it.
    std::string script = Obj::list({Obj(command)}).str();
    if (!substitutions.empty()) script += " " + std::string(substitutions);
    if (add) script = "+" + script;
    interp("bind", tag, event, script);
}

void Widget::bind(std::string_view event, const std::string& command,
                  std::string_view substitutions, bool add) const {
    bind_tag(*_interp, _path, event, command, substitutions, add);
}

bool Widget::exists() const {
    return _interp && (*_interp)("winfo", "exists", _path).str() == "1";
}

void Widget::destroy() const {
    (*_interp)("destroy", _path);
}

std::string Widget::child(std::string_view name) const {
    return (_path == "." ? std::string(".") : _path + ".") + std::string(name);
}

std::string Widget::winfo_class() const {
    return (*_interp)("winfo", "class", _path).str();
}

}  // namespace quorvel::tk
