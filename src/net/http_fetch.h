#pragma once
// HTTP GET for device descriptions, many at once on one thread: a device on
// the local network decides what it sends, so every wait, the body size, the
// memory all bodies may take together and where redirects may lead are
// bounded; and a thousand devices answering together cost one thread, not
// a thousand.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quorvel::net {

struct HttpLimits {
    std::chrono::milliseconds connect_timeout{1000};
    // The transfer ends when less than one byte arrived during this long.
    std::chrono::milliseconds no_data_timeout{1000};
    // The whole fetch, redirects included: a device dripping bytes cannot hold it longer.
    std::chrono::milliseconds total_timeout{5000};
    std::size_t max_body_bytes = std::size_t{1024} * 1024;
    long max_redirects = 10;
};

enum class HttpError {
    none,
    bad_url,    // not an http or https URL (also a redirect to another scheme)
    refused,    // a redirect to another host or port, or a URL with user information
    transport,  // refused connection, reset, TLS failure, too many redirects...
    timeout,    // a connect, no-data or whole-fetch limit passed
    too_large,  // the body is larger than max_body_bytes
    cancelled,  // ended by cancel_group_at, close or the fetcher's end
};

// The outcome of one fetch, as a value: a transport failure is as expected as
// a 404 when devices come and go.
struct HttpResponse {
    HttpError error = HttpError::none;
    std::string message;  // why the fetch failed; empty when error is none
    long status = 0;      // the final response's status; 0 without a response
    std::string body;     // the final response's body (may be partial after a failure)

    // A complete 2xx response.
    bool ok() const { return error == HttpError::none && status >= 200 && status < 300; }
};

// Sets libcurl up. Call it at program start, in the main thread, before any
// fetcher exists (curl_global_init is not safe against other threads using
// libcurl). Throws std::runtime_error, on every call, when libcurl could not
// be set up.
void http_global_init();

// The parts of an http or https URL that decide where a fetch goes; absent
// for anything libcurl would not fetch as such a URL.
struct UrlTarget {
    std::string scheme;  // "http" or "https", lower case
    std::string host;    // as written (an IPv4 address text for devices)
    int port = 0;        // as written, else the scheme's (80, 443)
    bool has_user_info = false;
    // An IPv6 zone ("%25eth0") names an interface of the computer that
    // fetches: never the device's to choose.
    bool has_zone = false;
};
std::optional<UrlTarget> url_target(std::string_view url);

// Redirects are followed only on the host and port of `url` (the host
// compared as written), so that whatever decided `url` may be fetched also
// holds for where the fetch ends; URLs with user information never.
struct FetchRequest {
    std::string url;
    HttpLimits limits;
    // Fetches of one group can be ended together (cancel_group_at).
    unsigned long group = 0;
    // The interface ("eth0") through which a link-local host is reached;
    // empty for any other host.
    std::string zone = {};
};

// A finished fetch: the response, and its body's share of the fetcher's
// memory budget, given back when the last copy of `budget_share` goes. Keep
// it as long as the body is in use; drop it as soon as it is not.
struct Fetched {
    HttpResponse response;
    std::shared_ptr<void> budget_share;
};
using FetchDone = std::function<void(Fetched)>;

struct FetcherLimits {
    // Transfers under way at once; more wait in the queue.
    std::size_t max_transfers = 256;
    // Body bytes held at once, by transfers under way and by finished bodies
    // not yet given back. Transfers past it pause; the oldest one goes on
    // while no finished body is held, so fetching never stalls for good.
    std::size_t body_budget = std::size_t{16} * 1024 * 1024;
};

// Drives every fetch on one thread of its own through libcurl's multi
// interface. Sends no headers of its own beyond what HTTP needs, uses no
// proxy, keeps no connection open after a fetch.
class HttpFetcher {
  public:
    // Starts the fetcher's thread. Throws std::runtime_error when libcurl
    // cannot start.
    explicit HttpFetcher(FetcherLimits limits = {});
    HttpFetcher(const HttpFetcher&) = delete;
    HttpFetcher& operator=(const HttpFetcher&) = delete;
    // Ends every fetch (each `done` runs with HttpError::cancelled) and joins
    // the thread.
    ~HttpFetcher();

    // Any thread. Queues a fetch; `done` runs exactly once, on the fetcher's
    // thread, with its outcome. `done` must be quick and must not destroy
    // the fetcher; it may queue further fetches.
    void fetch(FetchRequest request, FetchDone done);
    // Any thread. Ends every fetch queued or under way (each `done` runs with
    // HttpError::cancelled and the message `why`) and every one queued from
    // now on, without starting it: a thread that hands over a fetch just after
    // the close cannot keep it going. Returns at once; the ends follow within
    // a moment.
    void close(std::string why);
    // Any thread. At `when`, ends the fetches of `group` that are queued or
    // under way then, as close does; those queued later are not touched.
    void cancel_group_at(unsigned long group, std::chrono::steady_clock::time_point when,
                         std::string why);
    // Any thread. Fetches whose `done` has not returned yet.
    std::size_t pending() const;
    // Any thread. Body bytes held now (for tests and figures).
    std::size_t body_bytes_held() const;

    // The fetcher's own bookkeeping, declared here for its libcurl callbacks.
    struct Transfer;
    struct Budget;

  private:
    struct Loop;
    void run();

    std::shared_ptr<Budget> _budget;
    const FetcherLimits _limits;
    void* _multi = nullptr;  // CURLM*, used by the fetcher's thread only (and curl_multi_wakeup)

    // At `when`, ends the fetches of `group` (all groups when absent).
    struct CancelOrder {
        std::chrono::steady_clock::time_point when;
        std::optional<unsigned long> group;
        std::string why;
        bool covers(const Transfer& transfer) const;
    };

    // guards _queue, _pending, _next_number, _orders, _closed and _stopping
    mutable std::mutex _mutex;
    std::deque<std::unique_ptr<Transfer>> _queue;
    std::size_t _pending = 0;
    unsigned long _next_number = 0;
    std::vector<CancelOrder> _orders;
    // Why the fetcher was closed; once set, nothing queued is started.
    std::optional<std::string> _closed;
    bool _stopping = false;
    std::thread _thread;
};

}  // namespace quorvel::net
