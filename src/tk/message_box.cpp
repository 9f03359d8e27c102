/*
 * Shows a message box with one OK button by passing tk_messageBox its options as separate words.
 * While a hook is set through set_message_box_hook, the hook gets the box's contents instead and
 * nothing is shown.
 */
#include "tk/message_box.h"

#include <vector>

namespace quorvel::tk {

namespace {
MessageBoxHook g_hook;  // GUI thread only, like the boxes themselves
}

void set_message_box_hook(MessageBoxHook hook) {
    g_hook = std::move(hook);
}

void message_box(Interp& interp, BoxIcon icon, const std::string& title, const std::string& message,
                 const std::string& parent) {
    if (g_hook) {
        g_hook(icon, title, message, parent);
        return;
    }
    // Any icon other than error or warning shows as info.
    const char* icon_name = icon == BoxIcon::error     ? "error"
                            : icon == BoxIcon::warning ? "warning"
                                                       : "info";
    std::vector<Obj> words{Obj("tk_messageBox"), Obj("-icon"), Obj(icon_name),
                           Obj("-title"),        Obj(title),   Obj("-message"),
                           Obj(message),         Obj("-type"), Obj("ok")};
    // With an empty parent, no -parent option is passed.
    if (!parent.empty()) {
        words.emplace_back("-parent");
        words.emplace_back(parent);
    }
    interp.call(words);
}

}  // namespace quorvel::tk
