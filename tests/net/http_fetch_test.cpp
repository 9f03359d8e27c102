// The description fetch against a real HTTP server on loopback: redirects,
// statuses, and every limit a broken or hostile device could push against.
#include "net/http_fetch.h"

#include <gtest/gtest.h>

#include <atomic>

#include "net/http_test_server.h"

namespace quorvel::net {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(HttpGet, ReturnsStatusAndBodyAndSendsNoHeadersOfItsOwn) {
    test::HttpTestServer server;
    server.route("/desc.xml", test::ok("<root/>"));
    const HttpResponse response = http_get(server.url("/desc.xml"));
    EXPECT_TRUE(response.ok()) << response.message;
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "<root/>");
    ASSERT_EQ(server.requests().size(), 1u);
    const std::string request = server.requests()[0];
    EXPECT_TRUE(request.starts_with("GET /desc.xml HTTP/1.1\r\n")) << request;
    EXPECT_EQ(request.find("User-Agent"), std::string::npos) << request;
}

TEST(HttpGet, FollowsRedirectsWithinHttp) {
    test::HttpTestServer server;
    server.route("/old", test::redirect("/moved"));
    server.route("/moved", test::redirect(server.url("/desc.xml")));
    server.route("/desc.xml", test::ok("<root/>"));
    const HttpResponse response = http_get(server.url("/old"));
    EXPECT_TRUE(response.ok()) << response.message;
    EXPECT_EQ(response.body, "<root/>");
    EXPECT_EQ(server.requests().size(), 3u);
}

TEST(HttpGet, ErrorStatusIsAValueNotAFailure) {
    test::HttpTestServer server;
    const HttpResponse response = http_get(server.url("/missing"));
    EXPECT_EQ(response.error, HttpError::none);
    EXPECT_EQ(response.status, 404);
    EXPECT_FALSE(response.ok());
}

struct FailureCase {
    const char* name;
    std::function<std::string(test::HttpTestServer&)> url;  // sets up the server, returns the URL
    HttpError error;
};

class HttpGetFailure : public testing::TestWithParam<FailureCase> {};

TEST_P(HttpGetFailure, EndsWithItsError) {
    test::HttpTestServer server;
    const std::string url = GetParam().url(server);
    const auto start = Clock::now();
    const HttpResponse response = http_get(url);
    EXPECT_EQ(response.error, GetParam().error) << response.message;
    EXPECT_FALSE(response.ok());
    EXPECT_FALSE(response.message.empty());
    EXPECT_LT(seconds_since(start), 4.0);
}

const std::string BIG(2 * 1024 * 1024, 'x');

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpGetFailure,
    testing::Values(FailureCase{"RefusedConnection",
                                [](auto&) {
                                    return "http://127.0.0.1:" +
                                           std::to_string(test::refused_port()) + "/d.xml";
                                },
                                HttpError::transport},
                    FailureCase{"NoResponseWithinOneSecond",
                                [](auto& s) {
                                    s.route("/d.xml", test::hang());
                                    return s.url("/d.xml");
                                },
                                HttpError::timeout},
                    FailureCase{"BodyOverOneMebibyteWithLength",
                                [](auto& s) {
                                    s.route("/d.xml", test::ok(BIG));
                                    return s.url("/d.xml");
                                },
                                HttpError::too_large},
                    FailureCase{"BodyOverOneMebibyteWithoutLength",
                                [](auto& s) {
                                    s.route("/d.xml", test::chunked_ok(BIG));
                                    return s.url("/d.xml");
                                },
                                HttpError::too_large},
                    FailureCase{"RedirectToFtp",
                                [](auto& s) {
                                    s.route("/d.xml", test::redirect("ftp://127.0.0.1/d.xml"));
                                    return s.url("/d.xml");
                                },
                                HttpError::bad_url},
                    FailureCase{"RedirectToFile",
                                [](auto& s) {
                                    s.route("/d.xml", test::redirect("file:///etc/passwd"));
                                    return s.url("/d.xml");
                                },
                                HttpError::bad_url},
                    FailureCase{"EndlessRedirects",
                                [](auto& s) {
                                    s.route("/loop", test::redirect("/loop"));
                                    return s.url("/loop");
                                },
                                HttpError::transport},
                    FailureCase{"NotProvidedIsNoUrl",
                                [](auto&) { return std::string("Not provided"); },
                                HttpError::bad_url},
                    FailureCase{"FileUrl", [](auto&) { return std::string("file:///etc/passwd"); },
                                HttpError::bad_url}),
    [](const testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

TEST(HttpGet, ConnectTimesOutAfterOneSecond) {
    test::FullBacklogListener listener;
    const auto start = Clock::now();
    const HttpResponse response =
        http_get("http://127.0.0.1:" + std::to_string(listener.port()) + "/d.xml");
    EXPECT_EQ(response.error, HttpError::timeout) << response.message;
    EXPECT_GT(seconds_since(start), 0.8);
    EXPECT_LT(seconds_since(start), 4.0);
}

// Ten bytes a second never trip the no-data limit; only the whole-fetch cap
// (default 5 s) ends it. The no-data limit is widened to 2 s so that a test
// server starved of CPU on a busy machine cannot trip it instead.
TEST(HttpGet, SlowDripEndsAtTheWholeFetchCap) {
    test::HttpTestServer server;
    server.route("/d.xml", test::drip(100ms, 1000));
    HttpLimits limits;
    limits.no_data_timeout = 2s;
    const auto start = Clock::now();
    const HttpResponse response = http_get(server.url("/d.xml"), limits);
    EXPECT_EQ(response.error, HttpError::timeout) << response.message;
    EXPECT_GT(response.body.size(), 10u) << "the drip was being read";
    EXPECT_GT(seconds_since(start), 4.5);
    EXPECT_LT(seconds_since(start), 9.0);
}

TEST(HttpGet, CancelEndsAWaitingFetch) {
    test::HttpTestServer server;
    server.route("/d.xml", test::hang());
    HttpLimits patient;
    patient.no_data_timeout = 30s;
    patient.total_timeout = 30s;
    const auto start = Clock::now();
    const HttpResponse response =
        http_get(server.url("/d.xml"), patient, [&] { return seconds_since(start) > 0.3; });
    EXPECT_EQ(response.error, HttpError::cancelled) << response.message;
    EXPECT_LT(seconds_since(start), 5.0);
}

}  // namespace
}  // namespace quorvel::net
