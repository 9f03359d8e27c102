#pragma once
// Device admission for all the answers of a search at a cost bounded by
// constants: descriptions are fetched on one thread (many transfers at
// once), turned into rows on a small pool of workers, and whatever is still
// pending when the search's time is up ends as a failed fetch ends.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "discovery/ssdp_parser.h"
#include "error_report.h"
#include "net/http_fetch.h"
#include "net/ip_address.h"
#include "net/udp_socket.h"
#include "quorveldevice/device_registry.h"
#include "thread/event.h"
#include "thread/worker_pool.h"

namespace quorvel {

class DeviceRegistry;

// Threads that turn fetched descriptions into rows: parsing a wide
// description is the one step of an admission that costs CPU.
inline constexpr std::size_t ADMISSION_WORKERS = 2;
// A search's first answer from an IPv6 address of a device (by UUID) waits
// this long before its description is read: most dual-stack devices'
// IPv4 answers come within it (each copy is answered at random within MX,
// on each family), and the device is then read once, over IPv4, instead of
// on both families. An IPv6-only device's row comes this much later; the
// search's end releases every answer still waiting.
inline constexpr std::chrono::milliseconds IPV6_ANSWER_HOLD{1000};
// The line a description still unread at the search's end gets.
inline constexpr const char* ADMISSION_TIME_UP_TEXT =
    "the search ended before the description arrived";

// What admission needs of the application; everything pointed to outlives
// the pipeline.
struct AdmissionContext {
    DeviceRegistry* registry = nullptr;
    ErrorReport* report = nullptr;
    const Event* destroy_flag = nullptr;
    // Where the "Exception for xml_dict" lines of unread descriptions go.
    std::ostream* out = &std::cout;
    net::HttpLimits limits;
    net::FetcherLimits fetcher;
};

class AdmissionPipeline {
  public:
    using Clock = std::chrono::steady_clock;

    // Starts the fetcher's thread and the workers. Throws std::runtime_error
    // when libcurl cannot start.
    explicit AdmissionPipeline(AdmissionContext ctx);
    AdmissionPipeline(const AdmissionPipeline&) = delete;
    AdmissionPipeline& operator=(const AdmissionPipeline&) = delete;
    // stop(), then joins every thread.
    ~AdmissionPipeline();

    // Any thread, never blocks. Admits the device that sent `data_dict`,
    // found through the local address `adapter`: fetches its description
    // when description_fetch_refusal allows it (against the addresses the
    // last begin_search gave), then adds the device to the registry (with
    // its record when the description cannot be read). Failures go to the
    // error report. `heard`: what the report said of the device's presence,
    // kept with its row (none: the row never goes). `of_search` false: an
    // announcement between searches, which no search's deadline (finish_by)
    // ends. `typed_host`: the host of a description URL the operator typed,
    // allowed as the sender would be (empty for an answer).
    // A search's answer from an IPv6 address of a device (by the UUID of
    // `heard`) whose description this search already reads or has read
    // from an address that shows it as well (IPv4, or a routable address
    // before a link-local one) is not fetched again: the device's row lists
    // the address. The first such answer of a device waits IPV6_ANSWER_HOLD
    // for a better one (counted as busy meanwhile).
    void admit(const SSDPRecord& data_dict, const net::Sender& addr, const std::string& adapter,
               const std::optional<Heard>& heard = std::nullopt, bool of_search = true,
               const std::string& typed_host = {});
    // Any thread. A new search begins on a computer whose addresses are
    // `own` (every interface's, with their subnets): what it hands over from
    // now on is one group for finish_by, and its descriptions are never
    // fetched from these addresses. Before the first call none is known.
    void begin_search(std::vector<net::LocalAddress> own);
    // Any thread. The computer's addresses changed between searches: its
    // descriptions are never fetched from `own` from now on.
    void set_own_addresses(std::vector<net::LocalAddress> own);
    // Any thread. The admissions of the current search (handed over since
    // begin_search, also after this call) still fetching at `deadline` end
    // as a failed fetch ends. The search's answers are all in: those
    // waiting for a better address are read now.
    void finish_by(Clock::time_point deadline);
    // Any thread. True while an admission is queued, fetching or being
    // turned into a row.
    bool busy() const;
    // Any thread. True while an admission of a search (not an announcement
    // between searches) is queued, fetching or being turned into a row.
    bool search_busy() const;
    // Any thread. The program is closing: every fetch ends at once, also one
    // handed over later, queued work is dropped, nothing more is added.
    // Returns at once.
    void stop();

  private:
    // A device (by UUID) whose description this search reads: how well the
    // best address it is read from shows it (see address_rank), whether its
    // row is made, and the IPv6 addresses heard meanwhile.
    struct Claim {
        int rank = 0;
        bool done = false;
        struct Waiting {
            SSDPRecord record;
            net::Sender addr;
            std::string adapter;
            Heard heard;
        };
        std::vector<Waiting> waiting;
        // The best IPv6 answer so far, unread while it waits for a better
        // address (see IPV6_ANSWER_HOLD).
        std::optional<Waiting> held;
    };
    // When a held answer is due to be read.
    struct Hold {
        Clock::time_point due;
        std::string identity;
    };
    // True when the answer needs no fetch of its own (its address is, or
    // will be, added to the device's row); else the device is claimed.
    bool claimed(const SSDPRecord& data_dict, const net::Sender& addr, const std::string& adapter,
                 const Heard& heard);
    // On a worker, after a claimed device's row was made (or refused): the
    // addresses that waited for it are added.
    void claim_done(const std::string& identity);
    // The held answer of `identity`, if still held, is read now.
    void release_held(const std::string& identity);
    // Every held answer is read now.
    void release_all_held();
    // The hold thread: reads each held answer when it is due.
    void run_holds();
    // An answer's address added to its device's row; fetched after all
    // when the device has no row.
    void add_address(const SSDPRecord& data_dict, const net::Sender& addr,
                     const std::string& adapter, const Heard& heard);
    // The fetch and the rest of one admission.
    void fetch(const SSDPRecord& data_dict, const net::Sender& addr, const std::string& adapter,
               const std::optional<Heard>& heard, bool of_search, const std::string& typed_host);

    // On a worker: the rest of one admission.
    void finish(const SSDPRecord& data_dict, const net::Sender& addr, const std::string& adapter,
                const std::optional<Heard>& heard, net::Fetched fetched);
    // Any worker: writes a whole line to the context's stream; the workers
    // take turns, so lines never mix and a plain stream is safe.
    void write_out(std::string_view text);

    AdmissionContext _ctx;
    std::mutex _out_lock;
    // The current search's fetch group; announcements between searches have
    // a group of their own.
    static constexpr unsigned long ANNOUNCED_GROUP = ~0UL;
    std::atomic<unsigned long> _search{0};
    mutable std::mutex _own_lock;  // guards _own
    std::shared_ptr<const std::vector<net::LocalAddress>> _own =
        std::make_shared<const std::vector<net::LocalAddress>>();
    std::mutex _claims_lock;                         // guards _claims, _holds, _stopping
    std::unordered_map<std::string, Claim> _claims;  // of the current search, by identity
    std::deque<Hold> _holds;                         // in the order they fall due
    bool _stopping = false;
    std::condition_variable _holds_changed;
    // Admissions of searches from admit() until their worker is through.
    std::atomic<std::size_t> _of_searches{0};
    // Answers held (see IPV6_ANSWER_HOLD), also counted in _of_searches.
    std::atomic<std::size_t> _held{0};
    // Declared before the fetcher: the fetcher's last callbacks (at its end)
    // still hand work to the pool, which drops it once stopped.
    WorkerPool _workers;
    net::HttpFetcher _fetcher;
    std::thread _hold_thread;  // last: it reads answers through the fetcher
};

}  // namespace quorvel
