/*
 * Drives a Dialog subclass through a real Tk interpreter. Each test first schedules steps with
 * after timers and then calls show, which runs the dialog's own event loop until the dialog
 * closes. The steps run inside that loop, and the checks after show read what the steps and
 * validate left behind. NameDialog builds a single entry in body, and in validate accepts only
 * non-empty text, counting every call.
 */
#include "tk/dialog.h"

#include <gtest/gtest.h>

#include <optional>

namespace quorvel::tk {
namespace {

// A dialog with one entry that accepts only non-empty text.
class NameDialog : public Dialog {
  public:
    using Dialog::Dialog;
    // Stays empty unless validate accepts the text. Tests read it after show returns.
    std::optional<std::string> result;
    int validations = 0;
    // Saved in body so that validate and the test steps can reach the entry.
    std::string entry_path;

  protected:
    Widget body(const Widget& master) override {
        Widget entry = make_widget(interp(), "entry", master.child("name"));
        interp()("pack", entry.path());
        entry_path = entry.path();
        return entry;
    }
    // Returning 0 for empty text keeps the dialog open. Returning 1 stores the text and lets the
    // dialog close.
    int validate() override {
        ++validations;
        const std::string text = interp()(entry_path, "get").str();
        if (text.empty()) return 0;
        result = text;
        return 1;
    }
};

class DialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Gives the root window a size and processes pending events, so "." is laid out before
        // dialogs use it as their parent.
        tk("wm", "geometry", ".", "300x200");
        tk.update();
    }
    // Runs `steps` from the dialog's own event loop, once it is up.
    void during(NameDialog& dialog, std::function<void()> steps) {
        // The 200 ms delay lets show create the window and enter its loop. The steps then run
        // inside that loop, with the window already present.
        tk.after(200, [&dialog, steps] {
            ASSERT_TRUE(dialog.window().exists());
            steps();
        });
        // A failed step must not leave the dialog's event loop running for ever.
        tk.after(5000, [&dialog] {
            // Acts only if the dialog is still open. cancel ends show, so a failing test reports
            // instead of hanging.
            if (dialog.window().exists()) {
                ADD_FAILURE() << "dialog still open";
                dialog.cancel();
            }
        });
    }
    Interp tk;
};

TEST_F(DialogTest, ReturnValidatesAndClosesWithTheResult) {
    NameDialog dialog(tk, ".", "Name");
    during(dialog, [&] {
        EXPECT_EQ(tk("wm", "title", dialog.window().path()).str(), "Name");
        EXPECT_EQ(tk("wm", "transient", dialog.window().path()).str(), ".");
        // The dialog holds the grab, so input goes only to it while it is open.
        EXPECT_EQ(tk("grab", "current").str(), dialog.window().path());
        EXPECT_EQ(tk("focus", "-lastfor", dialog.window().path()).str(), dialog.entry_path);
        tk(dialog.entry_path, "insert", 0, "[cam 1]");
        // Xvfb has no window manager to give the dialog the keyboard focus.
        tk("focus", "-force", dialog.entry_path);
        // Return on the entry goes through validate, which sets result before the dialog closes.
        tk("event", "generate", dialog.entry_path, "<Return>");
    });
    dialog.show();
    EXPECT_TRUE(dialog.accepted());
    EXPECT_EQ(dialog.result, "[cam 1]");
    EXPECT_FALSE(dialog.window().exists());
}

TEST_F(DialogTest, InputMethodsAreOnWhileTheDialogIsOpenAndRestoredAfter) {
    // Input methods are switched off first, so a "1" during the dialog can only come from it, and
    // the "0" afterwards shows it was restored.
    tk("tk", "useinputmethods", 0);
    NameDialog dialog(tk, ".", "Name");
    std::string during_dialog;
    during(dialog, [&] {
        during_dialog = tk("tk", "useinputmethods").str();
        // Cancel closes the dialog so that show returns.
        tk(dialog.window().child("buttons.cancel"), "invoke");
    });
    dialog.show();
    EXPECT_EQ(during_dialog, "1");
    EXPECT_EQ(tk("tk", "useinputmethods").str(), "0");
}

TEST_F(DialogTest, FailedValidationKeepsTheDialogOpen) {
    NameDialog dialog(tk, ".", "Name");
    during(dialog, [&] {
        // The entry is still empty, so validate returns 0 and the dialog stays.
        tk(dialog.window().child("buttons.ok"), "invoke");  // empty: stays open
        EXPECT_TRUE(dialog.window().exists());
        EXPECT_EQ(dialog.validations, 1);
        tk(dialog.entry_path, "insert", 0, "x");
        tk(dialog.window().child("buttons.ok"), "invoke");
    });
    dialog.show();
    // Two calls: the first was refused, the second accepted.
    EXPECT_EQ(dialog.validations, 2);
    EXPECT_EQ(dialog.result, "x");
}

TEST_F(DialogTest, CancelEscapeAndWindowCloseLeaveNoResult) {
    // Three ways to close: the Cancel button, Escape in the entry, and a window-manager close.
    const std::vector<std::function<void(NameDialog&)>> closers = {
        [&](NameDialog& d) { tk(d.window().child("buttons.cancel"), "invoke"); },
        [&](NameDialog& d) {
            tk("focus", "-force", d.entry_path);
            tk("event", "generate", d.entry_path, "<Escape>");
        },
        [&](NameDialog& d) { tk("wm", "protocol", d.window().path(), "WM_DELETE_WINDOW"); },
    };
    for (std::size_t i = 0; i < closers.size(); ++i) {
        NameDialog dialog(tk, ".", "Name");
        during(dialog, [&] {
            tk(dialog.entry_path, "insert", 0, "typed");
            // For index 2, the command registered for WM_DELETE_WINDOW is read and evaluated, as a
            // window-manager close would do.
            if (i == 2) {
                // Ask the window manager protocol handler directly.
                const std::string handler =
                    tk("wm", "protocol", dialog.window().path(), "WM_DELETE_WINDOW").str();
                tk(handler);
            } else {
                closers[i](dialog);
            }
        });
        dialog.show();
        EXPECT_FALSE(dialog.accepted()) << i;
        EXPECT_FALSE(dialog.result.has_value()) << i;
        // Text was typed, yet none of the three ways runs validate.
        EXPECT_EQ(dialog.validations, 0) << i;
    }
}

}  // namespace
}  // namespace quorvel::tk
