// One settings change through the real dialog, run by peer_change_test.py in
// the application side of a netlab while the simulated-device peer plays the
// device. The driver passes the case in the environment and checks the bytes
// the peer received; this side checks what the operator sees.
#include <gtest/gtest.h>
#include <net/if.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "quorvel2.h"
#include "settings/mipas_dialog.h"
#include "settings/settings_test_support.h"

namespace quorvel {
namespace {
using namespace std::chrono_literals;
using testing::pump_until;
using testing::Recorder;

// An unset variable reads as empty. An empty CASE_LOG_LINES therefore reaches std::stoul, which
// throws and stops the test.
std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Only this prefix is matched, through rfind(..., 0) == 0, so any wording after it does not
// matter.
constexpr const char* NO_VERDICT_LINE_START = "ERROR: Quorvel didn't receive any correct answer";

TEST(PeerChange, ThroughTheDialog) {
    // Only ever in the lab's application namespace.
    ASSERT_NE(if_nametoindex("qapp0"), 0u) << "run by tests/settings/peer_change_test.py";
    const std::string uuid = env("CASE_UUID");
    const std::string password = env("CASE_PASSWORD");
    const bool dhcp = env("CASE_DHCP") == "1";
    const std::string expect = env("CASE_EXPECT");  // ok, error or unknown
    const std::size_t expect_log_lines = std::stoul(env("CASE_LOG_LINES"));
    ASSERT_FALSE(expect.empty());

    Recorder recorder;
    Quorvel2 app(std::filesystem::path(QUORVEL_BINARY_DIR) / "app");
    ASSERT_TRUE(app.started());
    tk::Interp& tk = app.root();

    const std::string fill = tk.after(200, [&] {
        // The dialog is the newest top-level window.
        tk::Obj children = tk("winfo", "children", ".");
        Tcl_Obj** items = nullptr;
        int count = 0;
        // No interpreter is passed, so a failure leaves `count` at 0, `dialog` stays empty and the
        // assertion below fails.
        Tcl_ListObjGetElements(nullptr, children.get(), &count, &items);
        std::string dialog;
        for (int i = 0; i < count; ++i) {
            const std::string path = tk::Obj(items[i]).str();
            // A starts-with test. When several children match, the last one listed wins.
            if (path.rfind(".dialog", 0) == 0) dialog = path;
        }
        ASSERT_FALSE(dialog.empty());
        tk("focus", "-force", dialog + ".body.device.password");
        tk(dialog + ".body.device.password", "insert", 0, password);
        if (dhcp) {
            tk(dialog + ".body.settings.dhcp", "invoke");
        } else {
            for (const auto& [name, value] : {std::pair{"ip", env("CASE_IP")},
                                              {"mask", env("CASE_MASK")},
                                              {"gateway", env("CASE_GATEWAY")}}) {
                const std::string entry = dialog + ".body.settings." + name;
                // Each entry gets a click at (2, 2) before its text is inserted at the start, as
                // an operator's click would come before typing.
                tk("event", "generate", entry, "<Button-1>", "-x", 2, "-y", 2);
                tk(entry, "insert", 0, value);
            }
        }
        tk(dialog + ".buttons.ok", "invoke");
    });
    app.change_ip_click("Simulated device", uuid, "http://10.99.1.1:80/");
    tk.after_cancel(fill);
    // The change is finished once the search worker is idle. By then the changing-settings flag
    // must have been cleared as well.
    ASSERT_TRUE(pump_until([&] { return !app.finder().status().search_worker_busy; }, 60s));
    EXPECT_FALSE(app.finder().status().changing_settings);

    const auto boxes = recorder.boxes();
    // Exactly one box is expected. On failure, the last box's message explains what was shown
    // instead.
    ASSERT_EQ(boxes.size(), 1u) << (boxes.empty() ? "" : boxes.back().message);
    EXPECT_EQ(boxes[0].title, "Change settings...");
    // "ok" maps to the info icon and "error" to the error icon. Anything else, such as "unknown",
    // maps to the warning icon.
    const tk::BoxIcon icon = expect == "ok"      ? tk::BoxIcon::info
                             : expect == "error" ? tk::BoxIcon::error
                                                 : tk::BoxIcon::warning;
    EXPECT_EQ(boxes[0].icon, icon) << boxes[0].message;
    std::size_t log_lines = 0;
    for (const auto& line : recorder.lines()) {
        // Adding the bool counts 1 for each line that starts with the prefix.
        log_lines += line.rfind(NO_VERDICT_LINE_START, 0) == 0;
        // An empty password is skipped, since find("") returns 0 for any line. Otherwise the
        // password must not appear in any log line, in the box or in the copied report.
        if (!password.empty()) {
            EXPECT_EQ(line.find(password), std::string::npos);
        }
    }
    EXPECT_EQ(log_lines, expect_log_lines);
    if (!password.empty()) {
        EXPECT_EQ(boxes[0].message.find(password), std::string::npos);
        EXPECT_EQ(app.finder().report().copy().find(password), std::string::npos);
    }
}

}  // namespace
}  // namespace quorvel
