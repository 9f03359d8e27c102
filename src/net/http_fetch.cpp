#include "net/http_fetch.h"

#include <net/if.h>

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <initializer_list>
#include <stdexcept>
#include <vector>

namespace quorvel::net {

void http_global_init() {
    // libcurl's set-up has OpenSSL load the text of every libcrypto error
    // code and a by-name table of every cipher: most of a megabyte of pages
    // touched in every run. A description fetch shows neither: a TLS
    // failure is described by libssl's texts, which stay, and TLS finds its
    // ciphers through OpenSSL's providers, not by those names. Marking them
    // done first leaves them out.
    static const bool crypto_ready =
        OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CRYPTO_STRINGS | OPENSSL_INIT_NO_ADD_ALL_CIPHERS,
                            nullptr) == 1;
    if (!crypto_ready) throw std::runtime_error("OPENSSL_init_crypto failed");
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (result != CURLE_OK)
        throw std::runtime_error(std::string("curl_global_init: ") + curl_easy_strerror(result));
}

namespace {

using Clock = std::chrono::steady_clock;

struct EasyCleanup {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

struct UrlCleanup {
    void operator()(CURLU* handle) const noexcept { curl_url_cleanup(handle); }
};

template <class T>
void set(CURL* handle, CURLoption option, T value) {
    const CURLcode result = curl_easy_setopt(handle, option, value);
    if (result != CURLE_OK)
        throw std::runtime_error(std::string("curl_easy_setopt: ") + curl_easy_strerror(result));
}

std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// One part of a parsed URL; absent when the URL has none.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned int flags = 0) {
    char* value = nullptr;
    if (curl_url_get(url, part, &value, flags) != CURLUE_OK || value == nullptr)
        return std::nullopt;
    std::string text(value);
    curl_free(value);
    return text;
}

long to_ms(std::chrono::milliseconds duration) {
    return static_cast<long>(std::max<std::chrono::milliseconds::rep>(1, duration.count()));
}

}  // namespace

std::optional<UrlTarget> url_target(std::string_view url) {
    std::unique_ptr<CURLU, UrlCleanup> parsed(curl_url());
    if (!parsed) throw std::bad_alloc();
    // Only what libcurl itself would fetch: no guessing of a missing scheme.
    const std::string text(url);
    if (curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
        return std::nullopt;
    UrlTarget target;
    target.scheme = lower(url_part(parsed.get(), CURLUPART_SCHEME).value_or(""));
    if (target.scheme != "http" && target.scheme != "https") return std::nullopt;
    const auto host = url_part(parsed.get(), CURLUPART_HOST);
    if (!host || host->empty()) return std::nullopt;
    target.host = *host;
    const auto port = url_part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
    if (!port) return std::nullopt;
    target.port = std::stoi(*port);
    target.has_user_info = url_part(parsed.get(), CURLUPART_USER).has_value() ||
                           url_part(parsed.get(), CURLUPART_PASSWORD).has_value();
    target.has_zone = url_part(parsed.get(), CURLUPART_ZONEID).has_value();
    return target;
}

// The memory all bodies take together. Counted by the fetcher's thread as
// bytes arrive; given back by whichever thread drops a finished body.
struct HttpFetcher::Budget {
    explicit Budget(std::size_t capacity_) : capacity(capacity_) {}
    const std::size_t capacity;
    std::atomic<std::size_t> running{0};  // bytes of transfers under way
    std::atomic<std::size_t> held{0};     // bytes of finished bodies not yet given back
    std::mutex wake_lock;                 // guards multi
    CURLM* multi = nullptr;  // woken when bytes come back; null once the fetcher is gone

    std::size_t used() const { return running.load() + held.load(); }
    void give_back(std::size_t bytes) {
        held -= bytes;
        std::lock_guard lock(wake_lock);
        if (multi != nullptr) curl_multi_wakeup(multi);
    }
    void wake_through(CURLM* handle) {
        std::lock_guard lock(wake_lock);
        multi = handle;
    }
};

struct HttpFetcher::Transfer {
    FetchRequest request;
    // Where the request's URL goes; redirects may not leave it.
    std::optional<UrlTarget> origin;
    FetchDone done;
    unsigned long number = 0;  // queue order: the lowest one under way is the oldest
    EasyHandle easy;
    std::string url;  // the URL being fetched now (after redirects)
    long redirects = 0;
    Clock::time_point started;
    // The last moment the device sent anything (or the transfer began or
    // went on after a pause): silence is measured from here.
    Clock::time_point last_data;
    HttpResponse response;
    bool too_large = false;
    bool paused = false;
    bool oldest = false;  // set by the loop before each drive: may go past the budget
    Budget* budget = nullptr;
    char error_text[CURL_ERROR_SIZE] = {};
};

namespace {

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<HttpFetcher::Transfer*>(user);
    const std::size_t bytes = size * count;
    transfer->last_data = Clock::now();
    std::string& body = transfer->response.body;
    if (bytes > transfer->request.limits.max_body_bytes - body.size()) {
        transfer->too_large = true;
        return 0;  // makes curl stop with CURLE_WRITE_ERROR
    }
    auto& budget = *transfer->budget;
    const bool may_overrun = transfer->oldest && budget.held.load() == 0;
    if (budget.used() + bytes > budget.capacity && !may_overrun) {
        transfer->paused = true;
        return CURL_WRITEFUNC_PAUSE;  // curl keeps the bytes and hands them over again
    }
    body.append(data, bytes);
    budget.running += bytes;
    return bytes;
}

std::size_t on_header(char*, std::size_t size, std::size_t count, void* user) {
    static_cast<HttpFetcher::Transfer*>(user)->last_data = Clock::now();
    return size * count;
}

}  // namespace

HttpFetcher::HttpFetcher(FetcherLimits limits)
    : _budget(std::make_shared<Budget>(limits.body_budget)), _limits(limits) {
    http_global_init();
    _multi = curl_multi_init();
    if (_multi == nullptr) throw std::runtime_error("curl_multi_init failed");
    _budget->wake_through(static_cast<CURLM*>(_multi));
    _thread = std::thread([this] { run(); });
}

HttpFetcher::~HttpFetcher() {
    {
        std::lock_guard lock(_mutex);
        _stopping = true;
    }
    curl_multi_wakeup(static_cast<CURLM*>(_multi));
    _thread.join();
    // Bodies still held elsewhere may be given back later: they must not wake
    // a multi handle that is gone.
    _budget->wake_through(nullptr);
    curl_multi_cleanup(static_cast<CURLM*>(_multi));
}

void HttpFetcher::fetch(FetchRequest request, FetchDone done) {
    auto transfer = std::make_unique<Transfer>();
    transfer->request = std::move(request);
    transfer->done = std::move(done);
    {
        std::lock_guard lock(_mutex);
        transfer->number = _next_number++;
        _queue.push_back(std::move(transfer));
        ++_pending;
    }
    curl_multi_wakeup(static_cast<CURLM*>(_multi));
}

void HttpFetcher::close(std::string why) {
    {
        std::lock_guard lock(_mutex);
        _orders.push_back({Clock::now(), std::nullopt, why});
        _closed = std::move(why);
    }
    curl_multi_wakeup(static_cast<CURLM*>(_multi));
}

void HttpFetcher::cancel_group_at(unsigned long group, Clock::time_point when, std::string why) {
    {
        std::lock_guard lock(_mutex);
        _orders.push_back({when, group, std::move(why)});
    }
    curl_multi_wakeup(static_cast<CURLM*>(_multi));
}

bool HttpFetcher::CancelOrder::covers(const Transfer& transfer) const {
    return !group || transfer.request.group == *group;
}

std::size_t HttpFetcher::pending() const {
    std::lock_guard lock(_mutex);
    return _pending;
}

std::size_t HttpFetcher::body_bytes_held() const {
    return _budget->used();
}

namespace {

// Sets the easy handle up for the transfer's current URL; false when the
// URL is refused before anything is sent (the response says why).
bool prepare(HttpFetcher::Transfer& t) {
    const std::optional<UrlTarget> target = url_target(t.url);
    if (!target) {
        t.response.error = HttpError::bad_url;
        t.response.message = "not an http or https URL: " + t.url;
        return false;
    }
    if (target->has_user_info) {
        t.response.error = HttpError::refused;
        t.response.message = "a URL with user information is not fetched: " + t.url;
        return false;
    }
    // libcurl's URL zone wins over the interface the request names.
    if (target->has_zone) {
        t.response.error = HttpError::refused;
        t.response.message = "a URL with an interface zone is not fetched: " + t.url;
        return false;
    }
    if (!t.origin || target->host != t.origin->host) {
        t.response.error = HttpError::refused;
        t.response.message = "redirected to another host: " + t.url;
        return false;
    }
    if (target->port != t.origin->port) {
        t.response.error = HttpError::refused;
        t.response.message = "redirected to another port: " + t.url;
        return false;
    }
    const HttpLimits& limits = t.request.limits;
    const auto left = limits.total_timeout - std::chrono::duration_cast<std::chrono::milliseconds>(
                                                 Clock::now() - t.started);
    if (left <= std::chrono::milliseconds::zero()) {
        t.response.error = HttpError::timeout;
        t.response.message = "the whole fetch took longer than " +
                             std::to_string(limits.total_timeout.count()) + " ms";
        return false;
    }
    if (!t.easy) {
        t.easy.reset(curl_easy_init());
        if (!t.easy) throw std::runtime_error("curl_easy_init failed");
    } else {
        curl_easy_reset(t.easy.get());
    }
    CURL* handle = t.easy.get();
    set(handle, CURLOPT_URL, t.url.c_str());
    set(handle, CURLOPT_PRIVATE, static_cast<void*>(&t));
    set(handle, CURLOPT_ERRORBUFFER, t.error_text);
    set(handle, CURLOPT_NOSIGNAL, 1L);
    set(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    if (!t.request.zone.empty()) {
        const unsigned index = if_nametoindex(t.request.zone.c_str());
        if (index == 0) {
            t.response.error = HttpError::transport;
            t.response.message = "no interface " + t.request.zone + " for " + t.url;
            return false;
        }
        set(handle, CURLOPT_ADDRESS_SCOPE, static_cast<long>(index));
    }
    // Redirects are followed here, one transfer each, so that every hop is
    // checked against the host the device is shown at.
    set(handle, CURLOPT_FOLLOWLOCATION, 0L);
    set(handle, CURLOPT_PROXY, "");  // no proxy from the environment: devices are local
    set(handle, CURLOPT_FORBID_REUSE, 1L);
    set(handle, CURLOPT_CONNECTTIMEOUT_MS, to_ms(limits.connect_timeout));
    // The no-data limit is kept by the fetcher's loop, to the millisecond:
    // libcurl's low-speed check works in whole seconds and counts the
    // request's own bytes as traffic, so it ends a silent device a second late.
    set(handle, CURLOPT_TIMEOUT_MS,
        to_ms(std::chrono::duration_cast<std::chrono::milliseconds>(left)));
    set(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body_bytes));
    set(handle, CURLOPT_WRITEFUNCTION, &on_body);
    set(handle, CURLOPT_WRITEDATA, static_cast<void*>(&t));
    set(handle, CURLOPT_HEADERFUNCTION, &on_header);
    set(handle, CURLOPT_HEADERDATA, static_cast<void*>(&t));
    t.error_text[0] = '\0';
    t.last_data = Clock::now();
    return true;
}

void describe_failure(HttpFetcher::Transfer& t, CURLcode result) {
    HttpResponse& response = t.response;
    response.message = t.error_text[0] != '\0' ? t.error_text : curl_easy_strerror(result);
    if (t.too_large || result == CURLE_FILESIZE_EXCEEDED) {
        response.error = HttpError::too_large;
        response.message =
            "the body is larger than " + std::to_string(t.request.limits.max_body_bytes) + " bytes";
    } else if (result == CURLE_OPERATION_TIMEDOUT) {
        response.error = HttpError::timeout;
    } else if (result == CURLE_UNSUPPORTED_PROTOCOL || result == CURLE_URL_MALFORMAT) {
        response.error = HttpError::bad_url;
    } else {
        response.error = HttpError::transport;
    }
}

}  // namespace

// The fetcher's loop, as named steps; one lives on the fetcher's thread for
// as long as run() does and owns the transfers under way.
struct HttpFetcher::Loop {
    HttpFetcher& fetcher;
    CURLM* multi;
    std::vector<std::unique_ptr<Transfer>> running;

    // What one turn takes from the shared state under the lock.
    struct Intake {
        std::vector<std::unique_ptr<Transfer>> cancelled;  // queued and ended unstarted
        std::vector<CancelOrder> due;                      // orders for those under way
        std::deque<std::unique_ptr<Transfer>> starting;
        std::optional<Clock::time_point> next_order;
        bool stopping = false;
    };

    // Hands a transfer's outcome over and forgets it. Its body's bytes stay
    // counted until the receiver drops the budget share.
    void finish(std::unique_ptr<Transfer> t) {
        const std::size_t bytes = t->response.body.size();
        Budget& budget = *fetcher._budget;
        budget.held += bytes;
        budget.running -= bytes;
        Fetched fetched;
        fetched.budget_share = std::shared_ptr<void>(
            nullptr, [share = fetcher._budget, bytes](void*) { share->give_back(bytes); });
        fetched.response = std::move(t->response);
        FetchDone done = std::move(t->done);
        t.reset();
        done(std::move(fetched));
        std::lock_guard lock(fetcher._mutex);
        --fetcher._pending;
    }

    void fail_now(std::unique_ptr<Transfer> t, HttpError error, std::string why) {
        t->response.error = error;
        t->response.message = std::move(why);
        finish(std::move(t));
    }

    // Starts (or, after a redirect, restarts) a transfer; on refusal it ends.
    void start(std::unique_ptr<Transfer> t) {
        try {
            if (!prepare(*t)) {
                finish(std::move(t));
                return;
            }
        } catch (const std::exception& e) {
            fail_now(std::move(t), HttpError::transport, e.what());
            return;
        }
        if (curl_multi_add_handle(multi, t->easy.get()) != CURLM_OK) {
            fail_now(std::move(t), HttpError::transport, "curl_multi_add_handle failed");
            return;
        }
        running.push_back(std::move(t));
    }

    std::unique_ptr<Transfer> take_out(Transfer* t) {
        curl_multi_remove_handle(multi, t->easy.get());
        auto at = std::find_if(running.begin(), running.end(),
                               [t](const auto& r) { return r.get() == t; });
        std::unique_ptr<Transfer> owned = std::move(*at);
        running.erase(at);
        return owned;
    }

    // Under the lock: the cancel orders that are due (all of them at the
    // end), the queued fetches they or the close end, and the queued ones
    // that fit under the transfer limit.
    Intake drain_orders() {
        Intake in;
        std::lock_guard lock(fetcher._mutex);
        in.stopping = fetcher._stopping;
        const Clock::time_point now = Clock::now();
        auto& orders = fetcher._orders;
        for (auto it = orders.begin(); it != orders.end();) {
            if (in.stopping || it->when <= now) {
                in.due.push_back(std::move(*it));
                it = orders.erase(it);
            } else {
                if (!in.next_order || it->when < *in.next_order) in.next_order = it->when;
                ++it;
            }
        }
        if (in.stopping) in.due.push_back({now, std::nullopt, "the fetcher is ending"});
        auto& queue = fetcher._queue;
        for (const CancelOrder& order : in.due) {
            for (auto it = queue.begin(); it != queue.end();) {
                if (order.covers(**it)) {
                    (*it)->response.message = order.why;
                    in.cancelled.push_back(std::move(*it));
                    it = queue.erase(it);
                } else {
                    ++it;
                }
            }
        }
        // Closed: what is queued after the close ends without a start.
        if (fetcher._closed) {
            for (auto& t : queue) {
                t->response.message = *fetcher._closed;
                in.cancelled.push_back(std::move(t));
            }
            queue.clear();
        }
        while (!in.stopping && !queue.empty() &&
               running.size() + in.starting.size() < fetcher._limits.max_transfers) {
            in.starting.push_back(std::move(queue.front()));
            queue.pop_front();
        }
        return in;
    }

    // Outside the lock: the ends the intake decided.
    void cancel_due(Intake& in) {
        for (auto& t : in.cancelled) {
            std::string why = std::move(t->response.message);
            fail_now(std::move(t), HttpError::cancelled, std::move(why));
        }
        for (const CancelOrder& order : in.due) {
            for (std::size_t i = 0; i < running.size();) {
                if (order.covers(*running[i])) {
                    fail_now(take_out(running[i].get()), HttpError::cancelled, order.why);
                } else {
                    ++i;
                }
            }
        }
    }

    void start_queued(Intake& in) {
        for (auto& t : in.starting) {
            t->started = Clock::now();
            t->url = t->request.url;
            t->budget = fetcher._budget.get();
            t->origin = url_target(t->url);
            start(std::move(t));
        }
    }

    // Only the oldest transfer may go past the budget, and paused ones go on
    // once there is room again.
    void resume_paused() {
        Transfer* oldest = nullptr;
        for (auto& t : running) {
            t->oldest = false;
            if (!oldest || t->number < oldest->number) oldest = t.get();
        }
        if (oldest) oldest->oldest = true;
        const Budget& budget = *fetcher._budget;
        for (auto& t : running) {
            if (!t->paused) continue;
            if (budget.used() < budget.capacity || (t->oldest && budget.held.load() == 0)) {
                t->paused = false;
                t->last_data = Clock::now();  // the wait was ours, not the device's
                curl_easy_pause(t->easy.get(), CURLPAUSE_CONT);  // may pause again at once
            }
        }
    }

    // A transfer libcurl has finished: a redirect starts its next hop, any
    // other outcome goes to its receiver.
    void reap(std::unique_ptr<Transfer> owned, CURLcode result) {
        curl_easy_getinfo(owned->easy.get(), CURLINFO_RESPONSE_CODE, &owned->response.status);
        if (result != CURLE_OK) {
            describe_failure(*owned, result);
            finish(std::move(owned));
            return;
        }
        const long status = owned->response.status;
        char* location = nullptr;
        curl_easy_getinfo(owned->easy.get(), CURLINFO_REDIRECT_URL, &location);
        if (status < 300 || status >= 400 || location == nullptr) {
            finish(std::move(owned));
            return;
        }
        const long most = owned->request.limits.max_redirects;
        if (owned->redirects >= most) {
            fail_now(std::move(owned), HttpError::transport,
                     "more than " + std::to_string(most) + " redirects");
            return;
        }
        ++owned->redirects;
        owned->url = location;
        fetcher._budget->running -= owned->response.body.size();
        owned->response = HttpResponse{};
        start(std::move(owned));
    }

    void drive_and_reap_done() {
        int still_running = 0;
        curl_multi_perform(multi, &still_running);
        int left = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
            if (message->msg != CURLMSG_DONE) continue;
            Transfer* t = nullptr;
            curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, reinterpret_cast<char**>(&t));
            const CURLcode result = message->data.result;
            reap(take_out(t), result);
        }
    }

    // A device silent for its no-data limit ends now; a paused transfer is
    // silent because of us and is not counted. Returns when the next
    // silence would end.
    std::optional<Clock::time_point> end_silent() {
        std::optional<Clock::time_point> next_silence_end;
        const Clock::time_point now = Clock::now();
        for (std::size_t i = 0; i < running.size();) {
            Transfer& t = *running[i];
            const Clock::time_point ends = t.last_data + t.request.limits.no_data_timeout;
            if (!t.paused && ends <= now) {
                std::string why = "no data arrived for " +
                                  std::to_string(t.request.limits.no_data_timeout.count()) + " ms";
                fail_now(take_out(&t), HttpError::timeout, std::move(why));
                continue;
            }
            if (!t.paused && (!next_silence_end || ends < *next_silence_end))
                next_silence_end = ends;
            ++i;
        }
        return next_silence_end;
    }

    // Sleeps until a socket is ready, curl's next time-out, the next order or
    // silence end, or a wake-up (new work, a cancel, bytes given back, the
    // end); never longer than a second.
    void sleep_until_work(std::initializer_list<std::optional<Clock::time_point>> deadlines) {
        long wait_ms = 1000;
        curl_multi_timeout(multi, &wait_ms);
        if (wait_ms < 0 || wait_ms > 1000) wait_ms = 1000;
        for (const auto& deadline : deadlines) {
            if (!deadline) continue;
            const auto until =
                std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now())
                    .count() +
                1;
            wait_ms = std::max(0L, std::min(wait_ms, static_cast<long>(until)));
        }
        if (wait_ms > 0) curl_multi_poll(multi, nullptr, 0, static_cast<int>(wait_ms), nullptr);
    }

    // The end: nothing may be left running.
    void end_all() {
        while (!running.empty())
            fail_now(take_out(running.back().get()), HttpError::cancelled, "the fetcher is ending");
    }
};

void HttpFetcher::run() {
    Loop loop{*this, static_cast<CURLM*>(_multi), {}};
    while (true) {
        Loop::Intake in = loop.drain_orders();
        loop.cancel_due(in);
        if (in.stopping) break;
        loop.start_queued(in);
        loop.resume_paused();
        loop.drive_and_reap_done();
        const std::optional<Clock::time_point> next_silence_end = loop.end_silent();
        loop.sleep_until_work({in.next_order, next_silence_end});
    }
    loop.end_all();
}

}  // namespace quorvel::net
