#pragma once
// "Search address…": one entry for addresses, ranges and description URLs
// (several separated by spaces or commas), refused in the dialog with the
// reason when one cannot be searched, so that nothing is sent for it.
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "discovery/search_target.h"
#include "tk/dialog.h"

namespace quorvel {

class TargetDialog : public tk::Dialog {
  public:
    static constexpr const char* TITLE = "Search address";
    static constexpr const char* PROMPT =
        "Address (IPv4, or IPv6 such as fe80::20%eth0), range (such as\n"
        "192.168.5.0/24, at most /20) or description URL; several separated\n"
        "by spaces or commas:";
    static constexpr const char* REFUSED_TITLE = "Cannot search";

    // GUI thread. The entry starts with `last_targets`. With `show_now` false
    // the caller calls show() itself (tests drive the open dialog).
    TargetDialog(tk::Interp& interp, const std::string& parent, std::string last_targets,
                 bool show_now = true);
    ~TargetDialog() override;

    // Pure: the targets of `text`, or the warning's text (every refusal, one a
    // line) when any cannot be searched or nothing was typed.
    static std::variant<std::vector<SearchTarget>, std::string> read(const std::string& text);

    // After an accepted show(): the targets and the text they were read from.
    std::optional<std::vector<SearchTarget>> result;
    std::string text;
    tk::Widget entry;

  protected:
    tk::Widget body(const tk::Widget& master) override;
    void buttonbox() override;
    int validate() override;

  private:
    std::string _initial;
};

}  // namespace quorvel
