// The synchronous exchange used by uploads: it runs on the calling thread without the main loop.

#include "qvsdk/platform/URLError.h"
#include "qvsdk/platform/detail/HttpSynchronousRequest.h"

#include "support/SimulatedServer.h"

#include <gtest/gtest.h>

#include <thread>

using namespace std::chrono_literals;

namespace qvsdk {
namespace {

using test::ScriptedReply;
using test::SimulatedServer;
using Disposition = AuthenticationChallenge::Disposition;

HttpRequest post(const std::string& url, const std::string& body) {
    return HttpRequest{*URL::fromString(url), "POST", {}, std::vector<std::uint8_t>(body.begin(), body.end())};
}

std::string text(const std::optional<HttpSession::Data>& data) {
    return data ? std::string(data->begin(), data->end()) : "(none)";
}

TEST(HttpSynchronousRequestTest, ReturnsTheReplyOrTheTransportErrorWithoutTheMainLoop) {
    SimulatedServer server;
    server.start();
    struct Row {
        const char* name;
        ScriptedReply reply;
        std::optional<int> status;
        std::string body;
        std::optional<std::int64_t> error;
    };
    for (const Row& row : {
             Row{"ok", ScriptedReply::withStatus(200, "fine"), 200, "fine", std::nullopt},
             Row{"server error", ScriptedReply::withStatus(500, "broken"), 500, "broken", std::nullopt},
             Row{"delayed", ScriptedReply::withStatus(200, "late").after(100ms), 200, "late", std::nullopt},
             Row{"dropped", ScriptedReply::dropConnection(), std::nullopt, "(none)", URLError::networkConnectionLost},
         }) {
        SCOPED_TRACE(row.name);
        server.script().enqueue(row.reply);
        const std::size_t before = server.requestCount();
        const HttpSynchronousResponse response = sendSynchronousRequest(post(server.url("/up"), "frame-bytes"));
        EXPECT_EQ(response.statusCode, row.status);
        EXPECT_EQ(text(response.data), row.body);
        EXPECT_EQ(response.error ? std::optional(response.error->code()) : std::nullopt, row.error);
        ASSERT_EQ(server.requestCount(), before + 1);
        EXPECT_EQ(server.requests().back().body, "frame-bytes");
        EXPECT_EQ(server.requests().back().method, "POST");
    }
    const auto url = server.url("/up");
    server.stop();
    const HttpSynchronousResponse refused = sendSynchronousRequest(post(url, "x"));
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code(), URLError::cannotConnectToHost);
}

TEST(HttpSynchronousRequestTest, TimeOutEndsAnUnansweredExchange) {
    SimulatedServer server;
    server.start();
    server.script().enqueue(ScriptedReply::neverAnswer());
    HttpSession::Configuration configuration;
    configuration.timeoutIntervalForRequest = 100ms;
    const HttpSynchronousResponse response = sendSynchronousRequest(post(server.url("/up"), "x"), {}, configuration);
    ASSERT_TRUE(response.error);
    EXPECT_EQ(response.error->code(), URLError::timedOut);
}

TEST(HttpSynchronousRequestTest, ChallengesAreDecidedOnTheCallingThread) {
    SimulatedServer server(SimulatedServer::Options{.secure = true});
    server.start();
    server.script().setDefault(ScriptedReply::withStatus(200, "secure"));

    const HttpSynchronousResponse untrusted = sendSynchronousRequest(post(server.url("/up"), "x"));
    ASSERT_TRUE(untrusted.error);
    EXPECT_EQ(untrusted.error->code(), URLError::serverCertificateUntrusted);

    std::thread::id askedOn;
    std::vector<std::uint8_t> leaf;
    const HttpSynchronousResponse accepted = sendSynchronousRequest(
        post(server.url("/up"), "x"), [&](const AuthenticationChallenge& challenge, const auto& answer) {
            askedOn = std::this_thread::get_id();
            leaf = challenge.serverTrust()->certificates().front();
            answer(Disposition::useCredential);
        });
    EXPECT_EQ(accepted.statusCode, 200);
    EXPECT_EQ(text(accepted.data), "secure");
    EXPECT_EQ(askedOn, std::this_thread::get_id());
    EXPECT_EQ(leaf, server.presentedCertificateDer());

    const std::size_t before = server.requestCount();
    const HttpSynchronousResponse refused = sendSynchronousRequest(
        post(server.url("/up"), "x"),
        [](const AuthenticationChallenge&, const auto& answer) { answer(Disposition::cancelAuthenticationChallenge); });
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code(), URLError::cancelled);
    EXPECT_EQ(server.requestCount(), before);
}

/// Exchanges with a server on a slow link (`SlowReading`), over HTTP and HTTPS: the time-out counts
/// only time without progress, and an answer the server gives before the body is all sent is heard.
class HttpSlowLinkTest : public ::testing::TestWithParam<bool> {
protected:
    static SimulatedServer::Options slowServer(SimulatedServer::SlowReading slowReading) {
        return SimulatedServer::Options{.secure = GetParam(), .slowReading = slowReading};
    }

    static HttpSynchronousResponse send(SimulatedServer& server, std::size_t bodySize,
                                        std::chrono::milliseconds timeout) {
        HttpSession::Configuration configuration;
        configuration.timeoutIntervalForRequest = timeout;
        return sendSynchronousRequest(
            post(server.url("/up"), std::string(bodySize, 'b')),
            [](const AuthenticationChallenge&, const auto& answer) { answer(Disposition::useCredential); },
            configuration);
    }
};

INSTANTIATE_TEST_SUITE_P(Transport, HttpSlowLinkTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Https" : "Http"; });

TEST_P(HttpSlowLinkTest, BodyThatKeepsMovingOutlastsTheTimeOut) {
    // The server takes 2 KiB every 10 ms at most: the 1.6 MB body needs at least 8 s, well over twice
    // the time-out (a time-out per step would end it), while no pause without progress comes near
    // the time-out, even on a loaded machine.
    SimulatedServer server(slowServer({.piece = 2048, .pause = 10ms}));
    server.start();
    server.script().setDefault(ScriptedReply::withStatus(200, "all here"));
    const std::size_t bodySize = 800 * 2048;
    const HttpSynchronousResponse response = send(server, bodySize, 3s);
    EXPECT_FALSE(response.error) << response.error->debugDescription();
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(text(response.data), "all here");
    ASSERT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(server.requests().back().body.size(), bodySize);
}

TEST_P(HttpSlowLinkTest, BodyThatStopsMovingTimesOut) {
    // One piece is read, then nothing more: the client's kernel keeps the rest.
    SimulatedServer server(slowServer({.piece = 1024, .pause = 1h}));
    server.start();
    const HttpSynchronousResponse response = send(server, 4 * 1024 * 1024, 300ms);
    ASSERT_TRUE(response.error);
    EXPECT_EQ(response.error->code(), URLError::timedOut);
    EXPECT_FALSE(response.statusCode);
}

TEST_P(HttpSlowLinkTest, EarlyAnswerDuringALargeBodyReachesTheCaller) {
    // The server refuses the body once 16 KiB arrived and closes the connection while the client is
    // still sending the rest of 32 MiB, far more than the kernel's buffers hold.
    SimulatedServer server(slowServer({.piece = 4096, .pause = 1ms, .earlyStatus = 413, .earlyAfter = 16 * 1024}));
    server.start();
    const HttpSynchronousResponse response = send(server, 32 * 1024 * 1024, 60s);
    EXPECT_FALSE(response.error) << response.error->debugDescription();
    EXPECT_EQ(response.statusCode, 413);
    EXPECT_EQ(text(response.data), "Refused before the whole body arrived");
}

}  // namespace
}  // namespace qvsdk
