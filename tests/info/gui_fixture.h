#pragma once
// Helpers for the information dialog tests: showing a modal dialog while a
// check runs inside it, and reading back the grid cells it drew.
#include <gtest/gtest.h>
#include <tcl.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tk/interp.h"

namespace quorvel::test {

inline std::vector<tk::Obj> list_items(tk::Interp& interp, const tk::Obj& list) {
    Tcl_Obj** items = nullptr;
    int count = 0;
    if (Tcl_ListObjGetElements(interp.raw(), list.get(), &count, &items) != TCL_OK) return {};
    return std::vector<tk::Obj>(items, items + count);
}

// Runs `check` once the top-level `window()` is on screen, from inside the
// event loop that `show()` runs; `close()` is called afterwards if the
// window is still there. Fails the test if the window never shows.
inline void while_shown(tk::Interp& interp, const std::function<std::string()>& window,
                        const std::function<void()>& show, const std::function<void()>& check,
                        const std::function<void()>& close) {
    bool ran = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::function<void()> poll = [&] {
        const std::string path = window();
        if (!path.empty() && interp("winfo", "exists", path).str() == "1" &&
            interp("winfo", "viewable", path).str() == "1") {
            ran = true;
            interp.update();  // the inner widgets are mapped at idle time, after the window
            check();
            if (interp("winfo", "exists", path).str() == "1") close();
            return;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the dialog was never shown";
            close();
            return;
        }
        interp.after(10, poll);
    };
    interp.after(0, poll);
    show();
    EXPECT_TRUE(ran);
}

// One gridded widget of a dialog, as drawn.
struct Cell {
    std::string path;
    std::string widget_class;
    std::string text;        // "" for widgets without text
    std::string foreground;  // "" for widgets without one
    std::string cursor;
    std::string style;  // third word of the font ("bold", "italic", "underline"), or ""
};

// Every widget under `top` that the grid manages, by (row, column).
inline std::map<std::pair<int, int>, std::vector<Cell>> grid_cells(tk::Interp& interp,
                                                                   const std::string& top) {
    std::map<std::pair<int, int>, std::vector<Cell>> cells;
    std::vector<std::string> pending{top};
    while (!pending.empty()) {
        const std::string path = pending.back();
        pending.pop_back();
        for (const auto& child : list_items(interp, interp("winfo", "children", path))) {
            pending.push_back(child.str());
        }
        if (path == top || interp("winfo", "manager", path).str() != "grid") continue;
        const tk::Obj info = interp("grid", "info", path);
        const int row = std::stoi(interp("dict", "get", info, "-row").str());
        const int column = std::stoi(interp("dict", "get", info, "-column").str());
        Cell cell;
        cell.path = path;
        cell.widget_class = interp("winfo", "class", path).str();
        const auto option = [&](const char* name) {
            return interp.try_call({tk::Obj(path), tk::Obj("cget"), tk::Obj(name)})
                       ? tk::Obj(Tcl_GetObjResult(interp.raw())).str()
                       : std::string();
        };
        cell.text = option("-text");
        cell.foreground = option("-foreground");
        cell.cursor = option("-cursor");
        if (interp.try_call({tk::Obj(path), tk::Obj("cget"), tk::Obj("-font")})) {
            const auto font = list_items(interp, tk::Obj(Tcl_GetObjResult(interp.raw())));
            if (font.size() >= 3) cell.style = font[2].str();
        }
        cells[{row, column}].push_back(cell);
    }
    return cells;
}

}  // namespace quorvel::test
