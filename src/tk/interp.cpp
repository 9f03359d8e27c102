#include "tk/interp.h"

// Tcl and Tk are loaded when the first interpreter is made, not when the
// program starts: a run that never opens a window (--scan) maps no toolkit,
// X or font library, nor Tcl itself. Every C function of theirs goes through
// their stubs tables, which Tcl_InitStubs and Tk_InitStubs fill once loaded.
#define USE_TK_STUBS
#include <tk.h>

#include <dlfcn.h>

#include <memory>
#include <utility>

namespace quorvel::tk {

struct Interp::Timer {
    Interp* interp;
    std::string id;
    std::function<void()> callback;
    Tcl_TimerToken token = nullptr;
};

namespace {

struct CommandBox {
    Command command;
};

int run_command(ClientData data, Tcl_Interp* interp, int objc, Tcl_Obj* const objv[]) {
    auto* box = static_cast<CommandBox*>(data);
    try {
        std::vector<Obj> args;
        args.reserve(static_cast<std::size_t>(objc > 0 ? objc - 1 : 0));
        for (int i = 1; i < objc; ++i) args.emplace_back(objv[i]);
        Obj result = box->command(args);
        if (result) Tcl_SetObjResult(interp, result.get());
        return TCL_OK;
    } catch (const std::exception& e) {
        Tcl_SetObjResult(interp, Obj(std::string_view(e.what())).get());
    } catch (...) {
        Tcl_SetObjResult(interp, Obj("unknown C++ failure").get());
    }
    return TCL_ERROR;
}

void delete_command_box(ClientData data) {
    delete static_cast<CommandBox*>(data);
}

// Tcl's library, as the tcl8.6 package installs it; loaded once, for the
// program's life (its stubs table is used from then on).
constexpr const char* TCL_LIBRARY = "libtcl8.6.so";

// A new interpreter, with the Tcl stubs table ready for every other call.
Tcl_Interp* create_interp() {
    using Create = Tcl_Interp* (*)();
    static const std::pair<Create, std::string> loaded = []() -> std::pair<Create, std::string> {
        void* library = dlopen(TCL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) return {nullptr, dlerror()};
        void* create = dlsym(library, "Tcl_CreateInterp");
        if (create == nullptr) return {nullptr, dlerror()};
        return {reinterpret_cast<Create>(create), {}};
    }();
    if (loaded.first == nullptr) throw StartError("cannot load Tcl: " + loaded.second);
    Tcl_Interp* interp = loaded.first();
    if (interp == nullptr) throw StartError("Tcl_CreateInterp failed");
    // The parentheses call the stub library's function, not tcl.h's macro.
    if ((Tcl_InitStubs)(interp, "8.6", 0) == nullptr)
        throw StartError("Tcl 8.6 stubs could not be set up");
    return interp;
}

}  // namespace

Interp::Interp(std::string_view class_name) {
    _interp = create_interp();
    // The application's name comes from argv0; no arguments are passed on.
    Tcl_SetVar2Ex(_interp, "argv", nullptr, Obj::list({}).get(), TCL_GLOBAL_ONLY);
    Tcl_SetVar2Ex(_interp, "argc", nullptr, Obj(0).get(), TCL_GLOBAL_ONLY);
    Tcl_SetVar2Ex(_interp, "argv0", nullptr, Obj(class_name).get(), TCL_GLOBAL_ONLY);
    if (Tcl_Init(_interp) != TCL_OK || Tcl_PkgRequire(_interp, "Tk", "8.6", 0) == nullptr ||
        Tk_InitStubs(_interp, "8.6", 0) == nullptr) {
        std::string message = Tcl_GetStringResult(_interp);
        Tcl_DeleteInterp(_interp);
        _interp = nullptr;
        throw StartError(message);
    }
    // Tk would capitalise the name into the class; the window system must see
    // the class exactly as given (WM_CLASS is written when the window maps).
    Tk_SetClass(Tk_MainWindow(_interp), Tk_GetUid(std::string(class_name).c_str()));
}

Interp::~Interp() {
    for (const auto& [id, timer] : _timers) Tcl_DeleteTimerHandler(timer->token);
    _timers.clear();
    if (_interp == nullptr) return;
    if (main_window_exists()) try_call({Obj("destroy"), Obj(".")});
    Tcl_DeleteInterp(_interp);
}

Obj Interp::call(const std::vector<Obj>& words) {
    std::vector<Tcl_Obj*> raw;
    raw.reserve(words.size());
    for (const auto& word : words) raw.push_back(word.get());
    if (Tcl_EvalObjv(_interp, static_cast<int>(raw.size()), raw.data(), TCL_EVAL_GLOBAL) !=
        TCL_OK) {
        std::string command = words.empty() ? std::string() : words[0].str();
        if (words.size() > 1) command += " " + words[1].str();
        throw TclError(command + ": " + Tcl_GetStringResult(_interp));
    }
    return Obj(Tcl_GetObjResult(_interp));
}

bool Interp::try_call(const std::vector<Obj>& words) {
    try {
        call(words);
        return true;
    } catch (const TclError&) {
        Tcl_ResetResult(_interp);
        return false;
    }
}

void Interp::create_command(const std::string& name, Command command) {
    auto* box = new CommandBox{std::move(command)};
    Tcl_CreateObjCommand(_interp, name.c_str(), &run_command, box, &delete_command_box);
}

std::string Interp::unique_name(std::string_view prefix) {
    return "::quorvel::" + std::string(prefix) + std::to_string(++_next_name);
}

std::string Interp::add_command(std::string_view prefix, Command command) {
    std::string name = unique_name(prefix);
    create_command(name, std::move(command));
    return name;
}

void Interp::delete_command(const std::string& name) {
    Tcl_DeleteCommand(_interp, name.c_str());
}

namespace {

void run_timer(ClientData data) {
    auto* timer = static_cast<Interp::Timer*>(data);
    Interp& interp = *timer->interp;
    // Taken out first: the callback may schedule or cancel timers.
    std::function<void()> callback = std::move(timer->callback);
    interp.forget_timer(timer->id);
    try {
        callback();
    } catch (const std::exception& e) {
        Tcl_SetObjResult(interp.raw(), Obj(std::string_view(e.what())).get());
        Tcl_BackgroundException(interp.raw(), TCL_ERROR);
    }
}

}  // namespace

std::string Interp::after(int ms, std::function<void()> callback) {
    auto timer = std::make_unique<Timer>();
    timer->interp = this;
    timer->id = "timer" + std::to_string(++_next_name);
    timer->callback = std::move(callback);
    timer->token = Tcl_CreateTimerHandler(ms, &run_timer, timer.get());
    std::string id = timer->id;
    _timers.emplace(id, std::move(timer));
    return id;
}

void Interp::forget_timer(const std::string& id) {
    _timers.erase(id);
}

void Interp::after_cancel(const std::string& id) {
    if (auto found = _timers.find(id); found != _timers.end()) {
        Tcl_DeleteTimerHandler(found->second->token);
        _timers.erase(found);
        return;
    }
    try_call({Obj("after"), Obj("cancel"), Obj(id)});
}

void Interp::update() {
    call({Obj("update")});
}

void Interp::update_idletasks() {
    call({Obj("update"), Obj("idletasks")});
}

bool Interp::main_window_exists() const {
    return Tk_MainWindow(_interp) != nullptr;
}

void Interp::main_loop() {
    while (main_window_exists()) Tcl_DoOneEvent(TCL_ALL_EVENTS);
}

bool Interp::cursor_exists(const std::string& cursor) {
    const std::string probe = "._quorvel_cursor_probe";
    if (!try_call({Obj("label"), Obj(probe), Obj("-cursor"), Obj(cursor)})) return false;
    try_call({Obj("destroy"), Obj(probe)});
    return true;
}

std::string Interp::pointer_cursor() {
    return cursor_exists("pointinghand") ? "pointinghand" : "hand2";
}

}  // namespace quorvel::tk
