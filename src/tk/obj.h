#pragma once
// An owned reference to a Tcl object. Every value handed to Tcl travels as
// one of these, never as script text.
#include <tcl.h>

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace quorvel::tk {

class Obj {
  public:
    Obj() = default;
    // Takes a new reference to `obj` (which may be a fresh, zero-count object).
    explicit Obj(Tcl_Obj* obj) : _obj(obj) {
        if (_obj) Tcl_IncrRefCount(_obj);
    }
    Obj(std::string_view text);
    Obj(const char* text) : Obj(std::string_view(text)) {}
    Obj(const std::string& text) : Obj(std::string_view(text)) {}
    Obj(int value);
    Obj(long value);
    Obj(unsigned long value);
    Obj(double value);
    Obj(const Obj& other) : Obj(other._obj) {}
    Obj(Obj&& other) noexcept : _obj(other._obj) { other._obj = nullptr; }
    Obj& operator=(Obj other) noexcept {
        std::swap(_obj, other._obj);
        return *this;
    }
    ~Obj() {
        if (_obj) Tcl_DecrRefCount(_obj);
    }

    // A Tcl list whose elements are `items`, each one element whatever it holds.
    static Obj list(const std::vector<Obj>& items);
    static Obj list(std::initializer_list<Obj> items) { return list(std::vector<Obj>(items)); }

    Tcl_Obj* get() const { return _obj; }
    explicit operator bool() const { return _obj != nullptr; }
    std::string str() const;

  private:
    Tcl_Obj* _obj = nullptr;
};

}  // namespace quorvel::tk
