#include "net/http_fetch.h"

#include <curl/curl.h>

#include <memory>
#include <stdexcept>

namespace quorvel::net {

// curl_global_init is not safe against concurrent easy handles: once, before any.
void http_global_init() {
    static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
    if (result != CURLE_OK)
        throw std::runtime_error(std::string("curl_global_init: ") + curl_easy_strerror(result));
}

namespace {

struct EasyCleanup {
    void operator()(CURL* handle) const noexcept { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

struct Transfer {
    HttpResponse* response;
    std::size_t max_body;
    const std::function<bool()>* cancelled;
    bool too_large = false;
    bool was_cancelled = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const std::size_t bytes = size * count;
    std::string& body = transfer->response->body;
    if (bytes > transfer->max_body - body.size()) {
        transfer->too_large = true;
        return 0;  // makes curl stop with CURLE_WRITE_ERROR
    }
    body.append(data, bytes);
    return bytes;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* transfer = static_cast<Transfer*>(user);
    if (transfer->cancelled && *transfer->cancelled && (*transfer->cancelled)()) {
        transfer->was_cancelled = true;
        return 1;  // aborts with CURLE_ABORTED_BY_CALLBACK
    }
    return 0;
}

bool has_http_scheme(std::string_view url) {
    const auto starts_with_nocase = [&](std::string_view prefix) {
        if (url.size() < prefix.size()) return false;
        for (std::size_t i = 0; i < prefix.size(); ++i) {
            char c = url[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != prefix[i]) return false;
        }
        return true;
    };
    return starts_with_nocase("http://") || starts_with_nocase("https://");
}

template <class T>
void set(CURL* handle, CURLoption option, T value) {
    const CURLcode result = curl_easy_setopt(handle, option, value);
    if (result != CURLE_OK)
        throw std::runtime_error(std::string("curl_easy_setopt: ") + curl_easy_strerror(result));
}

}  // namespace

HttpResponse http_get(std::string_view url, const HttpLimits& limits,
                      const std::function<bool()>& cancelled) {
    HttpResponse response;
    if (!has_http_scheme(url)) {
        response.error = HttpError::bad_url;
        response.message = "not an http or https URL: " + std::string(url);
        return response;
    }
    http_global_init();
    EasyHandle easy(curl_easy_init());
    if (!easy) throw std::runtime_error("curl_easy_init failed");
    CURL* handle = easy.get();

    Transfer transfer{&response, limits.max_body_bytes, &cancelled};
    char error_text[CURL_ERROR_SIZE] = {};
    const std::string url_text(url);
    set(handle, CURLOPT_URL, url_text.c_str());
    set(handle, CURLOPT_ERRORBUFFER, error_text);
    set(handle, CURLOPT_NOSIGNAL, 1L);  // no SIGALRM in a multi-threaded program
    set(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    set(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(handle, CURLOPT_FOLLOWLOCATION, 1L);
    set(handle, CURLOPT_MAXREDIRS, limits.max_redirects);
    set(handle, CURLOPT_PROXY, "");  // no proxy from the environment: devices are local
    set(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_timeout.count()));
    set(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    set(handle, CURLOPT_LOW_SPEED_TIME,
        std::max(1L, static_cast<long>((limits.no_data_timeout.count() + 999) / 1000)));
    set(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total_timeout.count()));
    set(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_body_bytes));
    set(handle, CURLOPT_WRITEFUNCTION, &on_body);
    set(handle, CURLOPT_WRITEDATA, &transfer);
    set(handle, CURLOPT_NOPROGRESS, 0L);
    set(handle, CURLOPT_XFERINFOFUNCTION, &on_progress);
    set(handle, CURLOPT_XFERINFODATA, &transfer);

    const CURLcode result = curl_easy_perform(handle);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &response.status);
    if (result == CURLE_OK) return response;

    response.message = error_text[0] != '\0' ? error_text : curl_easy_strerror(result);
    if (transfer.too_large || result == CURLE_FILESIZE_EXCEEDED) {
        response.error = HttpError::too_large;
        response.message =
            "the body is larger than " + std::to_string(limits.max_body_bytes) + " bytes";
    } else if (transfer.was_cancelled) {
        response.error = HttpError::cancelled;
        response.message = "cancelled";
    } else if (result == CURLE_OPERATION_TIMEDOUT) {
        response.error = HttpError::timeout;
    } else if (result == CURLE_UNSUPPORTED_PROTOCOL || result == CURLE_URL_MALFORMAT) {
        response.error = HttpError::bad_url;
    } else {
        response.error = HttpError::transport;
    }
    return response;
}

}  // namespace quorvel::net
