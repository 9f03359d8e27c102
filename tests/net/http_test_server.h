#pragma once
// A tiny HTTP/1.1 server for tests (on 127.0.0.1 unless told otherwise):
// canned responses, redirects, bodies that drip, never come, or wait for the
// test, by path. Each connection is served on a
// thread of its own; the destructor stops and joins them all.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace quorvel::test {

struct Route {
    enum class Kind { respond, drip, hang, held };
    Kind kind = Kind::respond;
    std::string bytes;  // respond: the whole response; drip: what is sent before the drip
    std::chrono::milliseconds interval{500};  // drip: one byte per interval
    std::size_t drip_bytes = 0;               // drip: how many bytes at most
};

inline Route respond(int status, const std::string& reason, const std::string& body,
                     const std::string& extra_headers = "") {
    return {Route::Kind::respond,
            "HTTP/1.1 " + std::to_string(status) + " " + reason +
                "\r\nContent-Type: text/xml\r\nContent-Length: " + std::to_string(body.size()) +
                "\r\nConnection: close\r\n" + extra_headers + "\r\n" + body};
}
inline Route ok(const std::string& body) {
    return respond(200, "OK", body);
}
inline Route redirect(const std::string& location) {
    return respond(302, "Found", "", "Location: " + location + "\r\n");
}
// A body without a length: the client only learns its size by reading it.
inline Route chunked_ok(const std::string& body) {
    std::string bytes =
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    for (std::size_t at = 0; at < body.size(); at += 65536) {
        const std::string chunk = body.substr(at, 65536);
        char size[32];
        std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
        bytes += size + chunk + "\r\n";
    }
    return {Route::Kind::respond, bytes + "0\r\n\r\n"};
}
// Headers at once, then the body one byte per `interval`.
inline Route drip(std::chrono::milliseconds interval, std::size_t bytes) {
    return {Route::Kind::drip,
            "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(bytes) + "\r\n\r\n", interval,
            bytes};
}
// Accepts and reads the request, then sends nothing.
inline Route hang() {
    return {Route::Kind::hang, "", {}, 0};
}
// Headers and a body that waits for HttpTestServer::release(): one space of
// it every 100 ms meanwhile (so no no-data limit ends it), the rest after.
inline Route held(const std::string& body) {
    return {Route::Kind::held,
            "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
                std::to_string(body.size() + 100) + "\r\nConnection: close\r\n\r\n" + body,
            std::chrono::milliseconds(100), 100};
}

class HttpTestServer {
  public:
    // `host`: an IPv4 address, or an IPv6 one without zone.
    explicit HttpTestServer(std::string host = "127.0.0.1") : _host(std::move(host)) {
        const bool v6 = _host.find(':') != std::string::npos;
        _listen_fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (_listen_fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
        sockaddr_storage address{};
        socklen_t length = 0;
        if (v6) {
            auto& in6 = reinterpret_cast<sockaddr_in6&>(address);
            in6.sin6_family = AF_INET6;
            ::inet_pton(AF_INET6, _host.c_str(), &in6.sin6_addr);
            length = sizeof in6;
        } else {
            auto& in4 = reinterpret_cast<sockaddr_in&>(address);
            in4.sin_family = AF_INET;
            ::inet_pton(AF_INET, _host.c_str(), &in4.sin_addr);
            length = sizeof in4;
        }
        if (::bind(_listen_fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(_listen_fd, 64) != 0 ||
            ::getsockname(_listen_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            const int error = errno;
            ::close(_listen_fd);
            throw std::system_error(error, std::generic_category(), "bind/listen " + _host + ":0");
        }
        _port = ntohs(v6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                         : reinterpret_cast<sockaddr_in&>(address).sin_port);
        _acceptor = std::thread([this] { accept_loop(); });
    }
    HttpTestServer(const HttpTestServer&) = delete;
    HttpTestServer& operator=(const HttpTestServer&) = delete;
    ~HttpTestServer() {
        _stop = true;
        _acceptor.join();
        std::vector<std::thread> workers;
        {
            std::lock_guard lock(_mutex);
            workers.swap(_workers);
        }
        for (auto& worker : workers) worker.join();
        ::close(_listen_fd);
    }

    void route(const std::string& path, Route route) {
        std::lock_guard lock(_mutex);
        _routes[path] = std::move(route);
    }
    int port() const { return _port; }
    std::string url(const std::string& path) const {
        const bool v6 = _host.find(':') != std::string::npos;
        return "http://" + (v6 ? "[" + _host + "]" : _host) + ":" + std::to_string(_port) + path;
    }
    const std::string& host() const { return _host; }
    // Lets every held body finish.
    void release() { _released = true; }
    // Requests being answered now.
    int serving() const { return _serving.load(); }
    // The request heads received so far, in order.
    std::vector<std::string> requests() const {
        std::lock_guard lock(_mutex);
        return _requests;
    }

  private:
    void accept_loop() {
        while (!_stop) {
            pollfd waiting{_listen_fd, POLLIN, 0};
            if (::poll(&waiting, 1, 20) <= 0) continue;
            const int fd = ::accept4(_listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd < 0) continue;
            std::lock_guard lock(_mutex);
            _workers.emplace_back([this, fd] {
                serve(fd);
                ::close(fd);
            });
        }
    }

    // Waits up to `ms` for `events` on fd; false when stopping.
    bool wait(int fd, short events, int ms) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!_stop) {
            pollfd waiting{fd, events, 0};
            if (::poll(&waiting, 1, 20) > 0) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
        }
        return false;
    }

    bool send_all(int fd, const std::string& bytes) {
        for (std::size_t sent = 0; sent < bytes.size();) {
            if (!wait(fd, POLLOUT, 10000)) return false;
            const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return false;
            sent += static_cast<std::size_t>(n);
        }
        return true;
    }

    void serve(int fd) {
        ++_serving;
        serve_one(fd);
        --_serving;
    }

    void serve_one(int fd) {
        std::string head;
        while (head.find("\r\n\r\n") == std::string::npos) {
            if (!wait(fd, POLLIN, 10000)) return;
            char buffer[4096];
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            head.append(buffer, static_cast<std::size_t>(n));
        }
        const std::size_t path_start = head.find(' ') + 1;
        const std::string path = head.substr(path_start, head.find(' ', path_start) - path_start);
        Route route = respond(404, "Not Found", "no such page");
        {
            std::lock_guard lock(_mutex);
            _requests.push_back(head.substr(0, head.find("\r\n\r\n")));
            if (auto found = _routes.find(path); found != _routes.end()) route = found->second;
        }
        switch (route.kind) {
            case Route::Kind::respond:
                send_all(fd, route.bytes);
                ::shutdown(fd, SHUT_WR);
                wait(fd, POLLIN, 2000);  // let the client read before the close
                break;
            case Route::Kind::drip:
                if (!send_all(fd, route.bytes)) return;
                for (std::size_t i = 0; i < route.drip_bytes && !_stop; ++i) {
                    if (wait(fd, POLLIN, static_cast<int>(route.interval.count())))
                        return;  // client gone
                    if (::send(fd, "x", 1, MSG_NOSIGNAL) != 1) return;
                }
                break;
            case Route::Kind::hang:
                while (!_stop && !wait(fd, POLLIN, 100)) {
                }
                break;
            case Route::Kind::held: {
                // Everything but the last drip_bytes spaces now; those while held.
                const std::string head_part = route.bytes;
                if (!send_all(fd, head_part)) return;
                std::size_t left = route.drip_bytes;
                while (left > 0 && !_stop && !_released) {
                    if (wait(fd, POLLIN, static_cast<int>(route.interval.count()))) return;
                    if (::send(fd, " ", 1, MSG_NOSIGNAL) != 1) return;
                    --left;
                }
                send_all(fd, std::string(left, ' '));
                ::shutdown(fd, SHUT_WR);
                wait(fd, POLLIN, 2000);
                break;
            }
        }
    }

    std::string _host;
    int _listen_fd = -1;
    int _port = 0;
    std::atomic<bool> _stop{false};
    std::atomic<bool> _released{false};
    std::atomic<int> _serving{0};
    std::thread _acceptor;
    mutable std::mutex _mutex;  // guards _routes, _requests and _workers
    std::map<std::string, Route> _routes;
    std::vector<std::string> _requests;
    std::vector<std::thread> _workers;
};

// A loopback port with nothing listening: connections are refused.
inline int refused_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

// A TCP listener on a free loopback port, with its port; throws naming `what`.
inline int listen_on_loopback(int backlog, int& port, const char* what) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd, backlog) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        const int error = errno;
        if (fd >= 0) ::close(fd);
        throw std::system_error(error, std::generic_category(), what);
    }
    port = ntohs(address.sin_port);
    return fd;
}

// A listener whose accept queue is full: the kernel drops further SYNs, so a
// connect to it waits until the client gives up.
class FullBacklogListener {
  public:
    FullBacklogListener() {
        _listen_fd = listen_on_loopback(0, _port, "full backlog listener");
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<std::uint16_t>(_port));
        _filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::connect(_filler, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::system_error(errno, std::generic_category(), "fill the backlog");
    }
    ~FullBacklogListener() {
        ::close(_filler);
        ::close(_listen_fd);
    }
    int port() const { return _port; }

  private:
    int _listen_fd = -1;
    int _filler = -1;
    int _port = 0;
};

// A loopback listener that takes one connection and hands it to `serve` on
// a thread of its own: for servers that speak no HTTP at all.
class OneConnectionServer {
  public:
    explicit OneConnectionServer(std::function<void(int)> serve) {
        _listen_fd = listen_on_loopback(1, _port, "one-connection listener");
        _thread = std::thread([this, serve = std::move(serve)] {
            const int client = ::accept(_listen_fd, nullptr, nullptr);
            if (client < 0) return;
            serve(client);
            ::close(client);
        });
    }
    ~OneConnectionServer() {
        ::shutdown(_listen_fd, SHUT_RDWR);
        _thread.join();
        ::close(_listen_fd);
    }
    OneConnectionServer(const OneConnectionServer&) = delete;
    OneConnectionServer& operator=(const OneConnectionServer&) = delete;

    std::string url(const std::string& scheme) const {
        return scheme + "://127.0.0.1:" + std::to_string(_port) + "/d.xml";
    }

  private:
    int _listen_fd = -1;
    int _port = 0;
    std::thread _thread;
};

}  // namespace quorvel::test
