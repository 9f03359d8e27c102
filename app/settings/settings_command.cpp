// The settings change as the window starts it: a row's settings button opens
// the dialog, and OK hands the change to the finder.
#include "quorvel2.h"
#include "settings/change_settings.h"
#include "settings/mipas_dialog.h"

namespace quorvel {

void Quorvel2::change_ip_click(const std::string& name, const std::string& uuid,
                               const std::string& /*link*/) {
    MIPASDialog dialog(*root, CHANGE_SETTINGS_TITLE, name, uuid, "", ".", program_dir);
    if (dialog.result) change_ip_multicast(uuid, *dialog.result);
}

void Quorvel2::change_ip_multicast(const std::string& uuid, const MIPASSettings& settings_dict) {
    finder.start_settings_change(uuid, settings_dict);
    hurry_refresh();
}

}  // namespace quorvel
