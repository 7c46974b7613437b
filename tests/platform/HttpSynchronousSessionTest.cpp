// The synchronous exchange used by uploads: it runs on the calling thread without the main loop.

#include "qvsdk/platform/URLError.h"
#include "qvsdk/platform/detail/HttpSynchronousSession.h"

#include "support/MainLoop.h"
#include "support/SimulatedServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

using namespace std::chrono_literals;

namespace qvsdk {
namespace {

using test::ScriptedReply;
using test::SimulatedServer;
using test::waitUntil;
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

/// A synchronous session against a server over HTTP or HTTPS (whose certificate every exchange
/// accepts); requests are repeatable, as frame uploads are.
class HttpSynchronousSessionTest : public ::testing::TestWithParam<bool> {
protected:
    static HttpSynchronousResponse send(HttpSynchronousSession& session, const SimulatedServer& server,
                                        const std::string& body) {
        HttpRequest request = post(server.url("/up"), body);
        request.idempotent = true;
        return session.send(std::move(request), [](const AuthenticationChallenge&, const auto& answer) {
            answer(Disposition::useCredential);
        });
    }

    /// Sends on a thread of its own, as each upload does.
    static HttpSynchronousResponse sendFromAnotherThread(HttpSynchronousSession& session,
                                                        const SimulatedServer& server, const std::string& body) {
        return std::async(std::launch::async, [&] { return send(session, server, body); }).get();
    }

    SimulatedServer::Options options(SimulatedServer::Options chosen = {}) const {
        chosen.secure = GetParam();
        return chosen;
    }
};

INSTANTIATE_TEST_SUITE_P(Transport, HttpSynchronousSessionTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Https" : "Http"; });

TEST_P(HttpSynchronousSessionTest, OneConnectionCarriesTheExchangesWhileTheServerKeepsItOpen) {
    struct Row {
        const char* name;
        SimulatedServer::Options server;
        /// Connections the server accepts for four exchanges.
        std::size_t accepted;
        /// Kept-open connections the server closed as the next request arrived on them.
        std::size_t closedOnReuse;
    };
    const Row rows[] = {
        {"kept open", {}, 1, 0},
        {"closed by the server after each reply", {.closeAfterEachReply = true}, 4, 0},
        {"closed by the server as the next request arrives", {.closeOnReuse = true}, 4, 3},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SimulatedServer server(options(row.server));
        server.start();
        server.script().setDefault(ScriptedReply::withStatus(200, "taken"));
        const auto session = HttpSynchronousSession::create();
        for (int exchange = 0; exchange < 4; ++exchange) {
            const std::string body = "frame " + std::to_string(exchange);
            // Every other exchange comes from another thread.
            const HttpSynchronousResponse response = exchange % 2 == 0 ? send(*session, server, body)
                                                                       : sendFromAnotherThread(*session, server, body);
            EXPECT_FALSE(response.error) << response.error->debugDescription();
            EXPECT_EQ(response.statusCode, 200);
        }
        EXPECT_EQ(server.acceptedConnections(), row.accepted);
        EXPECT_EQ(server.closedOnReuse(), row.closedOnReuse);
        // Every request arrived once, in order.
        const auto requests = server.requests();
        ASSERT_EQ(requests.size(), 4u);
        for (std::size_t i = 0; i < requests.size(); ++i) {
            EXPECT_EQ(requests[i].body, "frame " + std::to_string(i));
        }
    }
}

TEST_P(HttpSynchronousSessionTest, ARequestThatIsNotRepeatableFailsWhenItsKeptConnectionEndsUnderIt) {
    SimulatedServer server(options({.closeOnReuse = true}));
    server.start();
    const auto session = HttpSynchronousSession::create();
    ASSERT_EQ(send(*session, server, "first").statusCode, 200);
    HttpRequest once = post(server.url("/up"), "second");
    const HttpSynchronousResponse response = session->send(
        std::move(once), [](const AuthenticationChallenge&, const auto& answer) { answer(Disposition::useCredential); });
    ASSERT_TRUE(response.error);
    EXPECT_EQ(response.error->code(), URLError::networkConnectionLost);
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST_P(HttpSynchronousSessionTest, TheKeptConnectionClosesWhenAskedWithTheSessionOrAfterItsIdleTime) {
    SimulatedServer server(options());
    server.start();
    const auto connectionsClosed = [&] { return server.openConnections() == 0; };

    auto session = HttpSynchronousSession::create();
    ASSERT_EQ(send(*session, server, "a").statusCode, 200);
    EXPECT_EQ(session->idleConnectionCount(), 1u);
    session->closeConnections();
    EXPECT_EQ(session->idleConnectionCount(), 0u);
    EXPECT_TRUE(waitUntil(connectionsClosed)) << "closed when asked";

    ASSERT_EQ(send(*session, server, "b").statusCode, 200);
    EXPECT_EQ(server.openConnections(), 1u);
    session.reset();
    EXPECT_TRUE(waitUntil(connectionsClosed)) << "closed with the session";

    // Closed by the main loop once it waited its idle time, without another exchange.
    session = HttpSynchronousSession::create({}, 200ms);
    ASSERT_EQ(send(*session, server, "c").statusCode, 200);
    EXPECT_TRUE(waitUntil([&] { return session->idleConnectionCount() == 0 && connectionsClosed(); }))
        << "closed after its idle time";
    // The next exchange opens a new one: one connection for each session and one after the idle close.
    ASSERT_EQ(send(*session, server, "d").statusCode, 200);
    EXPECT_EQ(server.acceptedConnections(), 4u);
}

TEST_P(HttpSynchronousSessionTest, AnExchangeUnderWayClosesItsConnectionWhenAskedDuringItOrLeavesOthersTheirOwn) {
    SimulatedServer server(options());
    server.start();
    const auto session = HttpSynchronousSession::create();
    const auto released = std::make_shared<std::atomic<bool>>(false);
    server.script().enqueue(ScriptedReply::withStatus(200, "late").heldUntil(released));
    auto slow = std::async(std::launch::async, [&] { return send(*session, server, "slow"); });
    // Released on every way out, so that a failed check does not leave the slow exchange waiting.
    const std::shared_ptr<void> release(nullptr, [released](void*) { *released = true; });
    ASSERT_TRUE(waitUntil([&] { return server.requestCount() == 1; }));

    // Asked for while the loop is busy: a connection of its own, closed when it ends.
    const HttpSynchronousResponse meanwhile = sendFromAnotherThread(*session, server, "meanwhile");
    EXPECT_EQ(meanwhile.statusCode, 200);
    EXPECT_EQ(server.acceptedConnections(), 2u);

    // Asked to close while the slow exchange runs: it does so as it ends.
    session->closeConnections();
    *released = true;
    EXPECT_EQ(slow.get().statusCode, 200);
    EXPECT_EQ(session->idleConnectionCount(), 0u);
    EXPECT_TRUE(waitUntil([&] { return server.openConnections() == 0; }));
}

TEST_P(HttpSynchronousSessionTest, ACloseAskedForJustAsAnExchangeEndsIsCarriedOut) {
    SimulatedServer server(options());
    server.start();
    const auto session = HttpSynchronousSession::create();
    // The close comes from another thread after the exchange has ended, while its thread still has
    // the session; that thread then lets go.
    std::atomic<int> closesAsked{0};
    session->setExchangeEndHookForTesting([&] {
        std::thread([&] {
            session->closeConnections();
            ++closesAsked;
        }).join();
    });
    ASSERT_EQ(send(*session, server, "a").statusCode, 200);
    ASSERT_EQ(closesAsked.load(), 1);
    EXPECT_EQ(session->idleConnectionCount(), 0u);
    EXPECT_TRUE(waitUntil([&] { return server.openConnections() == 0; }));

    // Without a close, the next exchange keeps its connection as usual.
    session->setExchangeEndHookForTesting(nullptr);
    ASSERT_EQ(send(*session, server, "b").statusCode, 200);
    EXPECT_EQ(session->idleConnectionCount(), 1u);
    EXPECT_EQ(server.acceptedConnections(), 2u);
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
