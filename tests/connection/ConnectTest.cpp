// Opening and closing a session against the session server: Connect with its key agreement and its
// refused replies, both forms of disconnect, and the server's certificate over HTTPS.

#include "SessionFixture.h"

#include "support/ConsoleCapture.h"

#include "qvsdk/cipher/detail/Base64.h"
#include "qvsdk/cipher/detail/DHEncryption.h"
#include "qvsdk/cipher/detail/DHKeyGenerator.h"
#include "qvsdk/cipher/detail/PBE.h"
#include "qvsdk/platform/Device.h"
#include "qvsdk/platform/URLError.h"
#include "qvsdk/video/QVSDKVideoConnection.h"

#include <regex>

using namespace std::chrono_literals;

namespace qvsdk::test {
namespace {

// The connection error domain as text, used to build the "domain/code" strings the recorder logs.
const std::string kConnectionDomain(ConnectionErrorQVDomain);

std::chrono::steady_clock::duration seconds(double value) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(value));
}

class ConnectTest : public SessionFixture {};
// Every ConnectTest runs twice: the false parameter is plain HTTP and the true one is HTTPS, as
// SecureConnectTest's true-only instance shows.
INSTANTIATE_TEST_SUITE_P(Transport, ConnectTest, ::testing::Values(false, true), transportName);

// --- Connect -------------------------------------------------------------------------------------

TEST_P(ConnectTest, AcceptedConnectAgreesAKeyTakesTheSessionAndStartsTheKeepAlive) {
    // The server's Connect reply will carry Timeout "60".
    session->setTimeout("60");

    const auto outcome = connect();

    // State 1 on sending, state 2 on the accepted reply, then the success handler, then
    // connectionDidConnect.
    EXPECT_EQ(recorder->calls, (Calls{"updateState:1", "updateState:2", "success", "connectionDidConnect"}));
    EXPECT_EQ(connection->state(), QVSDKConnectionState::connected);

    const auto connects = received("Connect");
    ASSERT_EQ(connects.size(), 1u);
    // The first Connect carries no connection id.
    EXPECT_EQ(connects[0].connectionId, std::nullopt);
    ASSERT_NE(connection->dhe(), nullptr);
    // The device id must be an upper-case UUID.
    const std::string deviceId = Device::current().identifierForVendor();
    EXPECT_TRUE(std::regex_match(deviceId, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}")))
        << deviceId;
    // The Connect parameters are exactly these three; PublicKey is the connection's own encoded DH
    // value.
    EXPECT_EQ(parameterMap(connects[0]), (std::map<std::string, std::string>{
                                             {"PublicKey", connection->dhe()->publicKeyEncoded()},
                                             {"DeviceId", deviceId},
                                             {"ProcessingMessage", "No"},
                                         }));

    ASSERT_TRUE(connection->id().has_value());
    EXPECT_EQ(connection->id(), session->lastConnectionId());
    EXPECT_EQ(connection->timeout(), 60);
    // Keyed with the server's value: the server reads what the connection's cipher writes.
    const auto serverCipher = session->cipher(*connection->id());
    ASSERT_NE(serverCipher, nullptr);
    EXPECT_EQ(serverCipher->decrypt(connection->dhe()->encrypt("keyed").value_or("")), "keyed");

    ASSERT_NE(connection->liveMessageTimer(), nullptr);
    EXPECT_TRUE(connection->liveMessageTimer()->isValid());
    EXPECT_TRUE(connection->liveMessageTimer()->repeats());
    // The keep-alive repeats at 66% of the timeout: 60 s gives 39.6 s.
    EXPECT_EQ(connection->liveMessageTimer()->interval(), seconds(60 * 0.66));
}

TEST_P(ConnectTest, EveryConnectMakesAFreshKeyPairAndStopsTheRunningKeepAliveAtOnce) {
    ASSERT_TRUE(connect()->response);
    const auto firstCipher = connection->dhe();
    const auto firstId = connection->id();
    const auto firstTimer = connection->liveMessageTimer();
    ASSERT_NE(firstTimer, nullptr);

    // The second Connect is checked right after the call returns, before it completes, so the old
    // timer and cipher must already be gone.
    auto second = std::make_shared<Outcome>();
    connection->connect(succeeded(second), failed(second));
    EXPECT_FALSE(firstTimer->isValid());
    EXPECT_EQ(connection->liveMessageTimer(), nullptr);
    ASSERT_NE(connection->dhe(), firstCipher);
    EXPECT_EQ(connection->dhe()->pbe(), nullptr) << "the new cipher is keyed only by the reply";
    await(second);

    ASSERT_TRUE(second->response);
    const auto connects = received("Connect");
    ASSERT_EQ(connects.size(), 2u);
    EXPECT_EQ(connects[1].connectionId, firstId) << "the id is replaced only by the new reply";
    EXPECT_NE(connects[1].parameter("PublicKey"), connects[0].parameter("PublicKey"));
    EXPECT_NE(connection->id(), firstId);
    EXPECT_EQ(connection->id(), session->lastConnectionId());
    ASSERT_NE(connection->liveMessageTimer(), nullptr);
    EXPECT_TRUE(connection->liveMessageTimer()->isValid());
}

// One refused Connect case: how to set up the server, the error code in the connection domain, and
// what to expect.
struct Refusal {
    const char* name;
    std::function<void(SessionServer&)> configureServer;
    /// The id the host's server object expects, if the connection has one.
    std::optional<std::string> expectedServerId;
    std::int64_t code;
    // The expected localized description. When none is given, the error carries no user info at
    // all.
    std::optional<std::string> description;
    /// A console line that says why, when there is one.
    std::optional<std::string> consoleLine = std::nullopt;
};

/// A value of the key agreement's group as the server writes a public key: Base64 of its bytes,
/// least significant first.
std::string publicKeyText(const QVInt& value) {
    // data() is big-endian, so reversing it gives the server's least-significant-first order; line
    // length 0 keeps it on one line.
    std::vector<std::uint8_t> bytes = value.data();
    std::reverse(bytes.begin(), bytes.end());
    return base64StringWithLineLength(bytes, 0);
}

/// A Connect reply whose "PublicKey" is `text`.
std::function<void(SessionServer&)> publicKey(std::string text) {
    // The text is captured by value so the lambda keeps its own copy.
    return [text](SessionServer& s) { s.setPublicKeyText(text); };
}

TEST_P(ConnectTest, RefusedRepliesAreReportedAndTakeNothingFromTheReply) {
    // A default generator has the same group as the connection, so P, P-1 and the rest are the
    // values the connection's range check uses.
    const QVInt P = DHKeyGenerator::create()->P();
    const QVInt one = *QVInt::withSI(1);
    const std::string outsideTheGroup = "Refusing server public key outside 2 to P-2";
    const std::string missingKey = "Error connecting - missing public key";
    // Codes: -2 for a missing or unusable key, -999 for an agreement reply of "No", -1 for a
    // server id mismatch. The combined cases show the order of checks: an agreement of "No" wins
    // over a missing key, and a server id mismatch wins over a missing key.
    const std::vector<Refusal> refusals = {
        {"no public key", [](SessionServer& s) { s.setSendsPublicKey(false); }, std::nullopt, -2, missingKey},
        // A public key that cannot key the cipher is refused as none.
        {"empty public key", publicKey(""), std::nullopt, -2, missingKey, outsideTheGroup},
        {"public key 0", publicKey("AA=="), std::nullopt, -2, missingKey, outsideTheGroup},
        {"public key 1", publicKey("AQ=="), std::nullopt, -2, missingKey, outsideTheGroup},
        {"public key P-1", publicKey(publicKeyText(*P.minus(one))), std::nullopt, -2, missingKey, outsideTheGroup},
        {"public key P", publicKey(publicKeyText(P)), std::nullopt, -2, missingKey, outsideTheGroup},
        {"public key not Base64", publicKey("not Base64!"), std::nullopt, -2, missingKey, outsideTheGroup},
        {"agreement not accepted", [](SessionServer& s) { s.setEulaAccepted("No"); }, std::nullopt, -999, std::nullopt},
        {"another server", [](SessionServer&) {}, "00000000-0000-4000-8000-000000000000", -1, "ServerId missmatch!"},
        {"another server without public key", [](SessionServer& s) { s.setSendsPublicKey(false); },
         "00000000-0000-4000-8000-000000000000", -1, "ServerId missmatch!"},
        {"agreement not accepted without public key",
         [](SessionServer& s) {
             s.setEulaAccepted("No");
             s.setSendsPublicKey(false);
         },
         std::nullopt, -999, std::nullopt},
        {"no server id while the host expects one", [](SessionServer& s) { s.setServerId(std::nullopt); },
         "5B0E8F7A-2C4D-4E1F-9A3B-6D7C8E9F0A1B", -1, "ServerId missmatch!"},
    };

    // An accepted Connect first: a refused one must leave its connection id alone.
    ASSERT_TRUE(connect()->response);
    const auto acceptedId = connection->id();

    for (const auto& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        // A fresh session server for each case keeps earlier configuration from leaking in. Its
        // Timeout of 45 must not be taken from a refused reply.
        auto fresh = std::make_shared<SessionServer>();
        refusal.configureServer(*fresh);
        fresh->setTimeout("45");
        session = fresh;
        // The listening server now routes requests to the new session.
        server.setHandler(session);
        auto messages = std::make_shared<std::vector<std::string>>();
        // A host server object only exists when the case expects an id; without one no identity
        // check runs.
        connection->setServer(refusal.expectedServerId
                                  ? std::make_shared<HostServerRecorder>(messages, refusal.expectedServerId)
                                  : nullptr);
        recorder->clear();
        ConsoleCapture console;

        const auto outcome = connect();

        const std::string error = kConnectionDomain + "/" + std::to_string(refusal.code);
        // A refusal goes connecting, then the failure delegate, then disconnected, then the
        // failure handler, with no state 2 in between.
        EXPECT_EQ(recorder->calls, (Calls{"updateState:1", "connectionDidFailConnectWithError:" + error,
                                          "updateState:6", "failure:" + error}));
        ASSERT_EQ(recorder->errors.size(), 1u);
        EXPECT_EQ(recorder->errors[0], *outcome->error);
        EXPECT_EQ(outcome->error->localizedDescription(), refusal.description);
        EXPECT_EQ(outcome->error->hasUserInfo(), refusal.description.has_value());
        EXPECT_EQ(connection->state(), QVSDKConnectionState::disconnected);
        // The id, the timeout of 30 and the unkeyed cipher are all still those of the connection
        // before the refused reply.
        EXPECT_EQ(connection->id(), acceptedId);
        EXPECT_EQ(connection->timeout(), 30);
        EXPECT_EQ(connection->dhe()->pbe(), nullptr);
        EXPECT_EQ(connection->liveMessageTimer(), nullptr);
        if (refusal.expectedServerId) {
            EXPECT_EQ(*messages, Calls{"uuid"}) << "nothing of a refused reply reaches the host's objects";
        }
        if (refusal.consoleLine) {
            EXPECT_EQ(console.lines(), std::vector<std::string>{*refusal.consoleLine});
        }
    }
}

// Only an agreement of exactly "No" refuses: "Yes", lower-case "no" and empty are all accepted.
// Server ids also match regardless of letter case.
TEST_P(ConnectTest, LookalikesOfARefusalAreAccepted) {
    const auto serverId = *session->serverId();
    std::string lowerCaseId = serverId;
    std::transform(lowerCaseId.begin(), lowerCaseId.end(), lowerCaseId.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    struct Case {
        const char* name;
        std::optional<std::string> eulaAccepted;
        std::optional<std::string> expectedServerId;
    };
    for (const Case& c : {Case{"agreement accepted", "Yes", std::nullopt}, Case{"lower-case no", "no", std::nullopt},
                          Case{"empty agreement", "", std::nullopt},
                          Case{"server id in other letter case", std::nullopt, lowerCaseId}}) {
        SCOPED_TRACE(c.name);
        // Set to the case's value, or left out of the reply when there is none.
        session->setEulaAccepted(c.eulaAccepted);
        auto messages = std::make_shared<std::vector<std::string>>();
        connection->setServer(c.expectedServerId ? std::make_shared<HostServerRecorder>(messages, c.expectedServerId)
                                                 : nullptr);
        recorder->clear();

        ASSERT_TRUE(connect()->response);
        EXPECT_EQ(recorder->calls, (Calls{"updateState:1", "updateState:2", "success", "connectionDidConnect"}));
    }
}

// Traced cases: a path equal to the endpoint, or the endpoint twice, gives the bare server URL as
// base URL. Any other path, even one that starts with the endpoint, keeps the whole URL.
TEST_P(ConnectTest, HostObjectsReceiveTheSessionAndTheBaseUrl) {
    struct Case {
        std::string path;
        std::string baseURL;
    };
    const std::string endPoint(QVSDKTallowmereQuorvelEndPoint);
    for (const Case& c :
         {Case{endPoint, server.url("")}, Case{"/another/endpoint", server.url("/another/endpoint")},
          Case{endPoint + "/more", server.url(endPoint + "/more")}, Case{endPoint + endPoint, server.url("")}}) {
        SCOPED_TRACE(c.path);
        connection->setupWithURLString(server.url(c.path));
        auto messages = std::make_shared<std::vector<std::string>>();
        connection->setServer(std::make_shared<HostServerRecorder>(messages, session->serverId()));
        connection->setOldConnection(std::make_shared<HostConnectionRecorder>(messages));

        ASSERT_TRUE(connect()->response);

        // The host objects are told in this order: the uuid query, the connection id, the server,
        // the base URL, then the server's uuid.
        EXPECT_EQ(*messages, (Calls{"uuid", "setConnectionID:" + connection->id().value_or("?"), "setServer:server",
                                    "setBaseURL:" + c.baseURL, "setUuid:" + session->serverId().value_or("?")}));
    }
}

// With no server object the mismatching server id is ignored; the old connection only hears the id
// and "(none)", with no base URL.
TEST_P(ConnectTest, WithoutAServerObjectNoIdentityIsCheckedAndNoBaseUrlGoesOut) {
    auto messages = std::make_shared<std::vector<std::string>>();
    connection->setOldConnection(std::make_shared<HostConnectionRecorder>(messages));
    session->setServerId("another server entirely");

    ASSERT_TRUE(connect()->response);

    EXPECT_EQ(*messages, (Calls{"setConnectionID:" + connection->id().value_or("?"), "setServer:(none)"}));
}

TEST_P(ConnectTest, MalformedTimeoutKeepsThePreviousOne) {
    session->setTimeout("60");
    ASSERT_TRUE(connect()->response);
    // "1.5" is not a decimal integer, so the second reply leaves the timeout and the keep-alive
    // interval at 60.
    session->setTimeout("1.5");

    ASSERT_TRUE(connect()->response);

    EXPECT_EQ(connection->timeout(), 60);
    ASSERT_NE(connection->liveMessageTimer(), nullptr);
    EXPECT_EQ(connection->liveMessageTimer()->interval(), seconds(60 * 0.66));
}

// Traced cases: "60", "0" and "-5" are taken. A missing or empty value, letters, a fraction, a
// leading space, a suffix, hex and a value beyond the 64-bit range all keep 45.
TEST(ConnectReplyTimeoutTest, OnlyADecimalIntegerReplacesTheTimeout) {
    struct Case {
        std::optional<std::string> text;
        std::int64_t timeout;
    };
    const auto connection = QVSDKConnection::create();
    // The reply is applied directly with no cipher set, so only the id and timeout handling runs.
    connection->setDhe(nullptr);
    for (const Case& c :
         {Case{"60", 60}, Case{"0", 0}, Case{"-5", -5}, Case{std::nullopt, 45}, Case{"", 45}, Case{"abc", 45},
          Case{"1.5", 45}, Case{" 60", 45}, Case{"60s", 45}, Case{"0x3C", 45}, Case{"99999999999999999999", 45}}) {
        SCOPED_TRACE(c.text.value_or("(none)"));
        // Reset to 45 on each pass, so a rejected text shows up as 45.
        connection->setTimeout(45);
        auto reply = QVSDKResponse::create();
        QVSDKResponse::Parameters parameters{{"ConnectionId", "id-1"}};
        if (c.text) {
            parameters["Timeout"] = *c.text;
        }
        reply->setParameters(parameters);

        connection->setGeneralConnectionData(reply);

        EXPECT_EQ(connection->timeout(), c.timeout);
        // The connection id is taken whatever happens to the timeout.
        EXPECT_EQ(connection->id(), "id-1");
    }
}

// A failed exchange gives only states and the failure handler, with no connectionDid… call. The
// keep-alive that the new Connect stopped stays stopped.
TEST_P(ConnectTest, FailedExchangeTellsNoDelegateAndLeavesTheKeepAliveStopped) {
    struct Case {
        const char* name;
        std::function<void(SessionServer&)> fault;
        std::string failure;
    };
    const std::vector<Case> cases = {
        {"server error", [](SessionServer& s) { s.failNext("Connect", 99, "Busy"); },
         "failure:QVSDKResponseErrorDomain/99"},
        // A code that the connection error domain also names keeps the server's domain.
        {"refused for rights", [](SessionServer& s) { s.failNext("Connect", 25, "Insufficient user rights"); },
         "failure:QVSDKResponseErrorDomain/25"},
        {"HTTP status 500", [](SessionServer& s) { s.overrideNext("Connect", ScriptedReply::withStatus(500, "")); },
         "failure:QVSDKRequestDefaultError/-1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(connect()->response);
        ASSERT_NE(connection->liveMessageTimer(), nullptr);
        c.fault(*session);
        recorder->clear();

        connect();

        EXPECT_EQ(recorder->calls, (Calls{"updateState:1", "updateState:6", c.failure}));
        EXPECT_EQ(connection->liveMessageTimer(), nullptr);
    }
}

TEST(ConnectWithoutAddressTest, FailsBeforeConnectReturns) {
    const auto connection = QVSDKConnection::create();
    const auto recorder = RecordingDelegate::create();
    connection->addDelegate(recorder);
    std::optional<QVSDKError> failure;

    // With no URL the failure handler runs before connect returns, and no request stays
    // registered.
    const auto request = connection->connect(nullptr, [&](const QVSDKError& error) { failure = error; });

    EXPECT_EQ(recorder->calls, (Calls{"updateState:1", "updateState:6"}));
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->domain(), request->defaultError().domain());
    EXPECT_EQ(failure->code(), -1);
    EXPECT_TRUE(failure->localizedDescription().value_or("").starts_with("The connection has no command URL"))
        << failure->debugDescription();
    EXPECT_TRUE(connection->requests().empty());
    EXPECT_EQ(connection->liveMessageTimer(), nullptr);
}

TEST(ConnectErrorsTest, AConnectThatCannotReachItsServerSaysWhy) {
    // Three servers: one answering every request with 500, one speaking TLS, and one started and
    // then stopped so that its port has no listener.
    SimulatedServer refusing;
    refusing.script().setDefault(ScriptedReply::withStatus(500, "unavailable"));
    refusing.start();
    SimulatedServer secure(SimulatedServer::Options{.secure = true});
    secure.start();
    SimulatedServer gone;
    gone.start();
    // The URL is taken before stopping, so the port is known but closed.
    const std::string nobodyListens = gone.url(QVSDKTallowmereQuorvelEndPoint);
    gone.stop();
    const std::string endPoint(QVSDKTallowmereQuorvelEndPoint);
    const std::string plainAddress = "127.0.0.1:" + std::to_string(refusing.port());
    const std::string secureAddress = "127.0.0.1:" + std::to_string(secure.port());

    struct Row {
        const char* name;
        std::optional<std::string> url;
        std::string domain;
        std::int64_t code;
        /// The start of the description; none: the error has none.
        std::optional<std::string> description;
    };
    const std::string noURL = "The connection has no command URL";
    const auto urlError = [](URLError::Code code) { return URLError::localizedDescription(code); };
    const std::vector<Row> rows = {
        {"no URL set", std::nullopt, "QVSDKRequestDefaultError", -1, noURL},
        {"URL without a scheme", plainAddress + endPoint, "QVSDKRequestDefaultError", -1, noURL},
        {"other scheme", "ftp://" + plainAddress + endPoint, "URLErrorDomain", URLError::unsupportedURL,
         urlError(URLError::unsupportedURL)},
        // A host name before the colon reads as a scheme: a URL, but no http or https one.
        {"host name and port without a scheme", "localhost:" + std::to_string(refusing.port()) + endPoint,
         "URLErrorDomain", URLError::unsupportedURL, urlError(URLError::unsupportedURL)},
        // Without a colon the text is a relative reference: a URL without a scheme or host.
        {"host name and path without a scheme", "localhost" + endPoint, "URLErrorDomain", URLError::unsupportedURL,
         urlError(URLError::unsupportedURL)},
        {"unknown host", "http://qvsdk-no-such-host.invalid" + endPoint, "URLErrorDomain", URLError::cannotFindHost,
         urlError(URLError::cannotFindHost)},
        {"nobody listens", nobodyListens, "URLErrorDomain", URLError::cannotConnectToHost,
         urlError(URLError::cannotConnectToHost)},
        {"http:// to a TLS server that closes", "http://" + secureAddress + endPoint, "URLErrorDomain",
         URLError::networkConnectionLost, urlError(URLError::networkConnectionLost)},
        {"https:// to a plain server", "https://" + plainAddress + endPoint, "URLErrorDomain",
         URLError::secureConnectionFailed, urlError(URLError::secureConnectionFailed)},
        {"HTTP status other than 200", "http://" + plainAddress + endPoint, "QVSDKRequestDefaultError", -1,
         std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const auto connection = QVSDKConnection::create();
        if (row.url) {
            connection->setupWithURLString(*row.url);
        }
        std::optional<QVSDKError> failure;
        connection->connect(nullptr, [&](const QVSDKError& error) { failure = error; });
        // The failure arrives asynchronously, so the test waits for it.
        ASSERT_TRUE(waitUntil([&] { return failure.has_value(); }));
        EXPECT_EQ(failure->domain(), row.domain) << failure->debugDescription();
        EXPECT_EQ(failure->code(), row.code) << failure->debugDescription();
        if (row.description) {
            EXPECT_TRUE(failure->localizedDescription().value_or("").starts_with(*row.description))
                << failure->debugDescription();
        } else {
            // An error without a description has no localized description at all.
            EXPECT_FALSE(failure->localizedDescription()) << failure->debugDescription();
        }
        EXPECT_EQ(connection->state(), QVSDKConnectionState::disconnected);
    }
}

// --- Disconnect ------------------------------------------------------------------------------------

TEST_P(ConnectTest, DisconnectDropsTheSessionCancelsWhatIsPendingAndTellsTheServer) {
    connectAndLogIn();
    // This request is never answered, so it is still pending when Disconnect cancels it.
    session->overrideNext("GetAlarmDataSettings", ScriptedReply::neverAnswer());
    auto pending = std::make_shared<Outcome>();
    connection->getAlarmDataSettings(succeeded(pending), failed(pending));
    // Waiting until the server has it makes sure the request is really in flight.
    ASSERT_TRUE(waitUntil([&] { return session->commandCount("GetAlarmDataSettings") == 1; }));
    recorder->clear();

    auto outcome = std::make_shared<Outcome>();
    const auto request = connection->disconnect(succeeded(outcome), failed(outcome));

    // Right after the call the session is already dropped, and only the Disconnect request remains
    // registered.
    EXPECT_EQ(recorder->calls, (Calls{"updateState:5", "connectionWillDisconnect"}));
    EXPECT_EQ(connection->id(), std::nullopt);
    EXPECT_EQ(connection->dhe(), nullptr);
    EXPECT_FALSE(connection->authenticationComplete());
    EXPECT_EQ(connection->liveMessageTimer(), nullptr);
    EXPECT_EQ(connection->requests(), QVSDKConnection::RequestSet{request});

    await(outcome);
    EXPECT_EQ(recorder->calls, (Calls{"updateState:5", "connectionWillDisconnect", "updateState:6",
                                      "connectionDidDisconnect", "success"}));
    EXPECT_EQ(connection->state(), QVSDKConnectionState::disconnected);
    const auto disconnects = received("Disconnect");
    ASSERT_EQ(disconnects.size(), 1u);
    // Disconnect goes out without a connection id and without parameters.
    EXPECT_EQ(disconnects[0].connectionId, std::nullopt);
    EXPECT_TRUE(disconnects[0].parameters.empty());
    EXPECT_FALSE(pending->finished) << "a request cancelled by Disconnect runs no handler";
}

// From a lost or still-connecting session, Disconnect first ends it (state 6, didDisconnect) and
// then runs the normal sequence (5, then 6).
TEST_P(ConnectTest, DisconnectFromALostOrConnectingSessionEndsItFirst) {
    struct Case {
        const char* name;
        std::function<void()> reach;
        QVSDKConnectionState state;
    };
    auto stuckConnect = std::make_shared<Outcome>();
    const std::vector<Case> cases = {
        {"lost",
         [&] {
             connectAndLogIn();
             // The server forgets the session, so the next command is refused and the connection
             // counts as lost.
             session->forgetSessions();
             auto refused = std::make_shared<Outcome>();
             connection->getAlarmDataSettings(succeeded(refused), failed(refused));
             await(refused);
         },
         QVSDKConnectionState::connectionLost},
        {"connecting",
         [&] {
             session->overrideNext("Connect", ScriptedReply::neverAnswer());
             const auto connectsBefore = session->commandCount("Connect");
             connection->connect(succeeded(stuckConnect), failed(stuckConnect));
             ASSERT_TRUE(waitUntil([&] { return session->commandCount("Connect") > connectsBefore; }));
         },
         QVSDKConnectionState::connecting},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (secure()) {
            // The previous Disconnect withdrew the approval of the server.
            connection->setAuthenticationComplete(true);
        }
        c.reach();
        ASSERT_EQ(connection->state(), c.state);
        recorder->clear();

        auto outcome = std::make_shared<Outcome>();
        connection->disconnect(succeeded(outcome), failed(outcome));
        EXPECT_EQ(recorder->calls,
                  (Calls{"updateState:6", "connectionDidDisconnect", "updateState:5", "connectionWillDisconnect"}));
        await(outcome);

        EXPECT_EQ(recorder->calls,
                  (Calls{"updateState:6", "connectionDidDisconnect", "updateState:5", "connectionWillDisconnect",
                         "updateState:6", "connectionDidDisconnect", "success"}));
    }
    EXPECT_FALSE(stuckConnect->finished) << "the Connect cancelled by Disconnect runs no handler";
}

// A failed Disconnect still tells the delegates the session ended, but no state 6 follows, and id
// and cipher are already cleared.
TEST_P(ConnectTest, FailedDisconnectStillEndsTheSessionForTheDelegatesButStaysDisconnecting) {
    connectAndLogIn();
    session->overrideNext("Disconnect", ScriptedReply::withStatus(500, ""));

    auto outcome = std::make_shared<Outcome>();
    connection->disconnect(succeeded(outcome), failed(outcome));
    await(outcome);

    EXPECT_EQ(recorder->calls, (Calls{"updateState:5", "connectionWillDisconnect", "connectionDidDisconnect",
                                      "failure:QVSDKRequestDefaultError/-1"}));
    EXPECT_EQ(connection->state(), QVSDKConnectionState::disconnecting);
    EXPECT_EQ(connection->id(), std::nullopt);
    EXPECT_EQ(connection->dhe(), nullptr);
}

TEST_P(ConnectTest, LocalDisconnectStopsTimersAndForgetsVideoButKeepsTheSession) {
    connectAndLogIn();
    const auto video = QVSDKVideoConnection::create(connection, "video-1");
    connection->setVideoConnections({video});
    // A one-hour, non-repeating timer stays valid unless the disconnect invalidates it.
    const auto hostTimer = RunLoop::main().scheduleTimer(1h, false, [] {});
    connection->setReachabilityTimer(hostTimer);
    const auto id = connection->id();
    const auto cipher = connection->dhe();
    const auto commandsBefore = session->commands().size();

    // The variant without arguments tears down only locally: it tells the delegates, stops the
    // timers and forgets the video connections.
    connection->disconnect();

    EXPECT_EQ(recorder->calls, Calls{"connectionDidDisconnect"});
    EXPECT_EQ(connection->state(), QVSDKConnectionState::loggedIn);
    EXPECT_EQ(connection->id(), id);
    EXPECT_EQ(connection->dhe(), cipher);
    EXPECT_EQ(connection->liveMessageTimer(), nullptr);
    EXPECT_EQ(connection->reachabilityTimer(), nullptr);
    EXPECT_FALSE(hostTimer->isValid());
    EXPECT_TRUE(connection->videoConnections().empty());
    EXPECT_TRUE(video->isOpened()) << "the forgotten video connection is not closed";

    // The session still works, and nothing was sent for the tear-down.
    auto outcome = std::make_shared<Outcome>();
    connection->getAlarmDataSettings(succeeded(outcome), failed(outcome));
    await(outcome);
    EXPECT_TRUE(outcome->response);
    const auto commands = session->commandNames();
    // Only the later command reached the server, so the local tear-down sent nothing.
    ASSERT_EQ(commands.size(), commandsBefore + 1);
    EXPECT_EQ(commands.back(), "GetAlarmDataSettings");
}

// --- The server's certificate ------------------------------------------------------------------------

class SecureConnectTest : public SessionFixture {};
// Only the secure transport, since certificate trust only applies to HTTPS.
INSTANTIATE_TEST_SUITE_P(Transport, SecureConnectTest, ::testing::Values(true), transportName);

TEST_P(SecureConnectTest, UnknownCertificateIsLeftToTheHostThenAcceptedOnceApproved) {
    const auto fresh = QVSDKConnection::create();
    fresh->setupWithURLString(server.url(QVSDKTallowmereQuorvelEndPoint));
    const auto watcher = RecordingDelegate::create();
    fresh->addDelegate(watcher);

    // A fresh connection has no approval yet, so its Connect stops at the trust challenge left to
    // the host.
    fresh->connect(nullptr, nullptr);
    // Waits for the two delegate calls, the state change and the challenge.
    ASSERT_TRUE(waitUntil([&] { return watcher->calls.size() == 2; }));
    EXPECT_EQ(watcher->calls, (Calls{"updateState:1", "receiveChallengeForTrustWithInfo"}));
    EXPECT_EQ(fresh->state(), QVSDKConnectionState::connecting);
    EXPECT_EQ(session->commandCount("Connect"), 0u) << "no command goes to a server that is not trusted";

    // Once the host approves, a second Connect goes through and is accepted.
    fresh->setAuthenticationComplete(true);
    watcher->clear();
    std::optional<bool> accepted;
    fresh->connect([&](const auto&) { accepted = true; }, [&](const auto&) { accepted = false; });
    ASSERT_TRUE(waitUntil([&] { return accepted.has_value(); }));

    EXPECT_TRUE(*accepted);
    EXPECT_EQ(watcher->calls, (Calls{"updateState:1", "updateState:2", "connectionDidConnect"}));
    EXPECT_EQ(session->commandCount("Connect"), 1u);
    // Stops the keep-alive and the sessions so the fresh connection leaves nothing running after
    // the test.
    fresh->stopLiveMessageTimer();
    fresh->stopAllSessions();
}

}  // namespace
}  // namespace qvsdk::test
