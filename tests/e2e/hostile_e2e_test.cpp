// The program against a hostile network, in a lab with the simulated-device
// peer: texts made to be run by a shell or by Tcl, descriptions that are slow,
// huge, broken or missing, datagrams no SSDP stack sends, and a NOTIFY flood.
// Each case checks that the program keeps working and loses nothing; the
// last group closes the real program in the middle of each of them.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "discovery/legacy_search.h"
#include "discovery/ssdp_search.h"
#include "e2e/lab_app.h"
#include "e2e/x_display.h"
#include "info/stand_in_opener.h"
#include "settings/change_settings.h"
#include "util/text_cut.h"

extern char** environ;

namespace quorvel {
namespace {

using namespace std::chrono_literals;
using testing::BoxRecorder;
using testing::Clock;
using testing::Lab;
using testing::LabApp;
using testing::legacy_rows;
using testing::LogRecorder;
using testing::pump_until;
using testing::ShownRow;
using testing::ssdp_rows;

double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Figures go to the test's output (ctest --output-on-failure, or the binary
// run by hand) and into its XML record.
void figure(const std::string& name, double value) {
    std::printf("[ figure   ] %s = %.3f\n", name.c_str(), value);
    ::testing::Test::RecordProperty(name, std::to_string(value));
}

// Memory figures are meaningless under AddressSanitizer, whose quarantine
// keeps freed memory on purpose.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMemoryIsMeasurable = false;
#else
constexpr bool kMemoryIsMeasurable = true;
#endif

// ---- Scenarios -------------------------------------------------------------

// A JSON string with the text's bytes (UTF-8 passes through).
std::string json(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// One simulated device: scenario keys with their JSON values.
using Device = std::vector<std::pair<std::string, std::string>>;

std::filesystem::path write_scenario(const Lab& lab, const std::string& file,
                                     const std::vector<Device>& devices) {
    std::string text = "{\"devices\": [\n";
    for (std::size_t i = 0; i < devices.size(); ++i) {
        text += i == 0 ? "  {" : ",\n  {";
        for (std::size_t k = 0; k < devices[i].size(); ++k)
            text += (k == 0 ? "" : ", ") + json(devices[i][k].first) + ": " + devices[i][k].second;
        text += "}";
    }
    text += "\n]}\n";
    const auto path = lab.dir / file;
    std::ofstream(path) << text;
    return path;
}

// The lab's address plan (tests/tools/netlab): 250 devices per /24, from 10.99.1.1.
std::string device_address(int index) {
    return "10.99." + std::to_string(1 + index / 250) + "." + std::to_string(1 + index % 250);
}

// Texts that a program which builds Tcl or shell commands from device data
// would run, or mangle; each names a file in `marks` that must never appear.
std::vector<std::string> hostile_texts(const std::filesystem::path& marks) {
    const std::string m = marks.string();
    std::string long_text = "Long name:";
    while (long_text.size() < 320) long_text += " Überwachungskamera-Ω-東京-[x]-$y";
    return {
        "[exec touch " + m + "/tcl-exec]",
        "$env(HOME) ${x} $(touch " + m + "/shell-dollar) `touch " + m + "/shell-backtick`",
        "{unbalanced \"quoted\" back\\slash; touch " + m + "/shell-semicolon; [set x",
        "} { \\ \" %W %x %% ;",
        "first line\nsecond line [exec touch " + m + "/tcl-newline]",
        "closing",
        long_text,
        "Камера у входа · 東京オフィス · كاميرا الردهة · 📷",
    };
}

// Maker devices (product and firmware of the maker table, so their links
// open) whose name, description values and link carry the hostile texts, and
// one whose description is missing so that its row comes from the SSDP answer
// alone, with a product that Tcl would run.
struct TextDevices {
    std::vector<Device> devices;
    std::vector<std::string> names;
    std::vector<std::string> links;
    std::string server_product = "[exit]";
    std::string server_link;  // the link shown for the device known only from its answer
};

// Where device i answers from, and how a URL names that host.
struct DevicePlace {
    std::string address;
    std::string url_host;
};

DevicePlace ipv4_place(int index) {
    return {device_address(index), device_address(index)};
}

// The IPv6 lab's unique-local device addresses (tests/tools/netlab).
DevicePlace ipv6_place(int index) {
    char address[32];
    std::snprintf(address, sizeof address, "fd77::1:%x", index + 1);
    return {address, "[" + std::string(address) + "]"};
}

TextDevices text_devices(const std::filesystem::path& marks,
                         DevicePlace (*place)(int) = ipv4_place) {
    TextDevices out;
    const auto texts = hostile_texts(marks);
    const std::vector<std::string> link_tails = {
        "?q=[exec touch " + marks.string() + "/link-tcl]",
        "$(touch " + marks.string() + "/link-shell);x=`id`&y=1",
        "#{brace}\"quote\"\\back;'single'",
    };
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const DevicePlace at = place(static_cast<int>(i));
        const std::string link =
            "http://" + at.url_host + ":80/" + link_tails[i % link_tails.size()];
        out.devices.push_back({{"address", json(at.address)},
                               {"friendlyName", json(texts[i])},
                               {"manufacturer", json(texts[(i + 1) % texts.size()])},
                               {"modelDescription", json(texts[(i + 2) % texts.size()])},
                               {"presentationURL", json(link)},
                               {"product", json("Tarvok-M1")},
                               {"firmware", json("4.7.10")}});
        out.names.push_back(texts[i]);
        out.links.push_back(link);
    }
    out.server_link = place(static_cast<int>(texts.size())).address;
    out.devices.push_back({{"address", json(out.server_link)},
                           {"product", json(out.server_product)},
                           {"uuid", json("x;[exit];$HOME{")},
                           {"description", json("not_found")}});
    return out;
}

// A device whose description cannot be had in one of the ways a device can
// fail, with the name its row must show.
struct DescriptionCase {
    std::string behaviour;
    Device extra;
    std::string shown_name;
};

// `loopback_port`: where on the application side's loopback a LOCATION with
// user information points.
std::vector<DescriptionCase> description_cases(int loopback_port = 9) {
    // A LOCATION that shows the device's address but would fetch from the
    // program's own machine.
    const std::string userinfo_location =
        "http://{addr}:80@127.0.0.1:" + std::to_string(loopback_port) + "/description.xml";
    // A failed fetch leaves the row of the SSDP answer: the SERVER product.
    return {
        {"normal", {}, "Good Device A"},
        {"slow", {{"drip_bytes", "8"}, {"drip_interval", "0.25"}}, "SlowBox"},
        {"never", {}, "NeverBox"},
        {"oversized", {{"oversized_bytes", std::to_string(64 << 20)}}, "HugeBox"},
        {"malformed", {}, "BrokenXml"},
        // Declared Latin-1, with a byte that is no UTF-8: refused like a broken one.
        {"non_utf8", {}, "LatinBox"},
        {"not_found", {}, "MissingBox"},
        {"redirect", {}, "Redirected Device"},
        {"refused", {}, "RefusedBox"},
        {"normal", {{"location", json("garbage")}}, "GarbageLocation"},
        {"normal", {{"location_text", json(userinfo_location)}}, "UserInfoBox"},
        {"normal", {}, "Good Device B"},
    };
}

std::vector<Device> description_devices(int loopback_port = 9) {
    std::vector<Device> devices;
    const auto cases = description_cases(loopback_port);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& c = cases[i];
        const bool fetched =
            (c.behaviour == "normal" || c.behaviour == "redirect") && c.extra.empty();
        Device d = {{"address", json(device_address(static_cast<int>(i)))},
                    {"description", json(c.behaviour)}};
        if (fetched) {
            d.emplace_back("friendlyName", json(c.shown_name));
        } else {
            d.emplace_back("product", json(c.shown_name));
        }
        d.insert(d.end(), c.extra.begin(), c.extra.end());
        devices.push_back(d);
    }
    return devices;
}

// Two ordinary devices and one that answers every search with garbage.
std::vector<Device> datagram_devices() {
    return {
        {{"address", json(device_address(0))}, {"friendlyName", json("Steady One")}},
        {{"address", json(device_address(1))}, {"friendlyName", json("Steady Two")}},
        {{"address", json(device_address(2))},
         {"friendlyName", json("Garbage Talker")},
         {"search_answer", json("hostile")}},
    };
}

// Two quiet devices and the one whose announcements the flood repeats.
const std::string kFlooderUuid = "f100d000-0000-4000-8000-000000000003";
const std::string kFlooderServer = "Linux/6.1 UPnP/1.0 Loud/1.0";

std::vector<Device> flood_devices() {
    return {
        {{"address", json(device_address(0))}, {"friendlyName", json("Quiet One")}},
        {{"address", json(device_address(1))}, {"friendlyName", json("Quiet Two")}},
        {{"name", json("flooder")},
         {"address", json(device_address(2))},
         {"friendlyName", json("Flooder")},
         {"uuid", json(kFlooderUuid)},
         {"server", json(kFlooderServer)}},
    };
}

// The peer's flood subcommand with `options`.
std::vector<std::string> peer_flood(const std::vector<std::string>& options) {
    std::vector<std::string> argv = {
        "/usr/bin/python3", std::string(QUORVEL_SOURCE_DIR) + "/tests/peer/quorvel_peer.py",
        "flood"};
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
}

// The peer's flood of NOTIFY announcements from the flooder's address, the
// same datagram each time, as one stuck device would send it; `more` adds
// options (another destination, datagrams that are not UTF-8).
std::vector<std::string> flood_command(double seconds_long,
                                       const std::vector<std::string>& more = {}) {
    std::vector<std::string> options = {
        "--from",       device_address(2), "--rate",
        "500",          "--seconds",       std::to_string(seconds_long),
        "--uuid",       kFlooderUuid,      "--server",
        kFlooderServer, "--location",      "http://" + device_address(2) + ":80/description/2.xml"};
    options.insert(options.end(), more.begin(), more.end());
    return peer_flood(options);
}

// Devices whose descriptions are about 1 MB of 100,000 distinct empty
// elements besides the device element, at addresses `first` on, each named
// "Wide <n>".
std::vector<Device> wide_devices(int count, int first) {
    std::vector<Device> devices;
    for (int i = 0; i < count; ++i)
        devices.push_back({{"address", json(device_address(first + i))},
                           {"friendlyName", json("Wide " + std::to_string(i + 1))},
                           {"description", json("wide")},
                           {"record", "[]"}});
    return devices;
}

// One device at `index` that answers every M-SEARCH with `answers` distinct
// reports ("Swarm-<k>" products, UUIDs of their own), whose descriptions,
// all at its own address, drip in far slower than a fetch may last.
const std::string kSwarmProduct = "Swarm-";

Device swarm_device(int index, int answers, const std::string& address = "") {
    return {{"address", json(address.empty() ? device_address(index) : address)},
            {"answers", std::to_string(answers)},
            {"server", json("Linux/6.1 UPnP/1.0 " + kSwarmProduct + "{answer}/1.0")},
            {"description", json("slow")},
            {"drip_bytes", "8"},
            {"drip_interval", "0.5"},
            {"record", "[]"}};
}

// The peer's hostile datagrams (not UTF-8, truncated, 8 KiB and larger,
// thousands of header lines...), `repeat` rounds, to `to` (default: the SSDP group).
std::vector<std::string> hostile_command(int repeat, const std::string& to = "",
                                         const std::string& from = device_address(2)) {
    std::vector<std::string> argv = {
        "/usr/bin/python3",
        std::string(QUORVEL_SOURCE_DIR) + "/tests/peer/quorvel_peer.py",
        "hostile",
        "--from",
        from,
        "--repeat",
        std::to_string(repeat)};
    if (!to.empty()) {
        argv.push_back("--to");
        argv.push_back(to);
    }
    return argv;
}

// ---- Reading the program ---------------------------------------------------

// The rows that show `name`.
std::vector<ShownRow> rows_named(const std::vector<ShownRow>& rows, const std::string& name) {
    std::vector<ShownRow> out;
    std::copy_if(rows.begin(), rows.end(), std::back_inserter(out),
                 [&](const ShownRow& row) { return row.name == name; });
    return out;
}

std::vector<std::string> names_of(const std::vector<ShownRow>& rows) {
    std::vector<std::string> names;
    for (const auto& row : rows) names.push_back(row.name + " | " + row.link);
    return names;
}

void expect_no_duplicate_rows(const std::vector<ShownRow>& rows) {
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& row : rows)
        EXPECT_TRUE(seen.insert({row.name, row.link}).second)
            << "row shown twice: " << row.name << " | " << row.link;
}

std::vector<std::string> files_in(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir))
        names.push_back(entry.path().filename().string());
    return names;
}

// A toolkit timer with the refresh loop's period, beside it on the GUI
// thread: the gaps between its runs are the periods the refresh loop gets.
// It also samples the process's threads, descriptors and memory.
struct RefreshProbe {
    bool running = true;
    Clock::time_point last = Clock::now();
    Clock::duration longest{};
    Clock::duration total{};
    long ticks = 0;
    long max_threads = 0;
    long max_fds = 0;
    long max_rss_kib = 0;

    double mean_period_ms() const { return ticks ? seconds(total) * 1000 / ticks : 0; }
};

void probe(tk::Interp& tk, const std::shared_ptr<RefreshProbe>& state) {
    if (!state->running) return;
    const auto now = Clock::now();
    state->longest = std::max(state->longest, now - state->last);
    state->total += now - state->last;
    ++state->ticks;
    state->last = now;
    state->max_threads = std::max(state->max_threads, testing::thread_count());
    state->max_fds = std::max(state->max_fds, testing::open_fds());
    state->max_rss_kib = std::max(state->max_rss_kib, testing::rss_kib());
    tk.after(Quorvel2::UPDATE_TIME_MS, [&tk, state] { probe(tk, state); });
}

// UDP datagrams that reached this network namespace's sockets so far,
// those dropped for a full receive buffer included.
long udp_datagrams_arrived() {
    return testing::udp_counter("InDatagrams") + testing::udp_counter("RcvbufErrors");
}

// Pumps the event loop for `how_long`, as the program's own loop would.
void keep_running(std::chrono::milliseconds how_long) {
    pump_until([] { return false; }, how_long);
}

// Reads a growing log from where it left off, so that a flood logged by the
// peer costs no rereading, until a line holds the text it waits for.
class LogWatch {
  public:
    LogWatch(std::filesystem::path file, std::string text)
        : _file(std::move(file)), _text(std::move(text)) {}
    // The first whole line of the log so far that holds the text.
    std::optional<std::string> found() {
        if (_found) return _found;
        std::ifstream in(_file, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(_offset));
        std::string fresh((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        _offset += fresh.size();
        _partial += fresh;
        std::size_t start = 0;
        for (std::size_t end; !_found && (end = _partial.find('\n', start)) != std::string::npos;
             start = end + 1) {
            const std::string_view line(_partial.data() + start, end - start);
            if (line.find(_text) != std::string_view::npos) _found = std::string(line);
        }
        _partial.erase(0, start);
        return _found;
    }

  private:
    std::filesystem::path _file;
    std::string _text;
    std::size_t _offset = 0;
    std::string _partial;  // the last line, not yet whole
    std::optional<std::string> _found;
};

// A TCP server on `address_text` (127.0.0.1 unless told otherwise; an IPv6
// literal too, "::" taking every address of either family) of the network
// namespace it is made in, which only counts the connections made to it: a
// request for a description needs one first.
class CountingServer {
  public:
    explicit CountingServer(const char* address_text = "127.0.0.1") {
        sockaddr_storage address{};
        socklen_t length = 0;
        const bool v6 = std::string_view(address_text).find(':') != std::string_view::npos;
        if (v6) {
            auto& a6 = reinterpret_cast<sockaddr_in6&>(address);
            a6.sin6_family = AF_INET6;
            if (::inet_pton(AF_INET6, address_text, &a6.sin6_addr) != 1)
                throw std::invalid_argument(std::string("not an IPv6 address: ") + address_text);
            length = sizeof a6;
        } else {
            auto& a4 = reinterpret_cast<sockaddr_in&>(address);
            a4.sin_family = AF_INET;
            if (::inet_pton(AF_INET, address_text, &a4.sin_addr) != 1)
                throw std::invalid_argument(std::string("not an IPv4 address: ") + address_text);
            length = sizeof a4;
        }
        _fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (_fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
        const int v6_only = 0;
        if ((v6 && ::setsockopt(_fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6_only, sizeof v6_only) != 0) ||
            ::bind(_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(_fd, 16) != 0 ||
            ::getsockname(_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            const int error = errno;
            ::close(_fd);
            throw std::system_error(error, std::generic_category(),
                                    std::string("listen on ") + address_text);
        }
        _port = ntohs(v6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                         : reinterpret_cast<sockaddr_in&>(address).sin_port);
    }
    CountingServer(const CountingServer&) = delete;
    CountingServer& operator=(const CountingServer&) = delete;
    ~CountingServer() { ::close(_fd); }

    int port() const { return _port; }
    // Connections made to it so far (the system completes them without us).
    int connections() {
        for (int client; (client = ::accept4(_fd, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
            ::close(client);
            ++_connections;
        }
        return _connections;
    }

  private:
    int _fd = -1;
    int _port = 0;
    int _connections = 0;
};

// ---- What a search may cost ------------------------------------------------

// However many answers, senders or problems the network produces, a search
// keeps the program's threads and descriptors under these: idle, this test
// process has about 7 threads and 13 descriptors; a search adds a few
// listening threads and the fetcher's transfers (256 at most). One thread or
// one socket per answer passes them at once.
constexpr long MAX_SEARCH_THREADS = 20;
constexpr long MAX_SEARCH_FDS = 300;
// From the Search click to the button's return: the answer window, the 5 s
// that admissions may take after it, and a margin for a loaded machine.
constexpr Clock::duration MAX_SEARCH_BACK = SSDP_NOTIFY_HEAD_START + SSDP_TIMEOUT + 5s + 2s;

// The application in the lab, sampled by the refresh probe from the start.
struct ProbedApp {
    explicit ProbedApp(Lab& lab) : lab_app(lab), app(*lab_app.app) {
        probe(app.root(), state);
        rss_before_kib = testing::rss_kib();
    }
    // The probe stops before the application closes, also after a failure.
    ~ProbedApp() { state->running = false; }

    // Stops the probe and records its figures under `name`: the threads and
    // descriptors against the bounds above, the GUI thread's longest pause
    // against a second and, where memory is measurable, the peak RSS's growth
    // against `max_rss_growth_mib`.
    void expect_process_bounds(const std::string& name, long max_rss_growth_mib) {
        state->running = false;
        figure(name + ".threads_max", static_cast<double>(state->max_threads));
        figure(name + ".fds_max", static_cast<double>(state->max_fds));
        figure(name + ".longest_refresh_period_ms", seconds(state->longest) * 1000);
        EXPECT_LE(state->max_threads, MAX_SEARCH_THREADS);
        EXPECT_LE(state->max_fds, MAX_SEARCH_FDS);
        EXPECT_LT(state->longest, 1s);
        if (kMemoryIsMeasurable) {
            const double growth = (state->max_rss_kib - rss_before_kib) / 1024.0;
            figure(name + ".rss_growth_mib", growth);
            EXPECT_LT(growth, static_cast<double>(max_rss_growth_mib));
        }
    }
    // The same, and the return of the Search button of the last search.
    void expect_search_bounds(const std::string& name, long max_rss_growth_mib) {
        figure(name + ".search_button_back_s", seconds(lab_app.back_at - lab_app.searched_at));
        EXPECT_LT(lab_app.back_at - lab_app.searched_at, MAX_SEARCH_BACK);
        expect_process_bounds(name, max_rss_growth_mib);
    }

    LabApp lab_app;
    Quorvel2& app;
    std::shared_ptr<RefreshProbe> state = std::make_shared<RefreshProbe>();
    long rss_before_kib = 0;
};

// ---- In-process cases ------------------------------------------------------

// One Search against devices whose texts are made to run, at the addresses
// `place` gives; every text is shown as it came and nothing runs. The
// devices are the maker's: `settings` is their settings button's state.
void expect_texts_shown_literally(Lab& lab, DevicePlace (*place)(int), const char* settings) {
    const auto marks = lab.dir / "marks";
    std::filesystem::create_directories(marks);
    const TextDevices devices = text_devices(marks, place);
    lab.start_peer(write_scenario(lab, "texts.json", devices.devices));
    test::StandInOpener opener;
    BoxRecorder boxes;
    LabApp lab_app(lab);
    Quorvel2& app = *lab_app.app;

    ASSERT_TRUE(lab_app.search());
    keep_running(500ms);
    const auto rows = ssdp_rows(app);
    EXPECT_EQ(rows.size(), devices.names.size() + 1);
    for (std::size_t i = 0; i < devices.names.size(); ++i) {
        SCOPED_TRACE("device " + std::to_string(i));
        // The table draws a long name cut; the dialog below shows it whole.
        const auto shown =
            rows_named(rows, cut_text(devices.names[i], QuorvelTable::MAX_SHOWN_CHARS));
        ASSERT_EQ(shown.size(), 1u) << devices.names[i];
        EXPECT_EQ(shown[0].link, devices.links[i]);
        EXPECT_TRUE(shown[0].bold);
        EXPECT_EQ(shown[0].link_colour, "blue");
        EXPECT_EQ(shown[0].settings, settings);
    }
    // The device known only from its answer: named by its SERVER product.
    const auto by_server = rows_named(rows, devices.server_product);
    ASSERT_EQ(by_server.size(), 1u);
    EXPECT_EQ(by_server[0].link, devices.server_link);

    // Each row's properties show the texts as they came; each link goes to
    // the browser as one argument, exactly as the device gave it.
    const auto texts = hostile_texts(marks);
    for (std::size_t r = 0; r < app.main_table().shown_ssdp_count(); ++r) {
        const std::string name = testing::ssdp_row_widgets(app, r).name_label.cget("-text");
        SCOPED_TRACE("row " + name);
        const auto shown = testing::dialog_texts(app.root(), [&] {
            testing::ssdp_row_widgets(app, r).buttons->button_view().call("invoke");
        });
        const auto has = [&](const std::string& text) {
            return std::find(shown.begin(), shown.end(), text) != shown.end();
        };
        const auto index =
            std::find_if(devices.names.begin(), devices.names.end(), [&](const std::string& n) {
                return cut_text(n, QuorvelTable::MAX_SHOWN_CHARS) == name;
            });
        if (index == devices.names.end()) {
            EXPECT_TRUE(has(devices.server_product));
            EXPECT_TRUE(has("x;[exit];$HOME{"));
            continue;
        }
        const std::size_t i = index - devices.names.begin();
        EXPECT_TRUE(has(texts[i]));
        EXPECT_TRUE(has(texts[(i + 1) % texts.size()]));
        EXPECT_TRUE(has(texts[(i + 2) % texts.size()]));
        EXPECT_TRUE(has(devices.links[i]));

        app.open_link(testing::ssdp_row_widgets(app, r).link_label.path());
    }
    ASSERT_TRUE(test::wait_for([&] { return opener.runs().size() == devices.links.size(); }));
    std::multiset<std::string> opened;
    for (const auto& run : opener.runs()) {
        EXPECT_EQ(run.arguments.size(), 1u);
        if (!run.arguments.empty()) opened.insert(run.arguments[0]);
    }
    EXPECT_EQ(opened, std::multiset<std::string>(devices.links.begin(), devices.links.end()));

    EXPECT_TRUE(boxes.boxes().empty()) << boxes.boxes()[0].message;
    EXPECT_EQ(lab_app.button_text(), "Search");
    keep_running(300ms);
    EXPECT_TRUE(files_in(marks).empty()) << "something ran: " << files_in(marks)[0];
}

TEST(HostileNetwork, TextsMadeToRunAreShownLiterallyAndNothingRuns) {
    Lab lab(9);
    expect_texts_shown_literally(lab, ipv4_place, "normal");
}

// The same texts over IPv6: names, links and properties of devices found at
// unique-local addresses (whose settings change needs IPv4).
TEST(HostileNetwork, TextsMadeToRunOverIpv6AreShownLiterallyAndNothingRuns) {
    Lab lab(9, -1, true);
    expect_texts_shown_literally(lab, ipv6_place, "disabled");
}

TEST(HostileNetwork, BrokenDescriptionsCostNoDeviceAndTheSearchEndsInTime) {
    Lab lab(static_cast<int>(description_cases().size()));
    // Where the LOCATION with user information points: the program's own loopback.
    lab.enter_app_side();
    CountingServer loopback;
    const auto cases = description_cases(loopback.port());
    lab.start_peer(write_scenario(lab, "descriptions.json", description_devices(loopback.port())));
    BoxRecorder boxes;
    ProbedApp probed(lab);
    Quorvel2& app = probed.app;

    // The slowest admission, a description dripping in, is cut at the
    // whole-fetch limit of 5 s, within the search's bound.
    ASSERT_TRUE(probed.lab_app.search());

    const auto rows = ssdp_rows(app);
    EXPECT_EQ(rows.size(), cases.size());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].behaviour + " at " + device_address(static_cast<int>(i)));
        EXPECT_EQ(rows_named(rows, cases[i].shown_name).size(), 1u)
            << cases[i].shown_name << " among " << ::testing::PrintToString(names_of(rows));
    }
    expect_no_duplicate_rows(rows);
    // Shown at the device's address, and listed as a device whose
    // description could not be read, without a try at the loopback.
    const auto userinfo = rows_named(rows, "UserInfoBox");
    ASSERT_EQ(userinfo.size(), 1u);
    const auto at = std::find_if(cases.begin(), cases.end(),
                                 [](const auto& c) { return c.shown_name == "UserInfoBox"; });
    EXPECT_EQ(userinfo[0].link, device_address(static_cast<int>(at - cases.begin())));
    EXPECT_EQ(userinfo[0].link_colour, "black");
    EXPECT_EQ(loopback.connections(), 0);

    // A 64 MiB description is refused at its first MiB.
    probed.expect_search_bounds("descriptions", 48);
}

// A device may name any address in its LOCATION; the program's own is on the
// very subnet the answer came in on, yet a service of this computer must
// never be reached through it. The device answers by unicast and by NOTIFY
// (admission takes whichever comes first: the same report), so the rule
// holds on either path.
TEST(HostileNetwork, ALocationAtTheProgramsOwnAddressIsNeverFetched) {
    Lab lab(2);
    lab.enter_app_side();
    CountingServer own(Lab::APP_ADDRESS);
    const std::string location = "http://" + std::string(Lab::APP_ADDRESS) + ":" +
                                 std::to_string(own.port()) + "/description.xml";
    lab.start_peer(write_scenario(lab, "own-address.json",
                                  {{{"address", json(device_address(0))},
                                    {"product", json("SelfPointer")},
                                    {"location_text", json(location)},
                                    {"search_answer", json("both")}},
                                   {{"name", json("honest")},
                                    {"address", json(device_address(1))},
                                    {"friendlyName", json("Honest Device")}}}));
    BoxRecorder boxes;
    LabApp lab_app(lab);

    ASSERT_TRUE(lab_app.search());
    const auto rows = ssdp_rows(*lab_app.app);
    // Listed, at the address its LOCATION names, as a device whose
    // description could not be read.
    const auto pointer = rows_named(rows, "SelfPointer");
    ASSERT_EQ(pointer.size(), 1u) << ::testing::PrintToString(names_of(rows));
    EXPECT_EQ(pointer[0].link, Lab::APP_ADDRESS);
    EXPECT_EQ(pointer[0].link_colour, "black");
    EXPECT_EQ(own.connections(), 0);
    // Descriptions were fetched all the while: the honest device's was.
    EXPECT_EQ(rows_named(rows, "Honest Device").size(), 1u);
    EXPECT_GE(testing::description_fetches(lab, "honest"), 1);
}

// The same on IPv6, where one host has many names: its unique-local and
// link-local addresses, loopback, the unspecified address, IPv4-mapped forms
// and a zone that would pick the interface. One server on every address of
// the program's namespace (IPv4 too) counts what any of them reaches; each
// device answers from an address of its own, link-local or unique-local.
TEST(HostileNetwork, Ipv6LocationsAtThisComputerAreNeverFetched) {
    Lab lab(12, -1, true);
    lab.enter_app_side();
    CountingServer here("::");
    const std::string port = ":" + std::to_string(here.port());
    const struct {
        const char* product;
        const char* address;  // the device's, on the device side
        std::string location;
    } pointers[] = {
        {"OwnUniqueLocal", "fd77::1:1", "http://[fd77::1]" + port + "/d.xml"},
        {"OwnLinkLocal", "fe80::1:2%qdev0", "http://[fe80::1]" + port + "/d.xml"},
        {"OwnLinkLocalFromGlobal", "fd77::1:3", "http://[fe80::1]" + port + "/d.xml"},
        {"Loopback6", "fd77::1:4", "http://[::1]" + port + "/d.xml"},
        {"Mapped127", "fd77::1:5", "http://[::ffff:127.0.0.1]" + port + "/d.xml"},
        {"Unspecified6", "fd77::1:6", "http://[::]" + port + "/d.xml"},
        {"Multicast6", "fe80::1:7%qdev0", "http://[ff02::1]" + port + "/d.xml"},
        {"MappedOwn4", "fd77::1:8",
         "http://[::ffff:" + std::string(Lab::APP_ADDRESS) + "]" + port + "/d.xml"},
        {"ZoneOwn", "fe80::1:9%qdev0", "http://[fe80::1%25qapp0]" + port + "/d.xml"},
        {"ZoneLoopback", "fe80::1:a%qdev0", "http://[fe80::1:a%25lo]" + port + "/d.xml"},
        {"OffLink6", "fd77::1:b", "http://[fd78::1:b]" + port + "/d.xml"},
    };
    std::vector<Device> devices;
    for (const auto& p : pointers)
        devices.push_back({{"address", json(p.address)},
                           {"product", json(p.product)},
                           {"location_text", json(p.location)},
                           {"search_answer", json("both")}});
    devices.push_back({{"name", json("honest")},
                       {"address", json("fd77::1:c")},
                       {"friendlyName", json("Honest Six")}});
    lab.start_peer(write_scenario(lab, "own-address6.json", devices));
    BoxRecorder boxes;
    LabApp lab_app(lab);

    ASSERT_TRUE(lab_app.search());
    const auto rows = ssdp_rows(*lab_app.app);
    for (const auto& p : pointers) {
        SCOPED_TRACE(p.product);
        // Listed as a device whose description could not be read.
        const auto pointer = rows_named(rows, p.product);
        ASSERT_EQ(pointer.size(), 1u) << ::testing::PrintToString(names_of(rows));
        EXPECT_NE(pointer[0].link_colour, "blue") << pointer[0].link;
    }
    EXPECT_EQ(here.connections(), 0);
    EXPECT_EQ(rows_named(rows, "Honest Six").size(), 1u);
    EXPECT_GE(testing::description_fetches(lab, "honest"), 1);
}

// A dual-stack device is one row, shown by its IPv4 address. Devices on
// IPv6 that claim its UUID, from a unique-local and from a link-local
// address, must not take that row over: it keeps the device's name and
// link. A claimant whose description was read is listed as itself (which
// one is read depends on which answer comes first), never under the
// device's name.
TEST(HostileNetwork, Ipv6ClaimsOfAListedUuidLeaveItsRowAsShown) {
    Lab lab(10, -1, true);
    const std::string uuid = "5d2f2a8e-0b7c-4c1e-9a57-7a61c0dd0001";
    // The peer gives each device a UUID of its own: the impostors claim the
    // dual-stack device's in their USN and in their description's UDN.
    const std::string claim = json("uuid:" + uuid + "::upnp:rootdevice");
    const std::string udn = json("<UDN>uuid:" + uuid + "</UDN>");
    lab.start_peer(write_scenario(lab, "uuid-claims.json",
                                  {{{"name", json("dual")},
                                    {"address", json("10.99.1.2")},
                                    {"address6", json("fd77::1:2")},
                                    {"uuid", json(uuid)},
                                    {"friendlyName", json("Dual Device")}},
                                   {{"address", json("fd77::1:9")},
                                    {"usn", claim},
                                    {"description_extra", udn},
                                    {"friendlyName", json("Impostor")}},
                                   {{"address", json("fe80::1:a%qdev0")},
                                    {"usn", claim},
                                    {"description_extra", udn},
                                    {"friendlyName", json("Impostor Link")}}}));
    LabApp lab_app(lab);

    ASSERT_TRUE(lab_app.search());
    const auto rows = ssdp_rows(*lab_app.app);
    const auto dual = rows_named(rows, "Dual Device");
    ASSERT_EQ(dual.size(), 1u) << ::testing::PrintToString(names_of(rows));
    EXPECT_EQ(dual[0].link, "http://10.99.1.2:80/");
    EXPECT_EQ(dual[0].link_colour, "blue");
    for (const auto& row : rows) {
        if (row.name == "Dual Device") continue;
        EXPECT_TRUE(row.name == "Impostor" || row.name == "Impostor Link") << row.name;
        EXPECT_EQ(row.link.find("10.99.1.2"), std::string::npos) << row.name;
    }
}

// A command run on the device side, and the file its output goes to.
struct SideCommand {
    std::vector<std::string> argv;
    std::string out;
};

// Two searches in the window, with garbage sent while each runs (`during`)
// and more between them (`between`, while nothing listens but the notify
// socket). After each search every device named in `steady` is one row, no
// row is doubled, and the garbage is at most one row per datagram kind.
// `longest`: the longest pause the window's refresh had.
void searches_through_garbage(Lab& lab, const std::vector<SideCommand>& during,
                              const SideCommand& between, const std::vector<std::string>& steady,
                              Clock::duration& longest) {
    BoxRecorder boxes;
    LabApp lab_app(lab);
    Quorvel2& app = *lab_app.app;
    auto state = std::make_shared<RefreshProbe>();
    probe(app.root(), state);

    for (int search = 1; search <= 2; ++search) {
        SCOPED_TRACE("search " + std::to_string(search));
        app.button().call("invoke");
        for (const SideCommand& command : during)
            lab.start_on_device_side(command.argv, lab.dir / command.out);
        ASSERT_TRUE(pump_until([&] { return lab_app.button_text() == "Searching..."; }, 3s));
        ASSERT_TRUE(pump_until([&] { return lab_app.button_text() == "Search"; }, 15s));

        const auto rows = ssdp_rows(app);
        for (const std::string& name : steady) EXPECT_EQ(rows_named(rows, name).size(), 1u) << name;
        expect_no_duplicate_rows(rows);
        EXPECT_LE(rows.size(), steady.size() + 16u);
        lab.start_on_device_side(between.argv, lab.dir / between.out);
        keep_running(1s);
    }
    state->running = false;
    longest = state->longest;
}

TEST(HostileNetwork, GarbageDatagramsLeaveTheOtherDevicesAndTheNextSearch) {
    Lab lab(3);
    lab.start_peer(write_scenario(lab, "datagrams.json", datagram_devices()));
    // Garbage at the notify socket, by multicast and straight to it, while
    // the search runs; the answers to the search are garbage too.
    Clock::duration longest{};
    searches_through_garbage(
        lab,
        {{hostile_command(5), "hostile-group.out"},
         {hostile_command(5, std::string(Lab::APP_ADDRESS) + ":1900"), "hostile-unicast.out"}},
        {hostile_command(5), "hostile-idle.out"}, {"Steady One", "Steady Two"}, longest);
    if (HasFatalFailure()) return;
    figure("datagrams.longest_refresh_period_ms", seconds(longest) * 1000);
    EXPECT_LT(longest, 1s);
    const std::string peer_log = Lab::read(lab.peer_log);
    EXPECT_NE(peer_log.find("\"what\": \"hostile\""), std::string::npos);
}

// The same garbage over IPv6: at ff02::c and straight at the program's
// unique-local address, from a link-local and a unique-local sender, and as
// the answers of an IPv6 device; meanwhile a link-local device announces
// itself a hundred times a second.
TEST(HostileNetwork, Ipv6GarbageAndAnnouncementsLeaveTheOtherDevicesAndTheNextSearch) {
    Lab lab(6, -1, true);
    lab.start_peer(write_scenario(
        lab, "datagrams6.json",
        {{{"address", json("fd77::1:1")}, {"friendlyName", json("Steady Six")}},
         {{"address", json("fe80::1:2%qdev0")}, {"friendlyName", json("Steady Link")}},
         {{"address", json("fd77::1:3")},
          {"friendlyName", json("Garbage Talker")},
          {"search_answer", json("hostile")}},
         {{"address", json("fe80::1:4%qdev0")},
          {"friendlyName", json("Chatterbox")},
          {"notify_on_start", "true"},
          {"notify_interval", "0.01"},
          {"record", "[]"}}}));
    Clock::duration longest{};
    searches_through_garbage(
        lab,
        {{hostile_command(5, "", "fe80::1:5%qdev0"), "hostile6-group.out"},
         {hostile_command(5, "[fd77::1]:1900", "fd77::1:6"), "hostile6-unicast.out"}},
        {hostile_command(5, "", "fe80::1:5%qdev0"), "hostile6-idle.out"},
        {"Steady Six", "Steady Link", "Chatterbox"}, longest);
    if (HasFatalFailure()) return;
    figure("datagrams6.longest_refresh_period_ms", seconds(longest) * 1000);
    EXPECT_LT(longest, 1s);
    // The garbage went out: each sender said so.
    for (const char* out : {"hostile6-group.out", "hostile6-unicast.out"})
        EXPECT_NE(Lab::read(lab.dir / out).find("sent 80 hostile datagrams"), std::string::npos)
            << out << ": " << Lab::read(lab.dir / out);
}

TEST(HostileNetwork, NotifyFloodDuringAndBetweenSearchesKeepsTheWindowTicking) {
    Lab lab(3);
    lab.start_peer(write_scenario(lab, "flood.json", flood_devices()));
    BoxRecorder boxes;
    LabApp lab_app(lab);
    Quorvel2& app = *lab_app.app;
    keep_running(500ms);
    const long threads_idle = testing::thread_count();
    const long fds_idle = testing::open_fds();
    const long rss_idle = testing::rss_kib();
    auto state = std::make_shared<RefreshProbe>();
    probe(app.root(), state);

    // Ten seconds of 500 announcements a second: a search, a pause, a
    // second search, a pause.
    const long datagrams_before = udp_datagrams_arrived();
    const auto flood_start = Clock::now();
    const pid_t flood = lab.start_on_device_side(flood_command(10), lab.dir / "flood.out");
    // Until the first search the notify socket is in no multicast group:
    // the flood is dropped by the kernel.
    keep_running(500ms);
    const std::vector<std::string> expected = {"Flooder", "Quiet One", "Quiet Two"};
    for (int search = 1; search <= 2; ++search) {
        SCOPED_TRACE("search " + std::to_string(search));
        ASSERT_TRUE(lab_app.search(15s));
        figure("flood.search_button_back_s_" + std::to_string(search),
               seconds(lab_app.back_at - lab_app.searched_at));
        EXPECT_LT(lab_app.back_at - lab_app.searched_at, 6s);
        std::vector<std::string> names;
        for (const auto& row : ssdp_rows(app)) names.push_back(row.name);
        EXPECT_EQ(names, expected);
        keep_running(1500ms);
        EXPECT_EQ(ssdp_rows(app).size(), expected.size());
    }
    pump_until([&] { return ::waitpid(flood, nullptr, WNOHANG) == flood; }, 15s);
    ASSERT_GE(Clock::now() - flood_start, 10s);
    const long datagrams = udp_datagrams_arrived() - datagrams_before;
    state->running = false;

    figure("flood.datagrams_arrived", static_cast<double>(datagrams));
    figure("flood.mean_refresh_period_ms", state->mean_period_ms());
    figure("flood.longest_refresh_period_ms", seconds(state->longest) * 1000);
    figure("flood.threads_idle", static_cast<double>(threads_idle));
    figure("flood.threads_max", static_cast<double>(state->max_threads));
    figure("flood.fds_idle", static_cast<double>(fds_idle));
    figure("flood.fds_max", static_cast<double>(state->max_fds));
    EXPECT_GT(datagrams, 3000);
    EXPECT_LT(state->mean_period_ms(), 200.0);
    EXPECT_LT(state->longest, 1s);
    // One address searched: its two threads and their timers, a few admissions.
    EXPECT_LE(state->max_threads - threads_idle, 24);
    EXPECT_LE(state->max_fds - fds_idle, 24);
    if (kMemoryIsMeasurable) {
        figure("flood.rss_growth_mib", (state->max_rss_kib - rss_idle) / 1024.0);
        EXPECT_LT(state->max_rss_kib - rss_idle, 32 * 1024);
    }
    // Back to idle: the workers of the searches are gone; only the one
    // thread that listens for announcements between searches stays.
    ASSERT_TRUE(app.finder().listening());
    ASSERT_TRUE(pump_until([&] { return testing::thread_count() <= threads_idle + 1; }, 5s))
        << testing::thread_count() << " threads, " << threads_idle
        << " when idle before the first search";
    EXPECT_LE(testing::open_fds(), fds_idle);
}

TEST(HostileNetwork, WideDescriptionsAreListedByNameWithinTheBound) {
    // Twenty devices, each about 1 MB of 100,000 distinct elements: a
    // flattening that is not linear spends hours on them.
    constexpr int kWide = 20;
    Lab lab(kWide + 1);
    std::vector<Device> devices = wide_devices(kWide, 0);
    devices.push_back(
        {{"address", json(device_address(kWide))}, {"friendlyName", json("Plain Device")}});
    lab.start_peer(write_scenario(lab, "wide.json", devices));
    BoxRecorder boxes;
    ProbedApp probed(lab);
    Quorvel2& app = probed.app;

    ASSERT_TRUE(probed.lab_app.search());

    const auto rows = ssdp_rows(app);
    EXPECT_EQ(rows.size(), kWide + 1u);
    for (int i = 0; i < kWide; ++i) {
        const std::string name = "Wide " + std::to_string(i + 1);
        SCOPED_TRACE(name);
        // Read whole: named by its description, linked to its web page.
        const auto shown = rows_named(rows, name);
        ASSERT_EQ(shown.size(), 1u) << ::testing::PrintToString(names_of(rows));
        EXPECT_EQ(shown[0].link, "http://" + device_address(i) + ":80/");
        EXPECT_EQ(shown[0].link_colour, "blue");
    }
    EXPECT_EQ(rows_named(rows, "Plain Device").size(), 1u);
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.boxes()[0].message;
    // Bodies are held within the fetcher's budget (16 MiB), and two are parsed at once.
    probed.expect_search_bounds("wide", 96);
}

TEST(HostileNetwork, DistinctAnswersBeyondTheCapAndSlowDescriptionsCostBoundedWork) {
    // More distinct reports than a search takes, each with a description
    // server that drips: 5000 reports would be 5000 threads and sockets, and
    // 5000 fetches that each last their full 5 s.
    constexpr int kAnswers = 5000;
    Lab lab(1);
    lab.start_peer(write_scenario(lab, "swarm.json", {swarm_device(0, kAnswers)}));
    BoxRecorder boxes;
    LogRecorder logged(log::Level::error);
    ProbedApp probed(lab);
    Quorvel2& app = probed.app;

    ASSERT_TRUE(probed.lab_app.search(30s));

    // The reports let through end as devices whose description could not be
    // read (the search's time ran out on most of them); being from one
    // address without a settings UUID, the list keeps the first of them.
    const auto rows = ssdp_rows(app);
    ASSERT_EQ(rows.size(), 1u) << ::testing::PrintToString(names_of(rows));
    EXPECT_TRUE(rows[0].name.starts_with(kSwarmProduct)) << rows[0].name;
    EXPECT_EQ(rows[0].link, device_address(0));
    EXPECT_EQ(rows[0].link_colour, "black");
    const auto lines = logged.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "ERROR: More than 4096 different SSDP reports in one search; the rest "
                         "are ignored."),
              1)
        << ::testing::PrintToString(lines);
    EXPECT_TRUE(boxes.boxes().empty()) << boxes.boxes()[0].message;
    probed.expect_search_bounds("swarm", 32);
}

// The bound on reports is one for the whole search, whichever family they
// come in on: an IPv4 and an IPv6 device each stay under it, together
// they pass it.
TEST(HostileNetwork, DistinctAnswersOnBothFamiliesShareOneCap) {
    constexpr int kAnswers = 2600;
    Lab lab(2, -1, true);
    lab.start_peer(write_scenario(
        lab, "swarm46.json", {swarm_device(0, kAnswers), swarm_device(1, kAnswers, "fd77::1:2")}));
    BoxRecorder boxes;
    LogRecorder logged(log::Level::error);
    ProbedApp probed(lab);

    ASSERT_TRUE(probed.lab_app.search(30s));

    const auto rows = ssdp_rows(probed.app);
    EXPECT_EQ(rows.size(), 2u) << ::testing::PrintToString(names_of(rows));
    const auto lines = logged.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "ERROR: More than 4096 different SSDP reports in one search; the rest "
                         "are ignored."),
              1)
        << ::testing::PrintToString(lines);
    probed.expect_search_bounds("swarm46", 32);
}

TEST(HostileNetwork, UsnLineFloodKeepsTheErrorReportToItsCap) {
    // Twenty senders of NOTIFYs, every one different and with 300 USN lines
    // that have no UUID: a problem report each, without end.
    constexpr int kSenders = 20;
    constexpr int kBurst = 10;
    constexpr int kUsnLines = 300;
    Lab lab(2 + kSenders);
    lab.start_peer(write_scenario(lab, "usn.json", {datagram_devices()[0], datagram_devices()[1]}));
    BoxRecorder boxes;
    ProbedApp probed(lab);
    Quorvel2& app = probed.app;
    const auto usn_flood = [&](double rate, double seconds_long, const std::string& to) {
        std::vector<std::string> options = {
            "--distinct",         "--usn-lines", std::to_string(kUsnLines),   "--rate",
            std::to_string(rate), "--seconds",   std::to_string(seconds_long)};
        for (int i = 0; i < kSenders; ++i) {
            options.push_back("--from");
            options.push_back(device_address(2 + i));
        }
        if (!to.empty()) {
            options.push_back("--to");
            options.push_back(to);
        }
        return peer_flood(options);
    };
    // A burst straight at port 1900 first: it waits in the socket and is
    // read as soon as the search listens, before the report is shown.
    const long delivered = testing::snmp_counter("Ip", "InDelivers");
    const pid_t burst = lab.start_on_device_side(
        usn_flood(1000, kBurst / 1000.0, std::string(Lab::APP_ADDRESS) + ":1900"),
        lab.dir / "usn-burst.out");
    ASSERT_TRUE(pump_until([&] { return ::waitpid(burst, nullptr, WNOHANG) == burst; }, 10s));
    ASSERT_TRUE(pump_until(
        [&] { return testing::snmp_counter("Ip", "InDelivers") - delivered >= kBurst; }, 5s));
    // Then the flood on the SSDP group, for the whole search.
    lab.start_on_device_side(usn_flood(200, 6, ""), lab.dir / "usn-flood.out");

    ASSERT_TRUE(probed.lab_app.search());

    // The box of the search: the first hundred problems, and their count.
    const auto count = [](const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (std::size_t at = text.find(part); at != std::string::npos;
             at = text.find(part, at + part.size()))
            ++n;
        return n;
    };
    const std::string left_out_end = " more problems were left out.";
    const auto boxes_shown = boxes.boxes();
    ASSERT_EQ(boxes_shown.size(), 1u);
    const std::string& box = boxes_shown[0].message;
    EXPECT_EQ(boxes_shown[0].title, "Error");
    figure("usn.box_bytes", static_cast<double>(box.size()));
    EXPECT_EQ(count(box, "has incorrect format"), ErrorReport::MAX_ENTRIES);
    EXPECT_EQ(count(box, "\n\n\u2026 and "), 1u);
    EXPECT_TRUE(box.ends_with(left_out_end))
        << box.substr(box.size() - std::min<std::size_t>(box.size(), 200));
    EXPECT_LT(box.size(), ErrorReport::MAX_ENTRIES * 1024);
    // The report goes on counting what the flood brings after the box.
    const std::string report = app.finder().report().copy();
    EXPECT_EQ(count(report, "has incorrect format"), ErrorReport::MAX_ENTRIES);
    const std::size_t last = report.rfind("\u2026 and ");
    ASSERT_NE(last, std::string::npos);
    const long left_out = std::stol(report.substr(last + std::string("\u2026 and ").size()));
    figure("usn.problems_left_out", static_cast<double>(left_out));
    EXPECT_GE(left_out, kBurst * kUsnLines - static_cast<long>(ErrorReport::MAX_ENTRIES));

    // One row per sender (each repeats one record), besides the steady devices.
    const auto rows = ssdp_rows(app);
    EXPECT_EQ(rows.size(), 2u + kSenders);
    EXPECT_EQ(rows_named(rows, "Steady One").size(), 1u);
    EXPECT_EQ(rows_named(rows, "Steady Two").size(), 1u);
    EXPECT_EQ(rows_named(rows, "Flooder").size(), static_cast<std::size_t>(kSenders));
    expect_no_duplicate_rows(rows);
    probed.expect_search_bounds("usn", 32);
}

TEST(HostileNetwork, LegacyFloodFromManySendersStopsAtItsCaps) {
    // More legacy devices than a search lists, spread over a second, and ten
    // that keep talking for six: without its caps the legacy search lists
    // them all and listens as long as they talk.
    constexpr int kSenders = 1100;
    constexpr int kTalkers = 10;
    Lab lab(kSenders);
    std::vector<Device> devices;
    for (int i = 0; i < kSenders; ++i) {
        Device d = {{"address", json(device_address(i))},
                    {"kind", json("legacy")},
                    {"legacy_delay", std::to_string(static_cast<double>(i) / kSenders)},
                    {"record", "[]"}};
        if (i < kTalkers) {
            d.emplace_back("legacy_repeat", "60");
            d.emplace_back("legacy_interval", "0.1");
        }
        devices.push_back(d);
    }
    lab.start_peer(write_scenario(lab, "legacy.json", devices));
    BoxRecorder boxes;
    LogRecorder logged(log::Level::error);
    ProbedApp probed(lab);
    Quorvel2& app = probed.app;

    ASSERT_TRUE(probed.lab_app.search());
    ASSERT_TRUE(pump_until([&] { return !app.finder().status().legacy_busy; }, 15s));
    const double listened = seconds(Clock::now() - probed.lab_app.searched_at);
    ASSERT_TRUE(pump_until([&] { return legacy_rows(app).size() >= LEGACY_MAX_DEVICES; }, 5s))
        << legacy_rows(app).size() << " legacy rows";
    keep_running(300ms);

    figure("legacy.listened_s", listened);
    // At most 3 s after its first request, however long the talkers talk.
    EXPECT_LT(listened, seconds(LEGACY_LISTEN_MAX) + 1.5);
    const auto rows = legacy_rows(app);
    EXPECT_EQ(rows.size(), LEGACY_MAX_DEVICES);
    EXPECT_EQ(std::set<std::string>(rows.begin(), rows.end()).size(), rows.size());
    EXPECT_TRUE(ssdp_rows(app).empty());
    const auto lines = logged.lines();
    EXPECT_EQ(std::count(lines.begin(), lines.end(),
                         "ERROR: More than 1024 devices answered the legacy search; the rest are "
                         "ignored."),
              1)
        << ::testing::PrintToString(lines);
    probed.expect_search_bounds("legacy", 48);
}

// The source port of the first settings request the devices saw, from the peer's log.
std::optional<int> settings_request_port(LogWatch& log) {
    const std::optional<std::string> line = log.found();
    if (!line) return std::nullopt;
    const std::string from = "\"from\": [\"" + std::string(Lab::APP_ADDRESS) + "\", ";
    const std::size_t at = line->find(from);
    if (at == std::string::npos) return std::nullopt;
    return std::stoi(line->substr(at + from.size()));
}

TEST(HostileNetwork, NotifyStormDuringASettingsChangeEndsEachVerdictPhaseInTime) {
    // A device that never gives its verdict, and a storm at both places the
    // change listens: the multicast group (phase 2) and, straight at it, the
    // request's own socket (phase 1); every second datagram is not UTF-8.
    const std::string target = "5e771265-0000-4000-8000-000000000001";
    Lab lab(3);
    std::vector<Device> devices = flood_devices();
    devices[0].emplace_back("uuid", json(target));
    lab.start_peer(write_scenario(lab, "storm.json", devices));
    BoxRecorder boxes;
    ProbedApp probed(lab);
    Quorvel2& app = probed.app;
    lab.start_on_device_side(flood_command(12, {"--non-utf8"}), lab.dir / "storm-group.out");
    LogWatch requests(lab.peer_log, "\"event\": \"settings\"");

    const auto started = Clock::now();
    app.change_ip_multicast(target, {"pw", 1, "192.168.2.1", "255.255.0.0", "192.168.1.1"});
    std::optional<int> port;
    ASSERT_TRUE(
        pump_until([&] { return (port = settings_request_port(requests)).has_value(); }, 3s));
    lab.start_on_device_side(
        flood_command(12, {"--non-utf8", "--to",
                           std::string(Lab::APP_ADDRESS) + ":" + std::to_string(*port)}),
        lab.dir / "storm-direct.out");
    ASSERT_TRUE(pump_until([&] { return !boxes.boxes().empty(); }, 20s));
    const auto verdict_box = Clock::now() - started;
    ASSERT_TRUE(pump_until([&] { return !app.finder().status().changing_settings; }, 5s));
    keep_running(300ms);

    figure("settings_storm.verdict_box_s", seconds(verdict_box));
    // Each phase ends 3 s after it began however much arrives. The group
    // storm keeps phase 2 busy that long (silence would end it after 0.5 s);
    // the direct storm starts only once the request's port was read from the
    // peer's log, which on a loaded machine may come after phase 1 ended in silence.
    EXPECT_LT(verdict_box, 2 * VERDICT_PHASE_MAX + 1500ms);
    EXPECT_GT(verdict_box, VERDICT_PHASE_MAX);
    const auto shown = boxes.boxes();
    ASSERT_EQ(shown.size(), 1u) << shown.back().title << ": " << shown.back().message;
    EXPECT_EQ(shown[0].title, CHANGE_SETTINGS_TITLE);
    EXPECT_EQ(shown[0].icon, tk::BoxIcon::warning);
    EXPECT_TRUE(app.finder().report().copy().empty()) << app.finder().report().copy();
    probed.expect_process_bounds("settings_storm", 16);
}

// ---- The real program, closed in the middle --------------------------------

// An X server of the test's own: the close cases find the program's window
// by its title, which a GUI test running beside them on a shared display may
// show too (Tk sets no _NET_WM_PID to tell them apart). Its display number is
// claimed with Xvfb's lock file (tests/tools/xvfb-start); number and pid live in `dir`.
class PrivateXServer {
  public:
    explicit PrivateXServer(const std::filesystem::path& dir) {
        const auto log = dir.string() + ".log";
        if (Lab::run({std::string(QUORVEL_SOURCE_DIR) + "/tests/tools/xvfb-start", dir.string()},
                     log) != 0)
            throw std::runtime_error("Xvfb did not start: " + Lab::read(log));
        std::ifstream(dir / "pid") >> _pid;
        std::string number;
        std::ifstream(dir / "display") >> number;
        if (_pid <= 0 || number.empty()) throw std::runtime_error("Xvfb did not start");
        display = ":" + number;
    }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;
    ~PrivateXServer() {
        // Not our child (the starter left it running on its own): wait until
        // it is gone or only a zombie for its new parent to collect.
        ::kill(_pid, SIGTERM);
        for (int i = 0; i < 50 && running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }

    std::string display;

  private:
    bool running() const {
        std::ifstream stat("/proc/" + std::to_string(_pid) + "/stat");
        std::string pid, name, state;
        return stat >> pid >> name >> state && state != "Z";
    }

    pid_t _pid = -1;
};

// build/app/quorvel on the lab's application side, with the test's display.
class LabProgram {
  public:
    explicit LabProgram(const Lab& lab)
        : out(lab.dir / "program.out"), err(lab.dir / "program.err") {
        pid = Lab::spawn({std::string(QUORVEL_SOURCE_DIR) + "/tests/tools/netlab", "exec", lab.name,
                          "app", std::string(QUORVEL_BINARY_DIR) + "/app/quorvel"},
                         out, err);
    }
    LabProgram(const LabProgram&) = delete;
    LabProgram& operator=(const LabProgram&) = delete;
    ~LabProgram() {
        if (!status) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }

    bool running() {
        if (status) return false;
        int raw = 0;
        if (::waitpid(pid, &raw, WNOHANG) != pid) return true;
        status = raw;
        return false;
    }
    // Waits for the program to end; its exit status, or nothing when it is
    // still running at the deadline or was ended by a signal.
    std::optional<int> wait_exit(std::chrono::seconds deadline) {
        const auto end = Clock::now() + deadline;
        while (running() && Clock::now() < end) std::this_thread::sleep_for(5ms);
        if (!status || !WIFEXITED(*status)) return std::nullopt;
        return WEXITSTATUS(*status);
    }

    pid_t pid = -1;
    std::optional<int> status;
    std::filesystem::path out;
    std::filesystem::path err;
};

std::vector<std::string> lines_of(const std::filesystem::path& file) {
    std::istringstream text(Lab::read(file));
    std::vector<std::string> lines;
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

struct CloseCase {
    const char* name;
    int devices;
    std::function<std::vector<Device>(const Lab&)> scenario;
    // Started on the device side right after the Search click.
    std::vector<std::vector<std::string>> disturbances;
    // From the Search click to the close request.
    std::chrono::milliseconds close_after;
};

std::vector<CloseCase> close_cases() {
    return {
        {"Texts",
         9,
         [](const Lab& lab) {
             std::filesystem::create_directories(lab.dir / "marks");
             return text_devices(lab.dir / "marks").devices;
         },
         {},
         1200ms},
        // After the listening, while the slow and silent descriptions are still fetched.
        {"BrokenDescriptions",
         static_cast<int>(description_cases().size()),
         [](const Lab&) { return description_devices(); },
         {},
         3000ms},
        {"BrokenDescriptionsEarly",
         static_cast<int>(description_cases().size()),
         [](const Lab&) { return description_devices(); },
         {},
         1200ms},
        {"GarbageDatagrams",
         3,
         [](const Lab&) { return datagram_devices(); },
         {hostile_command(20), hostile_command(20, std::string(Lab::APP_ADDRESS) + ":1900")},
         1200ms},
        {"NotifyFlood", 3, [](const Lab&) { return flood_devices(); }, {flood_command(10)}, 1200ms},
        // All at once, while answers still come and descriptions are fetched
        // and parsed: 100 wide descriptions, 4096 distinct answers whose
        // descriptions drip, and the NOTIFY flood.
        {"WorstCase",
         104,
         [](const Lab&) {
             std::vector<Device> devices = flood_devices();
             const auto wide = wide_devices(100, 3);
             devices.insert(devices.end(), wide.begin(), wide.end());
             devices.push_back(swarm_device(103, static_cast<int>(AdmissionGate::MAX_ADMISSIONS)));
             return devices;
         },
         {flood_command(10)},
         2000ms},
    };
}

void PrintTo(const CloseCase& c, std::ostream* out) {
    *out << c.name;
}

class CloseInTheMiddle : public ::testing::TestWithParam<CloseCase> {};

TEST_P(CloseInTheMiddle, WindowGoesInTimeAndTheProgramEndsInOrder) {
    const CloseCase& c = GetParam();
    Lab lab(c.devices);
    lab.start_peer(write_scenario(lab, "scenario.json", c.scenario(lab)));
    // The program, xdotool and this test's own X connection all use it.
    PrivateXServer xserver(lab.dir / "x");
    ::setenv("DISPLAY", xserver.display.c_str(), 1);
    testing::XDisplay x;
    LabProgram program(lab);
    const auto window = x.find("Quorvel 2.0.12", 20s);
    ASSERT_TRUE(window) << Lab::read(program.err);

    // The Search button stretches across the top of the window. The devices
    // log the program's M-SEARCH; a click that came before the program could
    // take it is given again.
    LogWatch peer_log(lab.peer_log, "M-SEARCH * HTTP/1.1");
    Clock::time_point clicked;
    bool searching = false;
    for (int attempt = 0; attempt < 3 && !searching; ++attempt) {
        clicked = Clock::now();
        ASSERT_EQ(Lab::run({"/usr/bin/xdotool", "mousemove", "--window", std::to_string(*window),
                            "290", "18", "click", "1"},
                           lab.dir / "xdotool.out"),
                  0)
            << Lab::read(lab.dir / "xdotool.out");
        // (No toolkit in this process: a plain wait.)
        searching = test::wait_for([&] { return peer_log.found().has_value(); }, 3s);
    }
    ASSERT_TRUE(searching) << "the clicks started no search";
    for (std::size_t i = 0; i < c.disturbances.size(); ++i)
        lab.start_on_device_side(c.disturbances[i],
                                 lab.dir / ("disturbance" + std::to_string(i) + ".out"));
    std::this_thread::sleep_for(c.close_after - (Clock::now() - clicked));
    ASSERT_TRUE(program.running()) << Lab::read(program.err);

    const auto asked = Clock::now();
    x.ask_to_close(*window);
    while (x.exists(*window) && Clock::now() - asked < 10s) std::this_thread::sleep_for(5ms);
    const double gone = seconds(Clock::now() - asked);
    const auto status = program.wait_exit(15s);
    const double ended = seconds(Clock::now() - asked);
    if (program.running() && std::filesystem::exists("/usr/bin/gdb")) {
        // Where it hangs, for the failure below.
        Lab::run({"/usr/bin/gdb", "-p", std::to_string(program.pid), "-batch", "-ex",
                  "thread apply all bt"},
                 lab.dir / "program.stacks");
        std::fprintf(stderr, "%s\n", Lab::read(lab.dir / "program.stacks").c_str());
    }
    figure(std::string(c.name) + ".window_gone_s", gone);
    figure(std::string(c.name) + ".process_ended_s", ended);

    // The listening threads stop at once and every fetch ends (about 0.2 s),
    // then the deferred destroy; the process ends right after its window.
    EXPECT_LT(gone, 1.5);
    EXPECT_LT(ended, 1.5);
    ASSERT_EQ(status, 0) << Lab::read(program.err);
    const auto out = lines_of(program.out);
    ASSERT_FALSE(out.empty());
    EXPECT_EQ(out.front(), "Starting quorvel version 2.0.12.");
    EXPECT_EQ(out.back(), "End.");
    if (std::string(c.name) == "Texts") {
        EXPECT_TRUE(files_in(lab.dir / "marks").empty());
    }
}

INSTANTIATE_TEST_SUITE_P(HostileNetwork, CloseInTheMiddle, ::testing::ValuesIn(close_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace quorvel
