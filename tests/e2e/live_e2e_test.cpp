// The live table between searches against simulated devices: a byebye, an
// alive from a listed device (same and new LOCATION), an alive from a device
// never listed, a byebye from a stranger and a max-age passing, each seen in
// the window's widgets and in `quorvel --watch`'s lines.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "e2e/lab_app.h"
#include "support/event_loop.h"

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::Lab;
using testing::LabApp;
using testing::pump_until;
using Json = nlohmann::json;

void figure(const std::string& name, double value) {
    std::printf("[ figure   ] %s = %.3f\n", name.c_str(), value);
    ::testing::Test::RecordProperty(name, std::to_string(value));
}

// The send time of the last announcement, on the clock named ("mono" or "wall").
double sent_at(const Lab& lab, const std::string& clock) {
    const std::string out = Lab::read(lab.dir / "announce.out");
    const auto at = out.find(clock + "=");
    return at == std::string::npos ? 0 : std::stod(out.substr(at + clock.size() + 1));
}

// Milliseconds from the last announcement's send until now (steady clock =
// CLOCK_MONOTONIC, as the peer's).
double ms_since_sent(const Lab& lab) {
    const double now =
        std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    return (now - sent_at(lab, "mono")) * 1000;
}

// CPU time of this process (all threads), in seconds.
double cpu_seconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

const std::string kProgram = std::string(QUORVEL_BINARY_DIR) + "/app/quorvel";

// cam answers searches; "moved" serves the same device's description at
// another address (it answers no search: only an alive naming it leads
// there); late answers nothing and announces itself; short's max-age is 3 s.
const char* kScenario = R"({"devices": [
  {"name": "cam", "address": "10.99.1.1", "uuid": "cam-uuid", "friendlyName": "Cam"},
  {"name": "moved", "address": "10.99.1.2", "uuid": "moved-uuid", "friendlyName": "Cam Moved",
   "search_answer": "none"},
  {"name": "late", "address": "10.99.1.3", "uuid": "late-uuid", "friendlyName": "Late",
   "search_answer": "none"},
  {"name": "short", "address": "10.99.1.4", "uuid": "short-uuid", "friendlyName": "Short",
   "max_age": 3}
]})";

std::filesystem::path write_scenario(const Lab& lab) {
    const auto path = lab.dir / "live.json";
    std::ofstream(path) << kScenario;
    return path;
}

const std::string MOVED_LOCATION = "http://10.99.1.2:80/description/1.xml";
const std::string LATE_LOCATION = "http://10.99.1.3:80/description/2.xml";

// What the window shows of one device, read from its row's widgets.
struct RowState {
    bool found = false;
    std::string link;
    std::string colour;
    std::string info_state;
    std::string tip;
};

RowState row_of(Quorvel2& app, const std::string& name) {
    QuorvelTable& table = app.main_table();
    for (std::size_t i = 0; i < table.shown_ssdp_count(); ++i) {
        const auto& row = testing::ssdp_row_widgets(app, i);
        if (row.name_label.cget("-text") != name) continue;
        return {true, row.link_label.cget("-text"), row.name_label.cget("-foreground"),
                row.buttons->button_view().cget("-state"),
                row.name_tip ? row.name_tip->text() : ""};
    }
    return {};
}

TEST(LiveTable, AnnouncementsChangeTheRowsBetweenSearches) {
    Lab lab(4);
    lab.start_peer(write_scenario(lab));
    LabApp lab_app(lab);
    Quorvel2& app = *lab_app.app;
    ASSERT_TRUE(lab_app.search());
    ASSERT_TRUE(pump_until([&] { return row_of(app, "Cam").found && row_of(app, "Short").found; }));
    ASSERT_TRUE(pump_until([&] { return app.finder().listening(); }, 5s));
    EXPECT_EQ(row_of(app, "Cam").colour, "black");
    EXPECT_FALSE(row_of(app, "Late").found);
    const int cam_fetches = testing::description_fetches(lab, "cam");

    // short's max-age (3 s) passes without a word from it.
    EXPECT_TRUE(pump_until([&] { return row_of(app, "Short").colour == "gray55"; }, 10s));
    EXPECT_TRUE(row_of(app, "Short").tip.starts_with("Not heard since "))
        << row_of(app, "Short").tip;
    EXPECT_EQ(row_of(app, "Short").info_state, "disabled");

    // A byebye: grey, buttons off, the reason as tooltip.
    ASSERT_EQ(lab.announce({"--from", "10.99.1.1", "--uuid", "cam-uuid", "--nts", "ssdp:byebye"}),
              0);
    ASSERT_TRUE(pump_until([&] { return row_of(app, "Cam").colour == "gray55"; }, 5s));
    figure("live.byebye_to_row_ms", ms_since_sent(lab));
    EXPECT_TRUE(row_of(app, "Cam").tip.starts_with("Said goodbye at ")) << row_of(app, "Cam").tip;
    EXPECT_EQ(row_of(app, "Cam").info_state, "disabled");

    // A byebye from a device never listed changes nothing.
    const std::uint64_t generation = app.finder().registry().snapshot()->generation;
    ASSERT_EQ(lab.announce({"--from", "10.99.1.3", "--uuid", "stranger", "--nts", "ssdp:byebye"}),
              0);
    testing::pump_for(500ms);
    EXPECT_EQ(app.finder().registry().snapshot()->generation, generation);

    // An alive at the same LOCATION brings the row back with no fetch.
    ASSERT_EQ(lab.announce({"--from", "10.99.1.1", "--uuid", "cam-uuid"}), 0);
    ASSERT_TRUE(pump_until([&] { return row_of(app, "Cam").colour == "black"; }, 5s));
    figure("live.alive_to_row_ms", ms_since_sent(lab));
    EXPECT_EQ(row_of(app, "Cam").info_state, "normal");
    EXPECT_EQ(row_of(app, "Cam").tip, "");
    EXPECT_EQ(testing::description_fetches(lab, "cam"), cam_fetches);

    // An alive from a device never listed: admitted as a search's answer is.
    ASSERT_EQ(
        lab.announce({"--from", "10.99.1.3", "--uuid", "late-uuid", "--location", LATE_LOCATION}),
        0);
    EXPECT_TRUE(pump_until([&] { return row_of(app, "Late").found; }, 5s));

    // A new LOCATION: the row follows the device to its new address (past
    // the device's fetch interval since the search).
    ASSERT_EQ(
        lab.announce({"--from", "10.99.1.2", "--uuid", "cam-uuid", "--location", MOVED_LOCATION}),
        0);
    ASSERT_TRUE(pump_until([&] { return row_of(app, "Cam Moved").found; }, 15s));
    EXPECT_FALSE(row_of(app, "Cam").found) << "the row is updated, not added";
    EXPECT_EQ(row_of(app, "Cam Moved").link, "http://10.99.1.2:80/");

    // Idle after the search, quiet network: the event loop alone, 5 s.
    bool idle_over = false;
    app.root().after(5000, [&idle_over] { idle_over = true; });
    const double cpu_before = cpu_seconds();
    while (!idle_over) Tcl_DoOneEvent(TCL_ALL_EVENTS);
    figure("live.idle_core_percent", (cpu_seconds() - cpu_before) / 5.0 * 100);

    // A new Search starts from an empty table: gone rows are dropped.
    ASSERT_TRUE(lab_app.search());
    EXPECT_FALSE(row_of(app, "Short").found && row_of(app, "Short").colour == "gray55");
}

// `quorvel --watch`'s lines as they come.
class WatchRun {
  public:
    // `options`: more of the command line (`-4`).
    explicit WatchRun(const Lab& lab, const std::vector<std::string>& options = {})
        : _out(lab.dir / "watch.out"), _err(lab.dir / "watch.err") {
        std::vector<std::string> argv = {"/usr/bin/env", "-u", "DISPLAY", kProgram, "--watch"};
        argv.insert(argv.end(), options.begin(), options.end());
        _pid = Lab::spawn(argv, _out, _err);
    }
    ~WatchRun() {
        if (_pid > 0) {
            ::kill(_pid, SIGKILL);
            ::waitpid(_pid, nullptr, 0);
        }
    }
    std::vector<Json> lines() const {
        std::vector<Json> parsed;
        std::istringstream text(Lab::read(_out));
        for (std::string line; std::getline(text, line);) parsed.push_back(Json::parse(line));
        return parsed;
    }
    bool has(const std::string& event, const std::string& name,
             std::chrono::seconds deadline = 10s) const {
        const auto end = Clock::now() + deadline;
        do {
            for (const Json& line : lines())
                if (line["event"] == event && line["device"]["name"] == name) return true;
            std::this_thread::sleep_for(50ms);
        } while (Clock::now() < end);
        return false;
    }
    // SIGTERM; the exit status (-1 when it did not exit in time).
    int stop() {
        ::kill(_pid, SIGTERM);
        const auto end = Clock::now() + 10s;
        while (Clock::now() < end) {
            int status = 0;
            if (::waitpid(_pid, &status, WNOHANG) == _pid) {
                _pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(20ms);
        }
        return -1;
    }
    std::string raw() const { return Lab::read(_out); }
    std::string err() const { return Lab::read(_err); }

  private:
    using Clock = std::chrono::steady_clock;
    std::filesystem::path _out, _err;
    pid_t _pid = -1;
};

TEST(LiveWatch, EachChangeIsOneJsonLine) {
    Lab lab(4);
    lab.start_peer(write_scenario(lab));
    lab.enter_app_side();
    WatchRun watch(lab);
    ASSERT_TRUE(watch.has("added", "Cam")) << watch.err();
    ASSERT_TRUE(watch.has("added", "Short"));
    EXPECT_TRUE(watch.has("gone", "Short"));  // its 3 s max-age

    ASSERT_EQ(lab.announce({"--from", "10.99.1.1", "--uuid", "cam-uuid", "--nts", "ssdp:byebye"}),
              0);
    // Read back every millisecond: when the line is there to read.
    const auto cam_gone = [&watch] {
        std::istringstream text(watch.raw());
        for (std::string line; std::getline(text, line);)
            if (line.starts_with(R"({"event":"gone")") &&
                line.find(R"("name":"Cam")") != std::string::npos)
                return true;
        return false;
    };
    const auto until = testing::Clock::now() + 5s;
    while (!cam_gone() && testing::Clock::now() < until) std::this_thread::sleep_for(1ms);
    figure("watch.byebye_to_line_ms", ms_since_sent(lab));
    EXPECT_TRUE(watch.has("gone", "Cam", 5s));
    ASSERT_EQ(lab.announce({"--from", "10.99.1.1", "--uuid", "cam-uuid"}), 0);
    EXPECT_TRUE(watch.has("back", "Cam", 5s));
    ASSERT_EQ(
        lab.announce({"--from", "10.99.1.3", "--uuid", "late-uuid", "--location", LATE_LOCATION}),
        0);
    EXPECT_TRUE(watch.has("added", "Late", 5s));
    ASSERT_EQ(
        lab.announce({"--from", "10.99.1.2", "--uuid", "cam-uuid", "--location", MOVED_LOCATION}),
        0);
    EXPECT_TRUE(watch.has("changed", "Cam Moved", 15s));

    EXPECT_EQ(watch.stop(), 0) << watch.err();
    const std::string raw = watch.raw();
    ASSERT_FALSE(raw.empty());
    EXPECT_EQ(raw.back(), '\n') << "the last line is complete";
    for (const Json& line : watch.lines()) {
        EXPECT_EQ(line.size(), 3u) << line.dump();
        const std::string time = line["time"];
        EXPECT_EQ(time.size(), 24u) << time;  // 2026-12-16T10:04:05.123Z
        EXPECT_EQ(time.back(), 'Z');
        EXPECT_TRUE(line["device"].contains("address"));
        EXPECT_TRUE(line["device"].contains("properties"));
    }
    const std::vector<Json> lines = watch.lines();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front()["event"], "added") << "the search's devices come first";
}

// A device on a link that the application side gets an address on only
// after the first search: heard as soon as it announces itself, no Search
// needed. Its end of the link is there from the start (the peer serves its
// description there).
TEST(LiveWatch, ADeviceOnAnAdapterThatComesUpAfterTheSearchIsAdded) {
    Lab lab(1);
    const auto scenario = lab.dir / "beyond.json";
    std::ofstream(scenario) << R"({"devices": [
      {"name": "cam", "address": "10.99.1.1", "uuid": "cam-uuid", "friendlyName": "Cam"},
      {"name": "beyond", "address": "10.95.0.2", "uuid": "beyond-uuid",
       "friendlyName": "Beyond", "search_answer": "none"}]})";
    const auto log = lab.dir / "link.log";
    ASSERT_EQ(lab.run_on("app",
                         {"ip", "link", "add", "qapp2", "type", "veth", "peer", "name", "qdev2",
                          "netns", lab.name + "-dev"},
                         log),
              0)
        << Lab::read(log);
    ASSERT_EQ(lab.run_on("dev", {"ip", "addr", "add", "10.95.0.2/24", "dev", "qdev2"}, log), 0);
    ASSERT_EQ(lab.run_on("dev", {"ip", "link", "set", "qdev2", "up"}, log), 0);
    lab.start_peer(scenario);
    lab.enter_app_side();
    WatchRun watch(lab);
    ASSERT_TRUE(watch.has("added", "Cam")) << watch.err();
    std::this_thread::sleep_for(5s);  // past the search's own listening
    EXPECT_FALSE(watch.has("added", "Beyond", 0s));

    ASSERT_EQ(lab.run_on("app", {"ip", "link", "set", "qapp2", "up"}, log), 0);
    ASSERT_EQ(lab.run_on("app", {"ip", "addr", "add", "10.95.0.1/24", "dev", "qapp2"}, log), 0);
    // The groups are joined once the address is there: a few alives, 0.3 s apart.
    ASSERT_EQ(lab.announce({"--from", "10.95.0.2", "--uuid", "beyond-uuid", "--location",
                            "http://10.95.0.2:80/description/1.xml", "--repeat", "10", "--interval",
                            "0.3"}),
              0);
    ASSERT_TRUE(watch.has("added", "Beyond", 5s)) << watch.raw();
    for (const Json& line : watch.lines()) {
        if (line["device"]["name"] == "Beyond") {
            EXPECT_EQ(line["device"]["adapter"], "10.95.0.1") << line.dump();
        }
    }
    EXPECT_EQ(watch.stop(), 0) << watch.err();
}

// An IPv6-only device between searches: its announcements on the link's
// group are heard too, each found through the application side's link-local
// address, as a search finds it.
const char* kScenario6 = R"({"devices": [
  {"name": "only6", "address": "fd77::1:1", "uuid": "only6-uuid", "friendlyName": "Only6"},
  {"name": "late6", "address": "fd77::1:2", "uuid": "late6-uuid", "friendlyName": "Late6",
   "search_answer": "none"},
  {"name": "four", "address": "10.99.1.3", "uuid": "four-uuid", "friendlyName": "Four"}
]})";

const std::string LATE6_LOCATION = "http://[fd77::1:2]:80/description/1.xml";

TEST(LiveWatch, Ipv6AnnouncementsAreHeardBetweenSearches) {
    Lab lab(3, -1, true);
    const auto scenario = lab.dir / "live6.json";
    std::ofstream(scenario) << kScenario6;
    lab.start_peer(scenario);
    lab.enter_app_side();
    const std::string app_link_local = "fe80::1%qapp0";
    {
        WatchRun watch(lab);
        ASSERT_TRUE(watch.has("added", "Only6")) << watch.err();
        // The search's own listening (2.8 s from its start) is over by then:
        // what follows is heard between searches.
        std::this_thread::sleep_for(5s);

        ASSERT_EQ(
            lab.announce({"--from", "fd77::1:1", "--uuid", "only6-uuid", "--nts", "ssdp:byebye"}),
            0)
            << Lab::read(lab.dir / "announce.out");
        EXPECT_TRUE(watch.has("gone", "Only6", 5s));
        ASSERT_EQ(lab.announce({"--from", "fd77::1:1", "--uuid", "only6-uuid"}), 0);
        EXPECT_TRUE(watch.has("back", "Only6", 5s));
        // A device never listed: its description is read over IPv6.
        ASSERT_EQ(lab.announce({"--from", "fd77::1:2", "--uuid", "late6-uuid", "--location",
                                LATE6_LOCATION}),
                  0);
        ASSERT_TRUE(watch.has("added", "Late6", 5s)) << watch.raw();
        for (const Json& line : watch.lines()) {
            if (line["device"]["name"] == "Late6") {
                EXPECT_EQ(line["device"]["adapter"], app_link_local) << line.dump();
            }
        }
        EXPECT_EQ(watch.stop(), 0) << watch.err();
    }

    // With -4 nothing on IPv6 is listened to, during the search or after it.
    WatchRun watch4(lab, {"-4"});
    ASSERT_TRUE(watch4.has("added", "Four")) << watch4.err();
    // Past the search's end: once a second for 8 s.
    ASSERT_EQ(lab.announce({"--from", "fd77::1:2", "--uuid", "late6-uuid", "--location",
                            LATE6_LOCATION, "--repeat", "8", "--interval", "1"}),
              0);
    ASSERT_EQ(lab.announce({"--from", "10.99.1.3", "--uuid", "four-uuid", "--nts", "ssdp:byebye"}),
              0);
    EXPECT_TRUE(watch4.has("gone", "Four", 5s)) << "IPv4 is listened to";
    for (const Json& line : watch4.lines())
        EXPECT_EQ(line["device"]["name"], "Four") << line.dump();
    EXPECT_EQ(watch4.stop(), 0) << watch4.err();
}

}  // namespace
}  // namespace quorvel
