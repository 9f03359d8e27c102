// The settings change end to end inside a private network namespace (lo and
// the dummy adapter quorvel0 10.77.0.1/24): a simulated device on port 1900
// answers the request directly or by NOTIFY; the application object runs the
// change on its worker and shows its boxes through the recorder. The change's
// logic case by case is in change_settings_test; these prove the real wiring:
// the sockets, the adapters, the worker, the boxes, the close and the dialog.
#include <gtest/gtest.h>
#include <net/if.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "net/udp_socket.h"
#include "quorvel2.h"
#include "quorveltable/quorvel_table.h"
#include "settings/mipas_request.h"
#include "settings/settings_test_support.h"

namespace quorvel {
namespace {
using namespace std::chrono_literals;
using namespace testing;

constexpr const char* GROUP = "239.255.255.250";
constexpr const char* LOCAL = "10.77.0.1";
const MIPASSettings SETTINGS{"s3cr;t\xC3\xA4\xE2\x82\xAC", 0, "10.77.0.50", "255.255.255.0",
                             "10.77.0.254"};

// A device on port 1900: records every settings request and answers it with
// the datagrams of its script, each sent directly back or to the group.
class FakeDevice {
  public:
    struct Reply {
        bool multicast;
        std::string data;
    };
    // `answer_from`: only requests from this address are answered (empty: all).
    explicit FakeDevice(std::vector<Reply> script, std::string answer_from = "")
        : _script(std::move(script)), _answer_from(std::move(answer_from)) {
        _sock.set_reuse_addr();
        _sock.set_reuse_port();
        _sock.bind("", Quorvel2::MULTICAST_SSDP_PORT);
        _sock.add_membership(GROUP, LOCAL);
        _sock.set_multicast_interface(LOCAL);
        _sock.set_receive_timeout(50ms);
        _thread = std::thread([this] { run(); });
    }
    ~FakeDevice() {
        _stop = true;
        _thread.join();
    }
    std::vector<net::Datagram> requests() const {
        std::lock_guard lock(_mutex);
        return _requests;
    }
    // Whether `changing` said so when each request arrived.
    void watch(std::function<bool()> changing) {
        std::lock_guard lock(_mutex);
        _changing_settings = std::move(changing);
    }
    std::vector<bool> changing_when_received() const {
        std::lock_guard lock(_mutex);
        return _changing_when_received;
    }

  private:
    void run() {
        while (!_stop) {
            auto datagram = _sock.receive_from(65536);
            if (!datagram || datagram->data.rfind("M-SEARCH", 0) != 0 ||
                datagram->data.find("\r\nMIPAS:") == std::string::npos)
                continue;
            {
                std::lock_guard lock(_mutex);
                _requests.push_back(*datagram);
                _changing_when_received.push_back(_changing_settings && _changing_settings());
            }
            if (!_answer_from.empty() && datagram->sender.address != _answer_from) continue;
            for (const Reply& reply : _script) {
                if (reply.multicast)
                    _sock.send_to(reply.data, GROUP, Quorvel2::MULTICAST_SSDP_PORT);
                else
                    _sock.send_to(reply.data, datagram->sender.address, datagram->sender.port);
            }
        }
    }

    std::vector<Reply> _script;
    std::string _answer_from;
    net::UdpSocket _sock;
    std::atomic<bool> _stop{false};
    mutable std::mutex _mutex;  // guards _requests, _changing_settings and _changing_when_received
    std::function<bool()> _changing_settings;
    std::vector<net::Datagram> _requests;
    std::vector<bool> _changing_when_received;
    std::thread _thread;
};

// Announces a NOTIFY that carries no verdict to the SSDP group every 25 ms
// for as long as it lives: a busy network (a gap of 0.5 s would end the phase).
class NotifyStorm {
  public:
    NotifyStorm() {
        _sock.bind(LOCAL, 0);
        _sock.set_multicast_interface(LOCAL);
        _thread = std::thread([this] {
            const std::string alive = notify("a-busy-device", "");
            while (!_stop.wait_for(25ms))
                _sock.send_to(alive, GROUP, Quorvel2::MULTICAST_SSDP_PORT);
        });
    }
    ~NotifyStorm() {
        _stop.set();
        _thread.join();
    }

  private:
    net::UdpSocket _sock;
    Event _stop;
    std::thread _thread;
};

std::size_t thread_count() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

void ip(const std::string& arguments) {
    ASSERT_EQ(std::system(("ip " + arguments).c_str()), 0) << arguments;
}

class ChangeSettingsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Settings requests must never reach a real network.
        ASSERT_NE(if_nametoindex("quorvel0"), 0u)
            << "run inside the test namespace (tests/tools/run-test --netns)";
        {
            // Tcl's notifier thread starts with the first interpreter and stays.
            tk::Interp first;
            pump_until([] { return false; }, 20ms);
        }
        baseline_threads = thread_count();
        app = std::make_unique<Quorvel2>(std::filesystem::path(QUORVEL_BINARY_DIR) / "app");
        ASSERT_TRUE(app->started());
    }
    void TearDown() override {
        if (app) app->finder().mark_closing();
        app.reset();
    }

    // Queues the change as the dialog's OK does and runs the GUI thread's
    // events until the worker is idle again.
    void change(const std::string& uuid, const MIPASSettings& settings = SETTINGS) {
        app->change_ip_multicast(uuid, settings);
        const auto start = std::chrono::steady_clock::now();
        ASSERT_TRUE(pump_until([&] { return !app->finder().status().search_worker_busy; }, 30s));
        elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_FALSE(app->finder().status().changing_settings)
            << "the change must always clear its flag";
    }
    void expect_only_verdict(tk::BoxIcon icon, const std::string& text) {
        const auto boxes = recorder.boxes();
        ASSERT_EQ(boxes.size(), 1u) << (boxes.size() > 1 ? boxes[1].message : "");
        EXPECT_EQ(boxes[0].title, CHANGE_TITLE);
        EXPECT_EQ(boxes[0].icon, icon);
        EXPECT_EQ(boxes[0].message, text);
        EXPECT_EQ(boxes[0].parent, ".");
    }
    std::size_t no_verdict_lines() {
        std::size_t n = 0;
        for (const auto& line : recorder.lines()) n += line == NO_VERDICT_LINE;
        return n;
    }

    Recorder recorder;
    std::size_t baseline_threads = 0;
    std::unique_ptr<Quorvel2> app;
    std::chrono::steady_clock::duration elapsed{};
};

TEST_F(ChangeSettingsTest, DirectAcceptedEndsTheChangeWithSuccess) {
    ip("addr add 10.77.0.2/24 dev quorvel0");  // a second address that must not be tried
    // A NOTIFY "Rejected" waits on the notify socket: only a phase 2 would read it.
    FakeDevice device(
        {{true, notify("someone-else", "Rejected")}, {false, direct(TARGET, "Accepted")}});
    device.watch([this] { return app->finder().status().changing_settings; });
    change(TARGET);
    expect_only_verdict(tk::BoxIcon::info, OK_TEXT);
    EXPECT_EQ(device.changing_when_received(),
              std::vector<bool>{true});  // Search greyed out meanwhile
    ASSERT_EQ(device.requests().size(), 1u);
    EXPECT_EQ(device.requests()[0].sender.address, LOCAL);
    EXPECT_EQ(device.requests()[0].data, build_mipas_request(TARGET, SETTINGS));
    EXPECT_EQ(no_verdict_lines(), 0u);
}

TEST_F(ChangeSettingsTest, RequestBytesOnTheWireForTheDhcpExample) {
    FakeDevice device({{false, direct("00000000-0000-0000-0000-000000000000", "Accepted")}});
    change("00000000-0000-0000-0000-000000000000",
           MIPASSettings{"", 1, "192.168.2.1", "255.255.0.0", "192.168.1.1"});
    expect_only_verdict(tk::BoxIcon::info, OK_TEXT);
    ASSERT_EQ(device.requests().size(), 1u);
    const std::string bytes = device.requests()[0].data;
    EXPECT_EQ(bytes.size(), 170u);
    EXPECT_EQ(bytes,
              "M-SEARCH * HTTP/1.1\r\nHOST:239.255.255.250:1900\r\n"
              "ST:uuid:00000000-0000-0000-0000-000000000000\r\nMX:2\r\nMAN:\"ssdp:discover\"\r\n"
              "MIPAS:;1;192.168.2.1;255.255.0.0;192.168.1.1;\r\n\r\n");
}

TEST_F(ChangeSettingsTest, VerdictOnlyByNotifyIsFoundAfterTheDirectSocketWasSilent) {
    FakeDevice device({{true, notify(TARGET, "Accepted")}});
    change(TARGET);
    expect_only_verdict(tk::BoxIcon::info, OK_TEXT);
    ASSERT_EQ(device.requests().size(), 1u);
    EXPECT_GE(elapsed, 950ms);
    EXPECT_EQ(no_verdict_lines(), 0u);
}

TEST_F(ChangeSettingsTest, NoAnswerWarnsAndLogsOncePerAddress) {
    ip("addr add 10.77.0.2/24 dev quorvel0");
    change(TARGET);
    expect_only_verdict(tk::BoxIcon::warning, UNKNOWN_TEXT);
    EXPECT_EQ(no_verdict_lines(), 2u);  // 127.0.0.1 skipped, both quorvel0 addresses tried
    EXPECT_GE(elapsed, 2900ms);         // 1 s + 0.5 s of silence per address
}

TEST_F(ChangeSettingsTest, NotifyStormEndsTheWaitWithinItsBound) {
    NotifyStorm storm;
    change(TARGET);
    expect_only_verdict(tk::BoxIcon::warning, UNKNOWN_TEXT);
    EXPECT_EQ(no_verdict_lines(), 1u);
    // 1 s of silence on the direct socket, then 3 s of NOTIFYs at most.
    EXPECT_GE(elapsed, 3500ms);
    EXPECT_LT(elapsed, 8s);
}

TEST_F(ChangeSettingsTest, OwnLoopedBackRequestIsNoVerdict) {
    // Read as a record, our own request with this password would say "Rejected".
    MIPASSettings settings = SETTINGS;
    settings.password = "Rejected:x";
    change(TARGET, settings);
    expect_only_verdict(tk::BoxIcon::warning, UNKNOWN_TEXT);
    EXPECT_EQ(no_verdict_lines(), 1u);
}

TEST_F(ChangeSettingsTest, ClosingDuringTheChangeShowsNoBoxAndTheWindowGoes) {
    app->change_ip_multicast(TARGET, SETTINGS);
    ASSERT_TRUE(pump_until([&] { return app->finder().status().changing_settings; }));
    std::this_thread::sleep_for(300ms);  // into the wait for the verdict
    const auto start = std::chrono::steady_clock::now();
    app->on_closing();
    ASSERT_TRUE(pump_until([&] { return !app->root().main_window_exists(); }, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);  // one receive time-out and 100 ms
    EXPECT_FALSE(app->finder().status().changing_settings);
    EXPECT_FALSE(app->finder().status().search_worker_busy);
    EXPECT_TRUE(recorder.boxes().empty());
}

TEST_F(ChangeSettingsTest, LosingPort1900EndsTheProgramAndEveryThread) {
    // Another program takes the port, without sharing it, while we hold none.
    app->finder().close_notify_socket();
    net::UdpSocket thief;
    thief.bind("", Quorvel2::MULTICAST_SSDP_PORT);
    app->change_ip_multicast(TARGET, SETTINGS);
    ASSERT_TRUE(pump_until([&] { return !app->root().main_window_exists(); }, 10s));
    const auto boxes = recorder.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].icon, tk::BoxIcon::error);
    EXPECT_EQ(boxes[0].title, "Error");
    EXPECT_EQ(boxes[0].message, "\nSSDP port (1900) is already in use.");
    EXPECT_EQ(boxes[0].parent, ".");
    EXPECT_TRUE(app->finder().status().closing);
    app->run();  // the event loop of the start block returns at once

    const auto start = std::chrono::steady_clock::now();
    app.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_TRUE(pump_until([&] { return thread_count() <= baseline_threads; }, 5s))
        << thread_count() << " threads left, " << baseline_threads << " before";
    EXPECT_EQ(no_verdict_lines(), 0u);
}

TEST_F(ChangeSettingsTest, RowSettingsButtonOpensTheDialogAndOkStartsTheChange) {
    FakeDevice device({{false, direct(TARGET, "Accepted")}});
    tk::Interp& tk = app->root();
    DeviceRegistry registry;
    QuorvelTable table(
        tk, registry, app->main_frame().path(), 0, 1, 300, {},
        [&](const std::string& name, const std::optional<std::string>& uuid,
            const std::string& link) { app->change_ip_click(name, uuid.value_or(""), link); },
        {}, app->program_dir(), FONT_NAME);
    registry.add_row_ssdp_item(
        "Camera [7]", "http://10.77.0.9:80/", "10.77.0.9", std::string(TARGET),
        std::make_shared<PropertyMap>(PropertyMap{{"server", "Sim"}}), QuorvelDeviceTag::LOCAL);
    table.update_with_rewriting();
    table.enable_all_buttons();
    ASSERT_EQ(table.shown_ssdp_count(), 1u);
    ASSERT_TRUE(table.ssdp_row_widgets(0));
    const auto button = table.ssdp_row_widgets(0)->buttons->button_change();
    ASSERT_TRUE(button);
    ASSERT_EQ(button->cget("-state"), "normal");

    // The dialog is the newest top-level window; `fill` answers it.
    auto answer_dialog = [&](std::function<void(const std::string&)> fill) {
        return tk.after(200, [&tk, fill] {
            std::string dialog;
            tk::Obj children = tk("winfo", "children", ".");
            Tcl_Obj** items = nullptr;
            int count = 0;
            Tcl_ListObjGetElements(nullptr, children.get(), &count, &items);
            for (int i = 0; i < count; ++i) {
                const std::string path = tk::Obj(items[i]).str();
                if (path.rfind(".dialog", 0) == 0) dialog = path;
            }
            ASSERT_FALSE(dialog.empty());
            EXPECT_EQ(tk("wm", "title", dialog).str(), "Change settings...");
            EXPECT_EQ(tk(dialog + ".body.device.device_name", "cget", "-text").str(), "Camera [7]");
            EXPECT_EQ(tk(dialog + ".body.device.uuid_value", "cget", "-text").str(), TARGET);
            fill(dialog);
        });
    };
    // Cancel: nothing is queued, nothing is sent.
    app->finder().print_i("an entry of an earlier search");
    answer_dialog([&tk](const std::string& dialog) { tk(dialog + ".buttons.cancel", "invoke"); });
    tk(button->path(), "invoke");
    EXPECT_FALSE(app->finder().status().search_worker_busy);
    EXPECT_EQ(app->finder().report().copy(), "an entry of an earlier search");

    // OK: the report is emptied and the change runs.
    answer_dialog([&tk](const std::string& dialog) {
        tk(dialog + ".body.device.password", "insert", 0, "pw");
        tk(dialog + ".body.settings.dhcp", "invoke");
        tk(dialog + ".buttons.ok", "invoke");
    });
    tk(button->path(), "invoke");
    ASSERT_TRUE(pump_until([&] { return !app->finder().status().search_worker_busy; }, 30s));
    expect_only_verdict(tk::BoxIcon::info, OK_TEXT);
    EXPECT_EQ(app->finder().report().copy(), "");
    ASSERT_EQ(device.requests().size(), 1u);
    EXPECT_EQ(device.requests()[0].data,
              build_mipas_request(TARGET, {"pw", 1, "192.168.2.1", "255.255.0.0", "192.168.1.1"}));
}

}  // namespace
}  // namespace quorvel
