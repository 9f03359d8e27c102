#include "tk/widget.h"

#include <cctype>
#include <stdexcept>

namespace quorvel::tk {

BindArg BindArg::field(char code) {
    if (!std::isalpha(static_cast<unsigned char>(code)) && code != '#')
        throw std::invalid_argument(std::string("no event field %") + code);
    BindArg arg;
    arg._field = code;
    return arg;
}

std::string BindArg::script_word() const {
    if (_field) return std::string("%") + _field;
    // Tk replaces every "%" of a binding's script, whatever the quoting, so
    // a value's own are doubled; the list quoting then keeps it one word.
    std::string text;
    for (const char c : _value.str()) {
        text += c;
        if (c == '%') text += '%';
    }
    return Obj::list({Obj(text)}).str();
}

void bind_tag(Interp& interp, std::string_view tag, std::string_view event,
              const std::string& command, std::initializer_list<BindArg> args, bool add) {
    std::string script = BindArg(Obj(command)).script_word();
    for (const BindArg& arg : args) script += " " + arg.script_word();
    if (add) script = "+" + script;
    interp("bind", tag, event, script);
}

void Widget::bind(std::string_view event, const std::string& command,
                  std::initializer_list<BindArg> args, bool add) const {
    bind_tag(*_interp, _path, event, command, args, add);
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
