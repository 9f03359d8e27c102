// The address and interfaces dialogs on the test display: what they start
// with, what a refused target does, and what OK leaves behind.
#include <gtest/gtest.h>

#include <functional>

#include "tk/interp.h"
#include "tk/message_box.h"
#include "where/interfaces_dialog.h"
#include "where/target_dialog.h"

namespace quorvel {
namespace {

// The title and message of one message box caught by the hook.
struct Box {
    std::string title;
    std::string message;
};

class WhereDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Replaces the real message box, which would wait for a click, with a hook that only
        // records the title and message; the last argument is ignored.
        tk::set_message_box_hook([this](tk::BoxIcon, const std::string& title,
                                        const std::string& message, const std::string&) {
            boxes.push_back({title, message});
        });
    }
    // Removes the hook so it does not refer to this fixture after the test ends.
    void TearDown() override { tk::set_message_box_hook(nullptr); }

    // Shows `dialog` and runs `steps` once it is up; returns when it closed.
    void run(tk::Dialog& dialog, const std::function<void()>& steps) {
        // The steps start 50 ms later, once `show` is running. An exception in them is turned into
        // a test failure and the dialog is cancelled, so `show` still returns.
        const std::string start = tk.after(50, [&dialog, steps] {
            try {
                steps();
            } catch (const std::exception& e) {
                ADD_FAILURE() << e.what();
                dialog.cancel();
            }
        });
        // If the steps leave the dialog open, it is cancelled after 15 s so the test fails instead
        // of hanging. A failed ASSERT inside the steps lambda only leaves the lambda, so this
        // timer is what closes the dialog then.
        const std::string guard = tk.after(15000, [&dialog] {
            ADD_FAILURE() << "the dialog was still open";
            dialog.cancel();
        });
        dialog.show();
        // Both timers are cancelled so that neither one fires later, during another dialog.
        tk.after_cancel(start);
        tk.after_cancel(guard);
    }

    tk::Interp tk;
    std::vector<Box> boxes;
};

TEST_F(WhereDialogTest, RefusedTargetsStayInTheDialogWithTheirReasons) {
    TargetDialog dialog(tk, ".", "10.99.2.7", false);
    run(dialog, [&] {
        EXPECT_EQ(dialog.entry.call("get").str(), "10.99.2.7") << "starts with the last targets";
        dialog.entry.call("delete", 0, "end");
        // Three targets, separated by a comma and by a space; only the first is acceptable.
        dialog.entry.call("insert", 0, "10.99.2.7, 10.0.0.0/8 239.1.1.1");
        dialog.ok();
        ASSERT_TRUE(dialog.window().exists()) << "a refused target keeps the dialog open";
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].title, TargetDialog::REFUSED_TITLE);
        EXPECT_EQ(boxes[0].message,
                  "'10.0.0.0/8': the range is too large: at most /20 (4096 addresses)\n"
                  "'239.1.1.1': a multicast address is not searched\n\nNothing was sent.");
        dialog.entry.call("delete", 0, "end");
        dialog.ok();
        // An empty entry gets a second refusal box.
        ASSERT_EQ(boxes.size(), 2u) << "nothing typed is refused too";
        dialog.entry.call("insert", 0, "10.99.2.0/30 http://10.99.3.3/d.xml");
        // A /30 holds four addresses, .0 to .3, and only .1 and .2 end up among the targets.
        dialog.ok();
    });
    ASSERT_TRUE(dialog.accepted());
    ASSERT_TRUE(dialog.result);
    EXPECT_EQ(target_ipv4_addresses(*dialog.result),
              (std::vector<std::string>{"10.99.2.1", "10.99.2.2"}));
    EXPECT_EQ(target_urls(*dialog.result), (std::vector<std::string>{"http://10.99.3.3/d.xml"}));
    // `text` keeps what was typed exactly as entered.
    EXPECT_EQ(dialog.text, "10.99.2.0/30 http://10.99.3.3/d.xml");
}

TEST_F(WhereDialogTest, CancelLeavesNoTargets) {
    TargetDialog dialog(tk, ".", "", false);
    run(dialog, [&] {
        dialog.entry.call("insert", 0, "10.99.2.7");
        dialog.cancel();
    });
    // Cancelling leaves no result even though an address was typed.
    EXPECT_FALSE(dialog.result);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(WhereDialogTest, InterfacesDialogShowsEachWithItsAddressesAndKeepsAbsentOnesUnchecked) {
    // An address slot holding nullopt is left out of the label, and an adapter with no addresses
    // is labelled "no IPv4 address".
    const std::vector<net::Adapter> adapters = {
        {"eth0", {{"10.0.0.5"}, {std::nullopt}, {"10.0.0.6"}}},
        {"docker0", {{"172.17.0.1"}}},
        {"wg0", {{std::nullopt}}},
    };
    // "gone0" is in the unchecked list but matches no adapter shown.
    InterfacesDialog dialog(tk, ".", adapters, {"docker0", "gone0"}, false);
    run(dialog, [&] {
        ASSERT_EQ(dialog.boxes.size(), 3u);
        EXPECT_EQ(dialog.boxes[0].cget("-text"), "eth0  10.0.0.5, 10.0.0.6");
        EXPECT_EQ(dialog.boxes[2].cget("-text"), "wg0  no IPv4 address");
        const auto checked = [&](std::size_t i) {
            // Reads the Tcl variable bound to the checkbox, where "1" means checked.
            return tk("set", dialog.boxes[i].cget("-variable")).str() == "1";
        };
        EXPECT_TRUE(checked(0));
        EXPECT_FALSE(checked(1)) << "remembered unchecked";
        EXPECT_TRUE(checked(2));
        dialog.boxes[0].call("invoke");  // eth0 off
        dialog.boxes[1].call("invoke");  // docker0 on
        dialog.ok();
    });
    ASSERT_TRUE(dialog.result);
    // The result is the unchecked list. The absent gone0 is kept, ahead of the newly unchecked
    // eth0, and docker0 is dropped because it is now checked.
    EXPECT_EQ(*dialog.result, (std::vector<std::string>{"gone0", "eth0"}));
}

}  // namespace
}  // namespace quorvel
