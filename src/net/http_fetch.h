#pragma once
// HTTP GET with hard limits, for device descriptions: a device on the local
// network decides what it sends, so every wait and the body size are bounded.
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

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
    transport,  // refused, reset, name or TLS failure, too many redirects...
    timeout,    // a connect, no-data or whole-fetch limit passed
    too_large,  // the body is larger than max_body_bytes
    cancelled,  // the caller's cancel test answered true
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

// Sets libcurl up; http_get calls it too. Worth calling at program start, in
// the main thread, so the first fetch doesn't pay for it. Throws
// std::runtime_error, on every call, when libcurl could not be set up.
void http_global_init();

// Fetches `url` with GET, following redirects within http and https; sends no
// headers of its own beyond what HTTP needs, uses no proxy. `cancelled`, when
// given, is polled during the transfer (at least about once a second) and ends
// it. Any thread; blocks for at most limits.total_timeout plus a poll period.
// Throws only std::bad_alloc and std::runtime_error when libcurl cannot start.
HttpResponse http_get(std::string_view url, const HttpLimits& limits = {},
                      const std::function<bool()>& cancelled = {});

}  // namespace quorvel::net
