// The watch on the machine's addresses, in a namespace of its own where the
// test adds and removes them.
#include "net/address_watch.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <cstdlib>
#include <string>

#include "discovery/discovery_fakes.h"

namespace quorvel::net {
namespace {

struct ChangeCase {
    const char* name;
    std::string command;  // run in the namespace
    bool tells;           // whether the watch tells of it
};

// Whether the watch becomes readable within `ms` and then tells of a change.
bool told(AddressWatch& watch, int ms) {
    pollfd fd{watch.fd(), POLLIN, 0};
    if (::poll(&fd, 1, ms) <= 0) return false;
    return watch.changed();
}

// The cases run in order on one namespace: each undoes nothing of the one before.
TEST(AddressWatch, TellsOfAddressesAddedAndRemovedAndOfNothingElse) {
    ASSERT_TRUE(testing::in_private_namespace()) << "run me through tests/tools/run-test --netns";
    AddressWatch watch;
    EXPECT_FALSE(watch.changed()) << "nothing has changed yet";
    const ChangeCase cases[] = {
        {"IPv4Added", "ip addr add 10.77.5.1/24 dev quorvel0", true},
        {"IPv4Removed", "ip addr del 10.77.5.1/24 dev quorvel0", true},
        {"IPv6Added", "ip addr add fd77::5:1/64 dev quorvel0 nodad", true},
        {"IPv6Removed", "ip addr del fd77::5:1/64 dev quorvel0", true},
        // A route is no address: listening must not wake for it.
        {"RouteAdded", "ip route add 10.88.0.0/16 dev quorvel0", false},
    };
    for (const ChangeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(std::system(c.command.c_str()), 0) << c.command;
        EXPECT_EQ(told(watch, c.tells ? 5000 : 300), c.tells);
        // Everything waiting was read: the watch is quiet again.
        EXPECT_FALSE(told(watch, 0));
    }
}

}  // namespace
}  // namespace quorvel::net
