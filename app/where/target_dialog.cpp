/*
 * Runs the target dialog: body() shows an entry holding the last text, buttonbox() adds Search and
 * Cancel with Return and Escape, and validate() reads the entry through read(). A refusal shows a
 * warning and keeps the dialog open. Otherwise result and text are set for the caller.
 */
#include "where/target_dialog.h"

#include <variant>

#include "discovery/typed_search.h"
#include "tk/message_box.h"

namespace quorvel {

using tk::Obj;
using tk::Widget;

TargetDialog::TargetDialog(tk::Interp& interp, const std::string& parent, std::string last_targets,
                           bool show_now)
    : tk::Dialog(interp, parent, TITLE), _initial(std::move(last_targets)) {
    if (show_now) show();
}

TargetDialog::~TargetDialog() = default;

std::variant<std::vector<SearchTarget>, std::string> TargetDialog::read(const std::string& text) {
    ParsedTargets parsed = parse_targets(text);
    // The ok() check comes after refuse_unsearchable(), so targets it refuses count as refused.
    refuse_unsearchable(parsed);
    if (parsed.ok()) return std::move(parsed.targets);
    // Not ok with no refusal is taken as nothing typed.
    if (parsed.refused.empty()) return std::string("Type an address, a range or a URL.");
    std::string warning;
    // One refusal per line; two refusals A and B give "A\nB\n\nNothing was sent."
    for (const TargetRefusal& refusal : parsed.refused)
        warning += (warning.empty() ? "" : "\n") + refusal_text(refusal);
    return warning + "\n\nNothing was sent.";
}

Widget TargetDialog::body(const Widget& master) {
    tk::Interp& tk = interp();
    tk::make_widget(tk, "label", master.child("prompt"), "-text", PROMPT, "-justify", "left")
        .grid("-row", 0, "-column", 0, "-sticky", "w", "-padx", 5, "-pady", 5);
    entry = tk::make_widget(tk, "entry", master.child("targets"), "-width", 50);
    entry.grid("-row", 1, "-column", 0, "-sticky", "we", "-padx", 5, "-pady", 5);
    entry.call("insert", 0, _initial);
    // The old text starts selected, so typing replaces it, while Return searches it again
    // unchanged.
    entry.call("selection", "range", 0, "end");
    return entry;
}

void TargetDialog::buttonbox() {
    tk::Interp& tk = interp();
    const Widget box = tk::make_widget(tk, "frame", window().child("buttons"));
    // Search and Return both run ok(); Cancel and Escape both run cancel().
    const std::string search = command("search", [this](const std::vector<Obj>&) {
        ok();
        return Obj();
    });
    const std::string cancel_command = command("cancel", [this](const std::vector<Obj>&) {
        cancel();
        return Obj();
    });
    const Widget search_button =
        tk::make_widget(tk, "button", box.child("search"), "-text", "Search", "-width", 10,
                        "-command", search, "-default", "active");
    tk("pack", search_button.path(), "-side", "left", "-padx", 5, "-pady", 5);
    const Widget cancel_button =
        tk::make_widget(tk, "button", box.child("cancel"), "-text", "Cancel", "-width", 10,
                        "-command", cancel_command);
    tk("pack", cancel_button.path(), "-side", "left", "-padx", 5, "-pady", 5);
    window().bind("<Return>", search);
    window().bind("<Escape>", cancel_command);
    tk("pack", box.path());
}

int TargetDialog::validate() {
    // `text` is kept even when the text is refused.
    text = entry.call("get").str();
    auto outcome = read(text);
    if (const auto* warning = std::get_if<std::string>(&outcome)) {
        tk::message_box(interp(), tk::BoxIcon::warning, REFUSED_TITLE, *warning, window().path());
        // Returning 0 leaves the dialog open so the entry can be corrected.
        return 0;
    }
    // result is set only once read() has accepted every target.
    result = std::get<std::vector<SearchTarget>>(std::move(outcome));
    return 1;
}

}  // namespace quorvel
