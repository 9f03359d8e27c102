#pragma once
// "Interfaces…": a check box per network interface, with its addresses;
// the searches go out only from the checked ones.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/adapters.h"
#include "tk/dialog.h"

namespace quorvel {

class InterfacesDialog : public tk::Dialog {
  public:
    static constexpr const char* TITLE = "Interfaces";

    // GUI thread. One box per adapter of `adapters`, checked unless its name
    // is in `unchecked`. With `show_now` false the caller calls show().
    InterfacesDialog(tk::Interp& interp, const std::string& parent,
                     std::vector<net::Adapter> adapters, std::vector<std::string> unchecked,
                     bool show_now = true);
    ~InterfacesDialog() override;

    // The box's text: "eth0  10.0.0.5, 10.0.0.6" (IPv4 addresses; "no IPv4
    // address" when it has none). Pure.
    static std::string caption(const net::Adapter& adapter);

    // After an accepted show(): the unchecked names. Names remembered
    // unchecked of interfaces not present now stay unchecked.
    std::optional<std::vector<std::string>> result;
    // The check boxes, in the adapters' order.
    std::vector<tk::Widget> boxes;

  protected:
    tk::Widget body(const tk::Widget& master) override;
    int validate() override;

  private:
    std::vector<net::Adapter> _adapters;
    std::vector<std::string> _unchecked;
    std::vector<std::string> _variables;
};

}  // namespace quorvel
