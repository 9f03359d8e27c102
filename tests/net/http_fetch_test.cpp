// The description fetcher against a real HTTP server on loopback: redirects
// and where they may lead, statuses, every limit a broken or hostile device
// could push against, many fetches at once on one thread, the memory budget,
// and cancelling.
#include "net/http_fetch.h"

#include <sys/socket.h>

#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "net/http_test_server.h"
#include "support/time_bounds.h"

namespace quorvel::net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::LOAD_SLACK;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// One fetch, waited for.
HttpResponse fetch_one(HttpFetcher& fetcher, const std::string& url,
                       const HttpLimits& limits = {}) {
    std::promise<HttpResponse> result;
    fetcher.fetch({url, limits},
                  [&](Fetched fetched) { result.set_value(std::move(fetched.response)); });
    return result.get_future().get();
}

class HttpFetch : public testing::Test {
  protected:
    // A fetch counts as pending until its callback has returned, a moment
    // after the callback handed its result over.
    bool settles() const {
        const auto deadline = Clock::now() + 5s;
        while (fetcher.pending() != 0 && Clock::now() < deadline) std::this_thread::sleep_for(1ms);
        return fetcher.pending() == 0;
    }

    test::HttpTestServer server;
    HttpFetcher fetcher;
};

TEST_F(HttpFetch, ReturnsStatusAndBodyAndSendsNoHeadersOfItsOwn) {
    server.route("/desc.xml", test::ok("<root/>"));
    const HttpResponse response = fetch_one(fetcher, server.url("/desc.xml"));
    EXPECT_TRUE(response.ok()) << response.message;
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "<root/>");
    ASSERT_EQ(server.requests().size(), 1u);
    const std::string request = server.requests()[0];
    EXPECT_TRUE(request.starts_with("GET /desc.xml HTTP/1.1\r\n")) << request;
    EXPECT_EQ(request.find("User-Agent"), std::string::npos) << request;
    EXPECT_TRUE(settles());
}

TEST_F(HttpFetch, FollowsRedirectsOnTheSameHost) {
    server.route("/old", test::redirect("/moved"));
    server.route("/moved", test::redirect(server.url("/desc.xml")));
    server.route("/desc.xml", test::ok("<root/>"));
    const HttpResponse response = fetch_one(fetcher, server.url("/old"));
    EXPECT_TRUE(response.ok()) << response.message;
    EXPECT_EQ(response.body, "<root/>");
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST_F(HttpFetch, ErrorStatusIsAValueNotAFailure) {
    const HttpResponse response = fetch_one(fetcher, server.url("/missing"));
    EXPECT_EQ(response.error, HttpError::none);
    EXPECT_EQ(response.status, 404);
    EXPECT_FALSE(response.ok());
}

struct FailureCase {
    const char* name;
    std::function<std::string(test::HttpTestServer&)> url;  // sets up the server, returns the URL
    HttpError error;
};

void PrintTo(const FailureCase& c, std::ostream* out) {
    *out << c.name;
}

class HttpFetchFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(HttpFetchFailure, EndsWithItsError) {
    test::HttpTestServer server;
    HttpFetcher fetcher;
    const std::string url = GetParam().url(server);
    const auto start = Clock::now();
    const HttpResponse response = fetch_one(fetcher, url);
    EXPECT_EQ(response.error, GetParam().error) << response.message;
    EXPECT_FALSE(response.ok());
    EXPECT_FALSE(response.message.empty());
    // None waits for the 5 s whole-fetch cap: the slowest, a silent server,
    // ends at the 1 s no-data limit; 3 s of slack.
    EXPECT_LT(seconds_since(start), 4.0);
    // A refused redirect is never requested.
    for (const std::string& request : server.requests())
        EXPECT_EQ(request.find("/elsewhere"), std::string::npos) << request;
}

const std::size_t CAP = HttpLimits{}.max_body_bytes;
const std::string OVER_CAP(CAP + 1, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpFetchFailure,
    testing::Values(
        FailureCase{"RefusedConnection",
                    [](auto&) {
                        return "http://127.0.0.1:" + std::to_string(test::refused_port()) +
                               "/d.xml";
                    },
                    HttpError::transport},
        FailureCase{"NoResponseWithinOneSecond",
                    [](auto& s) {
                        s.route("/d.xml", test::hang());
                        return s.url("/d.xml");
                    },
                    HttpError::timeout},
        FailureCase{"BodyOneByteOverTheCapWithLength",
                    [](auto& s) {
                        s.route("/d.xml", test::ok(OVER_CAP));
                        return s.url("/d.xml");
                    },
                    HttpError::too_large},
        FailureCase{"BodyOneByteOverTheCapWithoutLength",
                    [](auto& s) {
                        s.route("/d.xml", test::chunked_ok(OVER_CAP));
                        return s.url("/d.xml");
                    },
                    HttpError::too_large},
        FailureCase{"RedirectToFtp",
                    [](auto& s) {
                        s.route("/d.xml", test::redirect("ftp://127.0.0.1/elsewhere"));
                        return s.url("/d.xml");
                    },
                    HttpError::bad_url},
        FailureCase{"RedirectToFile",
                    [](auto& s) {
                        s.route("/d.xml", test::redirect("file:///etc/passwd"));
                        return s.url("/d.xml");
                    },
                    HttpError::bad_url},
        FailureCase{"RedirectToAnotherHost",
                    [](auto& s) {
                        s.route("/d.xml", test::redirect("http://127.0.0.2:" +
                                                         std::to_string(s.port()) + "/elsewhere"));
                        return s.url("/d.xml");
                    },
                    HttpError::refused},
        // Where nothing listens: followed, it would end as a transport failure.
        FailureCase{"RedirectToAnotherPort",
                    [](auto& s) {
                        s.route("/d.xml", test::redirect("http://127.0.0.1:" +
                                                         std::to_string(test::refused_port()) +
                                                         "/elsewhere"));
                        return s.url("/d.xml");
                    },
                    HttpError::refused},
        FailureCase{"RedirectToTheSchemesOtherPort",
                    [](auto& s) {
                        s.route("/d.xml", test::redirect("https://127.0.0.1/elsewhere"));
                        return "http://127.0.0.1:" + std::to_string(s.port()) + "/d.xml";
                    },
                    HttpError::refused},
        FailureCase{"RedirectWithUserInformation",
                    [](auto& s) {
                        s.route("/d.xml", test::redirect("http://x:y@127.0.0.1:" +
                                                         std::to_string(s.port()) + "/elsewhere"));
                        return s.url("/d.xml");
                    },
                    HttpError::refused},
        FailureCase{"EndlessRedirects",
                    [](auto& s) {
                        s.route("/loop", test::redirect("/loop"));
                        return s.url("/loop");
                    },
                    HttpError::transport},
        FailureCase{"NotProvidedIsNoUrl", [](auto&) { return std::string("Not provided"); },
                    HttpError::bad_url},
        FailureCase{"FileUrl", [](auto&) { return std::string("file:///etc/passwd"); },
                    HttpError::bad_url}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

void drain(int fd) {
    char buffer[4096];
    while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
    }
}

// A device whose LOCATION says https but whose server speaks plain HTTP:
// the failure reaches the error report in words, not as a bare OpenSSL code.
TEST_F(HttpFetch, ATlsFailureIsDescribedInWords) {
    HttpResponse response;
    {
        test::OneConnectionServer plain_http([](int client) {
            const std::string answer = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
            (void)::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
            drain(client);
        });
        response = fetch_one(fetcher, plain_http.url("https"));
    }
    EXPECT_EQ(response.error, HttpError::transport);
    EXPECT_NE(response.message.find("wrong version number"), std::string::npos) << response.message;
}

// A device that does speak TLS, with the self-signed certificate devices
// have: the handshake gets as far as the certificate, which is refused by
// name (a cipher that could not be set up would end it before that).
TEST_F(HttpFetch, AnHttpsDeviceIsReachedAndItsSelfSignedCertificateRefused) {
    using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
    using Cert = std::unique_ptr<X509, decltype(&X509_free)>;
    using Context = std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)>;
    Key key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    ASSERT_TRUE(key);
    Cert cert(X509_new(), &X509_free);
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    ASSERT_GT(X509_sign(cert.get(), key.get(), EVP_sha256()), 0);
    Context context(SSL_CTX_new(TLS_server_method()), &SSL_CTX_free);
    ASSERT_TRUE(context);
    ASSERT_EQ(SSL_CTX_use_certificate(context.get(), cert.get()), 1);
    ASSERT_EQ(SSL_CTX_use_PrivateKey(context.get(), key.get()), 1);

    HttpResponse response;
    {
        test::OneConnectionServer tls([&](int client) {
            SSL* session = SSL_new(context.get());
            SSL_set_fd(session, client);
            (void)SSL_accept(session);  // fails when the client refuses the certificate
            SSL_free(session);
            drain(client);
        });
        response = fetch_one(fetcher, tls.url("https"));
    }
    EXPECT_EQ(response.error, HttpError::transport);
    EXPECT_NE(response.message.find("self-signed certificate"), std::string::npos)
        << response.message;
}

TEST_F(HttpFetch, ABodyOfExactlyTheCapIsAccepted) {
    const std::string at_cap(CAP, 'x');
    server.route("/length", test::ok(at_cap));
    server.route("/chunked", test::chunked_ok(at_cap));
    for (const char* path : {"/length", "/chunked"}) {
        SCOPED_TRACE(path);
        const HttpResponse response = fetch_one(fetcher, server.url(path));
        EXPECT_TRUE(response.ok()) << response.message;
        EXPECT_EQ(response.body.size(), CAP);
    }
}

TEST_F(HttpFetch, ConnectTimesOutAfterOneSecond) {
    test::FullBacklogListener listener;
    const auto start = Clock::now();
    const HttpResponse response =
        fetch_one(fetcher, "http://127.0.0.1:" + std::to_string(listener.port()) + "/d.xml");
    EXPECT_EQ(response.error, HttpError::timeout) << response.message;
    // The 1 s connect limit: never earlier; 3 s of slack, well below the 5 s cap.
    EXPECT_GT(seconds_since(start), 0.8);
    EXPECT_LT(seconds_since(start), 4.0);
}

// The no-data limit on its own, with the whole-fetch cap far away: a limit
// that slipped to two seconds would show here.
TEST_F(HttpFetch, SilenceEndsTheFetchAfterOneSecond) {
    server.route("/d.xml", test::hang());
    HttpLimits limits;
    limits.total_timeout = 20s;
    const auto start = Clock::now();
    const HttpResponse response = fetch_one(fetcher, server.url("/d.xml"), limits);
    EXPECT_EQ(response.error, HttpError::timeout) << response.message;
    // The 1 s no-data limit, told from a limit of 2 s: 0.9 s of slack is all
    // there is (the fetcher keeps the limit to the millisecond).
    EXPECT_GT(seconds_since(start), 0.8);
    EXPECT_LT(seconds_since(start), 1.9);
}

// Ten bytes a second never trip the no-data limit; only the whole-fetch cap
// (default 5 s) ends it. The no-data limit is widened to 2 s so that a test
// server starved of CPU on a busy machine cannot trip it instead.
TEST_F(HttpFetch, SlowDripEndsAtTheWholeFetchCap) {
    server.route("/d.xml", test::drip(100ms, 1000));
    HttpLimits limits;
    limits.no_data_timeout = 2s;
    const auto start = Clock::now();
    const HttpResponse response = fetch_one(fetcher, server.url("/d.xml"), limits);
    EXPECT_EQ(response.error, HttpError::timeout) << response.message;
    EXPECT_GT(response.body.size(), 10u) << "the drip was being read";
    // The 5 s whole-fetch cap, with 4 s of slack.
    EXPECT_GT(seconds_since(start), 4.5);
    EXPECT_LT(seconds_since(start), 9.0);
}

TEST_F(HttpFetch, ManyFetchesRunAtOnceOnOneThread) {
    constexpr int COUNT = 60;
    server.route("/d.xml", test::held("<root/>"));
    std::atomic<int> done{0};
    std::atomic<int> ok{0};
    for (int i = 0; i < COUNT; ++i) {
        fetcher.fetch({server.url("/d.xml"), {}}, [&](Fetched fetched) {
            ok += fetched.response.ok() ? 1 : 0;
            ++done;
        });
    }
    // All of them are being answered at the same time before any ends.
    const auto deadline = Clock::now() + 4s;
    while (server.serving() < COUNT && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(server.serving(), COUNT);
    EXPECT_EQ(fetcher.pending(), static_cast<std::size_t>(COUNT));
    server.release();
    while (done < COUNT && Clock::now() < deadline + 4s) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(ok.load(), COUNT);
    EXPECT_TRUE(settles());
}

TEST_F(HttpFetch, TransfersBeyondTheLimitWaitTheirTurn) {
    HttpFetcher narrow({.max_transfers = 3, .body_budget = FetcherLimits{}.body_budget});
    server.route("/d.xml", test::held("<root/>"));
    std::atomic<int> done{0};
    for (int i = 0; i < 8; ++i) narrow.fetch({server.url("/d.xml"), {}}, [&](Fetched) { ++done; });
    // Three are answered; a while later still no fourth.
    const auto serving = Clock::now() + 5s;
    while (server.serving() < 3 && Clock::now() < serving) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(server.serving(), 3);
    server.release();
    const auto deadline = Clock::now() + 8s;
    while (done < 8 && Clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(done.load(), 8);
}

TEST_F(HttpFetch, BodiesStayWithinTheBudgetAndNoneStallsForGood) {
    constexpr std::size_t BODY = 100 * 1024;
    constexpr std::size_t BUDGET = 256 * 1024;
    HttpFetcher tight({.max_transfers = 64, .body_budget = BUDGET});
    server.route("/d.xml", test::ok(std::string(BODY, 'x')));
    std::mutex mutex;  // guards kept
    std::vector<Fetched> kept;
    std::atomic<int> done{0};
    std::atomic<std::size_t> most{0};
    for (int i = 0; i < 20; ++i) {
        tight.fetch({server.url("/d.xml"), {}}, [&](Fetched fetched) {
            EXPECT_TRUE(fetched.response.ok()) << fetched.response.message;
            const std::size_t held = tight.body_bytes_held();
            if (held > most) most = held;
            std::lock_guard lock(mutex);
            kept.push_back(std::move(fetched));  // held until the test lets go
            ++done;
        });
    }
    // Held bodies fill the budget: the others wait...
    std::this_thread::sleep_for(500ms);
    EXPECT_LT(done.load(), 20);
    EXPECT_LE(tight.body_bytes_held(), BUDGET + BODY);
    // ...and go on as the bodies are let go.
    const auto deadline = Clock::now() + 8s;
    while (done < 20 && Clock::now() < deadline) {
        {
            std::lock_guard lock(mutex);
            kept.clear();
        }
        std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(done.load(), 20);
    EXPECT_LE(most.load(), BUDGET + BODY);
    {
        std::lock_guard lock(mutex);
        kept.clear();
    }
    EXPECT_EQ(tight.body_bytes_held(), 0u);
}

// The budget is 16 MiB: fifteen descriptions of the 1 MiB cap may be held
// at once, each fetched while the others are kept; a sixteenth beyond the
// sixteenth MiB waits until one is let go. A smaller budget fetches
// descriptions about one at a time; a larger one lets the bodies of a flood
// of devices take the program's memory.
TEST_F(HttpFetch, SixteenMebibytesOfBodiesAreHeldAtOnceAndNoMore) {
    constexpr std::size_t MIB = std::size_t{1024} * 1024;
    server.route("/d.xml", test::ok(std::string(MIB, 'x')));
    std::vector<Fetched> kept;
    const auto fetch_kept = [&] {
        auto result = std::make_shared<std::promise<Fetched>>();
        fetcher.fetch({server.url("/d.xml"), {}},
                      [result](Fetched fetched) { result->set_value(std::move(fetched)); });
        return result->get_future();
    };
    for (int i = 0; i < 16; ++i) {
        auto next = fetch_kept();
        ASSERT_EQ(next.wait_for(5s), std::future_status::ready) << "body " << i + 1 << " waited";
        kept.push_back(next.get());
        ASSERT_TRUE(kept.back().response.ok()) << kept.back().response.message;
    }
    EXPECT_EQ(fetcher.body_bytes_held(), 16 * MIB);
    auto beyond = fetch_kept();
    EXPECT_EQ(beyond.wait_for(500ms), std::future_status::timeout) << "past the 16 MiB budget";
    kept.pop_back();
    ASSERT_EQ(beyond.wait_for(5s), std::future_status::ready);
    EXPECT_TRUE(beyond.get().response.ok());
}

// A transfer paused at the budget is silent because of the program, not
// the device: however long the held bodies keep it waiting, its no-data
// limit does not end it.
TEST_F(HttpFetch, AWaitAtTheBudgetIsNotSilence) {
    constexpr std::size_t BODY = 100 * 1024;
    HttpFetcher tight({.max_transfers = 8, .body_budget = BODY});
    server.route("/d.xml", test::ok(std::string(BODY, 'x')));
    HttpLimits quick;
    quick.no_data_timeout = 300ms;
    quick.total_timeout = 30s;
    std::promise<Fetched> first;
    std::promise<HttpResponse> second;
    tight.fetch({server.url("/d.xml"), quick},
                [&](Fetched fetched) { first.set_value(std::move(fetched)); });
    auto held = first.get_future();
    ASSERT_EQ(held.wait_for(5s), std::future_status::ready);
    Fetched kept = held.get();
    tight.fetch({server.url("/d.xml"), quick},
                [&](Fetched fetched) { second.set_value(std::move(fetched.response)); });
    auto waiting = second.get_future();
    // Four no-data limits long at the budget...
    EXPECT_EQ(waiting.wait_for(1200ms), std::future_status::timeout);
    // ...and it goes on once the first body is let go.
    kept = Fetched{};
    ASSERT_EQ(waiting.wait_for(5s), std::future_status::ready);
    const HttpResponse response = waiting.get();
    EXPECT_TRUE(response.ok()) << response.message;
    EXPECT_EQ(response.body.size(), BODY);
}

TEST_F(HttpFetch, AfterCloseEveryFetchEndsAtOnceAlsoOneQueuedLater) {
    // A listening thread may hand over one more fetch just after the close:
    // a dripping device then held the program's end for the whole-fetch limit.
    server.route("/d.xml", test::hang());
    HttpLimits patient;
    patient.no_data_timeout = 30s;
    patient.total_timeout = 30s;
    std::vector<std::promise<HttpResponse>> promises(4);
    const auto queue = [&](std::promise<HttpResponse>& promise) {
        fetcher.fetch({server.url("/d.xml"), patient}, [&promise](Fetched fetched) {
            promise.set_value(std::move(fetched.response));
        });
    };
    for (std::size_t i = 0; i + 1 < promises.size(); ++i) queue(promises[i]);
    std::this_thread::sleep_for(200ms);
    const auto start = Clock::now();
    fetcher.close("closing");
    const std::size_t requests = server.requests().size();
    std::vector<std::future<HttpResponse>> results;
    for (auto& promise : promises) results.push_back(promise.get_future());
    // The late fetch is queued only once the fetcher has taken the close (the
    // fetches under way have ended): so only the close itself can end it, not
    // the sweep that ends what is queued when the close is taken.
    for (std::size_t i = 0; i + 1 < results.size(); ++i)
        ASSERT_EQ(results[i].wait_for(3s), std::future_status::ready);
    queue(promises.back());
    for (auto& result : results) {
        ASSERT_EQ(result.wait_for(3s), std::future_status::ready);
        const HttpResponse response = result.get();
        EXPECT_EQ(response.error, HttpError::cancelled);
        EXPECT_EQ(response.message, "closing");
    }
    // At once, where the fetches' own limits would hold them 30 s.
    EXPECT_LT(Clock::now() - start, LOAD_SLACK);
    EXPECT_TRUE(settles());
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(server.requests().size(), requests) << "a fetch went out after the close";
}

TEST_F(HttpFetch, AGroupEndsAtItsTimeAndOnlyThatGroup) {
    server.route("/slow", test::held("<root/>"));
    std::promise<HttpResponse> first;
    std::promise<HttpResponse> other;
    fetcher.fetch({server.url("/slow"), {}, 1},
                  [&](Fetched fetched) { first.set_value(std::move(fetched.response)); });
    fetcher.fetch({server.url("/slow"), {}, 2},
                  [&](Fetched fetched) { other.set_value(std::move(fetched.response)); });
    const auto start = Clock::now();
    fetcher.cancel_group_at(1, start + 400ms, "time is up");
    auto ended = first.get_future();
    ASSERT_EQ(ended.wait_for(3s), std::future_status::ready);
    const HttpResponse response = ended.get();
    EXPECT_EQ(response.error, HttpError::cancelled);
    EXPECT_EQ(response.message, "time is up");
    EXPECT_GT(seconds_since(start), 0.35);  // never before its time (0.4 s)
    auto still = other.get_future();
    EXPECT_EQ(still.wait_for(100ms), std::future_status::timeout);
    server.release();
    ASSERT_EQ(still.wait_for(3s), std::future_status::ready);
    EXPECT_TRUE(still.get().ok());
}

// A group's end is kept to its time even when nothing else wakes the
// fetcher: the device sends nothing and its own limits are far away, so a
// deadline left out of the fetcher's sleep would fire only at the next
// wake-up, up to a second late.
TEST_F(HttpFetch, AGroupEndsOnTimeWhileItsDevicesAreSilent) {
    server.route("/d.xml", test::hang());
    HttpLimits patient;
    patient.no_data_timeout = 30s;
    patient.total_timeout = 30s;
    std::promise<HttpResponse> ended;
    fetcher.fetch({server.url("/d.xml"), patient, 7},
                  [&](Fetched fetched) { ended.set_value(std::move(fetched.response)); });
    std::this_thread::sleep_for(300ms);  // under way and silent
    const auto start = Clock::now();
    fetcher.cancel_group_at(7, start + 100ms, "time is up");
    auto result = ended.get_future();
    ASSERT_EQ(result.wait_for(3s), std::future_status::ready);
    EXPECT_EQ(result.get().error, HttpError::cancelled);
    // Due at 0.1 s; a fetcher that sleeps its full second ends it near 1 s.
    // The bound tells the two apart with 0.5 s for a loaded machine.
    EXPECT_GE(seconds_since(start), 0.09);
    EXPECT_LT(seconds_since(start), 0.6);
}

TEST(UrlTarget, NamesWhereAFetchWouldGo) {
    struct Case {
        const char* url;
        bool fetchable;
        const char* host;
        int port;
        bool user_info;
    } cases[] = {
        {"http://10.0.0.5:80/desc.xml", true, "10.0.0.5", 80, false},
        {"HTTPS://10.0.0.5/", true, "10.0.0.5", 443, false},
        {"http://10.0.0.5/", true, "10.0.0.5", 80, false},
        {"https://10.0.0.5:49152/d.xml", true, "10.0.0.5", 49152, false},
        {"http://10.0.0.5:80@127.0.0.1:631/", true, "127.0.0.1", 631, true},
        {"http://user@10.0.0.5/", true, "10.0.0.5", 80, true},
        {"http://[fd00::5]:8080/", true, "[fd00::5]", 8080, false},
        {"ftp://10.0.0.5/", false, "", 0, false},
        {"Not provided", false, "", 0, false},
        {"http://10.0.0.9:80HTTP://10.0.0.5:80/d.xml", false, "", 0, false},
        {"", false, "", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const std::optional<UrlTarget> target = url_target(c.url);
        ASSERT_EQ(target.has_value(), c.fetchable);
        if (!target) continue;
        EXPECT_EQ(target->host, c.host);
        EXPECT_EQ(target->port, c.port);
        EXPECT_EQ(target->has_user_info, c.user_info);
    }
}

}  // namespace
}  // namespace quorvel::net
