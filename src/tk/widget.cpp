#include "tk/widget.h"

#include <stdexcept>

namespace quorvel::tk {

namespace {
// "%W", "%X": one of Tk's substitutions, which the event replaces by one word.
bool percent_code(std::string_view word) {
    return word.size() == 2 && word[0] == '%' && word[1] != '%';
}
}  // namespace

void bind_tag(Interp& interp, std::string_view tag, std::string_view event,
              const std::string& command, const std::vector<Obj>& words, bool add) {
    // The script is a list of the command name and its words, so each word
    // stays one argument; Tk then puts each event field in as one list
    // element too. Nothing from outside is ever in it.
    std::vector<Obj> script{Obj(command)};
    for (const Obj& word : words) {
        const std::string text = word.str();
        if (!percent_code(text) && text.find('%') != std::string::npos)
            throw std::invalid_argument("binding word with a %: " + text);
        script.push_back(word);
    }
    std::string text = Obj::list(script).str();
    if (add) text.insert(0, "+");
    interp("bind", tag, event, text);
}

void Widget::bind(std::string_view event, const std::string& command, const std::vector<Obj>& words,
                  bool add) const {
    bind_tag(*_interp, _path, event, command, words, add);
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
