// The network side keeps listening between searches, also on the socket a
// settings change leaves behind: a device that announces itself afterwards
// (as one does at its new address after a settings change) is followed.
#include <gtest/gtest.h>

#include <chrono>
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

}  // namespace
}  // namespace quorvel
