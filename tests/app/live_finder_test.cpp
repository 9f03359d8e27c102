// The network side keeps listening between searches, also on the socket a
// settings change leaves behind: a device that announces itself afterwards
// (as one does at its new address after a settings change) is followed; so
// is a device on an adapter that appears after the search.
#include <gtest/gtest.h>

#include <net/if.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "device_finder.h"
#include "discovery/discovery_fakes.h"
#include "net/udp_socket.h"
#include "support/event_loop.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;

const std::string LOCAL = "10.77.0.1";  // the test namespace's dummy adapter

bool wait_for(const std::function<bool()>& condition, std::chrono::milliseconds deadline = 15s) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) return true;
        std::this_thread::sleep_for(10ms);
    }
    return condition();
}

// A NOTIFY sent straight to the notify port from `from` (the device).
void announce(const std::string& from, const std::string& nts, const std::string& location) {
    std::string text =
        "NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nNT: upnp:rootdevice\r\n"
        "NTS: " +
        nts + "\r\nUSN: uuid:moving-cam::upnp:rootdevice\r\n";
    if (nts == "ssdp:alive")
        text += "CACHE-CONTROL: max-age=1800\r\nLOCATION: " + location +
                "\r\nSERVER: Linux/6.1 UPnP/1.0 Cam/1.0\r\n";
    text += "\r\n";
    net::UdpSocket sock;
    sock.bind(from, 0);
    sock.send_to(text, LOCAL, DeviceFinder::MULTICAST_SSDP_PORT);
}

std::vector<DeviceRowPtr> rows(DeviceFinder& finder) {
    return finder.registry().snapshot()->ssdp_devices;
}

TEST(LiveFinder, ListeningGoesOnAfterASettingsChangeReplacesTheNotifySocket) {
    ASSERT_TRUE(testing::in_private_namespace()) << "run me through tests/tools/run-test --netns";
    DeviceFinder finder{FinderBoxes{}};
    std::ostringstream diagnostics;
    finder.set_diagnostics(diagnostics);
    finder.listen_between_searches();
    ASSERT_TRUE(finder.claim_notify_port());
    finder.start();
    EXPECT_FALSE(finder.listening()) << "nothing is listened for before the first search";

    finder.start_search();
    ASSERT_TRUE(wait_for([&] { return finder.listening(); }));
    // Its description cannot be read (nothing serves it): listed all the same.
    announce(LOCAL, "ssdp:alive", "http://" + LOCAL + ":8099/desc.xml");
    ASSERT_TRUE(wait_for([&] { return rows(finder).size() == 1; }));
    EXPECT_FALSE(rows(finder)[0]->gone);

    // A settings change replaces the notify socket; listening stops meanwhile.
    finder.start_settings_change("moving-cam", {"pw", 0, "10.77.0.50", "255.255.255.0", ""});
    ASSERT_TRUE(wait_for([&] { return !finder.status().search_worker_busy; }));
    EXPECT_TRUE(finder.listening()) << "listening again once the change is over";

    // The device announces itself at its new address: its row follows (its
    // first fetch was under 10 s ago: this one waits for the interval's end).
    ASSERT_TRUE(wait_for([&] {
        announce(LOCAL, "ssdp:byebye", "");
        return !rows(finder).empty() && rows(finder)[0]->gone;
    }));
    announce(LOCAL, "ssdp:alive", "http://" + LOCAL + ":8098/moved.xml");
    ASSERT_TRUE(wait_for([&] {
        return rows(finder).size() == 1 && !rows(finder)[0]->gone &&
               rows(finder)[0]->other_data->at("location") == "http://" + LOCAL + ":8098/moved.xml";
    })) << "the row follows the new LOCATION";

    finder.stop();
    EXPECT_FALSE(finder.listening());
}

// An adapter that comes up after the search, with one address.
struct NewAdapterCase {
    const char* name;
    std::string address;  // quorvel1's
    std::string prefix;   // its length
    std::string group;    // where the device announces itself
    bool chosen = true;   // false: the operator left quorvel1 out of the search
};

void PrintTo(const NewAdapterCase& c, std::ostream* out) {
    *out << c.name;
}

class AdapterAppears : public ::testing::TestWithParam<NewAdapterCase> {
  protected:
    void TearDown() override {
        // Gone with the namespace at the latest; the next case makes it again.
        EXPECT_EQ(std::system("ip link del quorvel1"), 0);
    }
};

// The alive of a device on quorvel1, to the SSDP group out of quorvel1: only
// a socket that joined the group there hears it.
void announce_on_new_adapter(const NewAdapterCase& c, const std::string& uuid) {
    const std::string text =
        "NOTIFY * HTTP/1.1\r\nHOST: " + c.group +
        ":1900\r\nNT: upnp:rootdevice\r\nNTS: ssdp:alive\r\nUSN: uuid:" + uuid +
        "::upnp:rootdevice\r\nCACHE-CONTROL: max-age=1800\r\nLOCATION: http://" +
        (c.address.find(':') != std::string::npos ? "[" + c.address + "]" : c.address) +
        ":8097/d.xml\r\nSERVER: Linux/6.1 UPnP/1.0 Cam/1.0\r\n\r\n";
    const bool v6 = c.address.find(':') != std::string::npos;
    net::UdpSocket sock(v6 ? net::IpFamily::v6 : net::IpFamily::v4);
    sock.bind(c.address, 0);
    if (v6)
        sock.set_multicast_interface_index(if_nametoindex("quorvel1"));
    else
        sock.set_multicast_interface(c.address);
    sock.send_to(text, c.group.front() == '[' ? c.group.substr(1, c.group.size() - 2) : c.group,
                 DeviceFinder::MULTICAST_SSDP_PORT);
}

TEST_P(AdapterAppears, ItsDevicesAreHeardWithoutANewSearch) {
    const NewAdapterCase& c = GetParam();
    ASSERT_TRUE(testing::in_private_namespace()) << "run me through tests/tools/run-test --netns";
    DeviceFinder finder{FinderBoxes{}};
    std::ostringstream diagnostics;
    finder.set_diagnostics(diagnostics);
    finder.listen_between_searches();
    if (!c.chosen) finder.set_interface_choice({{}, {"quorvel1"}});
    ASSERT_TRUE(finder.claim_notify_port());
    finder.start();
    finder.start_search();
    ASSERT_TRUE(wait_for([&] { return finder.listening(); }));

    // A kernel without the dummy driver gets a veth pair, as run-test does;
    // its other end has no address of either family, so nothing is heard there.
    const std::string add_link =
        "(ip link add quorvel1 type dummy 2>/dev/null || "
        "(ip link add quorvel1 type veth peer name quorvel1p && "
        "sysctl -qw net.ipv6.conf.quorvel1p.disable_ipv6=1 && ip link set quorvel1p up)) && "
        "ip link set quorvel1 up multicast on && ip addr add " +
        c.address + "/" + c.prefix + " dev quorvel1 nodad";
    ASSERT_EQ(std::system(add_link.c_str()), 0) << add_link;
    const std::string identity = "uuid:newcomer";
    const auto listed = [&]() -> DeviceRowPtr {
        for (const DeviceRowPtr& row : rows(finder))
            if (row->identity == identity) return row;
        return nullptr;
    };
    // Joining follows the address's arrival: the device repeats itself until
    // heard (an interface left out: for 3 s, unheard).
    const bool heard = wait_for(
        [&] {
            announce_on_new_adapter(c, "newcomer");
            return wait_for([&] { return listed() != nullptr; }, 200ms);
        },
        c.chosen ? 15s : 3s);
    ASSERT_EQ(heard, c.chosen);
    if (!c.chosen) return;
    const std::string adapter = listed()->adapter;
    EXPECT_TRUE(adapter == c.address || adapter.ends_with("%quorvel1"))
        << "found through quorvel1, not " << adapter;
    finder.stop();
}

INSTANTIATE_TEST_SUITE_P(
    Families, AdapterAppears,
    ::testing::Values(NewAdapterCase{"IPv4", "10.78.0.1", "24", "239.255.255.250"},
                      NewAdapterCase{"IPv6", "fd78::1", "64", "[FF02::C]"},
                      NewAdapterCase{"LeftOutIPv4", "10.78.0.1", "24", "239.255.255.250", false},
                      NewAdapterCase{"LeftOutIPv6", "fd78::1", "64", "[FF02::C]", false}),
    [](const ::testing::TestParamInfo<NewAdapterCase>& info) {
        return std::string(info.param.name);
    });

}  // namespace
}  // namespace quorvel
