/*
 * Builds the interfaces dialog on tk::Dialog: body() makes one global Tcl variable and one check
 * box per adapter, validate() reads the variables back into result, and the destructor unsets
 * them. The variables are set from `_unchecked` before the boxes exist, so each box opens in its
 * remembered state. _variables[i] belongs to _adapters[i] because body() pushes them in the
 * adapters' order, so validate() needs body() to have run.
 */
#include "where/interfaces_dialog.h"

#include <algorithm>

namespace quorvel {

using tk::Obj;
using tk::Widget;

InterfacesDialog::InterfacesDialog(tk::Interp& interp, const std::string& parent,
                                   std::vector<net::Adapter> adapters,
                                   std::vector<std::string> unchecked, bool show_now)
    : tk::Dialog(interp, parent, TITLE),
      _adapters(std::move(adapters)),
      _unchecked(std::move(unchecked)) {
    if (show_now) show();
}

InterfacesDialog::~InterfacesDialog() {
    // Unsets the globals body() made so they do not outlive the dialog; -nocomplain turns a
    // variable that is already gone into no error.
    for (const std::string& variable : _variables)
        interp().try_call({Obj("unset"), Obj("-nocomplain"), Obj(variable)});
}

std::string InterfacesDialog::caption(const net::Adapter& adapter) {
    std::string addresses;
    for (const net::AdapterAddress& address : adapter.ips)
        if (address.ipv4) addresses += (addresses.empty() ? "" : ", ") + *address.ipv4;
    return adapter.name + "  " + (addresses.empty() ? "no IPv4 address" : addresses);
}

Widget InterfacesDialog::body(const Widget& master) {
    tk::Interp& tk = interp();
    tk::make_widget(tk, "label", master.child("prompt"), "-text",
                    "Search from these interfaces:", "-justify", "left")
        .grid("-row", 0, "-column", 0, "-sticky", "w", "-padx", 5, "-pady", 5);
    Widget first;
    for (std::size_t i = 0; i < _adapters.size(); ++i) {
        // The name takes the window path without its first character under "::", so a window ".d"
        // gives "::d_interface0", "::d_interface1" and so on.
        const std::string variable = window().path() + "_interface" + std::to_string(i);
        const bool unchecked =
            std::find(_unchecked.begin(), _unchecked.end(), _adapters[i].name) != _unchecked.end();
        // A checkbutton reads 1 as checked and 0 as unchecked, so this sets each box's starting
        // state.
        tk("set", "::" + variable.substr(1), unchecked ? 0 : 1);
        _variables.push_back("::" + variable.substr(1));
        Widget box =
            tk::make_widget(tk, "checkbutton", master.child("if" + std::to_string(i)), "-text",
                            caption(_adapters[i]), "-variable", _variables.back(), "-anchor", "w");
        box.grid("-row", static_cast<int>(i) + 1, "-column", 0, "-sticky", "w", "-padx", 5);
        // The first box is what body() returns; with no adapters it stays a default Widget.
        if (i == 0) first = box;
        boxes.push_back(box);
    }
    return first;
}

int InterfacesDialog::validate() {
    // Always accepts. With `_unchecked` {wlan0, eth9}, adapters eth0 and wlan0, and the user
    // checking wlan0 and unchecking eth0, result is {eth9, eth0}.
    std::vector<std::string> unchecked;
    // Remembered names of interfaces that are not here now stay as they were.
    for (const std::string& name : _unchecked)
        if (std::none_of(_adapters.begin(), _adapters.end(),
                         [&](const net::Adapter& a) { return a.name == name; }))
            unchecked.push_back(name);
    for (std::size_t i = 0; i < _adapters.size(); ++i)
        if (interp()("set", _variables[i]).str() != "1") unchecked.push_back(_adapters[i].name);
    result = std::move(unchecked);
    return 1;
}

}  // namespace quorvel
