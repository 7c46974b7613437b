/*
 * Tests HttpSession end to end against a SimulatedServer on loopback, over plain HTTP and TLS. It
 * covers the exact bytes of requests and replies, the URLError codes for failures, cancellation,
 * server-trust and client-certificate challenges, object lifetimes, and the process-wide pool of
 * kept-open connections. Each exchange begins in start, which records the completion in a shared
 * slot; waitFor or runExchange then runs the main loop until that slot fills or kLimit passes.
 * Tests that count pooled connections empty the pool before and after, since it outlives every
 * session.
 */
#include "qvsdk/platform/Reachability.h"
#include "qvsdk/platform/URLError.h"
#include "qvsdk/platform/detail/HttpDataTask.h"
#include "qvsdk/platform/detail/HttpSession.h"

#include "support/InjectedInterfaceAddresses.h"
#include "support/ReplyDocument.h"
#include "support/SimulatedServer.h"

#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace qvsdk {
namespace {

using test::ReplyDocument;
using test::ScriptedReply;
using test::SimulatedServer;
using Method = AuthenticationChallenge::AuthenticationMethod;
using Disposition = AuthenticationChallenge::Disposition;
using Header = std::pair<std::string, std::string>;

// This is the upper bound for every wait on a loop, so a hung exchange fails its test after 20
// seconds instead of stalling the run.
constexpr auto kLimit = 20s;

// The document holds escaped entities and ends with a blank line. The server is expected to hand
// its parameters back decoded, with "A&B" and "<x>".
const char* const kCommand =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?><Communication><ConnectionId>c-7</ConnectionId>"
    "<Command SequenceId=\"4\"><Type>Request</Type><Name>LiveMessage</Name>"
    "<InputParams><Param Name=\"ProcessingMessage\" Value=\"No\" /><Param Name=\"A&amp;B\" Value=\"&lt;x&gt;\" />"
    "</InputParams><OutputParams /></Command></Communication>\r\n\r\n";

// Converts text to the byte vector that HttpSession::Data is compared with.
std::vector<std::uint8_t> bytes(const std::string& text) { return {text.begin(), text.end()}; }

/// What a completion received.
struct Outcome {
    // Each field stays empty when the completion passed none; a transport error comes with neither
    // data nor a status.
    std::optional<HttpSession::Data> data;
    std::optional<int> statusCode;
    std::optional<QVSDKError> error;
};

// The headers go out in this order, after Host and before Content-Length, as
// PostSendsExactlyTheGivenHeadersAndBodyAndReturnsTheReply expects.
HttpRequest postRequest(const std::string& url, const std::string& body = kCommand) {
    return HttpRequest{*URL::fromString(url),
                       "POST",
                       {{"Content-Type", "application/xml"}, {"Accept", "application/xml; charset=utf-8"}},
                       bytes(body)};
}

/// Starts one exchange; the returned slot fills when the completion runs.
std::shared_ptr<std::optional<Outcome>> start(const std::shared_ptr<HttpSession>& session, HttpRequest request,
                                              std::shared_ptr<HttpDataTask>* keep = nullptr) {
    // The slot is shared with the completion, so it stays valid whenever the completion runs, even
    // after this frame is gone.
    auto outcome = std::make_shared<std::optional<Outcome>>();
    auto task = session->dataTask(std::move(request), [outcome](auto data, auto statusCode, auto error) {
        // An ASSERT inside the lambda only returns from it, but the failure is still recorded
        // against the test.
        ASSERT_FALSE(outcome->has_value()) << "completion ran twice";
        *outcome = Outcome{std::move(data), statusCode, std::move(error)};
    });
    // Nothing reaches the network before resume; CancelledOrRefusedTasksNeverReachTheNetwork
    // relies on this.
    task->resume();
    if (keep) {
        *keep = task;
    }
    return outcome;
}

bool waitFor(const std::shared_ptr<std::optional<Outcome>>& outcome) {
    // This returns false when kLimit passes before the completion has run.
    return RunLoop::main().runUntil([&] { return outcome->has_value(); }, kLimit);
}

Outcome runExchange(const std::shared_ptr<HttpSession>& session, HttpRequest request) {
    auto outcome = start(session, std::move(request));
    EXPECT_TRUE(waitFor(outcome)) << "no completion";
    // On a timeout the empty Outcome makes later expectations fail instead of dereferencing an
    // empty optional.
    return outcome->value_or(Outcome{});
}

// A transport failure carries no data and no status, only an error in URLErrorDomain whose text
// comes from URLError's own table for that code.
void expectTransportError(const Outcome& outcome, URLError::Code code) {
    EXPECT_FALSE(outcome.data.has_value());
    EXPECT_FALSE(outcome.statusCode.has_value());
    // If no error was reported, the ASSERT ends only this helper and skips the checks that would
    // read it.
    ASSERT_TRUE(outcome.error.has_value());
    EXPECT_EQ(outcome.error->domain(), "URLErrorDomain");
    EXPECT_EQ(outcome.error->code(), code) << outcome.error->debugDescription();
    EXPECT_EQ(outcome.error->localizedDescription(), URLError::localizedDescription(code));
}

/// Records every challenge and answers each with a fixed disposition per method.
struct ChallengeLog {
    std::vector<AuthenticationChallenge> challenges;
    Disposition serverTrustAnswer = Disposition::useCredential;
    Disposition clientCertificateAnswer = Disposition::useCredential;
    // How deep handler calls were nested: an answer given inside the handler must not raise the
    // next challenge from inside it.
    int nesting = 0;
    int deepestNesting = 0;

    HttpSession::ChallengeHandler handler() {
        return [this](const AuthenticationChallenge& challenge, HttpSession::ChallengeAnswer answer) {
            // Counting up before taking the maximum makes a call that is not nested record 1; a
            // challenge raised from inside the answer would record 2.
            deepestNesting = std::max(deepestNesting, ++nesting);
            challenges.push_back(challenge);
            answer(challenge.authenticationMethod() == Method::serverTrust ? serverTrustAnswer
                                                                           : clientCertificateAnswer);
            --nesting;
        };
    }
};

/// A port on 127.0.0.1 where nobody listens.
std::uint16_t closedPort() {
    // Binding to port 0 lets the system pick a free port. The acceptor never listens and closes on
    // return, leaving a port where connections are refused.
    boost::asio::io_context context;
    boost::asio::ip::tcp::acceptor acceptor(
        context, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0));
    return acceptor.local_endpoint().port();
}

// --- exchanges over HTTP and HTTPS -------------------------------------------------------------

class HttpSessionExchangeTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { server.start(); }

    std::shared_ptr<HttpSession> makeSession(HttpSession::Configuration configuration = {}) {
        return HttpSession::create(configuration, challenges.handler());
    }

    // The test parameter decides the scheme: true runs the server over TLS, false over plain HTTP.
    SimulatedServer server{SimulatedServer::Options{GetParam(), SimulatedServer::ClientCertificate::none}};
    ChallengeLog challenges;
};

TEST_P(HttpSessionExchangeTest, PostSendsExactlyTheGivenHeadersAndBodyAndReturnsTheReply) {
    ReplyDocument document;
    document.sequenceId = "4";
    document.name = "LiveMessage";
    document.outputParams = {{"Timeout", "30"}};
    server.script().enqueue("LiveMessage", ScriptedReply::ok(document.text()));

    // The path and query must reach the server as given in the URL.
    const Outcome outcome = runExchange(makeSession(), postRequest(server.url("/Mobile/Communication?x=1")));

    EXPECT_FALSE(outcome.error.has_value()) << outcome.error->debugDescription();
    EXPECT_EQ(outcome.statusCode, 200);
    EXPECT_EQ(outcome.data, bytes(document.text()));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const auto& received = requests.front();
    EXPECT_EQ(received.method, "POST");
    EXPECT_EQ(received.target, "/Mobile/Communication?x=1");
    // Only these four headers are expected, in this order: Host with the port, the request's own
    // two, then Content-Length.
    EXPECT_EQ(received.headers, (std::vector<Header>{{"Host", "127.0.0.1:" + std::to_string(server.port())},
                                                     {"Content-Type", "application/xml"},
                                                     {"Accept", "application/xml; charset=utf-8"},
                                                     {"Content-Length", std::to_string(std::string(kCommand).size())}}));
    EXPECT_EQ(received.body, kCommand);
    ASSERT_TRUE(received.envelope.has_value());
    EXPECT_EQ(received.envelope->connectionId, "c-7");
    EXPECT_EQ(received.envelope->sequenceId, "4");
    EXPECT_EQ(received.envelope->commandName, "LiveMessage");
    EXPECT_EQ(received.envelope->parameters, (std::vector<Header>{{"ProcessingMessage", "No"}, {"A&B", "<x>"}}));
    // Every TLS connection asks; a plain one never does.
    EXPECT_EQ(challenges.challenges.size(), GetParam() ? 1u : 0u);
}

// An HTTP status of 500 still completes with its status and body and without an error.
TEST_P(HttpSessionExchangeTest, ErrorStatusIsAReplyNotAnError) {
    server.script().enqueue(ScriptedReply::withStatus(500, "Internal trouble"));
    const Outcome outcome = runExchange(makeSession(), postRequest(server.url()));
    EXPECT_FALSE(outcome.error.has_value());
    EXPECT_EQ(outcome.statusCode, 500);
    EXPECT_EQ(outcome.data, bytes("Internal trouble"));
}

TEST_P(HttpSessionExchangeTest, ReplyBodiesArriveByteForByte) {
    ReplyDocument unterminated;
    unterminated.separator = false;
    // The length is given explicitly because the text holds a zero byte, which would otherwise end
    // the string.
    std::string binary("\0\r\n\r\n\xff\x01", 7);
    std::string large(3 * 1024 * 1024 + 17, 'q');
    // A marker every 4093 bytes lets a shifted or dropped chunk of the 3 MiB body show up as a
    // mismatch.
    for (std::size_t i = 0; i < large.size(); i += 4093) {
        large[i] = static_cast<char>('a' + i % 26);
    }
    // The bodies are an empty one, a document without its closing separator, cut-off XML, binary
    // bytes with a blank line inside, and a large one. Each must come back unchanged.
    for (const std::string& body : {std::string(), unterminated.text(), std::string("<Communication><Command>"),
                                    binary, large}) {
        server.script().enqueue(ScriptedReply::ok(body));
        const Outcome outcome = runExchange(makeSession(), postRequest(server.url()));
        EXPECT_FALSE(outcome.error.has_value());
        EXPECT_EQ(outcome.statusCode, 200);
        ASSERT_TRUE(outcome.data.has_value());
        EXPECT_TRUE(*outcome.data == bytes(body)) << "body of " << body.size() << " bytes";
    }
}

// Without Content-Length, everything up to the server's close is the body.
TEST_P(HttpSessionExchangeTest, ReplyWithoutLengthEndsWithTheConnection) {
    server.script().enqueue(ScriptedReply::rawBytes("HTTP/1.1 202 Accepted\r\nConnection: close\r\n\r\nuntil the end"));
    const Outcome outcome = runExchange(makeSession(), postRequest(server.url()));
    EXPECT_FALSE(outcome.error.has_value()) << outcome.error->debugDescription();
    EXPECT_EQ(outcome.statusCode, 202);
    EXPECT_EQ(outcome.data, bytes("until the end"));
}

TEST_P(HttpSessionExchangeTest, DelayedReplyArrivesWithinTheTimeOut) {
    server.script().enqueue(ScriptedReply::ok("late").after(300ms));
    const Outcome outcome = runExchange(makeSession(), postRequest(server.url()));
    EXPECT_EQ(outcome.statusCode, 200);
    EXPECT_EQ(outcome.data, bytes("late"));
}

TEST_P(HttpSessionExchangeTest, SilentServerTimesOut) {
    server.script().enqueue(ScriptedReply::neverAnswer());
    HttpSession::Configuration configuration;
    // A 200 ms request timeout against a server that never answers must end with timedOut and then
    // close the connection.
    configuration.timeoutIntervalForRequest = 200ms;
    expectTransportError(runExchange(makeSession(configuration), postRequest(server.url())), URLError::timedOut);
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return server.openConnections() == 0; }, kLimit))
        << "the timed-out connection stays open";
}

struct FaultCase {
    const char* name;
    ScriptedReply reply;
    URLError::Code code;
};

// Lets gtest print a case by its name instead of dumping the bytes of its reply.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class HttpSessionFaultTest : public ::testing::TestWithParam<std::tuple<bool, FaultCase>> {};

TEST_P(HttpSessionFaultTest, FaultEndsTheExchangeWithItsError) {
    const auto& [secure, fault] = GetParam();
    SimulatedServer server(SimulatedServer::Options{secure, SimulatedServer::ClientCertificate::none});
    server.start();
    server.script().enqueue(fault.reply);
    ChallengeLog challenges;
    const Outcome outcome = runExchange(HttpSession::create({}, challenges.handler()), postRequest(server.url()));
    expectTransportError(outcome, fault.code);
    ASSERT_TRUE(outcome.error.has_value());
    // The error keeps the low-level cause that led to the URLError code.
    EXPECT_NE(outcome.error->underlyingError(), nullptr) << "the low-level cause is kept";
}

// Combining both schemes with the four broken replies gives eight tests. The "too large" reply
// declares maximumBodySize + 1 and sends no body, so the error must come from the declared length
// alone.
INSTANTIATE_TEST_SUITE_P(
    Faults, HttpSessionFaultTest,
    ::testing::Combine(
        ::testing::Bool(),
        ::testing::Values(
            FaultCase{"garbage", ScriptedReply::rawBytes("this is no HTTP at all\r\n\r\n"), URLError::badServerResponse},
            FaultCase{"dropped", ScriptedReply::dropConnection(), URLError::networkConnectionLost},
            FaultCase{"cut short", ScriptedReply::rawBytes("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort"),
                      URLError::networkConnectionLost},
            FaultCase{"too large",
                      ScriptedReply::rawBytes("HTTP/1.1 200 OK\r\nContent-Length: " +
                                              std::to_string(HttpSession::maximumBodySize + 1) + "\r\n\r\n"),
                      URLError::dataLengthExceedsMaximum})),
    [](const auto& info) {
        // Every character that is not a letter or digit becomes '_', so "cut short" over TLS is
        // named "https_cut_short". The cast avoids passing a negative char to isalnum.
        std::string name = std::string(std::get<0>(info.param) ? "https_" : "http_") + std::get<1>(info.param).name;
        for (char& c : name) {
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

INSTANTIATE_TEST_SUITE_P(Schemes, HttpSessionExchangeTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "https" : "http"; });

// --- failures before any server answers --------------------------------------------------------

TEST(HttpSessionTest, UnreachableTargetsFailWithTheirErrors) {
    // Each closedPort call may give a different port. The .invalid domain is reserved and never
    // resolves, and neither an ftp URL nor a relative one can be sent.
    const struct {
        std::string url;
        URLError::Code code;
    } cases[] = {
        {"http://127.0.0.1:" + std::to_string(closedPort()) + "/", URLError::cannotConnectToHost},
        {"https://127.0.0.1:" + std::to_string(closedPort()) + "/", URLError::cannotConnectToHost},
        {"http://qvsdk-no-such-host.invalid/Communication", URLError::cannotFindHost},
        {"ftp://127.0.0.1/file", URLError::unsupportedURL},
        {"/relative/only", URLError::unsupportedURL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // These sessions have no challenge handler, since none of these targets gets as far as a
        // TLS handshake.
        expectTransportError(runExchange(HttpSession::create(), postRequest(c.url)), c.code);
    }
}

// --- cancellation ------------------------------------------------------------------------------

class HttpSessionCancelTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        server.start();
        // By default the server reads each request and never replies, so the exchange stays in
        // flight until cancelled.
        server.script().setDefault(ScriptedReply::neverAnswer());
    }

    SimulatedServer server;
};

TEST_P(HttpSessionCancelTest, CancelOfAnExchangeInFlightClosesItsConnection) {
    const bool throughSession = GetParam();
    auto session = HttpSession::create();
    std::shared_ptr<HttpDataTask> task;
    auto outcome = start(session, postRequest(server.url()), &task);
    int ticks = 0;
    // A repeating 1 ms timer shows whether the loop keeps running other work while the exchange
    // waits for its reply.
    auto timer = RunLoop::main().scheduleTimer(1ms, true, [&] { ++ticks; });
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return server.requestCount() == 1 && ticks >= 3; }, kLimit))
        << "the loop must keep running while the exchange waits";
    // The timer is stopped before it can touch ticks again.
    timer->invalidate();
    EXPECT_FALSE(outcome->has_value());

    if (throughSession) {
        session->invalidateAndCancel();
    } else {
        task->cancel();
    }
    // Cancelling does not run the completion on the spot; it is posted to the loop and arrives
    // through waitFor.
    EXPECT_FALSE(outcome->has_value()) << "the completion is posted, not called from cancel";
    ASSERT_TRUE(waitFor(outcome));
    expectTransportError(**outcome, URLError::cancelled);
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return server.openConnections() == 0; }, kLimit));
}

INSTANTIATE_TEST_SUITE_P(Ways, HttpSessionCancelTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "invalidateAndCancel" : "taskCancel"; });

TEST(HttpSessionTest, CancelledOrRefusedTasksNeverReachTheNetwork) {
    SimulatedServer server;
    server.start();

    // Cancelled before it was resumed: completes cancelled, and resuming it later does nothing.
    auto session = HttpSession::create();
    auto early = std::make_shared<std::optional<Outcome>>();
    // This completion lacks the guard in start, so it does not check for a second run.
    auto task = session->dataTask(postRequest(server.url()), [early](auto data, auto statusCode, auto error) {
        *early = Outcome{std::move(data), statusCode, std::move(error)};
    });
    task->cancel();
    // A task cancelled before resume stays cancelled, and resuming it opens no connection.
    task->resume();
    ASSERT_TRUE(waitFor(early));
    expectTransportError(**early, URLError::cancelled);

    // A task of an invalidated session.
    session->invalidateAndCancel();
    // A task made by an invalidated session completes cancelled without connecting.
    expectTransportError(runExchange(session, postRequest(server.url())), URLError::cancelled);

    // 50 ms of loop time gives any stray connection a chance to reach the server before the count
    // is checked.
    RunLoop::main().runFor(50ms);
    EXPECT_EQ(server.requestCount(), 0u);
}

// --- server trust and client certificates ------------------------------------------------------

TEST(HttpSessionChallengeTest, ChallengeDescribesTheServerAndItsChain) {
    SimulatedServer server(SimulatedServer::Options{true, SimulatedServer::ClientCertificate::none});
    server.start();
    // The host is given both by address and by name, and the challenge reports it exactly as
    // written in the URL.
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        SCOPED_TRACE(host);
        ChallengeLog log;
        const std::string url = "https://" + host + ":" + std::to_string(server.port()) + "/Communication";
        const Outcome outcome = runExchange(HttpSession::create({}, log.handler()), postRequest(url));
        EXPECT_EQ(outcome.statusCode, 200);
        ASSERT_EQ(log.challenges.size(), 1u);
        const AuthenticationChallenge& challenge = log.challenges.front();
        EXPECT_EQ(challenge.host(), host);
        EXPECT_EQ(challenge.port(), server.port());
        EXPECT_EQ(challenge.authenticationMethod(), Method::serverTrust);
        ASSERT_TRUE(challenge.serverTrust().has_value());
        ASSERT_EQ(challenge.serverTrust()->certificates().size(), 1u);
        // The chain holds the server's single certificate in DER form, and it fails default
        // validation because it is self-signed.
        EXPECT_TRUE(challenge.serverTrust()->certificates().front() == SimulatedServer::certificateDer());
        EXPECT_FALSE(challenge.serverTrust()->defaultValidationPassed()) << "a self-signed certificate";
    }
}

TEST(HttpSessionChallengeTest, RefusedServerTrustEndsCancelledBeforeTheRequestIsSent) {
    SimulatedServer server(SimulatedServer::Options{true, SimulatedServer::ClientCertificate::none});
    server.start();
    ChallengeLog log;
    // Refusing server trust ends with cancelled before any request bytes go out, and the
    // connection is closed.
    log.serverTrustAnswer = Disposition::cancelAuthenticationChallenge;
    expectTransportError(runExchange(HttpSession::create({}, log.handler()), postRequest(server.url())),
                         URLError::cancelled);
    EXPECT_EQ(log.challenges.size(), 1u);
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return server.openConnections() == 0; }, kLimit));
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST(HttpSessionChallengeTest, AnswerGivenLaterLetsTheExchangeGoOn) {
    SimulatedServer server(SimulatedServer::Options{true, SimulatedServer::ClientCertificate::none});
    server.start();
    HttpSession::ChallengeAnswer pending;
    // The handler keeps the answer instead of calling it, so the exchange must wait until the test
    // answers.
    auto session = HttpSession::create({}, [&](const AuthenticationChallenge&, HttpSession::ChallengeAnswer answer) {
        pending = std::move(answer);
    });
    auto outcome = start(session, postRequest(server.url()));
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return static_cast<bool>(pending); }, kLimit));
    // Waiting 50 ms more shows that the request really is held until the answer arrives.
    RunLoop::main().runFor(50ms);
    EXPECT_FALSE(outcome->has_value());
    EXPECT_EQ(server.requestCount(), 0u) << "nothing is sent before the answer";

    pending(Disposition::useCredential);
    pending(Disposition::cancelAuthenticationChallenge);  // only the first answer counts
    // Dropping the stored answer releases whatever it holds once the exchange has its reply.
    pending = nullptr;
    ASSERT_TRUE(waitFor(outcome));
    EXPECT_EQ((*outcome)->statusCode, 200);
    EXPECT_EQ(server.requestCount(), 1u);
}

TEST(HttpSessionChallengeTest, WithoutAHandlerAnUntrustedServerIsRefused) {
    SimulatedServer server(SimulatedServer::Options{true, SimulatedServer::ClientCertificate::none});
    server.start();
    // With no handler, the self-signed server is refused with serverCertificateUntrusted rather
    // than cancelled.
    expectTransportError(runExchange(HttpSession::create(), postRequest(server.url())),
                         URLError::serverCertificateUntrusted);
    EXPECT_EQ(server.requestCount(), 0u);
}

TEST(HttpSessionChallengeTest, ClientCertificateRequestRaisesItsOwnChallenge) {
    const struct {
        SimulatedServer::ClientCertificate mode;
        Disposition answer;
        std::optional<URLError::Code> error;
    } cases[] = {
        {SimulatedServer::ClientCertificate::request, Disposition::useCredential, std::nullopt},
        {SimulatedServer::ClientCertificate::request, Disposition::cancelAuthenticationChallenge, URLError::cancelled},
        {SimulatedServer::ClientCertificate::require, Disposition::useCredential, URLError::clientCertificateRequired},
    };
    for (const auto& c : cases) {
        // The trace packs both enumerators into one number, the mode in the tens and the answer in
        // the units.
        SCOPED_TRACE(static_cast<int>(c.mode) * 10 + static_cast<int>(c.answer));
        SimulatedServer server(SimulatedServer::Options{true, c.mode});
        server.start();
        ChallengeLog log;
        log.clientCertificateAnswer = c.answer;
        const Outcome outcome = runExchange(HttpSession::create({}, log.handler()), postRequest(server.url()));
        if (c.error) {
            expectTransportError(outcome, *c.error);
        } else {
            EXPECT_EQ(outcome.statusCode, 200);
        }
        // Each case raises two challenges: server trust first, then the client certificate, which
        // carries no server trust but names the same host and port.
        ASSERT_EQ(log.challenges.size(), 2u);
        EXPECT_EQ(log.deepestNesting, 1) << "the second challenge was raised from inside the first handler";
        EXPECT_EQ(log.challenges[0].authenticationMethod(), Method::serverTrust);
        EXPECT_EQ(log.challenges[1].authenticationMethod(), Method::clientCertificate);
        EXPECT_FALSE(log.challenges[1].serverTrust().has_value());
        EXPECT_EQ(log.challenges[1].host(), "127.0.0.1");
        EXPECT_EQ(log.challenges[1].port(), server.port());
    }
}

// --- lifetimes ---------------------------------------------------------------------------------

TEST(HttpSessionLifetimeTest, FinishedExchangeReleasesTaskSessionAndHandler) {
    SimulatedServer server(SimulatedServer::Options{true, SimulatedServer::ClientCertificate::none});
    server.start();
    // The handler's copy of owner raises its use count, so a count of 1 at the end shows the
    // handler was destroyed.
    auto owner = std::make_shared<int>(0);  // stands for the object that owns the session
    std::weak_ptr<HttpSession> weakSession;
    std::weak_ptr<HttpDataTask> weakTask;
    auto outcome = std::make_shared<std::optional<Outcome>>();
    {
        auto session = HttpSession::create(
            {}, [owner](const AuthenticationChallenge&, HttpSession::ChallengeAnswer answer) {
                answer(Disposition::useCredential);
            });
        auto task = session->dataTask(postRequest(server.url()), [outcome](auto data, auto statusCode, auto error) {
            *outcome = Outcome{std::move(data), statusCode, std::move(error)};
        });
        task->resume();
        weakSession = session;
        weakTask = task;
    }
    // The test dropped its own references at the end of the block, so the task is now kept alive
    // only by being in flight.
    EXPECT_FALSE(weakTask.expired()) << "a task in flight keeps itself alive";
    ASSERT_TRUE(waitFor(outcome));
    EXPECT_EQ((*outcome)->statusCode, 200);
    // After the completion, the task and the session both go away within kLimit.
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return weakTask.expired() && weakSession.expired(); }, kLimit));
    EXPECT_EQ(owner.use_count(), 1) << "the challenge handler was let go";
}

TEST(HttpSessionLifetimeTest, SessionLetsGoOfItsHandlerOnceIdle) {
    SimulatedServer server;
    server.start();
    auto owner = std::make_shared<int>(0);
    auto session = HttpSession::create({}, [owner](const AuthenticationChallenge&, HttpSession::ChallengeAnswer) {});
    // Here the count is 2: the test's owner and the handler's copy.
    EXPECT_EQ(owner.use_count(), 2);
    const Outcome outcome = runExchange(session, postRequest(server.url()));
    EXPECT_EQ(outcome.statusCode, 200);
    // This is a plain HTTP exchange, so the handler never runs, yet the session lets go of it once
    // the exchange is done.
    EXPECT_EQ(owner.use_count(), 1);
}

// --- kept-open connections ---------------------------------------------------------------------

/// Exchanges on the main loop's sessions over HTTP and HTTPS, each test starting with no idle
/// connection left over from another.
class KeptOpenConnectionTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        // The pool of idle connections belongs to the process, not to a session, so each test
        // starts and ends with it empty.
        HttpSession::closeIdleConnections();
        server.start();
    }
    void TearDown() override { HttpSession::closeIdleConnections(); }

    Outcome exchange(Disposition answer = Disposition::useCredential) {
        challenges.serverTrustAnswer = answer;
        // Each exchange uses a new session; any reuse comes from the shared pool, not from the
        // session.
        return runExchange(HttpSession::create({}, challenges.handler()), postRequest(server.url()));
    }

    SimulatedServer::Options options() const {
        return SimulatedServer::Options{GetParam(), SimulatedServer::ClientCertificate::none};
    }

    bool secure() const { return GetParam(); }

    SimulatedServer server{options()};
    ChallengeLog challenges;
};

INSTANTIATE_TEST_SUITE_P(Transport, KeptOpenConnectionTest, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "https" : "http"; });

// Five requests in a row must share one accepted connection, which stays idle in the pool
// afterwards.
TEST_P(KeptOpenConnectionTest, SequentialRequestsShareOneConnectionAndEachAnswersItsChallenge) {
    for (int i = 0; i < 5; ++i) {
        server.script().enqueue(ScriptedReply::ok("reply " + std::to_string(i)));
        const Outcome outcome = exchange();
        EXPECT_EQ(outcome.statusCode, 200);
        EXPECT_EQ(outcome.data, bytes("reply " + std::to_string(i)));
    }
    EXPECT_EQ(server.requestCount(), 5u);
    EXPECT_EQ(server.acceptedConnections(), 1u);
    EXPECT_EQ(HttpSession::idleConnectionCount(), 1u);
    // Every request on the reused TLS connection is asked about the same server, as on a new one.
    ASSERT_EQ(challenges.challenges.size(), secure() ? 5u : 0u);
    for (const auto& challenge : challenges.challenges) {
        ASSERT_TRUE(challenge.serverTrust().has_value());
        EXPECT_TRUE(challenge.serverTrust()->certificates() ==
                    std::vector<ServerTrust::Certificate>{SimulatedServer::certificateDer()});
        EXPECT_FALSE(challenge.serverTrust()->defaultValidationPassed());
    }
}

TEST_P(KeptOpenConnectionTest, ServerThatClosesItsConnectionsStillGetsEveryRequestOnce) {
    struct Case {
        const char* name;
        SimulatedServer::Options options;
        ScriptedReply reply;
    };
    auto closingIdle = options();
    // The server closes a connection that stays idle for 30 ms.
    closingIdle.closeIdleAfter = 30ms;
    auto closingAfterReply = options();
    closingAfterReply.closeAfterEachReply = true;
    auto sayingClose = ScriptedReply::ok("done");
    sayingClose.headers.emplace_back("Connection", "close");
    // Every case ends each connection after one reply, so three requests need three connections
    // and none is left in the pool.
    const Case cases[] = {
        {"idle connections closed", closingIdle, ScriptedReply::ok("done")},
        {"closed after each reply unannounced", closingAfterReply, ScriptedReply::ok("done")},
        {"Connection: close", options(), sayingClose},
        // Without a length the reply ends with the connection, which cannot carry another one.
        {"reply read to the end of the connection", options(), ScriptedReply::rawBytes("HTTP/1.1 200 OK\r\n\r\ndone")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedServer closing(c.options);
        closing.start();
        for (int i = 0; i < 3; ++i) {
            closing.script().enqueue(c.reply);
            const Outcome outcome =
                runExchange(HttpSession::create({}, challenges.handler()), postRequest(closing.url()));
            EXPECT_FALSE(outcome.error.has_value()) << outcome.error->debugDescription();
            EXPECT_EQ(outcome.data, bytes("done"));
            // The server's close has been sent before the next request looks for a connection.
            ASSERT_TRUE(RunLoop::main().runUntil([&] { return closing.openConnections() == 0; }, kLimit));
        }
        EXPECT_EQ(closing.requestCount(), 3u);
        EXPECT_EQ(closing.acceptedConnections(), 3u);
        EXPECT_TRUE(RunLoop::main().runUntil([] { return HttpSession::idleConnectionCount() == 0; }, kLimit))
            << "connections the server closed are not kept";
    }
}

TEST_P(KeptOpenConnectionTest, InterimHeadsBeforeTheReplyAreSkipped) {
    struct Case {
        const char* name;
        std::vector<int> statuses;
        std::chrono::milliseconds replyDelay;
    };
    const Case cases[] = {
        {"100 Continue, the reply later", {100}, 200ms},
        {"100 Continue, the reply at once", {100}, 0ms},
        {"several interim heads", {100, 102, 103}, 200ms},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case queues two replies, so the three cases make six requests, all expected on one
        // connection.
        server.script().enqueue(ScriptedReply::ok("the reply").after(c.replyDelay).afterInterimHeads(c.statuses));
        server.script().enqueue(ScriptedReply::ok("the next reply"));

        const Outcome first = exchange();
        EXPECT_FALSE(first.error.has_value()) << first.error->debugDescription();
        EXPECT_EQ(first.statusCode, 200);
        EXPECT_EQ(first.data, bytes("the reply"));
        // The connection went back only once the reply was read: the next request gets its own.
        const Outcome next = exchange();
        EXPECT_EQ(next.statusCode, 200);
        EXPECT_EQ(next.data, bytes("the next reply"));
    }
    EXPECT_EQ(server.acceptedConnections(), 1u);
    EXPECT_EQ(server.requestCount(), 6u);
}

TEST_P(KeptOpenConnectionTest, RequestCrossingTheServersCloseGoesOutOnceMoreOnlyWhenIdempotent) {
    struct Case {
        const char* name;
        bool idempotent;
        /// The server closes a kept-open connection as the request arrives on it.
        bool closeOnReuse;
        /// One exchange first, which leaves a kept-open connection.
        bool warmUp;
        /// The server's answers to the requests it reads after the warm-up.
        std::vector<ScriptedReply> replies;
        bool succeeds;
        std::size_t accepted;  // connections the server accepted
        std::size_t received;  // requests the server read
    };
    const std::string cutShort = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nshort";
    // For example, in the first row the warm-up leaves one connection. The server drops it as the
    // idempotent request arrives, and the request goes out again on a second connection: 2
    // accepted and 2 read. A request that is not idempotent is not sent again, and no second
    // attempt follows when a reply was cut short, a connection was dropped after an interim head,
    // a retry connection failed too, or a fresh connection failed.
    const Case cases[] = {
        {"idempotent, closed as it arrived", true, true, true, {ScriptedReply::ok("answered")}, true, 2, 2},
        {"not idempotent, closed as it arrived", false, true, true, {}, false, 1, 1},
        {"idempotent, reply cut short", true, false, true, {ScriptedReply::rawBytes(cutShort)}, false, 1, 2},
        {"idempotent, closed after an interim head", true, false, true,
         {ScriptedReply::dropConnection().afterInterimHeads({100})}, false, 1, 2},
        {"idempotent, the new connection closed as well", true, true, true, {ScriptedReply::dropConnection()}, false,
         2, 2},
        {"idempotent, a new connection closed", true, false, false, {ScriptedReply::dropConnection()}, false, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto chosen = options();
        chosen.closeOnReuse = c.closeOnReuse;
        SimulatedServer closing(chosen);
        closing.start();
        if (c.warmUp) {
            ASSERT_EQ(runExchange(HttpSession::create({}, challenges.handler()), postRequest(closing.url())).statusCode,
                      200);
        }
        for (const auto& reply : c.replies) {
            closing.script().enqueue(reply);
        }

        HttpRequest request = postRequest(closing.url());
        request.idempotent = c.idempotent;
        const Outcome outcome = runExchange(HttpSession::create({}, challenges.handler()), std::move(request));

        if (c.succeeds) {
            EXPECT_FALSE(outcome.error.has_value()) << outcome.error->debugDescription();
            EXPECT_EQ(outcome.data, bytes("answered"));
        } else {
            expectTransportError(outcome, URLError::networkConnectionLost);
        }
        EXPECT_EQ(closing.closedOnReuse(), c.closeOnReuse ? 1u : 0u);
        EXPECT_EQ(closing.acceptedConnections(), c.accepted);
        EXPECT_EQ(closing.requestCount(), c.received);
        // Every request the server read must carry the same body, including a request sent a
        // second time.
        for (const auto& received : closing.requests()) {
            EXPECT_EQ(received.body, kCommand) << "the same request went out again";
        }
        // Idle connections are closed between cases, so the next case starts with an empty pool.
        HttpSession::closeIdleConnections();
    }
}

TEST_P(KeptOpenConnectionTest, ANetworkChangeEndsTheExchangesWhoseLocalAddressLeftTheMachineOnly) {
    struct Row {
        const char* name;
        const char* serverAddress;
        /// The machine's addresses after the change; none: the kernel's own list.
        std::optional<std::vector<std::string>> machineAddresses;
        bool ends;
    };
    const Row rows[] = {
        {"IPv4, its address gone", "127.0.0.1", std::vector<std::string>{"192.0.2.7", "::1"}, true},
        {"IPv4, its address still there", "127.0.0.1", std::vector<std::string>{"192.0.2.7", "127.0.0.1"}, false},
        {"IPv4, the kernel's list", "127.0.0.1", std::nullopt, false},
        {"IPv6, its address gone", "::1", std::vector<std::string>{"127.0.0.1", "2001:db8::7"}, true},
        {"IPv6, its address still there", "::1", std::vector<std::string>{"127.0.0.1", "::1"}, false},
        {"IPv6, the kernel's list", "::1", std::nullopt, false},
    };
    // IPv6 rows run only where the ::1 loopback is reachable.
    const bool ipv6 = Reachability::create("::1")->currentReachabilityStatus() != NetworkStatus::NotReachable;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (std::string(row.serverAddress) == "::1" && !ipv6) {
            continue;  // no IPv6 loopback here
        }
        auto chosen = options();
        chosen.address = row.serverAddress;
        SimulatedServer rowServer(chosen);
        rowServer.start();
        // The reply is held until released is set, so the exchange is still in flight when the
        // network changes.
        const auto released = std::make_shared<std::atomic<bool>>(false);
        rowServer.script().enqueue(ScriptedReply::withStatus(200, "late").heldUntil(released));
        const auto outcome = start(HttpSession::create({}, challenges.handler()), postRequest(rowServer.url()));
        ASSERT_TRUE(RunLoop::main().runUntil([&] { return rowServer.requestCount() == 1; }, kLimit));

        {
            // The injected list is in force only while networkChanged runs; nullopt keeps the
            // kernel's own list, where loopback is still present.
            const test::InjectedInterfaceAddresses addresses(row.machineAddresses);
            HttpSession::networkChanged();
        }
        *released = true;
        ASSERT_TRUE(waitFor(outcome));
        if (row.ends) {
            expectTransportError(**outcome, URLError::networkConnectionLost);
        } else {
            EXPECT_FALSE((*outcome)->error.has_value()) << (*outcome)->error->debugDescription();
            EXPECT_EQ((*outcome)->data, bytes("late"));
        }
        // Either way the connection made before the change is not kept for the next request.
        EXPECT_EQ(HttpSession::idleConnectionCount(), 0u);
        EXPECT_TRUE(RunLoop::main().runUntil([&] { return rowServer.openConnections() == 0; }, kLimit));
    }
}

TEST_P(KeptOpenConnectionTest, CancelInTheMiddleOfAReusedExchangeClosesItsConnection) {
    ASSERT_EQ(exchange().statusCode, 200);
    server.script().enqueue(ScriptedReply::neverAnswer());
    auto session = HttpSession::create({}, challenges.handler());
    std::shared_ptr<HttpDataTask> task;
    auto outcome = start(session, postRequest(server.url()), &task);
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return server.requestCount() == 2; }, kLimit));
    // The first exchange left one connection in the pool, and the second request went out on it.
    EXPECT_EQ(server.acceptedConnections(), 1u) << "the second request went out on the kept-open connection";

    task->cancel();
    ASSERT_TRUE(waitFor(outcome));
    expectTransportError(**outcome, URLError::cancelled);
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return server.openConnections() == 0; }, kLimit));
    // Cancelling closes the connection instead of returning it, so the third exchange needs a
    // second connection: 2 accepted, 3 requests.
    EXPECT_EQ(HttpSession::idleConnectionCount(), 0u) << "a cancelled exchange never lends its connection";

    EXPECT_EQ(exchange().statusCode, 200);
    EXPECT_EQ(server.acceptedConnections(), 2u);
    EXPECT_EQ(server.requestCount(), 3u);
}

TEST_P(KeptOpenConnectionTest, InvalidatedSessionClosesTheConnectionItHolds) {
    ASSERT_EQ(exchange().statusCode, 200);
    server.script().enqueue(ScriptedReply::neverAnswer());
    auto session = HttpSession::create({}, challenges.handler());
    auto outcome = start(session, postRequest(server.url()));
    ASSERT_TRUE(RunLoop::main().runUntil([&] { return server.requestCount() == 2; }, kLimit));
    // Invalidating the session cancels its exchange and closes the reused connection it holds.
    session->invalidateAndCancel();
    ASSERT_TRUE(waitFor(outcome));
    expectTransportError(**outcome, URLError::cancelled);
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return server.openConnections() == 0; }, kLimit));
    EXPECT_EQ(server.acceptedConnections(), 1u);
}

TEST_P(KeptOpenConnectionTest, IdleConnectionsAreBoundedPerServer) {
    // Six requests at once need six connections; only four of them wait for the next request.
    std::vector<std::shared_ptr<std::optional<Outcome>>> outcomes;
    for (int i = 0; i < 6; ++i) {
        // Each reply is held back 100 ms, so all six exchanges overlap and need six connections;
        // the pool then keeps 4 and closes the other 2.
        server.script().enqueue(ScriptedReply::ok("late").after(100ms));
        outcomes.push_back(start(HttpSession::create({}, challenges.handler()), postRequest(server.url())));
    }
    for (const auto& outcome : outcomes) {
        ASSERT_TRUE(waitFor(outcome));
        EXPECT_EQ((*outcome)->statusCode, 200);
    }
    EXPECT_EQ(server.acceptedConnections(), 6u);
    EXPECT_EQ(HttpSession::idleConnectionCount(), 4u);
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return server.openConnections() == 4; }, kLimit));
}

TEST_P(KeptOpenConnectionTest, ClosingTheIdleConnectionsOfOneServerLeavesOthersOpen) {
    SimulatedServer other(options());
    other.start();
    ASSERT_EQ(exchange().statusCode, 200);
    ASSERT_EQ(runExchange(HttpSession::create({}, challenges.handler()), postRequest(other.url())).statusCode, 200);
    ASSERT_EQ(HttpSession::idleConnectionCount(), 2u);

    // Only the host and port of the URL matter here: a different path still selects this server's
    // idle connection and leaves the other server's open.
    HttpSession::closeIdleConnections(*URL::fromString(server.url("/elsewhere")));
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return server.openConnections() == 0; }, kLimit));
    EXPECT_EQ(other.openConnections(), 1u);
    EXPECT_EQ(HttpSession::idleConnectionCount(), 1u);
}

TEST(KeptOpenTlsConnectionTest, RefusedTrustClosesTheReusedConnectionAndANewOneResumesTheSession) {
    HttpSession::closeIdleConnections();
    SimulatedServer server(SimulatedServer::Options{true, SimulatedServer::ClientCertificate::none});
    server.start();
    ChallengeLog log;
    const auto exchange = [&](Disposition answer) {
        log.serverTrustAnswer = answer;
        return runExchange(HttpSession::create({}, log.handler()), postRequest(server.url()));
    };
    ASSERT_EQ(exchange(Disposition::useCredential).statusCode, 200);
    ASSERT_EQ(HttpSession::idleConnectionCount(), 1u);

    // Refusing trust on the reused connection closes it before any request is written on it.
    expectTransportError(exchange(Disposition::cancelAuthenticationChallenge), URLError::cancelled);
    EXPECT_EQ(server.requestCount(), 1u) << "nothing is written after a refused answer";
    EXPECT_TRUE(RunLoop::main().runUntil([&] { return server.openConnections() == 0; }, kLimit));
    EXPECT_EQ(HttpSession::idleConnectionCount(), 0u);

    // The next connection is new; its handshake resumes the first one's TLS session and reports the
    // same chain with the same validation outcome.
    ASSERT_EQ(exchange(Disposition::useCredential).statusCode, 200);
    EXPECT_EQ(server.acceptedConnections(), 2u);
    EXPECT_EQ(server.resumedHandshakes(), 1u);
    ASSERT_EQ(log.challenges.size(), 3u);
    for (const auto& challenge : log.challenges) {
        ASSERT_TRUE(challenge.serverTrust().has_value());
        EXPECT_TRUE(challenge.serverTrust()->certificates() == log.challenges.front().serverTrust()->certificates());
        EXPECT_FALSE(challenge.serverTrust()->defaultValidationPassed());
    }
    HttpSession::closeIdleConnections();
}

TEST(KeptOpenTlsConnectionTest, ReusedConnectionAsksForTheClientCertificateAgain) {
    HttpSession::closeIdleConnections();
    SimulatedServer server(SimulatedServer::Options{true, SimulatedServer::ClientCertificate::request});
    server.start();
    ChallengeLog log;
    for (int i = 0; i < 2; ++i) {
        // Both exchanges run on one connection, and each raises server trust and then client
        // certificate: four challenges in all.
        EXPECT_EQ(runExchange(HttpSession::create({}, log.handler()), postRequest(server.url())).statusCode, 200);
    }
    EXPECT_EQ(server.acceptedConnections(), 1u);
    ASSERT_EQ(log.challenges.size(), 4u);
    EXPECT_EQ(log.challenges[2].authenticationMethod(), Method::serverTrust);
    EXPECT_EQ(log.challenges[3].authenticationMethod(), Method::clientCertificate);
    HttpSession::closeIdleConnections();
}

TEST(KeptOpenConnectionOtherLoopTest, SessionsOnAnotherLoopCloseTheirConnections) {
    HttpSession::closeIdleConnections();
    SimulatedServer server;
    server.start();
    RunLoop loop;
    auto outcome = std::make_shared<std::optional<Outcome>>();
    // The session runs on its own loop with no challenge handler. Only that loop is run, and its
    // connection is closed rather than added to the shared pool.
    auto session = HttpSession::create({}, {}, loop);
    session->dataTask(postRequest(server.url()), [outcome](auto data, auto statusCode, auto error) {
        *outcome = Outcome{std::move(data), statusCode, std::move(error)};
    })->resume();
    ASSERT_TRUE(loop.runUntil([&] { return outcome->has_value(); }, kLimit));
    EXPECT_EQ((*outcome)->statusCode, 200);
    EXPECT_EQ(HttpSession::idleConnectionCount(), 0u);
    EXPECT_TRUE(loop.runUntil([&] { return server.openConnections() == 0; }, kLimit));
}

}  // namespace
}  // namespace qvsdk
