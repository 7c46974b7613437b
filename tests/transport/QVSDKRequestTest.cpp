/*
 * Tests how a command request writes its XML envelope, numbers it, and sends it to a scripted
 * simulated server. It also covers how each kind of reply ends in exactly one handler, how
 * requests and responses are freed, and how the TLS trust challenge is refused until the host
 * approves the certificate. A global environment puts a generated certificate in the trust store
 * before any exchange. `makeRequest` and `Outcome` record what the handlers received, and
 * `RequestTracker` checks at each fixture's end that no request outlives it. Reply cases come from
 * a table run over both HTTP and HTTPS.
 */
#include "qvsdk/transport/QVSDKRequest.h"

#include "qvsdk/cipher/detail/DHEncryption.h"
#include "qvsdk/connection/QVSDKConnection.h"
#include "qvsdk/platform/Application.h"
#include "qvsdk/platform/AuthenticationChallenge.h"
#include "qvsdk/platform/RunLoop.h"
#include "qvsdk/platform/URLError.h"
#include "qvsdk/platform/detail/HttpSession.h"
#include "qvsdk/transport/QVSDKResponse.h"

#include "support/IndicatorLog.h"
#include "support/LogCapture.h"
#include "support/MainLoop.h"
#include "support/RecordingDelegate.h"
#include "support/ReplyDocument.h"
#include "support/SimulatedServer.h"
#include "support/TestCertificate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

#include <unistd.h>

namespace qvsdk {
namespace {

using test::IndicatorLog;
using test::LogCapture;
using test::RecordingDelegate;
using test::ReplyDocument;
using test::ScriptedReply;
using test::settle;
using test::SimulatedServer;
using test::TestCertificate;
using test::waitUntil;
using Method = AuthenticationChallenge::AuthenticationMethod;

// The command path that `connectionTo` gives each connection and that the envelope tests expect as
// the POST target.
const std::string kPath = "/QuorvelMobile/Communication";
const std::string kDeclaration = R"(<?xml version="1.0" encoding="utf-8"?>)";
// The opening root element, with the two namespace declarations the request writes byte for byte.
const std::string kCommunication =
    R"(<Communication xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" )"
    R"(xmlns:xsd="http://www.w3.org/2001/XMLSchema">)";
// The closing root element plus the blank-line separator. The reply rows show that a reply
// document is parsed only when this "\r\n\r\n" follows it.
const std::string kEnd = "</Communication>\r\n\r\n";

// --- a certificate that passes the default validation ------------------------------------------

/// A certificate in the trust store of this test program: the store is the file named by
/// SSL_CERT_FILE, set before any exchange of the program made its TLS settings.
const std::shared_ptr<const TestCertificate>& trustedCertificate() {
    // A function-local static, so the key pair is generated once, on first use. The trust-store
    // environment and the test that needs a validated chain share it.
    static const std::shared_ptr<const TestCertificate> certificate = TestCertificate::generate();
    return certificate;
}

class TrustStoreEnvironment : public ::testing::Environment {
public:
    // Global environments set up before the first test runs, so SSL_CERT_FILE is set before any
    // exchange builds its TLS settings. The process ID in the file name keeps concurrent runs of
    // the program from sharing one file. setenv's last argument 1 overwrites any value inherited
    // from the shell.
    void SetUp() override {
        path_ = std::filesystem::temp_directory_path() /
                ("qvsdk-request-test-trust-" + std::to_string(::getpid()) + ".pem");
        std::ofstream(path_) << trustedCertificate()->certificatePem();
        ::setenv("SSL_CERT_FILE", path_.c_str(), 1);
    }
    // The error_code overload makes a file that is already gone a silent no-op rather than an
    // exception during teardown.
    void TearDown() override {
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }

private:
    std::filesystem::path path_;
};

// The pointer itself is never read; only the registration matters. Google Test takes ownership of
// the environment.
[[maybe_unused]] ::testing::Environment* const kTrustStore =
    ::testing::AddGlobalTestEnvironment(new TrustStoreEnvironment);

// --- what the handlers saw ---------------------------------------------------------------------

/// What a request's handlers received. It holds no reply, so a handler that writes to it keeps
/// nothing alive.
struct Outcome {
    int successes = 0;
    int failures = 0;
    // A raw pointer, so recording it keeps no response alive; the tests compare it against
    // `request->response().get()` and never dereference it.
    const QVSDKResponse* response = nullptr;
    std::optional<QVSDKError> error;
    // True once any handler has run. Tests that need exactly one check the two counters
    // themselves.
    bool done() const { return successes + failures > 0; }
};

/// A request of `connection` for `command` whose handlers fill the returned outcome and, when given,
/// add "success" or "failure:<domain>/<code>" to `events`.
std::pair<std::shared_ptr<QVSDKRequest>, std::shared_ptr<Outcome>> makeRequest(
    const std::shared_ptr<QVSDKConnection>& connection, const std::string& command,
    std::optional<QVSDKRequest::Parameters> parameters = std::nullopt, std::vector<std::string>* events = nullptr) {
    // The outcome is shared with both handlers, so it stays valid however long the request keeps
    // them. `events` is captured as a raw pointer, so the vector must outlive every exchange that
    // may still call a handler.
    auto outcome = std::make_shared<Outcome>();
    auto request = QVSDKRequest::create(connection);
    request->setCommandName(command);
    request->setParameters(std::move(parameters));
    request->setSuccessHandler([outcome, events](const std::shared_ptr<QVSDKResponse>& response) {
        ++outcome->successes;
        outcome->response = response.get();
        if (events) {
            events->push_back("success");
        }
    });
    request->setFailureHandler([outcome, events](const QVSDKError& error) {
        ++outcome->failures;
        outcome->error = error;
        if (events) {
            // For example, a failed HTTP status gives "failure:QVSDKRequestDefaultError/-1", the
            // same format `failureEvent` builds for the expectation tables.
            events->push_back("failure:" + error.domain() + "/" + std::to_string(error.code()));
        }
    });
    return {request, outcome};
}

std::shared_ptr<QVSDKConnection> connectionTo(const SimulatedServer& server) {
    auto connection = QVSDKConnection::create();
    connection->setupWithURLString(server.url(kPath));
    return connection;
}

/// Two ciphers keyed with each other: the connection's and the server's side of a key agreement.
struct KeyedPair {
    // Each side derives its secret from the other's public key in the constructor, so after
    // construction text encrypted by one cipher can be decrypted by the other.
    std::shared_ptr<DHEncryption> client = DHEncryption::create();
    std::shared_ptr<DHEncryption> server = DHEncryption::create();
    KeyedPair() {
        client->generateSecretKeyFromString(server->publicKeyEncoded());
        server->generateSecretKeyFromString(client->publicKeyEncoded());
    }
};

/// Tracks requests so that a test can make sure at its end that every one of them is gone.
class RequestTracker {
public:
    // Stores only weak pointers, so tracking never extends a request's life.
    void track(const std::shared_ptr<QVSDKRequest>& request) { requests_.push_back(request); }
    bool allFreed() const {
        // Runs the main loop until every tracked request has expired or `kWaitLimit` passes, and
        // returns false on timeout. Loop turns are needed because a finishing exchange may drop
        // its last reference to the request only in a later callback.
        return RunLoop::main().runUntil(
            [this] {
                for (const auto& weak : requests_) {
                    if (!weak.expired()) {
                        return false;
                    }
                }
                return true;
            },
            test::kWaitLimit);
    }

private:
    std::vector<std::weak_ptr<QVSDKRequest>> requests_;
};

// --- the command envelope ----------------------------------------------------------------------

class RequestEnvelopeTest : public ::testing::Test {
protected:
    // The server must be listening before `connectionTo` asks for its URL, which includes its
    // port.
    void SetUp() override {
        server.start();
        connection = connectionTo(server);
    }
    void TearDown() override {
        // Stopping the sessions and dropping the connection first releases what the connection
        // holds, so the freed-check that follows can pass.
        connection->stopAllSessions();
        connection.reset();
        EXPECT_TRUE(tracker.allFreed());
    }

    /// Sends one command and waits for its outcome; returns the body the server received.
    std::string post(const std::string& command, std::optional<QVSDKRequest::Parameters> parameters,
                     bool encrypted = false) {
        // The count taken before sending lets the check below require exactly one new request, so
        // a retry or a second send fails the test.
        const std::size_t before = server.requestCount();
        auto [request, outcome] = makeRequest(connection, command, std::move(parameters));
        request->setEncrypted(encrypted);
        tracker.track(request);
        request->execute();
        EXPECT_TRUE(waitUntil([&] { return outcome->done(); }));
        EXPECT_EQ(server.requestCount(), before + 1);
        const auto requests = server.requests();
        // The last recorded request is the one just sent. An empty string is returned only when
        // the server recorded nothing, after the expectation above has already failed.
        return requests.empty() ? std::string() : requests.back().body;
    }

    SimulatedServer server;
    std::shared_ptr<QVSDKConnection> connection;
    RequestTracker tracker;
};

TEST_F(RequestEnvelopeTest, PlainEnvelopeIsWrittenByteForByteWithEveryInsertedTextEscaped) {
    // An ID holding all five characters that XML escapes, to check escaping in the ConnectionId
    // element.
    connection->setId("c&<1>'\"");
    // `sequenceID()` is the number used last. The next command is written with it plus one, as the
    // numbering tests trace.
    const auto sequence = QVSDKRequest::sequenceID() + 1;
    const std::string body =
        post("Get<&>\"'Alarms", QVSDKRequest::Parameters{{"A&B", "x<y>\"'"}, {"ProcessingMessage", "Yes"}});

    // Every inserted text comes out escaped, apostrophe and quote included, in element text as
    // well as attributes. The host's ProcessingMessage "Yes" is written as "No", and no second
    // ProcessingMessage is added.
    const std::string expected = kDeclaration + kCommunication +
                                 "<ConnectionId>c&amp;&lt;1&gt;&apos;&quot;</ConnectionId>"
                                 "<Command SequenceId=\"" +
                                 std::to_string(sequence) +
                                 "\"><Type>Request</Type><Name>Get&lt;&amp;&gt;&quot;&apos;Alarms</Name>"
                                 "<InputParams><Param Name=\"A&amp;B\" Value=\"x&lt;y&gt;&quot;&apos;\" />"
                                 "<Param Name=\"ProcessingMessage\" Value=\"No\" /></InputParams>"
                                 "<OutputParams /></Command>" +
                                 kEnd;
    EXPECT_EQ(body, expected);

    // The document stays well formed: the server reads the texts back as they were given.
    const auto envelope = server.requests().back().envelope;
    // The simulated server parses the body back, so these checks show that the escaping gives a
    // well-formed document and not merely the expected bytes.
    ASSERT_TRUE(envelope.has_value());
    EXPECT_EQ(envelope->connectionId, "c&<1>'\"");
    EXPECT_EQ(envelope->commandName, "Get<&>\"'Alarms");
    EXPECT_EQ(envelope->parameter("A&B"), "x<y>\"'");
}

TEST_F(RequestEnvelopeTest, WithoutParametersOrConnectionIdNothingStandsInTheirPlace) {
    // With no ID set there is no ConnectionId element at all. With no parameters, InputParams is
    // an empty open/close pair, and not even ProcessingMessage is added.
    const auto sequence = QVSDKRequest::sequenceID() + 1;
    const std::string body = post("LiveMessage", std::nullopt);
    EXPECT_EQ(body, kDeclaration + kCommunication + "<Command SequenceId=\"" + std::to_string(sequence) +
                        "\"><Type>Request</Type><Name>LiveMessage</Name><InputParams></InputParams>"
                        "<OutputParams /></Command>" +
                        kEnd);
}

TEST_F(RequestEnvelopeTest, PresentParametersAlwaysCarryProcessingMessageNo) {
    // An empty parameter map still gets ProcessingMessage "No" as its only entry.
    post("GetAlarms", QVSDKRequest::Parameters{});
    auto envelope = server.requests().back().envelope;
    ASSERT_TRUE(envelope.has_value());
    EXPECT_EQ(envelope->parameters, (std::vector<std::pair<std::string, std::string>>{{"ProcessingMessage", "No"}}));

    // A given ProcessingMessage "Yes" is replaced, not duplicated: two parameters in, two out.
    post("GetAlarms", QVSDKRequest::Parameters{{"ProcessingMessage", "Yes"}, {"Camera", "7"}});
    envelope = server.requests().back().envelope;
    ASSERT_TRUE(envelope.has_value());
    EXPECT_EQ(envelope->parameter("ProcessingMessage"), "No");
    EXPECT_EQ(envelope->parameter("Camera"), "7");
    EXPECT_EQ(envelope->parameters.size(), 2u);
}

TEST_F(RequestEnvelopeTest, PostGoesToTheCommandUrlWithTheTwoHeaderFields) {
    post("GetAlarms", std::nullopt);
    const auto recorded = server.requests().back();
    EXPECT_EQ(recorded.method, "POST");
    EXPECT_EQ(recorded.target, kPath);
    EXPECT_EQ(recorded.header("Content-Type"), "application/xml");
    EXPECT_EQ(recorded.header("Accept"), "application/xml; charset=utf-8");
}

TEST_F(RequestEnvelopeTest, EncryptedEnvelopeCarriesTheCommandTextEncryptedAndTheConnectionIdInClear) {
    // The client cipher goes to the connection, and the test keeps the server cipher to decrypt
    // what was sent.
    KeyedPair keys;
    connection->setDhe(keys.client);
    connection->setId("c1");
    const auto sequence = QVSDKRequest::sequenceID() + 1;
    const std::string body = post("GetAlarms", QVSDKRequest::Parameters{{"Zone", "a&b"}}, true);

    // The connection ID stays in clear text before the encrypted part. The tail is matched byte
    // for byte.
    const std::string head = kDeclaration + kCommunication + "<ConnectionId>c1</ConnectionId><EncryptedCommand>";
    const std::string tail = "</EncryptedCommand ></Communication>\r\n\r\n";
    ASSERT_TRUE(body.starts_with(head)) << body;
    ASSERT_TRUE(body.ends_with(tail)) << body;
    // Strips the known head and tail. For example, a 300-byte body with a 150-byte head and a
    // 40-byte tail leaves the 110 bytes in between.
    const std::string cipherText = body.substr(head.size(), body.size() - head.size() - tail.size());
    // The decrypted text is just the Command element, with ProcessingMessage added and "a&b"
    // escaped before encryption.
    EXPECT_EQ(keys.server->decrypt(cipherText),
              "<Command SequenceId=\"" + std::to_string(sequence) +
                  "\"><Type>Request</Type><Name>GetAlarms</Name><InputParams>"
                  "<Param Name=\"ProcessingMessage\" Value=\"No\" /><Param Name=\"Zone\" Value=\"a&amp;b\" />"
                  "</InputParams><OutputParams /></Command>");
}

TEST_F(RequestEnvelopeTest, EncryptedReplyIsReadWithTheConnectionsCipher) {
    KeyedPair keys;
    connection->setDhe(keys.client);
    const std::string command =
        "<Command><Type>Response</Type><Name>GetAlarms</Name><Result>OK</Result>"
        "<OutputParams><Param Name=\"Stufe\" Value=\"grün\" /></OutputParams></Command>";
    // The server cipher encrypts a reply command that holds a non-ASCII value. A successful parse
    // with "grün" intact shows the reply was decrypted with the connection's cipher and read as
    // UTF-8.
    server.script().enqueue(ScriptedReply::ok("<Communication><EncryptedCommand>" + *keys.server->encrypt(command) +
                                              "</EncryptedCommand></Communication>\r\n\r\n"));
    auto [request, outcome] = makeRequest(connection, "GetAlarms");
    tracker.track(request);
    request->setEncrypted(true);
    request->execute();
    ASSERT_TRUE(waitUntil([&, &outcome = outcome] { return outcome->done(); }));
    ASSERT_EQ(outcome->successes, 1);
    auto response = request->response();
    ASSERT_TRUE(response);
    EXPECT_TRUE(response->isResponse());
    EXPECT_EQ(response->parameters(), (QVSDKResponse::Parameters{{"Stufe", "grün"}}));
}

TEST_F(RequestEnvelopeTest, EncryptedCommandWithoutAKeyedCipherFailsWithoutBeingSent) {
    IndicatorLog indicator;
    // Two cases: a cipher that was created but never keyed, and no cipher at all. Both must fail
    // the same way.
    for (const bool withCipher : {true, false}) {
        SCOPED_TRACE(withCipher ? "cipher not keyed" : "no cipher");
        connection->setDhe(withCipher ? DHEncryption::create() : nullptr);
        auto [request, outcome] = makeRequest(connection, "GetAlarms");
        tracker.track(request);
        request->setEncrypted(true);
        request->execute();
        // The failure is reported within execute().
        EXPECT_EQ(outcome->failures, 1);
        ASSERT_TRUE(outcome->error.has_value());
        EXPECT_EQ(outcome->error->domain(), "QVSDKRequestDefaultError");
        EXPECT_EQ(outcome->error->code(), -1);
        EXPECT_EQ(outcome->error->localizedDescription(),
                  "The command cannot be encrypted: no key has been agreed with the server (connect first)");
        // No session was made, and the request has left the connection's pending set.
        EXPECT_EQ(request->session(), nullptr);
        EXPECT_EQ(connection->requests().count(request), 0u);
    }
    // Lets any queued work run, so the zero request count and the empty indicator log show that
    // nothing was sent or switched on later either.
    settle();
    EXPECT_EQ(server.requestCount(), 0u);
    EXPECT_TRUE(indicator.values.empty());
}

// --- numbering ---------------------------------------------------------------------------------

TEST_F(RequestEnvelopeTest, SequenceNumbersCountAcrossConnectionsAndFailedCommands) {
    // The counter is shared by all requests, whichever connection they belong to. Traced from
    // `before`: the first post is before+1, the post on the other connection before+2, the request
    // on a connection without a URL before+3, the request without a connection before+4, and the
    // last post before+5. Failed commands still use up a number.
    const std::int64_t before = QVSDKRequest::sequenceID();
    auto other = connectionTo(server);
    auto withoutUrl = QVSDKConnection::create();

    post("GetAlarms", std::nullopt);
    // Swapping makes `post`, which always uses the fixture's connection, send on the other
    // connection; the second swap restores it.
    connection.swap(other);
    post("GetAlarms", std::nullopt);
    connection.swap(other);

    auto [failing, failed] = makeRequest(withoutUrl, "GetAlarms");
    // A connection with no URL fails within `execute()`, with the default error domain and code
    // -1.
    failing->execute();
    EXPECT_EQ(failed->failures, 1);
    EXPECT_EQ(failed->error->domain(), "QVSDKRequestDefaultError");
    EXPECT_EQ(failed->error->code(), -1);
    EXPECT_TRUE(failed->error->localizedDescription().value_or("").starts_with("The connection has no command URL"));

    auto [detached, detachedOutcome] = makeRequest(nullptr, "GetAlarms");
    detached->execute();
    EXPECT_EQ(detachedOutcome->failures, 1);
    EXPECT_EQ(detachedOutcome->error->localizedDescription(), "The request belongs to no connection");

    post("GetAlarms", std::nullopt);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].envelope->sequenceId, std::to_string(before + 1));
    EXPECT_EQ(requests[1].envelope->sequenceId, std::to_string(before + 2));
    EXPECT_EQ(requests[2].envelope->sequenceId, std::to_string(before + 5));
    EXPECT_EQ(QVSDKRequest::sequenceID(), before + 5);
    // TearDown stops only the fixture's connection, so the second one is stopped here.
    other->stopAllSessions();
}

TEST_F(RequestEnvelopeTest, SequenceNumberIsWrittenUnsigned) {
    // The counter is global, so it is restored after the test to leave later tests' numbering
    // undisturbed.
    const std::int64_t saved = QVSDKRequest::sequenceID();
    // From -1 the next number is 0, written "0".
    QVSDKRequest::setSequenceID(-1);
    post("GetAlarms", std::nullopt);
    // From -3 the next number is -2, written as an unsigned 64-bit value: 2^64 - 2 =
    // 18446744073709551614.
    QVSDKRequest::setSequenceID(-3);
    post("GetAlarms", std::nullopt);
    QVSDKRequest::setSequenceID(saved);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].envelope->sequenceId, "0");
    EXPECT_EQ(requests[1].envelope->sequenceId, "18446744073709551614");
}

TEST_F(RequestEnvelopeTest, SequenceNumberWrapsRoundPastItsLargestValueAndGoesOnCountingOnTheWire) {
    const std::int64_t saved = QVSDKRequest::sequenceID();
    // From INT64_MAX - 1 the next number is INT64_MAX. The one after wraps to INT64_MIN, which as
    // an unsigned value is 2^63 = 9223372036854775808, so the number on the wire keeps counting up
    // while the stored value turns negative.
    QVSDKRequest::setSequenceID(INT64_MAX - 1);
    post("GetAlarms", std::nullopt);
    post("GetAlarms", std::nullopt);
    const std::int64_t afterWrap = QVSDKRequest::sequenceID();
    post("GetAlarms", std::nullopt);
    const std::int64_t afterNext = QVSDKRequest::sequenceID();
    QVSDKRequest::setSequenceID(saved);

    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].envelope->sequenceId, "9223372036854775807");
    EXPECT_EQ(requests[1].envelope->sequenceId, "9223372036854775808");
    EXPECT_EQ(requests[2].envelope->sequenceId, "9223372036854775809");
    EXPECT_EQ(afterWrap, INT64_MIN);
    EXPECT_EQ(afterNext, INT64_MIN + 1);
}

TEST(RequestWithoutConnectionTest, FailsAtOnceWithTheDefaultErrorAndTouchesNothing) {
    IndicatorLog indicator;
    auto outcome = std::make_shared<Outcome>();
    // The factory without a connection argument leaves the request with no connection and no
    // delegate.
    auto request = QVSDKRequest::create(
        "GetAlarms", QVSDKRequest::Parameters{{"A", "1"}},
        [outcome](const std::shared_ptr<QVSDKResponse>&) { ++outcome->successes; },
        [outcome](const QVSDKError& error) {
            ++outcome->failures;
            outcome->error = error;
        });
    EXPECT_EQ(request->connection(), nullptr);
    EXPECT_EQ(request->delegate(), nullptr);
    // Fails at once, with no session and no indicator change. The parameters still gain
    // ProcessingMessage "No", so that default is added whether or not anything is sent.
    request->execute();
    EXPECT_EQ(outcome->failures, 1);
    EXPECT_EQ(outcome->successes, 0);
    ASSERT_TRUE(outcome->error.has_value());
    EXPECT_EQ(outcome->error->domain(), "QVSDKRequestDefaultError");
    EXPECT_EQ(outcome->error->code(), -1);
    EXPECT_EQ(outcome->error->localizedDescription(), "The request belongs to no connection");
    EXPECT_EQ(request->session(), nullptr);
    EXPECT_TRUE(indicator.values.empty());
    // The default parameter was still added.
    EXPECT_EQ(request->parameters()->at("ProcessingMessage"), "No");
}

TEST(RequestErrorTest, ErrorTypesHaveTheirTextsAndValues) {
    EXPECT_STREQ(description(RequestError::xmlParse), "RequestError->XMLParse");
    EXPECT_EQ(RequestError::xmlParse, RequestError::xmlParse);
    // The raw values -2 and 12 map to named errors, while the neighbouring values and arbitrary
    // ones give no error. Code 12 is the one the reply table uses for an unknown connection ID.
    EXPECT_EQ(static_cast<std::int64_t>(QVConnectionError::noPublicKey), -2);
    EXPECT_EQ(static_cast<std::int64_t>(QVConnectionError::wrongConnectionId), 12);
    EXPECT_EQ(QVConnectionErrorFromRawValue(-2), QVConnectionError::noPublicKey);
    EXPECT_EQ(QVConnectionErrorFromRawValue(12), QVConnectionError::wrongConnectionId);
    for (const std::int64_t other : {-999, -1, 0, 11, 13}) {
        EXPECT_FALSE(QVConnectionErrorFromRawValue(other).has_value()) << other;
    }

    // A request created bare has an empty command name, no parameters, no encryption, no response,
    // no session and no challenge, and its default error carries no user information.
    auto request = QVSDKRequest::create();
    EXPECT_EQ(request->defaultError().domain(), "QVSDKRequestDefaultError");
    EXPECT_EQ(request->defaultError().code(), -1);
    EXPECT_FALSE(request->defaultError().hasUserInfo());
    EXPECT_EQ(request->commandName(), "");
    EXPECT_FALSE(request->parameters().has_value());
    EXPECT_FALSE(request->encrypted());
    EXPECT_EQ(request->response(), nullptr);
    EXPECT_EQ(request->session(), nullptr);
    EXPECT_EQ(request->receivedChallenge(), nullptr);
}

TEST(RequestErrorTest, RequestOfAConnectionIsPendingFromBirthAndReportsToIt) {
    auto connection = QVSDKConnection::create();
    // Creating a request with a connection makes that connection its delegate and adds it to the
    // pending set at once. `stopAllSessions` ends the test with nothing left running.
    auto request = QVSDKRequest::create(connection);
    EXPECT_EQ(request->connection(), connection);
    EXPECT_EQ(request->delegate(), connection);
    EXPECT_EQ(connection->requests(), QVSDKConnection::RequestSet{request});
    connection->stopAllSessions();
}

// --- the logged body ---------------------------------------------------------------------------

TEST_F(RequestEnvelopeTest, LoggedBodyLeavesOutCredentialsAndPin) {
    LogCapture captured;
    // The server must receive all four values. The logged body must show the parameter names but
    // leave out the values of Username, Password and SecondStepAuthenticationPin, while other
    // values such as Language appear.
    post("LogIn", QVSDKRequest::Parameters{{"Username", "user-name-value"},
                                           {"Password", "pass-word-value"},
                                           {"SecondStepAuthenticationPin", "pin-value-4711"},
                                           {"Language", "visible-value"}});
    const auto envelope = server.requests().back().envelope;
    ASSERT_TRUE(envelope.has_value());
    EXPECT_EQ(envelope->parameter("Password"), "pass-word-value");  // the server gets them all

    EXPECT_TRUE(captured.contains("\"request url\"")) << captured.text();
    EXPECT_TRUE(captured.contains(server.url(kPath))) << captured.text();
    // The body is logged on exactly one line at Info level; checking the whole capture for each
    // secret covers every other logged line too.
    const auto bodyLines = captured.linesContaining("<Communication");
    ASSERT_EQ(bodyLines.size(), 1u) << captured.text();
    EXPECT_NE(bodyLines[0].find("[Info]"), std::string::npos);
    EXPECT_NE(bodyLines[0].find("Username"), std::string::npos);
    EXPECT_NE(bodyLines[0].find("Password"), std::string::npos);
    EXPECT_NE(bodyLines[0].find("SecondStepAuthenticationPin"), std::string::npos);
    EXPECT_NE(bodyLines[0].find("visible-value"), std::string::npos);
    for (const char* secret : {"user-name-value", "pass-word-value", "pin-value-4711"}) {
        EXPECT_FALSE(captured.contains(secret)) << secret << " in\n" << captured.text();
    }
}

TEST_F(RequestEnvelopeTest, LoggedEncryptedBodyLeavesOutTheCipherText) {
    KeyedPair keys;
    connection->setDhe(keys.client);
    LogCapture captured;
    // Encrypted, so the logged body should show the EncryptedCommand element without the cipher
    // text, and the user name never appears even in the encrypted form.
    post("LogIn", QVSDKRequest::Parameters{{"Username", "user-name-value"}, {"Language", "visible-value"}}, true);
    const auto envelope = server.requests().back().envelope;
    ASSERT_TRUE(envelope.has_value() && envelope->encryptedCommand.has_value());

    const auto bodyLines = captured.linesContaining("<Communication");
    ASSERT_EQ(bodyLines.size(), 1u) << captured.text();
    EXPECT_NE(bodyLines[0].find("<EncryptedCommand>"), std::string::npos);
    EXPECT_FALSE(captured.contains(*envelope->encryptedCommand)) << captured.text();
    EXPECT_FALSE(captured.contains("user-name-value"));
}

// --- reply handling, row by row, over HTTP and HTTPS ---------------------------------------------

std::string document(ReplyDocument reply) { return reply.text(); }

// A reply document for command `name` with the given Result text, "OK" unless told otherwise.
ReplyDocument reply(const std::string& name, const std::string& result = "OK") {
    ReplyDocument document;
    document.name = name;
    document.result = result;
    return document;
}

// The document without its trailing "\r\n\r\n", which the rows use to test the separator rule.
std::string withoutSeparator(ReplyDocument reply) {
    reply.separator = false;
    return reply.text();
}

/// ASCII text as UTF-16LE behind a byte-order mark.
std::string utf16(const std::string& ascii) {
    // The byte-order mark FF FE followed by each character and a zero byte. This is correct
    // UTF-16LE only for ASCII input: "A" becomes FF FE 41 00.
    std::string out = "\xFF\xFE";
    for (char c : ascii) {
        out.push_back(c);
        out.push_back('\0');
    }
    return out;
}

// `depth` nested elements, opened and then closed: nested(2) is "<n><n></n></n>".
std::string nested(std::size_t depth) {
    std::string open;
    std::string close;
    for (std::size_t i = 0; i < depth; ++i) {
        open += "<n>";
        close += "</n>";
    }
    return open + close;
}

std::string hugeItems(int count) {
    std::string items;
    // Each item has a distinct Id and Name, so counting the parsed items shows none were merged or
    // dropped.
    for (int i = 0; i < count; ++i) {
        items += "<Item Type=\"Camera\" Id=\"" + std::to_string(i) + "\" Name=\"Camera number " + std::to_string(i) +
                 "\" />";
    }
    return items;
}

std::string binaryBytes() {
    std::string bytes;
    // Four rounds of every byte value except '\r', 1020 bytes in all. Leaving out '\r' ensures no
    // separator appears before the one added at the end, so the parse error comes from the bytes
    // themselves.
    for (int round = 0; round < 4; ++round) {
        for (int c = 0; c < 256; ++c) {
            if (c != '\r') {
                bytes.push_back(static_cast<char>(c));
            }
        }
    }
    return bytes + "\r\n\r\n";
}

struct ExpectedError {
    std::string domain;
    std::int64_t code;
    /// The description; none: the error carries no user information.
    std::optional<std::string> description;
};

// One reply case of the table: the command sent, how the server answers, and what the request must
// do with it.
struct ReplyRow {
    std::string label;
    std::string command;
    /// Makes the server's reply when the test runs: every test program registers all rows at start,
    /// so a large reply is not built until it is needed.
    std::function<ScriptedReply()> reply;
    /// None: the success handler runs.
    std::optional<ExpectedError> error;
    /// Whether the request keeps a parsed response.
    bool parsed;
    /// Texts that lines logged at Error contain, in order; empty: nothing is logged at Error.
    std::vector<std::string> errorLog;
    /// The delegate's callbacks and the handler, in order.
    std::vector<std::string> events;
    /// Checks of the response handed to the success handler.
    std::function<void(const QVSDKResponse&)> check;
};

// Google Test prints a parameter with PrintTo, so a failing row shows its label rather than a dump
// of its fields.
void PrintTo(const ReplyRow& row, std::ostream* out) { *out << row.label; }

// What non-success HTTP statuses give: the default domain with code -1 and no user information.
const ExpectedError kDefaultError{"QVSDKRequestDefaultError", -1, std::nullopt};
// A body with no separator at all gives code 0 in the default domain.
const ExpectedError kNoParsedData{"QVSDKRequestDefaultError", 0, std::nullopt};
const ExpectedError kXMLParse{"QVSDKRequestXMLParse", 0, std::nullopt};
const std::vector<std::string> kNoParsedDataLog{"\"Error: no parsed data\""};
// Error log texts expected, in order, from a reply that fails XML parsing.
const std::vector<std::string> kXMLParseLog{"\"RequestError->XMLParse\"", "Domain=QVSDKRequestXMLParse Code=0"};

// Builds the same text that `makeRequest`'s failure handler appends to the event list.
std::string failureEvent(const ExpectedError& error) {
    return "failure:" + error.domain + "/" + std::to_string(error.code);
}

std::vector<ReplyRow> replyRows() {
    std::vector<ReplyRow> rows;
    // A row's reply is given as it is, or as a function that makes it.
    auto maker = [](auto scripted) -> std::function<ScriptedReply()> {
        // A callable (the lazily built huge reply) is stored as it is. A ready reply is copied
        // into a lambda that returns a fresh copy on each call, so the same row can run over both
        // HTTP and HTTPS.
        if constexpr (std::is_invocable_v<decltype(scripted)>) {
            return scripted;
        } else {
            return [scripted = std::move(scripted)] { return scripted; };
        }
    };
    auto okRow = [&](std::string label, auto scripted, std::function<void(const QVSDKResponse&)> check = {}) {
        // Success rows send GetAlarms, keep a parsed response, expect no error log and expect the
        // single event "success".
        return ReplyRow{std::move(label), "GetAlarms", maker(std::move(scripted)), std::nullopt, true, {}, {"success"},
                        std::move(check)};
    };
    auto failRow = [&](std::string label, auto scripted, ExpectedError error, bool parsed, std::vector<std::string> log,
                       std::string command = "GetAlarms") {
        // A failing row's only event is the failure handler's, unless the row changes its events
        // afterwards, as the wrong-connection-ID row does.
        std::vector<std::string> events{failureEvent(error)};
        return ReplyRow{std::move(label), std::move(command), maker(std::move(scripted)), std::move(error), parsed,
                        std::move(log), std::move(events), {}};
    };

    ReplyDocument withParameters = reply("GetAlarms");
    withParameters.outputParams = {{"Count", "2"}};
    rows.push_back(okRow("Ok", ScriptedReply::ok(document(withParameters)), [](const QVSDKResponse& response) {
        EXPECT_TRUE(response.isResponse());
        EXPECT_EQ(response.parameters(), (QVSDKResponse::Parameters{{"Count", "2"}}));
    }));
    // Anything after the first separator, even non-XML bytes, is not parsed.
    rows.push_back(okRow("BytesAfterTheSeparatorAreIgnored",
                         ScriptedReply::ok(document(withParameters) + "<<not xml>>\r\n\r\n\x01\x02"),
                         [](const QVSDKResponse& response) { EXPECT_TRUE(response.parameters().has_value()); }));
    // A Processing reply with result OK counts as success; the response reports processing, not
    // response.
    rows.push_back(okRow("ProcessingWithResultOk", ScriptedReply::ok([] {
                             auto processing = reply("GetAlarms");
                             processing.type = "Processing";
                             return processing.text();
                         }()),
                         [](const QVSDKResponse& response) {
                             EXPECT_TRUE(response.isProcessing());
                             EXPECT_FALSE(response.isResponse());
                         }));
    // A document without the Communication root still succeeds: the response exists but is neither
    // a response command nor an error.
    rows.push_back(okRow("ReplyWithoutCommunicationGivesABareResponse",
                         ScriptedReply::ok("<Other><Name>GetAlarms</Name></Other>\r\n\r\n"),
                         [](const QVSDKResponse& response) {
                             EXPECT_TRUE(response.response().has_value());
                             EXPECT_FALSE(response.isResponse());
                             EXPECT_FALSE(response.error().has_value());
                         }));
    // The byte F6 of the ISO-8859-1 document comes out as the UTF-8 pair C3 B6, so the declared
    // encoding is honoured.
    rows.push_back(okRow("OtherEncodingIsReadAsDeclared",
                         ScriptedReply::ok("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><Communication><Command>"
                                           "<Name>GetAlarms</Name><Result>OK</Result><OutputParams>"
                                           "<Param Name=\"Ort\" Value=\"K\xF6ln\" /></OutputParams></Command>"
                                           "</Communication>\r\n\r\n"),
                         [](const QVSDKResponse& response) {
                             EXPECT_EQ(response.parameters(), (QVSDKResponse::Parameters{{"Ort", "K\xC3\xB6ln"}}));
                         }));
    // Only the document before the separator is UTF-16; the separator itself is plain ASCII bytes.
    rows.push_back(okRow("Utf16DocumentBeforeTheSeparator",
                         ScriptedReply::ok(utf16("<?xml version=\"1.0\" encoding=\"UTF-16\"?><Communication><Command>"
                                                 "<Name>GetAlarms</Name><Result>OK</Result><OutputParams>"
                                                 "<Param Name=\"A\" Value=\"1\" /></OutputParams></Command>"
                                                 "</Communication>") +
                                           "\r\n\r\n"),
                         [](const QVSDKResponse& response) {
                             EXPECT_EQ(response.parameters(), (QVSDKResponse::Parameters{{"A", "1"}}));
                         }));
    // Built only when the row runs, since every row is registered at program start.
    const auto huge = [] {
        ReplyDocument many = reply("GetAlarms");
        many.items = hugeItems(40000);
        return ScriptedReply::ok(document(many));
    };
    rows.push_back(okRow("HugeReply", huge, [](const QVSDKResponse& response) {
        ASSERT_TRUE(response.responseItems().has_value());
        EXPECT_EQ(response.responseItems()->size(), 40000u);
    }));
    // 200 nested levels parse and yield sequences, while 5000 levels in the
    // NestedBeyondTheParserLimit row fail with the XML parse error.
    rows.push_back(okRow("NestingWithinTheParserLimit",
                         ScriptedReply::ok("<Communication><Command><Name>GetAlarms</Name><Result>OK</Result>"
                                           "<Sequences>" +
                                           nested(200) + "</Sequences></Command></Communication>\r\n\r\n"),
                         [](const QVSDKResponse& response) { EXPECT_TRUE(response.sequences().has_value()); }));

    // Any status other than 200 fails with the default error and nothing parsed, even 201 or a
    // valid document under 500, and nothing is logged at Error.
    rows.push_back(failRow("Status500", ScriptedReply::withStatus(500, document(reply("GetAlarms"))), kDefaultError,
                           false, {}));
    rows.push_back(failRow("Status404WithoutBody", ScriptedReply::withStatus(404, ""), kDefaultError, false, {}));
    rows.push_back(failRow("Status201", ScriptedReply::withStatus(201, document(reply("GetAlarms"))), kDefaultError,
                           false, {}));
    // A complete document without its separator is never parsed: no parsed data.
    rows.push_back(failRow("DocumentWithoutSeparator", ScriptedReply::ok(withoutSeparator(reply("GetAlarms"))),
                           kNoParsedData, false, kNoParsedDataLog));
    rows.push_back(failRow("EmptyBody", ScriptedReply::ok(""), kNoParsedData, false, kNoParsedDataLog));
    // A separator with nothing before it gives the parse error, unlike a body with no separator at
    // all.
    rows.push_back(failRow("SeparatorFirst", ScriptedReply::ok("\r\n\r\n" + document(reply("GetAlarms"))), kXMLParse,
                           false, kXMLParseLog));
    rows.push_back(failRow("TextBeforeTheSeparator", ScriptedReply::ok("no xml at all\r\n\r\n"), kXMLParse, false,
                           kXMLParseLog));
    rows.push_back(failRow("BinaryBytes", ScriptedReply::ok(binaryBytes()), kXMLParse, false, kXMLParseLog));
    // The first half of a valid document, cut mid-element, then the separator.
    const std::string full = withoutSeparator(reply("GetAlarms"));
    rows.push_back(failRow("TruncatedDocument", ScriptedReply::ok(full.substr(0, full.size() / 2) + "\r\n\r\n"),
                           kXMLParse, false, kXMLParseLog));
    rows.push_back(failRow("NestedBeyondTheParserLimit",
                           ScriptedReply::ok("<Communication>" + nested(5000) + "</Communication>\r\n\r\n"), kXMLParse,
                           false, kXMLParseLog));

    ReplyDocument serverError = reply("GetAlarms", "Failed");
    serverError.errorCode = "5";
    serverError.errorString = "Nope";
    // A Failed result with code 5 and text "Nope" fails in the response domain with those values,
    // and the parsed response is kept and carries the same error.
    rows.push_back(failRow("ServerError", ScriptedReply::ok(document(serverError)),
                           {"QVSDKResponseErrorDomain", 5, "Nope"}, true, {"Domain=QVSDKResponseErrorDomain Code=5"}));
    // Without an error code or text, the code is -1 and the description is an empty string, not
    // missing.
    rows.push_back(failRow("ServerErrorWithoutCodeOrText", ScriptedReply::ok(document(reply("GetAlarms", "Failed"))),
                           {"QVSDKResponseErrorDomain", -1, ""}, true, {"Domain=QVSDKResponseErrorDomain Code=-1"}));
    rows.push_back(failRow("CommandWithoutResult",
                           ScriptedReply::ok("<Communication><Command><Name>GetAlarms</Name></Command>"
                                             "</Communication>\r\n\r\n"),
                           {"QVSDKResponseErrorDomain", -1, ""}, true, {"Domain=QVSDKResponseErrorDomain Code=-1"}));
    ReplyDocument processingError = reply("GetAlarms", "Busy");
    processingError.type = "Processing";
    // A Processing reply whose result is not OK fails like a Failed result.
    rows.push_back(failRow("ProcessingWithAnotherResult", ScriptedReply::ok(document(processingError)),
                           {"QVSDKResponseErrorDomain", -1, ""}, true, {"Code=-1"}));

    ReplyDocument unknownId = reply("GetAlarms", "Failed");
    unknownId.errorCode = "12";
    unknownId.errorString = "Unknown connection";
    const ExpectedError error12{"QVSDKResponseErrorDomain", 12, "Unknown connection"};
    // Code 12 on an ordinary command is the wrong-connection-ID case. The delegate first hears a
    // state update and then the wrong-connection-ID call, and only then does the failure handler
    // run.
    ReplyRow wrongId = failRow("WrongConnectionId", ScriptedReply::ok(document(unknownId)), error12, true,
                               {"Domain=QVSDKResponseErrorDomain Code=12"});
    wrongId.events = {"updateState:7", "wrongConnectionIdWithError:QVSDKResponseErrorDomain/12", failureEvent(error12)};
    rows.push_back(wrongId);
    ReplyDocument unknownIdOnDisconnect = unknownId;
    unknownIdOnDisconnect.name = "Disconnect";
    // The same code on Disconnect produces only the failure event, and the connection state stays
    // as it was.
    rows.push_back(failRow("WrongConnectionIdOnDisconnect", ScriptedReply::ok(document(unknownIdOnDisconnect)), error12,
                           true, {"Domain=QVSDKResponseErrorDomain Code=12"}, "Disconnect"));

    // Bytes that are not an HTTP reply give the platform's bad-server-response error.
    rows.push_back(failRow("NoHttpReply", ScriptedReply::rawBytes("this is not HTTP\r\n\r\n"),
                           {"URLErrorDomain", URLError::badServerResponse, URLError::localizedDescription(
                                                                                URLError::badServerResponse)},
                           false, {"Domain=URLErrorDomain"}));
    rows.push_back(failRow("DroppedConnection", ScriptedReply::dropConnection(),
                           {"URLErrorDomain", URLError::networkConnectionLost,
                            URLError::localizedDescription(URLError::networkConnectionLost)},
                           false, {"Domain=URLErrorDomain"}));
    // The header promises 500 bytes, but the connection ends after 15, which counts as a lost
    // connection rather than a parse failure.
    rows.push_back(failRow("TruncatedBody",
                           ScriptedReply::rawBytes("HTTP/1.1 200 OK\r\nContent-Length: 500\r\n\r\n<Communication>"),
                           {"URLErrorDomain", URLError::networkConnectionLost,
                            URLError::localizedDescription(URLError::networkConnectionLost)},
                           false, {"Domain=URLErrorDomain"}));
    return rows;
}

class ReplyHandlingTest : public ::testing::TestWithParam<std::tuple<bool, ReplyRow>> {
protected:
    // The first parameter chooses HTTPS, the second the reply row.
    bool secure() const { return std::get<0>(GetParam()); }
    const ReplyRow& row() const { return std::get<1>(GetParam()); }

    void SetUp() override {
        server.start();
        connection = connectionTo(server);
        connection->addDelegate(delegate);
        // On HTTPS the certificate must be approved before any row's request can reach the server.
        if (secure()) {
            approveServerCertificate();
        }
    }
    void TearDown() override {
        connection->stopAllSessions();
        connection.reset();
        EXPECT_TRUE(tracker.allFreed());
    }

    /// The host's answer to the first trust challenge of a secure server: shown, then approved.
    void approveServerCertificate() {
        // The Ping is refused and never reaches the server, so the row's request is still the
        // server's first. It is tracked so TearDown checks that it is freed too.
        auto [request, outcome] = makeRequest(connection, "Ping");
        tracker.track(request);
        request->execute();
        ASSERT_TRUE(waitUntil([&] { return !delegate->challenges.empty(); }));
        connection->setAuthenticationComplete(true);
        // Clears the challenge report from the record, so the row's expected events start from
        // nothing.
        delegate->clear();
    }

    // The bool is the first option, the one that makes the server use TLS.
    SimulatedServer server{SimulatedServer::Options{std::get<0>(GetParam())}};
    std::shared_ptr<QVSDKConnection> connection;
    std::shared_ptr<RecordingDelegate> delegate = RecordingDelegate::create();
    RequestTracker tracker;
};

TEST_P(ReplyHandlingTest, ReplyEndsInItsHandlerOrDelegateCall) {
    const ReplyRow& expected = row();
    // One reply is queued for the row's single request.
    server.script().enqueue(expected.reply());
    LogCapture captured;
    IndicatorLog indicator;

    // The handlers append to the delegate's own call list, so delegate callbacks and the handler's
    // event interleave in one ordered list.
    auto [request, outcome] = makeRequest(connection, expected.command, std::nullopt, &delegate->calls);
    tracker.track(request);
    const auto stateBefore = connection->state();
    QVSDKConnectionState stateInHandler = stateBefore;
    std::optional<bool> pendingInHandler;
    // Whether the connection still counts the request as pending (by address: a handler that held
    // its own request would keep it alive).
    auto isPending = [this, raw = request.get()] {
        for (const auto& pending : connection->requests()) {
            if (pending.get() == raw) {
                return true;
            }
        }
        return false;
    };
    // The original handlers are wrapped: each wrapper first records the connection state and
    // whether the request is still pending, then calls the original so `outcome` and the events
    // are filled as usual.
    auto failure = request->failureHandler();
    request->setFailureHandler([&, failure, isPending](const QVSDKError& error) {
        stateInHandler = connection->state();
        pendingInHandler = isPending();
        failure(error);
    });
    auto success = request->successHandler();
    request->setSuccessHandler([&, success, isPending](const std::shared_ptr<QVSDKResponse>& response) {
        pendingInHandler = isPending();
        success(response);
    });
    request->execute();
    ASSERT_TRUE(waitUntil([&, &outcome = outcome] { return outcome->done(); }));
    // Extra loop turns let any late delegate call or second handler call show up before the counts
    // are checked.
    settle();

    EXPECT_EQ(outcome->successes + outcome->failures, 1);
    EXPECT_EQ(pendingInHandler, false) << "the request leaves the pending set before its handler runs";
    EXPECT_EQ(delegate->calls, expected.events);
    EXPECT_EQ(server.requestCount(), 1u);
    EXPECT_EQ(connection->requests().count(request), 0u) << "the request is still pending";
    // The indicator must go on once and off once for a single exchange, whatever the outcome.
    EXPECT_EQ(indicator.values, (std::vector<bool>{true, false}));
    EXPECT_EQ(request->response() != nullptr, expected.parsed);

    if (expected.error) {
        ASSERT_EQ(outcome->failures, 1);
        const QVSDKError& error = *outcome->error;
        EXPECT_EQ(error.domain(), expected.error->domain);
        EXPECT_EQ(error.code(), expected.error->code) << error.debugDescription();
        EXPECT_EQ(error.localizedDescription(), expected.error->description);
        if (expected.parsed) {
            // For a parsed failure, the response stored on the request carries the same error the
            // handler received.
            EXPECT_EQ(request->response()->error(), error);
        }
        // Code 12 on any command but Disconnect has already moved the connection to connectionLost
        // by the time the failure handler runs. Every other failure leaves the state unchanged.
        if (expected.error->code == 12 && expected.command != "Disconnect") {
            EXPECT_EQ(stateInHandler, QVSDKConnectionState::connectionLost);
        } else {
            EXPECT_EQ(connection->state(), stateBefore);
        }
    } else {
        ASSERT_EQ(outcome->successes, 1);
        ASSERT_NE(request->response(), nullptr);
        // The handler received the very response the request stores, and that response points back
        // to its request.
        EXPECT_EQ(outcome->response, request->response().get());
        EXPECT_EQ(request->response()->request(), request);
        if (expected.check) {
            expected.check(*request->response());
        }
    }

    const auto errorLines = captured.linesContaining("[Error]");
    // Error lines may come only from the completion of execute() or from reply parsing.
    for (const auto& line : errorLines) {
        // The completion of execute() logs, and the reply parsing.
        EXPECT_TRUE(line.find("] execute() > ") != std::string::npos ||
                    line.find("] parseData() > ") != std::string::npos)
            << line;
    }
    if (expected.errorLog.empty()) {
        EXPECT_TRUE(errorLines.empty()) << errorLines.front();
    } else {
        // The expected texts must appear as an ordered subsequence: `next` advances only when the
        // line at hand contains the next expected text, so other Error lines in between are
        // allowed.
        std::size_t next = 0;
        for (const auto& line : errorLines) {
            if (next < expected.errorLog.size() && line.find(expected.errorLog[next]) != std::string::npos) {
                ++next;
            }
        }
        EXPECT_EQ(next, expected.errorLog.size()) << captured.text();
    }
}

// Every row runs twice. The test name is the label with Https or Http appended, for example
// "OkHttps".
INSTANTIATE_TEST_SUITE_P(Rows, ReplyHandlingTest, ::testing::Combine(::testing::Bool(), ::testing::ValuesIn(replyRows())),
                         [](const auto& info) {
                             return std::get<1>(info.param).label + (std::get<0>(info.param) ? "Https" : "Http");
                         });

// --- activity indicator, cancel, a server that never answers -------------------------------------

class RequestLifeTest : public RequestEnvelopeTest {};

TEST_F(RequestLifeTest, FirstReplySwitchesTheIndicatorOffWhileAnotherCommandIsPending) {
    // Each queued reply is tied to its command name, so the order in which the two requests reach
    // the server does not matter.
    server.script().enqueue("GetAlarms", ScriptedReply::ok(document(reply("GetAlarms"))));
    server.script().enqueue("Hang", ScriptedReply::neverAnswer());
    IndicatorLog indicator;
    auto [hanging, hangingOutcome] = makeRequest(connection, "Hang");
    auto [answered, answeredOutcome] = makeRequest(connection, "GetAlarms");
    tracker.track(hanging);
    tracker.track(answered);
    hanging->execute();
    // Waiting until Hang is on the server ensures its exchange started before the answered one.
    ASSERT_TRUE(waitUntil([&] { return server.requestCount() == 1; }));
    answered->execute();
    ASSERT_TRUE(waitUntil([&, &answeredOutcome = answeredOutcome] { return answeredOutcome->done(); }));
    // Two exchanges switched the indicator on twice, and the first reply switched it off even
    // though Hang is still pending.
    EXPECT_EQ(indicator.values, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(connection->requests().count(hanging), 1u);
    EXPECT_FALSE(hangingOutcome->done());

    // The cancelled exchange ends in its failure handler and leaves the indicator alone.
    hanging->cancelSession();
    // Cancelling ends Hang in its failure handler and adds nothing to the indicator log.
    ASSERT_TRUE(waitUntil([&, &hangingOutcome = hangingOutcome] { return hangingOutcome->done(); }));
    EXPECT_EQ(indicator.values, (std::vector<bool>{true, true, false}));
}

TEST_F(RequestLifeTest, CancelOfAnUnsentRequestDoesNothing) {
    auto [request, outcome] = makeRequest(connection, "GetAlarms");
    tracker.track(request);
    // Before `execute()` there is no session to cancel: no handler runs and the request stays
    // pending.
    request->cancelSession();
    settle();
    EXPECT_FALSE(outcome->done());
    EXPECT_EQ(request->session(), nullptr);
    EXPECT_EQ(connection->requests().count(request), 1u);
}

TEST_F(RequestLifeTest, ServerThatNeverAnswersBlocksNothingAndCancelEndsWithTheEmptyError) {
    server.script().enqueue("Hang", ScriptedReply::neverAnswer());
    LogCapture captured;
    auto [hanging, outcome] = makeRequest(connection, "Hang");
    tracker.track(hanging);
    hanging->execute();
    // Waits until the hanging exchange holds an open connection on the server, so its cancellation
    // can later be seen to close it.
    ASSERT_TRUE(waitUntil([&] { return server.openConnections() == 1 && server.requestCount() == 1; }));

    // The loop goes on: another command completes meanwhile.
    post("GetAlarms", std::nullopt);
    EXPECT_FALSE(outcome->done());

    hanging->cancelSession();
    // `cancelSession` drops the session at once, but the failure handler runs only in a later loop
    // turn.
    EXPECT_EQ(hanging->session(), nullptr);
    EXPECT_FALSE(outcome->done()) << "no handler runs inside cancelSession()";
    ASSERT_TRUE(waitUntil([&, &outcome = outcome] { return outcome->done(); }));
    settle();
    EXPECT_EQ(outcome->failures, 1);
    // A cancellation fails with an empty error.
    EXPECT_TRUE(outcome->error->isEmpty()) << outcome->error->debugDescription();
    EXPECT_EQ(connection->requests().count(hanging), 0u);
    // The cancelled exchange's connection is closed, not kept for reuse like the other command's.
    HttpSession::closeIdleConnections();
    EXPECT_TRUE(waitUntil([&] { return server.openConnections() == 0; }));
    EXPECT_TRUE(captured.linesContaining("[Error]").empty()) << captured.text();
}

TEST_F(RequestLifeTest, CancelledExchangeWithoutAChallengeIsSilent) {
    server.script().enqueue("Hang", ScriptedReply::neverAnswer());
    LogCapture captured;
    auto [hanging, outcome] = makeRequest(connection, "Hang");
    tracker.track(hanging);
    hanging->execute();
    ASSERT_TRUE(waitUntil([&] { return server.requestCount() == 1; }));

    // The platform ends the exchange cancelled while the request still has its session.
    hanging->session()->invalidateAndCancel();
    ASSERT_TRUE(waitUntil([&] { return captured.contains("Code=-999"); }));
    settle();
    EXPECT_FALSE(outcome->done());
    EXPECT_EQ(connection->requests().count(hanging), 1u);
    EXPECT_EQ(hanging->receivedChallenge(), nullptr);
}

TEST_F(RequestLifeTest, FinishedRequestItsResponseAndItsConnectionAreFreed) {
    std::weak_ptr<QVSDKRequest> weakRequest;
    std::weak_ptr<QVSDKResponse> weakResponse;
    std::weak_ptr<QVSDKConnection> weakConnection = connection;
    {
        auto [request, outcome] = makeRequest(connection, "GetAlarms");
        request->execute();
        ASSERT_TRUE(waitUntil([&, &outcome = outcome] { return outcome->done(); }));
        weakRequest = request;
        // Holding only the response keeps the request it answers.
        auto response = request->response();
        weakResponse = response;
        request.reset();
        connection.reset();
        settle();
        ASSERT_NE(response->request(), nullptr);
        EXPECT_EQ(response->request()->response(), response);
    }
    // Once the response goes out of scope at the brace above, the request, response and connection
    // must all be freed. The loop turns allow for references released in later callbacks.
    EXPECT_TRUE(waitUntil([&] { return weakRequest.expired() && weakResponse.expired() && weakConnection.expired(); }));
    // TearDown calls into `connection`, so it needs a live one.
    connection = QVSDKConnection::create();  // for TearDown
}

TEST_F(RequestLifeTest, HandedOutResponseStaysWholeWhenALaterReplyOrTheHostReplacesIt) {
    // Two replies for the same command, Count 1 and then Count 2, one for each exchange below.
    for (const std::string count : {"1", "2"}) {
        ReplyDocument answer = reply("GetAlarms");
        answer.outputParams = {{"Count", count}};
        server.script().enqueue("GetAlarms", ScriptedReply::ok(document(answer)));
    }
    auto [request, outcome] = makeRequest(connection, "GetAlarms");
    tracker.track(request);
    using Parameters = QVSDKResponse::Parameters;

    request->execute();
    ASSERT_TRUE(waitUntil([&, &outcome = outcome] { return outcome->successes == 1; }));
    auto first = request->response();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(request->response(), first) << "the same response while it is the request's";

    // A second exchange of the same request (its handlers are gone): its reply replaces the first one
    // in the request.
    request->execute();
    ASSERT_TRUE(waitUntil([&, &request = request] { return request->response() != first; }));
    // The first response keeps its own parameters and its link to the request after being
    // replaced.
    EXPECT_EQ(first->parameters(), (Parameters{{"Count", "1"}}));
    EXPECT_EQ(first->request(), request);
    auto second = request->response();
    ASSERT_NE(second, first);
    EXPECT_EQ(second->parameters(), (Parameters{{"Count", "2"}}));

    // The host sets a response of its own.
    auto own = QVSDKResponse::create();
    // A response set by the host replaces the stored one without changing the one handed out
    // before.
    request->setResponse(own);
    EXPECT_EQ(second->parameters(), (Parameters{{"Count", "2"}}));
    EXPECT_EQ(second->request(), request);
    EXPECT_EQ(request->response(), own);

    // Handing the request its own handed-out response back makes no cycle: all of it is freed.
    request->setResponse(request->response());
    std::weak_ptr<QVSDKResponse> weakFirst = first;
    std::weak_ptr<QVSDKResponse> weakOwn = own;
    std::weak_ptr<QVSDKRequest> weakRequest = request;
    own.reset();
    request.reset();
    EXPECT_FALSE(weakRequest.expired()) << "a held response keeps its request";
    EXPECT_EQ(first->request(), weakRequest.lock());
    first.reset();
    second.reset();
    EXPECT_TRUE(waitUntil([&] { return weakRequest.expired() && weakFirst.expired() && weakOwn.expired(); }));
}

/// How a request's exchange ends in one of its handlers.
struct HandlerEnd {
    const char* label;
    /// None: the request's connection has no address, and the request fails within `execute()`.
    std::optional<ScriptedReply> reply;
    /// Whether the exchange is cancelled instead of answered.
    bool cancelled;
    bool succeeds;
};

TEST_F(RequestLifeTest, HandlersThatKeepTheirResponseOrRequestAreFreedOnceNoExchangeCanCallThem) {
    // Five ways an exchange can end in a handler. "no address" uses a connection without a URL, so
    // the request fails inside `execute()` and nothing is queued on the server.
    const std::vector<HandlerEnd> ends = {
        {"success", ScriptedReply::ok(document(reply("GetAlarms"))), false, true},
        {"server error", ScriptedReply::ok(document(reply("GetAlarms", "Failed"))), false, false},
        {"HTTP status", ScriptedReply::withStatus(500, ""), false, false},
        {"cancelled", ScriptedReply::neverAnswer(), true, false},
        {"no address", std::nullopt, false, false},
    };
    for (const auto& end : ends) {
        SCOPED_TRACE(end.label);
        auto target = end.reply ? connection : QVSDKConnection::create();
        if (end.reply) {
            server.script().enqueue("GetAlarms", *end.reply);
        }
        const std::size_t before = server.requestCount();
        std::weak_ptr<QVSDKRequest> weakRequest;
        std::weak_ptr<QVSDKResponse> weakResponse;
        {
            auto request = QVSDKRequest::create(target);
            request->setCommandName("GetAlarms");
            // What a host's handlers commonly keep: the response they were given, or their request.
            auto kept = std::make_shared<std::pair<std::shared_ptr<QVSDKResponse>, std::shared_ptr<QVSDKRequest>>>();
            int calls = 0;
            request->setSuccessHandler([kept, &calls](const std::shared_ptr<QVSDKResponse>& response) {
                ++calls;
                kept->first = response;
            });
            // The handler captures the raw request pointer, so creating it adds no reference.
            // `shared_from_this` inside the handler then makes the request hold itself through its
            // handler, a cycle that clearing the handlers after the call breaks.
            request->setFailureHandler([kept, &calls, request = request.get()](const QVSDKError&) {
                ++calls;
                kept->first = request->response();
                kept->second = request->shared_from_this();
            });
            request->execute();
            if (end.cancelled) {
                ASSERT_TRUE(waitUntil([&] { return server.requestCount() > before; }));
                request->cancelSession();
            }
            ASSERT_TRUE(waitUntil([&] { return calls == 1; }));
            // A response is kept only when a reply was parsed: success and the server-error row.
            // An HTTP status failure, a cancellation or a missing address leave
            // `request->response()` null.
            EXPECT_EQ(kept->first != nullptr, end.succeeds || std::string(end.label) == "server error");
            // Both handlers are cleared once no exchange remains that could call them.
            EXPECT_FALSE(request->successHandler());
            EXPECT_FALSE(request->failureHandler());
            weakRequest = request;
            weakResponse = kept->first;
        }
        EXPECT_TRUE(waitUntil([&] { return weakRequest.expired() && weakResponse.expired(); }));
    }
}

TEST_F(RequestLifeTest, HandlersStayWhileAnotherExchangeMayCallThemOrWhenTheHandlerSetNewOnes) {
    auto [request, outcome] = makeRequest(connection, "GetAlarms");
    tracker.track(request);

    // Two exchanges of one request under way: the first reply leaves the handlers to the second.
    request->execute();
    request->execute();
    ASSERT_TRUE(waitUntil([&, &outcome = outcome] { return outcome->successes == 2; }));
    EXPECT_FALSE(request->successHandler());

    // A handler that gives its request new handlers keeps those.
    int first = 0;
    int later = 0;
    // The handler replaces itself during its own call. The new handler is kept rather than
    // cleared, and is cleared only after the next exchange calls it.
    request->setSuccessHandler([&first, &later, raw = request.get()](const std::shared_ptr<QVSDKResponse>&) {
        ++first;
        raw->setSuccessHandler([&later](const std::shared_ptr<QVSDKResponse>&) { ++later; });
    });
    request->execute();
    ASSERT_TRUE(waitUntil([&] { return first == 1; }));
    ASSERT_TRUE(request->successHandler());
    request->execute();
    ASSERT_TRUE(waitUntil([&] { return later == 1; }));
    EXPECT_FALSE(request->successHandler());
}

TEST_F(RequestLifeTest, FailedRequestAndItsConnectionAreFreed) {
    // Queued without a command name, so it answers the next request, whichever it is.
    server.script().enqueue(ScriptedReply::withStatus(500, ""));
    std::weak_ptr<QVSDKConnection> weakConnection = connection;
    std::weak_ptr<QVSDKRequest> weakRequest;
    {
        auto [request, outcome] = makeRequest(connection, "GetAlarms");
        request->execute();
        weakRequest = request;
        ASSERT_TRUE(waitUntil([&, &outcome = outcome] { return outcome->done(); }));
    }
    connection.reset();
    // After an HTTP-status failure, dropping the connection frees both; nothing still holds the
    // request.
    EXPECT_TRUE(waitUntil([&] { return weakRequest.expired() && weakConnection.expired(); }));
    // A fresh connection for TearDown.
    connection = QVSDKConnection::create();
}

// --- the trust challenge ---------------------------------------------------------------------------

class TrustChallengeTest : public ::testing::Test {
protected:
    void TearDown() override {
        // Stops every connection made by `connectionWithDelegate`, so the freed-check covers
        // requests on all of them.
        for (const auto& connection : connections_) {
            connection->stopAllSessions();
        }
        connections_.clear();
        EXPECT_TRUE(tracker.allFreed());
    }

    std::shared_ptr<QVSDKConnection> connectionWithDelegate(const SimulatedServer& server) {
        auto connection = connectionTo(server);
        connection->addDelegate(delegate);
        connections_.push_back(connection);
        return connection;
    }

    /// Sends `command` and waits until a handler ran or the delegate heard of a refused challenge.
    std::shared_ptr<Outcome> send(const std::shared_ptr<QVSDKConnection>& connection, const std::string& command,
                                  std::shared_ptr<QVSDKRequest>* kept = nullptr) {
        auto [request, outcome] = makeRequest(connection, command);
        tracker.track(request);
        const std::size_t challengesBefore = delegate->challenges.size();
        request->execute();
        // Returns as soon as a handler ran or a new challenge was reported. A refused request
        // never gets a handler, so the challenge count is what ends the wait.
        EXPECT_TRUE(waitUntil([&, &outcome = outcome] {
            return outcome->done() || delegate->challenges.size() > challengesBefore;
        }));
        settle();
        if (kept) {
            *kept = request;
        }
        return outcome;
    }

    void expectRefusedAndReported(const std::shared_ptr<QVSDKConnection>& connection, const SimulatedServer& server,
                                  const std::string& command) {
        const std::size_t reportsBefore = delegate->challenges.size();
        std::shared_ptr<QVSDKRequest> request;
        auto outcome = send(connection, command, &request);
        EXPECT_FALSE(outcome->done()) << "a handler ran";
        ASSERT_EQ(delegate->challenges.size(), reportsBefore + 1);
        const auto& challenge = delegate->challenges.back();
        // The reported challenge is the one the request recorded, and the delegate learns which
        // connection it came from.
        EXPECT_EQ(challenge, request->receivedChallenge());
        EXPECT_EQ(delegate->connections.back().lock(), connection);
        EXPECT_EQ(challenge->authenticationMethod(), Method::serverTrust);
        EXPECT_EQ(challenge->host(), "127.0.0.1");
        ASSERT_TRUE(challenge->serverTrust().has_value());
        ASSERT_FALSE(challenge->serverTrust()->certificates().empty());
        // The first certificate in the reported chain is exactly the one the server presented.
        EXPECT_EQ(challenge->serverTrust()->certificates().front(), server.presentedCertificateDer());
        EXPECT_EQ(connection->requests().count(request), 1u) << "a refused request stays pending";
        EXPECT_EQ(server.requestCount(), 0u) << "nothing may reach a refused server";
    }

    void expectAccepted(const std::shared_ptr<QVSDKConnection>& connection, const SimulatedServer& server,
                        const std::string& command) {
        const std::size_t before = server.requestCount();
        const std::size_t reportsBefore = delegate->challenges.size();
        auto outcome = send(connection, command);
        EXPECT_EQ(outcome->successes, 1);
        // An accepted exchange reports no new challenge and reaches the server once.
        EXPECT_EQ(delegate->challenges.size(), reportsBefore);
        EXPECT_EQ(server.requestCount(), before + 1);
    }

    std::shared_ptr<RecordingDelegate> delegate = RecordingDelegate::create();
    RequestTracker tracker;

private:
    std::vector<std::shared_ptr<QVSDKConnection>> connections_;
};

TEST_F(TrustChallengeTest, ChallengeIsRefusedAndReportedUntilTheUserApprovesTheShownCertificate) {
    SimulatedServer server{SimulatedServer::Options{true}};
    server.start();
    auto connection = connectionWithDelegate(server);
    LogCapture captured;

    expectRefusedAndReported(connection, server, "GetAlarms");
    // The refusal reaches the delegate only as a challenge report, never as a handler call, and
    // the connection stays not connected.
    EXPECT_EQ(delegate->calls, (std::vector<std::string>{"receiveChallengeForTrustWithInfo"}));
    EXPECT_EQ(connection->state(), QVSDKConnectionState::notConnected);
    // The refused exchange ends cancelled, which is logged with Code=-999.
    EXPECT_TRUE(captured.contains("Code=-999")) << captured.text();

    // Approves the certificate reported last, after which the same connection passes without
    // further reports.
    connection->setAuthenticationComplete(true);
    expectAccepted(connection, server, "GetAlarms");
    expectAccepted(connection, server, "LiveMessage");
}

/// The server and another one at another address, each with a certificate of its own.
class TwoServersTrustTest : public TrustChallengeTest {
protected:
    void SetUp() override {
        server.start();
        impostor.start();
        // The test needs two different certificates; the second server gets its own generated one.
        ASSERT_NE(server.presentedCertificateDer(), impostor.presentedCertificateDer());
    }

    SimulatedServer server{SimulatedServer::Options{true}};
    SimulatedServer impostor{
        SimulatedServer::Options{true, SimulatedServer::ClientCertificate::none, TestCertificate::generate()}};
};

TEST_F(TwoServersTrustTest, AnotherCertificateIsRefusedAfterApprovalAndNeedsAnApprovalOfItsOwn) {
    auto connection = connectionWithDelegate(server);
    expectRefusedAndReported(connection, server, "GetAlarms");
    connection->setAuthenticationComplete(true);
    expectAccepted(connection, server, "GetAlarms");

    // Someone else answers at the server's address: refused and put to the user.
    connection->setupWithURLString(impostor.url(kPath));
    // Approval covered only the first server's certificate, so the other is refused and reported.
    expectRefusedAndReported(connection, impostor, "LiveMessage");
    // Having been shown is not enough: without the user's approval it stays refused.
    expectRefusedAndReported(connection, impostor, "LiveMessage");
    // Answering no and then yes does not approve the impostor: the next exchange is still refused
    // and reported again, so the approval applies only after a new report.
    connection->setAuthenticationComplete(false);
    connection->setAuthenticationComplete(true);
    expectRefusedAndReported(connection, impostor, "LiveMessage");

    // The user approves it.
    connection->setAuthenticationComplete(true);
    expectAccepted(connection, impostor, "LiveMessage");
    connection->setupWithURLString(server.url(kPath));
    expectAccepted(connection, server, "LiveMessage");
}

TEST_F(TwoServersTrustTest, ApprovalCoversOnlyTheLastReportedCertificateAndTheOtherIsReportedAgain) {
    SimulatedServer& other = impostor;
    auto connection = connectionWithDelegate(server);

    // Two challenges reported in a row before the user answers: another certificate, then the server's.
    connection->setupWithURLString(other.url(kPath));
    expectRefusedAndReported(connection, other, "LiveMessage");
    connection->setupWithURLString(server.url(kPath));
    expectRefusedAndReported(connection, server, "GetAlarms");

    // The user answers the question shown last: the server's certificate alone is approved.
    connection->setAuthenticationComplete(true);
    EXPECT_TRUE(connection->isApprovedCertificate(server.presentedCertificateDer()));
    EXPECT_FALSE(connection->isApprovedCertificate(other.presentedCertificateDer()));
    expectAccepted(connection, server, "GetAlarms");
    connection->setupWithURLString(other.url(kPath));
    expectRefusedAndReported(connection, other, "LiveMessage");
    connection->setAuthenticationComplete(true);
    expectAccepted(connection, other, "LiveMessage");
}

TEST_F(TwoServersTrustTest, DisconnectTurnsDownTheCertificatesTheUserNeverAnswered) {
    auto connection = connectionWithDelegate(server);
    expectRefusedAndReported(connection, server, "GetAlarms");
    connection->setAuthenticationComplete(true);

    // An unknown certificate shows up and is reported, but the session ends before anyone answers.
    connection->setupWithURLString(impostor.url(kPath));
    expectRefusedAndReported(connection, impostor, "LiveMessage");
    connection->setupWithURLString(server.url(kPath));
    bool ended = false;
    // Disconnecting clears the completed authentication at once, before the disconnect's own
    // handler runs.
    connection->disconnect([&](const std::shared_ptr<QVSDKResponse>&) { ended = true; },
                           [&](const QVSDKError&) { ended = true; });
    EXPECT_FALSE(connection->authenticationComplete());
    EXPECT_TRUE(waitUntil([&] { return ended; }));

    // A later approval, given for the next session, does not reach back to that certificate.
    connection->setAuthenticationComplete(true);
    expectAccepted(connection, server, "GetAlarms");
    connection->setupWithURLString(impostor.url(kPath));
    expectRefusedAndReported(connection, impostor, "LiveMessage");
}

TEST_F(TrustChallengeTest, CompleteAuthenticationAloneTrustsNoUnknownCertificate) {
    SimulatedServer server{SimulatedServer::Options{true}};
    server.start();
    auto connection = connectionWithDelegate(server);
    // Marking authentication complete before any challenge approves nothing, because no
    // certificate has been reported yet.
    connection->setAuthenticationComplete(true);
    expectRefusedAndReported(connection, server, "GetAlarms");
    connection->setAuthenticationComplete(true);
    expectAccepted(connection, server, "GetAlarms");
}

TEST_F(TrustChallengeTest, ValidatedChainIsAcceptedOnceAuthenticationIsComplete) {
    SimulatedServer server{
        SimulatedServer::Options{true, SimulatedServer::ClientCertificate::none, trustedCertificate()}};
    server.start();
    auto connection = connectionWithDelegate(server);
    // Validation alone does not answer the question: the user has not approved any server yet.
    expectRefusedAndReported(connection, server, "GetAlarms");
    // A chain that passes the default validation is still reported on a connection whose
    // authentication is not complete.
    EXPECT_TRUE(delegate->challenges.back()->serverTrust()->defaultValidationPassed());

    // On a fresh connection marked complete before any exchange, the validated chain is accepted
    // without a report, unlike the unknown certificate in the test above.
    auto fresh = connectionWithDelegate(server);
    fresh->setAuthenticationComplete(true);
    expectAccepted(fresh, server, "GetAlarms");
}

TEST_F(TrustChallengeTest, DisconnectIsAcceptedEvenBeforeAuthenticationIsComplete) {
    SimulatedServer server{SimulatedServer::Options{true}};
    server.start();
    auto connection = connectionWithDelegate(server);
    std::shared_ptr<QVSDKRequest> request;
    // Disconnect is let through before any approval: the delegate hears nothing, yet the request
    // records the server-trust challenge, and the connection's authentication stays incomplete.
    auto outcome = send(connection, "Disconnect", &request);
    EXPECT_EQ(outcome->successes, 1);
    EXPECT_TRUE(delegate->calls.empty());
    EXPECT_EQ(server.requestCount(), 1u);
    ASSERT_NE(request->receivedChallenge(), nullptr);
    EXPECT_EQ(request->receivedChallenge()->authenticationMethod(), Method::serverTrust);
    EXPECT_FALSE(connection->authenticationComplete());
}

TEST_F(TrustChallengeTest, ClientCertificateRequestCarriesNoServerTrustAndIsRefused) {
    SimulatedServer server{SimulatedServer::Options{true, SimulatedServer::ClientCertificate::request}};
    server.start();
    // Two cases: Disconnect without approval, and an ordinary command after the server's
    // certificate was approved. Both must be refused.
    for (const bool disconnect : {true, false}) {
        SCOPED_TRACE(disconnect ? "Disconnect" : "approved server");
        auto connection = connectionWithDelegate(server);
        if (!disconnect) {
            expectRefusedAndReported(connection, server, "GetAlarms");
            connection->setAuthenticationComplete(true);
        }
        const std::size_t reportsBefore = delegate->challenges.size();
        std::shared_ptr<QVSDKRequest> request;
        auto outcome = send(connection, disconnect ? "Disconnect" : "GetAlarms", &request);
        EXPECT_FALSE(outcome->done());
        ASSERT_EQ(delegate->challenges.size(), reportsBefore + 1);
        const auto& challenge = delegate->challenges.back();
        EXPECT_EQ(challenge, request->receivedChallenge());
        EXPECT_EQ(challenge->authenticationMethod(), Method::clientCertificate);
        // A request for a client certificate carries no server trust, so it cannot be approved
        // like a server certificate, and nothing reaches the server.
        EXPECT_FALSE(challenge->serverTrust().has_value());
        EXPECT_EQ(server.requestCount(), 0u);
    }
}

}  // namespace
}  // namespace qvsdk
