// The settings dialog on a real X display: layout, placeholders, the DHCP
// checkbox, and what OK and Cancel leave behind.
#include "settings/mipas_dialog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

#include "settings/settings_test_support.h"
#include "tk/interp.h"

namespace quorvel {
namespace {
using testing::Box;
using testing::Recorder;
using tk::Obj;

// The exact warning text for pressing OK with neither an IP address and mask nor the DHCP choice;
// the leading newline is part of what the box carries, so the test compares it whole.
constexpr const char* MISSING =
    "\nPlease insert an IP address and a Network Mask or choose the DHCP mode for the network "
    "configuration.";

// Each test gets its own interpreter and Recorder; tests read the message boxes the dialog raised
// through recorder.boxes() rather than from the screen.
class MIPASDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Gives the root window a size and maps it before any dialog is built with "." as its
        // parent.
        tk("wm", "geometry", ".", "400x300");
        tk.update();
    }

    // Builds a dialog titled "Change settings..." for the device "Camera [one]"; the UUID can be
    // overridden to test how the UUID row shows.
    std::unique_ptr<MIPASDialog> make(const std::string& uuid = "dev-uuid-1") {
        return std::make_unique<MIPASDialog>(tk, "Change settings...", "Camera [one]", uuid, "",
                                             ".", QUORVEL_BINARY_DIR "/app", false);
    }

    // Shows `dialog` and runs `steps` from its own event loop once it is up;
    // returns when the dialog has closed (a dialog left open is cancelled as a failure).
    void run(MIPASDialog& dialog, std::function<void()> steps) {
        // Scheduled before show() and fired from inside show()'s own loop after 100 ms, so the
        // steps run while the dialog is up; steps is captured by value because run's parameter is
        // gone by then.
        const std::string start = tk.after(100, [this, &dialog, steps] {
            // A failed ASSERT only returns from this lambda, leaving the dialog open for the 15 s
            // guard below to cancel.
            ASSERT_TRUE(dialog.window().exists());
            // The dialog's focus request waits until its entry is on screen;
            // on a busy X server (other tests share it) that may take longer
            // than this timer did.
            for (int i = 0;
                 i < 500 && tk("winfo", "viewable", dialog.entry_password.path()).str() != "1";
                 ++i) {
                // At most 500 rounds of 10 ms, so the wait for the password entry to become
                // viewable is capped near five seconds.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                tk.update();
            }
            tk.update();
            // Xvfb has no window manager to hand the keyboard focus over.
            tk("focus", "-force", tk("focus", "-lastfor", dialog.window().path()));
            tk.update();
            try {
                steps();
            } catch (const std::exception& e) {
                // Escaping into Tcl would open Tk's background-error dialog.
                ADD_FAILURE() << e.what();
                // Closing the dialog here lets show() return, so a throwing step fails the test
                // without hanging it.
                dialog.cancel();
            }
        });
        // Safety net: if the steps neither close nor cancel the dialog within 15 s, this records a
        // failure and cancels so show() returns.
        const std::string guard = tk.after(15000, [&dialog] {
            ADD_FAILURE() << "the dialog was still open";
            dialog.cancel();
        });
        // Blocks until the dialog closes; both timers must already be scheduled because nothing
        // else runs before it returns.
        dialog.show();
        // Cancels whichever timers have not fired, so none can fire later against a dialog the
        // reference no longer names.
        tk.after_cancel(start);
        tk.after_cancel(guard);
    }

    std::string get(const tk::Widget& w, const char* option) { return w.cget(option); }
    // Clicks first so a placeholder is cleared, then appends the text at the end of whatever
    // remains.
    void type(const tk::Widget& entry, const std::string& text) {
        click(entry);
        entry.call("insert", "end", text);
    }
    void click(const tk::Widget& entry) {
        // A synthetic press and release 3 pixels inside the entry drive the same bindings a real
        // click would; update() lets them run before the caller checks.
        tk("event", "generate", entry.path(), "<Button-1>", "-x", 3, "-y", 3);
        tk("event", "generate", entry.path(), "<ButtonRelease-1>", "-x", 3, "-y", 3);
        tk.update();
    }
    // Invoking the OK button runs its command at once, so message boxes and the result are in
    // place when this returns.
    void press_ok(MIPASDialog& dialog) { tk(dialog.window().child("buttons.ok"), "invoke"); }
    // The texts of every label in the dialog, in creation order.
    std::vector<std::string> labels_under(const std::string& path) {
        // Only the direct children of path are read and every widget that is not a Label is
        // skipped, so labels inside nested frames do not appear.
        std::vector<std::string> out;
        Obj children = tk("winfo", "children", path);
        Tcl_Obj** items = nullptr;
        int count = 0;
        // No interpreter is passed, so a malformed list would not report an error; the list comes
        // from winfo children and the return code is not checked.
        Tcl_ListObjGetElements(nullptr, children.get(), &count, &items);
        for (int i = 0; i < count; ++i) {
            const std::string child = Obj(items[i]).str();
            if (tk("winfo", "class", child).str() == "Label")
                out.push_back(tk(child, "cget", "-text").str());
        }
        return out;
    }

    // One interpreter per test; the dialogs, helpers and timers all run through it.
    tk::Interp tk;
    Recorder recorder;
};

TEST_F(MIPASDialogTest, BodyShowsDeviceUuidPlaceholdersAndNote) {
    auto dialog = make();
    run(*dialog, [&] {
        const std::string w = dialog->window().path();
        EXPECT_EQ(tk("wm", "title", w).str(), "Change settings...");
        // "0 0" means neither the width nor the height can be resized.
        EXPECT_EQ(tk("wm", "resizable", w).str(), "0 0");
        // The password entry is the dialog's initial focus, as run() found it.
        EXPECT_EQ(tk("focus", "-lastfor", w).str(), dialog->entry_password.path());
        EXPECT_EQ(labels_under(w + ".body.device"),
                  (std::vector<std::string>{"Device: ", "Camera [one]", "UUID: ", "dev-uuid-1",
                                            "Password: "}));
        EXPECT_EQ(get(dialog->entry_password, "-show"), "*");
        EXPECT_EQ(tk(w + ".body.settings", "cget", "-text").str(), "Network settings");
        EXPECT_EQ(labels_under(w + ".body.settings"),
                  (std::vector<std::string>{"Get IP from DHCP: ", "IP address: ", "Network Mask: ",
                                            "Default Gateway: "}));
        const std::pair<tk::Widget*, const char*> entries[] = {
            {&dialog->entry_ip, "192.168.1.1"},
            {&dialog->entry_mask, "255.255.0.0"},
            {&dialog->entry_gateway, "192.168.1.1"}};
        for (const auto& [entry, placeholder] : entries) {
            EXPECT_EQ(entry->call("get").str(), placeholder);
            // Grey text is how a placeholder shows; is_default tells placeholder from typed text.
            EXPECT_EQ(get(*entry, "-foreground"), "grey");
            EXPECT_TRUE(dialog->is_default(*entry));
        }
        // The DHCP checkbox variable starts at "0", unchecked.
        EXPECT_EQ(tk("set", dialog->dhcp).str(), "0");
        EXPECT_EQ(get(dialog->note_label, "-text"), MIPASDialog::USER_NOTE_TEXT);
        // The operator is told before sending what the protocol does with the password.
        EXPECT_NE(get(dialog->note_label, "-text")
                      .find("sends the password unencrypted to the whole local network"),
                  std::string::npos);
        // The note wraps to its frame's width, not to the first 100 pixels.
        tk.update();
        // Read after update() so the frame has its real width; the wraplength must follow it.
        EXPECT_EQ(get(dialog->note_label, "-wraplength"),
                  tk("winfo", "width", w + ".body.note").str());
        EXPECT_GT(std::stoi(get(dialog->note_label, "-wraplength")), 100);
        dialog->cancel();
    });
    EXPECT_FALSE(dialog->result);
}

TEST_F(MIPASDialogTest, UuidRowOnlyForANonEmptyUuid) {
    // "Not provided" is a non-empty string, so it still gets a UUID row; only the empty string
    // hides it.
    for (const std::string uuid : {"", "Not provided"}) {
        SCOPED_TRACE("uuid '" + uuid + "'");
        auto dialog = make(uuid);
        run(*dialog, [&] {
            const auto labels = labels_under(dialog->window().path() + ".body.device");
            if (uuid.empty())
                EXPECT_EQ(labels,
                          (std::vector<std::string>{"Device: ", "Camera [one]", "Password: "}));
            else
                EXPECT_EQ(labels, (std::vector<std::string>{"Device: ", "Camera [one]",
                                                            "UUID: ", uuid, "Password: "}));
            dialog->cancel();
        });
    }
}

TEST_F(MIPASDialogTest, PlaceholderClearsOnClickAndComesBackWhenLeftEmpty) {
    auto dialog = make();
    run(*dialog, [&] {
        tk::Widget& ip = dialog->entry_ip;
        click(ip);
        EXPECT_EQ(ip.call("get").str(), "");
        EXPECT_FALSE(dialog->is_default(ip));
        EXPECT_NE(get(ip, "-foreground"), "grey");
        // A second click keeps what was typed.
        ip.call("insert", 0, "10.0.0");
        click(ip);
        EXPECT_EQ(ip.call("get").str(), "10.0.0");
        // Left empty, the placeholder comes back on focus-out.
        ip.call("delete", 0, "end");
        // Moving focus to the password entry is the focus-out that restores the IP placeholder.
        tk("focus", "-force", dialog->entry_password.path());
        tk.update();
        EXPECT_EQ(ip.call("get").str(), "192.168.1.1");
        EXPECT_TRUE(dialog->is_default(ip));
        EXPECT_EQ(get(ip, "-foreground"), "grey");
        // Focus-in alone clears it too.
        tk("focus", "-force", dialog->entry_mask.path());
        tk.update();
        EXPECT_EQ(dialog->entry_mask.call("get").str(), "");
        EXPECT_FALSE(dialog->is_default(dialog->entry_mask));
        // Typed text that equals the placeholder counts as typed.
        dialog->entry_mask.call("insert", 0, "255.255.0.0");
        // type() clicks first, clearing the placeholder, then inserts the same text; it counts as
        // typed although it matches the placeholder.
        type(dialog->entry_ip, "192.168.1.1");
        tk("focus", "-force", dialog->entry_password.path());
        tk.update();
        EXPECT_FALSE(dialog->is_default(dialog->entry_ip));
        const MIPASSettings form = dialog->getresult();
        EXPECT_EQ(form.ip, "192.168.1.1");
        EXPECT_EQ(form.netmask, "255.255.0.0");
        // getresult() reports an entry still on its placeholder as an empty string.
        EXPECT_EQ(form.gateway, "");  // still its placeholder
        dialog->cancel();
    });
}

TEST_F(MIPASDialogTest, DhcpDisablesTheAddressEntriesWithoutTouchingThem) {
    auto dialog = make();
    run(*dialog, [&] {
        type(dialog->entry_ip, "10.1.1.1");
        // invoke toggles the checkbox variable and runs its command, which changes the entries'
        // states.
        dialog->checkbox_dhcp.call("invoke");
        EXPECT_EQ(tk("set", dialog->dhcp).str(), "1");
        for (tk::Widget* entry : {&dialog->entry_ip, &dialog->entry_mask, &dialog->entry_gateway})
            EXPECT_EQ(get(*entry, "-state"), "disabled");
        // A click on a disabled entry that shows its placeholder clears the flag but not the text.
        click(dialog->entry_mask);
        // The entry is disabled, so the click cannot clear its text, but the placeholder flag is
        // dropped anyway.
        EXPECT_EQ(dialog->entry_mask.call("get").str(), "255.255.0.0");
        EXPECT_FALSE(dialog->is_default(dialog->entry_mask));
        dialog->checkbox_dhcp.call("invoke");
        EXPECT_EQ(tk("set", dialog->dhcp).str(), "0");
        for (tk::Widget* entry : {&dialog->entry_ip, &dialog->entry_mask, &dialog->entry_gateway})
            EXPECT_EQ(get(*entry, "-state"), "normal");
        EXPECT_EQ(dialog->entry_ip.call("get").str(), "10.1.1.1");
        // That placeholder text now counts as typed.
        EXPECT_EQ(dialog->getresult().netmask, "255.255.0.0");
        dialog->cancel();
    });
}

TEST_F(MIPASDialogTest, OkWithAnEmptyFormWarnsAndStaysOpenThenDhcpCloses) {
    auto dialog = make();
    run(*dialog, [&] {
        press_ok(*dialog);
        // IP and mask both show placeholders and DHCP is off, so OK raises exactly one warning and
        // keeps the dialog open.
        ASSERT_EQ(recorder.boxes().size(), 1u);
        const Box box = recorder.boxes()[0];
        EXPECT_EQ(box.icon, tk::BoxIcon::warning);
        EXPECT_EQ(box.title, "Warning");
        EXPECT_EQ(box.message, MISSING);
        EXPECT_EQ(box.parent, dialog->window().path());
        EXPECT_TRUE(dialog->window().exists());
        EXPECT_FALSE(dialog->result);

        // A semicolon in the password is accepted as it stands.
        dialog->entry_password.call("insert", 0, "a;b");
        dialog->checkbox_dhcp.call("invoke");
        press_ok(*dialog);
    });
    ASSERT_TRUE(dialog->result);
    EXPECT_EQ(*dialog->result,
              (MIPASSettings{"a;b", 1, "192.168.2.1", "255.255.0.0", "192.168.1.1"}));
    EXPECT_FALSE(dialog->window().exists());
}

TEST_F(MIPASDialogTest, FixedAddressesPassToTheResult) {
    auto dialog = make();
    run(*dialog, [&] {
        // 300 is outside 0 to 255, and an all-ones mask is rejected too; both faults are reported
        // together in one box.
        type(dialog->entry_ip, "300.1.1.1");
        type(dialog->entry_mask, "255.255.255.255");
        press_ok(*dialog);
        ASSERT_EQ(recorder.boxes().size(), 1u);
        EXPECT_NE(recorder.boxes()[0].message.find("IP address format is incorrect."),
                  std::string::npos);
        EXPECT_NE(recorder.boxes()[0].message.find("\n\nNetwork mask format is incorrect."),
                  std::string::npos);
        // Corrected input, gateway left at its placeholder.
        dialog->entry_ip.call("delete", 0, "end");
        dialog->entry_ip.call("insert", 0, "10.20.30.40");
        dialog->entry_mask.call("delete", 0, "end");
        dialog->entry_mask.call("insert", 0, "255.255.255.000");
        // Return on the dialog window works as OK.
        tk("event", "generate", dialog->window().path(), "<Return>");
    });
    ASSERT_TRUE(dialog->result);
    EXPECT_EQ(*dialog->result, (MIPASSettings{"", 0, "10.20.30.40", "255.255.255.000", "0.0.0.0"}));
}

TEST_F(MIPASDialogTest, PasswordLengthCountsCharactersTypedBeyondTheBasicPlane) {
    // U+1D11E is four bytes in UTF-8 and two units inside Tcl 8.6.
    std::string clef;
    // Twenty copies of the four-byte sequence: 80 bytes, 20 characters, 40 units inside Tcl 8.6.
    for (int i = 0; i < 20; ++i) clef += "\xF0\x9D\x84\x9E";
    auto dialog = make();
    run(*dialog, [&] {
        dialog->checkbox_dhcp.call("invoke");
        dialog->entry_password.call("insert", 0, clef + "x");
        // Twenty clefs plus "x" is 21 characters, one over the limit, so the password is refused.
        press_ok(*dialog);
        ASSERT_EQ(recorder.boxes().size(), 1u);
        EXPECT_EQ(recorder.boxes()[0].title, "Password is too long");
        // "end" is counted in Tcl's units (41 here), so end - 1 is the trailing "x"; deleting it
        // leaves 20 characters, which OK then accepts.
        const int end = std::stoi(dialog->entry_password.call("index", "end").str());
        dialog->entry_password.call("delete", end - 1);
        press_ok(*dialog);
    });
    ASSERT_TRUE(dialog->result);
    EXPECT_EQ(dialog->result->password, clef);  // sent as UTF-8, not as Tcl's internal form
}

TEST_F(MIPASDialogTest, UnreadableFormIsAnIllegalValue) {
    auto dialog = make();
    run(*dialog, [&] {
        // A checkbox variable that is not a number cannot be read back, so OK reports an illegal
        // value instead of judging the addresses.
        tk("set", dialog->dhcp, "yes please");
        press_ok(*dialog);
        ASSERT_EQ(recorder.boxes().size(), 1u);
        EXPECT_EQ(recorder.boxes()[0].title, "Illegal value");
        EXPECT_EQ(recorder.boxes()[0].message, "\nPlease try again");
        dialog->cancel();
    });
    // cancel() after the error leaves no result.
    EXPECT_FALSE(dialog->result);
}

TEST_F(MIPASDialogTest, CancelAndWindowCloseLeaveNoResult) {
    // Each way out is tried on a freshly built dialog, with the form filled in so that only the
    // way of closing decides the result.
    for (const char* how : {"cancel", "wm"}) {
        SCOPED_TRACE(how);
        auto dialog = make();
        run(*dialog, [&] {
            dialog->entry_password.call("insert", 0, "pw");
            dialog->checkbox_dhcp.call("invoke");
            if (std::string(how) == "cancel")
                tk(dialog->window().child("buttons.cancel"), "invoke");
            else
                tk(tk("wm", "protocol", dialog->window().path(),
                      "WM_DELETE_WINDOW"));  // the window manager's close
        });
        EXPECT_FALSE(dialog->result);
        // Neither way of closing raises a message box.
        EXPECT_TRUE(recorder.boxes().empty());
    }
}

// The password reaches the result and nothing else of the interpreter: no
// Tcl variable holds it once the dialog is gone (the DHCP choice's is unset).
TEST_F(MIPASDialogTest, NoTclVariableKeepsThePasswordAfterTheDialog) {
    const std::string password = "s3cret-pw";
    // Lists the global variables whose value contains text, reading arrays through "array get"
    // because "set" fails on an array.
    const auto globals_holding = [this](const std::string& text) {
        std::vector<std::string> found;
        Obj names = tk("info", "globals");
        Tcl_Obj** items = nullptr;
        int count = 0;
        Tcl_ListObjGetElements(nullptr, names.get(), &count, &items);
        for (int i = 0; i < count; ++i) {
            const std::string name = Obj(items[i]).str();
            // A name can be listed but unset; such a name is skipped so "set" does not fail on it.
            if (tk("info", "exists", name).str() != "1") continue;
            const std::string value = tk("array", "exists", name).str() == "1"
                                          ? tk("array", "get", name).str()
                                          : tk("set", name).str();
            if (value.find(text) != std::string::npos) found.push_back(name);
        }
        return found;
    };
    std::string dhcp_variable;
    {
        auto dialog = make();
        dhcp_variable = dialog->dhcp;
        run(*dialog, [&] {
            dialog->entry_password.call("insert", 0, password);
            dialog->checkbox_dhcp.call("invoke");
            press_ok(*dialog);
        });
        ASSERT_TRUE(dialog->result);
        EXPECT_EQ(dialog->result->password, password);
        // Checked after the dialog has closed but while its object still exists.
        EXPECT_TRUE(globals_holding(password).empty());
    }
    EXPECT_TRUE(globals_holding(password).empty());
    // The dialog's DHCP variable no longer exists once the dialog is gone.
    EXPECT_EQ(tk("info", "exists", dhcp_variable).str(), "0");
}

TEST_F(MIPASDialogTest, EveryOpeningStartsAfresh) {
    // The first dialog is filled in and accepted, so it leaves state behind that the second must
    // not inherit.
    auto first = make();
    run(*first, [&] {
        first->entry_password.call("insert", 0, "pw");
        first->checkbox_dhcp.call("invoke");
        press_ok(*first);
    });
    ASSERT_TRUE(first->result);
    auto second = make();
    run(*second, [&] {
        // The second dialog must show an empty password, DHCP off, and enabled entries with their
        // placeholders, whatever the first one left.
        EXPECT_EQ(second->entry_password.call("get").str(), "");
        EXPECT_EQ(tk("set", second->dhcp).str(), "0");
        EXPECT_EQ(get(second->entry_ip, "-state"), "normal");
        EXPECT_TRUE(second->is_default(second->entry_ip));
        second->cancel();
    });
}

}  // namespace
}  // namespace quorvel
