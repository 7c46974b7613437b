/*
 * Unit tests for the connection object. They cover its initial fields, the shared instance, URL
 * and server-info setup with their log lines, and the delegate, race-connection and request sets.
 * They also cover the network indicator, state changes and their fan-out to delegates, and
 * certificate approval after trust challenges. Against a simulated server, they show how error 12
 * and stopAllSessions affect requests and object lifetimes. Two small test doubles record host
 * calls and fix a video connection's open state.
 */
#include "qvsdk/connection/QVSDKConnection.h"

#include "qvsdk/cipher/detail/DHEncryption.h"
#include "qvsdk/platform/Application.h"
#include "qvsdk/platform/AuthenticationChallenge.h"
#include "qvsdk/platform/RunLoop.h"
#include "qvsdk/transport/Models/QVSDKServerInfo.h"
#include "qvsdk/transport/QVSDKConstants.h"
#include "qvsdk/transport/QVSDKResponse.h"
#include "qvsdk/video/QVSDKVideoConnection.h"

#include "support/IndicatorLog.h"
#include "support/LogCapture.h"
#include "support/MainLoop.h"
#include "support/RecordingDelegate.h"
#include "support/ReplyDocument.h"
#include "support/SimulatedServer.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace qvsdk {
namespace {

using test::IndicatorLog;
using test::LogCapture;
using test::RecordingDelegate;
using test::ReplyDocument;
using test::ScriptedReply;
using test::settle;
using test::SimulatedServer;
using test::waitUntil;
using Calls = std::vector<std::string>;


/// The host's session object, recording what the connection sends it.
class RecordingHostConnection : public QVSDKHostConnection {
public:
    // Records each call, marking a null delegate, and keeps the argument for later checks.
    void addDelegate(const std::shared_ptr<QVMobileSDKConnectionDelegate>& delegate) override {
        calls.push_back(delegate ? "addDelegate" : "addDelegate:none");
        delegates.push_back(delegate);
    }
    void removeDelegate(const std::shared_ptr<QVMobileSDKConnectionDelegate>& delegate) override {
        calls.push_back(delegate ? "removeDelegate" : "removeDelegate:none");
        // Appends to the same list as addDelegate, so the list holds every argument in call order;
        // in the host test, index 0 is the first add and index 2 the first remove.
        delegates.push_back(delegate);
    }
    Calls calls;
    std::vector<std::shared_ptr<QVMobileSDKConnectionDelegate>> delegates;
};

/// A video connection whose open state a test sets.
class TestVideoConnection : public QVSDKVideoConnection {
public:
    // Goes through the private constructor. setFinished(!open) marks a closed video connection as
    // finished, which the indicator test relies on.
    static std::shared_ptr<TestVideoConnection> make(const std::shared_ptr<QVSDKConnection>& control, bool open) {
        auto video = std::shared_ptr<TestVideoConnection>(new TestVideoConnection(control));
        video->setFinished(!open);
        return video;
    }

private:
    explicit TestVideoConnection(const std::shared_ptr<QVSDKConnection>& control)
        : QVSDKVideoConnection(control, "00112233-4455-6677-8899-AABBCCDDEEFF") {}
};

// --- the object ----------------------------------------------------------------------------------

TEST(ConnectionObjectTest, NewConnectionStartsWithEveryFieldAtItsInitialValue) {
    auto delegate = RecordingDelegate::create();
    LogCapture captured;
    auto connection = QVSDKConnection::create();

    EXPECT_TRUE(connection->delegates().empty());
    EXPECT_FALSE(connection->features().has_value());
    EXPECT_FALSE(connection->url().has_value());
    // The endpoint constant must equal this literal path.
    EXPECT_EQ(connection->urlEntPoint(), QVSDKTallowmereQuorvelEndPoint);
    EXPECT_EQ(connection->urlEntPoint(), "/QuorvelMobile/Communication");
    EXPECT_FALSE(connection->certificateCookie().has_value());
    EXPECT_FALSE(connection->authenticationComplete());
    EXPECT_EQ(connection->state(), QVSDKConnectionState::notConnected);
    // A key pair exists from creation, and its encoded public key is non-empty.
    ASSERT_NE(connection->dhe(), nullptr);
    EXPECT_FALSE(connection->dhe()->publicKeyEncoded().empty());
    EXPECT_FALSE(connection->id().has_value());
    EXPECT_EQ(connection->reachability(), nullptr);
    EXPECT_EQ(connection->serverInfo(), nullptr);
    EXPECT_EQ(connection->server(), nullptr);
    EXPECT_EQ(connection->oldConnection(), nullptr);
    EXPECT_TRUE(connection->raceConnections().empty());
    EXPECT_EQ(connection->timeout(), 30);
    EXPECT_FALSE(connection->username() || connection->password() || connection->plainUsername() ||
                 connection->plainPassword() || connection->tempUsername() || connection->tempPassword());
    EXPECT_EQ(connection->liveMessageTimer(), nullptr);
    EXPECT_EQ(connection->reachabilityTimer(), nullptr);
    EXPECT_FALSE(connection->temporaryCode().has_value());
    EXPECT_TRUE(connection->requests().empty());
    EXPECT_TRUE(connection->videoConnections().empty());
    // Creating a connection writes nothing to the log.
    EXPECT_TRUE(captured.text().empty()) << captured.text();

    // Every connection has a key pair of its own.
    EXPECT_NE(QVSDKConnection::create()->dhe()->publicKeyEncoded(), connection->dhe()->publicKeyEncoded());
}

// sharedConnection returns the same object on every call until setSharedConnection swaps it. The
// test restores the original so later tests see it.
TEST(ConnectionObjectTest, SharedConnectionIsMadeOnceAndCanBeReplaced) {
    const auto original = QVSDKConnection::sharedConnection();
    ASSERT_NE(original, nullptr);
    EXPECT_EQ(QVSDKConnection::sharedConnection(), original);

    auto replacement = QVSDKConnection::create();
    // A distinct timeout tells the objects apart: the original must still read 30 after the swap.
    replacement->setTimeout(99);
    QVSDKConnection::setSharedConnection(replacement);
    EXPECT_EQ(QVSDKConnection::sharedConnection(), replacement);
    // The replaced one is untouched.
    EXPECT_EQ(original->timeout(), 30);

    QVSDKConnection::setSharedConnection(original);
    EXPECT_EQ(QVSDKConnection::sharedConnection(), original);
}

// Text that parses as a URL is stored as given, and text that does not parse clears the url. Each
// call logs one Info line naming the source file and function, and an unset url prints as nil.
TEST(ConnectionObjectTest, SetupWithUrlStringTakesTheTextAsItIsAndLogs) {
    auto connection = QVSDKConnection::create();
    LogCapture captured;
    connection->setupWithURLString("https://example.test:8443/QuorvelMobile/Communication");
    ASSERT_TRUE(connection->url().has_value());
    EXPECT_EQ(connection->url()->absoluteString(), "https://example.test:8443/QuorvelMobile/Communication");

    connection->setupWithURLString("not a url at all");
    EXPECT_FALSE(connection->url().has_value());

    const auto lines = captured.lines();
    ASSERT_EQ(lines.size(), 2u) << captured.text();
    for (const auto& line : lines) {
        EXPECT_NE(line.find("[Info]"), std::string::npos) << line;
        EXPECT_NE(line.find("[QVSDKConnection.cpp:"), std::string::npos) << line;
        EXPECT_NE(line.find("setupWithURLString"), std::string::npos) << line;
    }
    EXPECT_NE(lines[0].find(R"(> ["Did set url for connection", https://example.test:8443/QuorvelMobile/Communication])"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[1].find(R"(> ["Did set url for connection", nil])"), std::string::npos) << lines[1];
}

TEST(ConnectionObjectTest, SetupWithServerInfoKeepsItAndTakesItsCommandUrl) {
    auto connection = QVSDKConnection::create();
    LogCapture captured;
    auto info = QVSDKServerInfo::create("10.1.2.3", 8080);
    connection->setupWithServerInfo(info);
    EXPECT_EQ(connection->serverInfo(), info);
    ASSERT_TRUE(connection->url().has_value());
    EXPECT_EQ(connection->url()->absoluteString(), "http://10.1.2.3:8080/QuorvelMobile/Communication");

    auto incomplete = QVSDKServerInfo::create();
    connection->setupWithServerInfo(incomplete);
    EXPECT_EQ(connection->serverInfo(), incomplete);
    EXPECT_FALSE(connection->url().has_value());

    const auto lines = captured.lines();
    ASSERT_EQ(lines.size(), 2u) << captured.text();
    for (const auto& line : lines) {
        EXPECT_NE(line.find("[QVSDKConnection.cpp:"), std::string::npos) << line;
        EXPECT_NE(line.find("setupWithServerInfo"), std::string::npos) << line;
        EXPECT_NE(line.find(R"(> ["Did set server info for connection"])"), std::string::npos) << line;
    }
}

// --- the sets ----------------------------------------------------------------------------------

TEST(ConnectionSetsTest, DelegatesFormASet) {
    // Adding the same delegate twice keeps one entry. A null delegate is neither added nor
    // removed.
    auto connection = QVSDKConnection::create();
    auto delegate = RecordingDelegate::create();
    connection->addDelegate(delegate);
    connection->addDelegate(delegate);
    EXPECT_EQ(connection->delegates().size(), 1u);
    connection->addDelegate(nullptr);
    EXPECT_EQ(connection->delegates().size(), 1u);
    connection->removeDelegate(nullptr);
    EXPECT_EQ(connection->delegates().size(), 1u);
    connection->removeDelegate(delegate);
    EXPECT_TRUE(connection->delegates().empty());
}

// Adding race connections ignores duplicates and null. A delegate added to the connection is
// forwarded to race connections and theirs, but removing it forwards nothing.
TEST(ConnectionSetsTest, RaceConnectionsReceiveAddedDelegatesButKeepThemOnRemoval) {
    auto connection = QVSDKConnection::create();
    auto race = QVSDKConnection::create();
    auto raceOfRace = QVSDKConnection::create();
    race->addRaceConnection(raceOfRace);
    connection->addRaceConnection(race);
    connection->addRaceConnection(race);
    connection->addRaceConnection(nullptr);
    EXPECT_EQ(connection->raceConnections(), QVSDKConnection::ConnectionSet{race});

    auto delegate = RecordingDelegate::create();
    connection->addDelegate(delegate);
    EXPECT_EQ(race->delegates(), QVSDKConnection::DelegateSet{delegate});
    EXPECT_EQ(raceOfRace->delegates(), QVSDKConnection::DelegateSet{delegate});

    connection->removeDelegate(delegate);
    EXPECT_TRUE(connection->delegates().empty());
    EXPECT_EQ(race->delegates(), QVSDKConnection::DelegateSet{delegate});
}

// Race sets with a cycle and a self-reference must stop forwarding once every connection has the
// delegate. A delegate added to second reaches first through the cycle.
TEST(ConnectionSetsTest, RaceConnectionsThatLeadBackShareADelegateWithoutEndlessForwarding) {
    auto first = QVSDKConnection::create();
    auto second = QVSDKConnection::create();
    first->addRaceConnection(second);
    second->addRaceConnection(first);
    first->addRaceConnection(first);

    auto delegate = RecordingDelegate::create();
    first->addDelegate(delegate);
    EXPECT_EQ(first->delegates(), QVSDKConnection::DelegateSet{delegate});
    EXPECT_EQ(second->delegates(), QVSDKConnection::DelegateSet{delegate});
    auto another = RecordingDelegate::create();
    second->addDelegate(another);
    EXPECT_EQ(first->delegates().count(another), 1u);

    // The connections hold each other: let go of the race sets so that both are freed.
    first->stopAllSessions();
    second->stopAllSessions();
}

// Before setOldConnection, nothing is reported. Afterwards, each add and remove, including null
// ones and a duplicate add, is passed on as called.
TEST(ConnectionSetsTest, HostSessionObjectHearsOfEveryDelegateChangeAsGiven) {
    auto connection = QVSDKConnection::create();
    auto host = std::make_shared<RecordingHostConnection>();
    auto delegate = RecordingDelegate::create();
    connection->addDelegate(delegate);  // before the host object is there: nobody to tell
    connection->setOldConnection(host);
    connection->addDelegate(delegate);
    connection->addDelegate(nullptr);
    connection->removeDelegate(delegate);
    connection->removeDelegate(nullptr);
    EXPECT_EQ(host->calls, (Calls{"addDelegate", "addDelegate:none", "removeDelegate", "removeDelegate:none"}));
    EXPECT_EQ(host->delegates[0], delegate);
    EXPECT_EQ(host->delegates[2], delegate);
}

// The base host classes do nothing, and their uuid starts unset.
TEST(ConnectionSetsTest, HostCollaboratorsDoNothingByDefault) {
    QVSDKHostServer server;
    QVSDKHostConnection session;
    EXPECT_FALSE(server.uuid().has_value());
    server.setBaseURL("http://h:1");
    server.setUuid("x");
    session.setConnectionID("c");
    session.setServer(nullptr);
    session.addDelegate(nullptr);
    session.removeDelegate(nullptr);
    session.setServerCapabilities(std::nullopt);

    // A connection works the same with a collaborator that overrides nothing.
    auto connection = QVSDKConnection::create();
    connection->setOldConnection(std::make_shared<QVSDKHostConnection>());
    connection->setServer(std::make_shared<QVSDKHostServer>());
    connection->addDelegate(RecordingDelegate::create());
    EXPECT_EQ(connection->delegates().size(), 1u);
}

// addRequset ignores null and changes neither the state nor the indicator.
TEST(ConnectionSetsTest, AddRequsetAddsAGivenRequestOnly) {
    auto connection = QVSDKConnection::create();
    IndicatorLog indicator;
    auto request = QVSDKRequest::create();
    connection->addRequset(request);
    connection->addRequset(nullptr);
    EXPECT_EQ(connection->requests(), QVSDKConnection::RequestSet{request});
    EXPECT_EQ(connection->state(), QVSDKConnectionState::notConnected);
    EXPECT_TRUE(indicator.values.empty());
}

// Two requests hang on a server that never answers. stopAllSessions must empty the request and
// race sets but keep delegates, video connections and the loggedIn state. Then both exchanges
// close and the requests are freed with no handler call, delegate call, indicator change or log
// line.
TEST(ConnectionSetsTest, StopAllSessionsCancelsEveryPendingRequestWithoutItsHandlers) {
    SimulatedServer server;
    server.script().setDefault(ScriptedReply::neverAnswer());
    server.start();
    auto connection = QVSDKConnection::create();
    connection->setupWithURLString(server.url("/QuorvelMobile/Communication"));
    auto delegate = RecordingDelegate::create();
    connection->addDelegate(delegate);
    auto race = QVSDKConnection::create();
    connection->addRaceConnection(race);
    auto video = TestVideoConnection::make(connection, true);
    connection->setVideoConnections({video});
    connection->setState(QVSDKConnectionState::loggedIn);

    int handlerCalls = 0;
    // Weak pointers let the test see the requests freed without keeping them alive.
    std::vector<std::weak_ptr<QVSDKRequest>> sent;
    for (int i = 0; i < 2; ++i) {
        auto request = QVSDKRequest::create(connection);
        request->setCommandName("GetAlarms");
        request->setSuccessHandler([&handlerCalls](const auto&) { ++handlerCalls; });
        request->setFailureHandler([&handlerCalls](const auto&) { ++handlerCalls; });
        request->execute();
        sent.push_back(request);
    }
    // Both requests must have reached the server first, so there are exchanges to cancel.
    ASSERT_TRUE(waitUntil([&] { return server.requestCount() == 2; }));
    // Created after sending, so only what stopAllSessions causes is captured.
    IndicatorLog indicator;
    LogCapture captured;

    connection->stopAllSessions();
    EXPECT_TRUE(connection->requests().empty());
    EXPECT_TRUE(connection->raceConnections().empty());
    EXPECT_EQ(connection->delegates().size(), 1u);
    EXPECT_EQ(connection->videoConnections().size(), 1u);
    EXPECT_EQ(connection->state(), QVSDKConnectionState::loggedIn);

    // Both exchanges end (their connections close) and the requests go, without a handler call.
    EXPECT_TRUE(waitUntil([&] { return sent[0].expired() && sent[1].expired() && server.openConnections() == 0; }));
    // Runs pending main-loop work, so a late handler call would show up in the counts below.
    settle();
    EXPECT_EQ(handlerCalls, 0);
    EXPECT_TRUE(delegate->calls.empty());
    EXPECT_TRUE(indicator.values.empty());
    EXPECT_TRUE(captured.text().empty()) << captured.text();
}

// The indicator is on while a request is held or some video connection is open. Trace: none gives
// false; closed gives false; closed plus open gives true; null plus open gives true; with a
// request, true; closed plus the request, true, set again on the repeat; after stopAllSessions
// with no videos, false.
TEST(ConnectionSetsTest, IndicatorShowsPendingRequestsOrOpenVideo) {
    auto connection = QVSDKConnection::create();
    IndicatorLog indicator;
    auto open = TestVideoConnection::make(connection, true);
    auto closed = TestVideoConnection::make(connection, false);

    connection->updateNetworkIndicator();
    connection->setVideoConnections({closed});
    connection->updateNetworkIndicator();
    connection->setVideoConnections({closed, open});
    connection->updateNetworkIndicator();
    connection->setVideoConnections({nullptr, open});
    connection->updateNetworkIndicator();
    auto request = QVSDKRequest::create(connection);
    connection->updateNetworkIndicator();
    connection->setVideoConnections({closed});
    connection->updateNetworkIndicator();
    connection->updateNetworkIndicator();  // set again although unchanged
    connection->stopAllSessions();
    connection->setVideoConnections({});
    connection->updateNetworkIndicator();

    EXPECT_EQ(indicator.values, (std::vector<bool>{false, false, true, true, true, true, true, false}));
}

// --- state and delegates -----------------------------------------------------------------------

TEST(ConnectionStateTest, StatesHaveTheirValuesAndNothingElseIsAState) {
    // Raw values 0 through 7 each map to a state and back, while -1 and 8 map to none.
    for (std::int64_t value = 0; value <= 7; ++value) {
        auto state = QVSDKConnectionStateFromRawValue(value);
        ASSERT_TRUE(state.has_value());
        EXPECT_EQ(rawValue(*state), value);
    }
    EXPECT_EQ(rawValue(QVSDKConnectionState::loggedIn), 4);
    EXPECT_EQ(rawValue(QVSDKConnectionState::connectionLost), 7);
    EXPECT_FALSE(QVSDKConnectionStateFromRawValue(-1).has_value());
    EXPECT_FALSE(QVSDKConnectionStateFromRawValue(8).has_value());
}

// setConnectionState logs, stores and notifies each delegate on every call, including a repeat of
// the same state.
TEST(ConnectionStateTest, SetConnectionStateLogsStoresAndTellsEveryDelegateEveryTime) {
    auto connection = QVSDKConnection::create();
    auto first = RecordingDelegate::create();
    auto second = RecordingDelegate::create();
    connection->addDelegate(first);
    connection->addDelegate(second);
    LogCapture captured;

    connection->setConnectionState(QVSDKConnectionState::loggedIn);
    connection->setConnectionState(QVSDKConnectionState::loggedIn);
    connection->setConnectionState(QVSDKConnectionState::disconnected);
    EXPECT_EQ(connection->state(), QVSDKConnectionState::disconnected);
    // As raw values, 4 is loggedIn and 6 is disconnected.
    const Calls expected{"updateState:4", "updateState:4", "updateState:6"};
    EXPECT_EQ(first->calls, expected);
    EXPECT_EQ(second->calls, expected);

    const auto lines = captured.lines();
    ASSERT_EQ(lines.size(), 3u) << captured.text();
    EXPECT_NE(lines[0].find("[Info]"), std::string::npos);
    EXPECT_NE(lines[0].find("[QVSDKConnection.cpp:"), std::string::npos);
    EXPECT_NE(lines[0].find("setConnectionState"), std::string::npos);
    EXPECT_NE(lines[0].find(R"(> ["set state: ", 4])"), std::string::npos) << lines[0];
    EXPECT_NE(lines[2].find(R"(> ["set state: ", 6])"), std::string::npos) << lines[2];
}

TEST(ConnectionStateTest, WithoutDelegatesTheStateIsStillLoggedAndStored) {
    auto connection = QVSDKConnection::create();
    LogCapture captured;
    connection->setConnectionState(QVSDKConnectionState::connecting);
    EXPECT_EQ(connection->state(), QVSDKConnectionState::connecting);
    EXPECT_TRUE(captured.contains(R"(["set state: ", 1])"));
}

// setState changes the value silently. explicitSetOfConnectionState logs every call, including 8
// and -1, which leave the state unchanged, and notifies nobody.
TEST(ConnectionStateTest, PlainSetterAndExplicitSetTellNobody) {
    auto connection = QVSDKConnection::create();
    auto delegate = RecordingDelegate::create();
    connection->addDelegate(delegate);
    LogCapture captured;

    connection->setState(QVSDKConnectionState::connected);
    EXPECT_TRUE(captured.text().empty());

    connection->explicitSetOfConnectionState(7);
    EXPECT_EQ(connection->state(), QVSDKConnectionState::connectionLost);
    connection->explicitSetOfConnectionState(7);
    EXPECT_EQ(connection->state(), QVSDKConnectionState::connectionLost);
    connection->explicitSetOfConnectionState(8);
    connection->explicitSetOfConnectionState(-1);
    EXPECT_EQ(connection->state(), QVSDKConnectionState::connectionLost);
    EXPECT_TRUE(delegate->calls.empty());

    const auto lines = captured.lines();
    // Four lines for the four explicit calls; setState logged none.
    ASSERT_EQ(lines.size(), 4u) << captured.text();
    EXPECT_NE(lines[0].find("explicitSetOfConnectionState"), std::string::npos);
    EXPECT_NE(lines[0].find(R"(> ["explicit set state, you should be here only with request timeout!: ", 7])"),
              std::string::npos)
        << lines[0];
    EXPECT_NE(lines[2].find(R"(timeout!: ", 8])"), std::string::npos) << lines[2];
}

// A delegate that overrides only updateState gets 1 from setConnectionState and 7 from the
// unknown-id report. The trust report with a null challenge adds no state.
TEST(ConnectionStateTest, DelegateThatAnswersOnlyUpdateStateGetsEveryChange) {
    struct OnlyState : QVMobileSDKConnectionDelegate {
        std::vector<std::int64_t> states;
        void updateState(std::int64_t state) override { states.push_back(state); }
    };
    auto connection = QVSDKConnection::create();
    auto delegate = std::make_shared<OnlyState>();
    connection->addDelegate(delegate);
    connection->setConnectionState(QVSDKConnectionState::connecting);
    connection->wrongConnectionIdWithError(QVSDKError("QVSDKResponseErrorDomain", 12));
    connection->receiveChallengeForTrust(nullptr, connection);
    EXPECT_EQ(delegate->states, (std::vector<std::int64_t>{1, 7}));
}

TEST(ConnectionStateTest, DelegateChangingTheSetDuringAFanOutBreaksNothing) {
    // On every change it takes `removed` off the connection and puts `added` on.
    struct Changer : QVMobileSDKConnectionDelegate {
        std::weak_ptr<QVSDKConnection> connection;
        std::shared_ptr<QVMobileSDKConnectionDelegate> removed;
        std::shared_ptr<QVMobileSDKConnectionDelegate> added;
        void updateState(std::int64_t) override {
            if (auto strong = connection.lock()) {
                strong->removeDelegate(removed);
                strong->addDelegate(added);
            }
        }
    };
    auto connection = QVSDKConnection::create();
    auto removed = RecordingDelegate::create();
    auto added = RecordingDelegate::create();
    auto changer = std::make_shared<Changer>();
    changer->connection = connection;
    changer->removed = removed;
    changer->added = added;
    connection->addDelegate(changer);
    connection->addDelegate(removed);

    // A fan-out reaches the delegates present when it started.
    connection->setConnectionState(QVSDKConnectionState::connecting);
    // On the first change, the changer swaps removed for added during the fan-out. Removed still
    // gets 1 because it was present when the fan-out began, and added gets nothing.
    EXPECT_EQ(removed->calls, Calls{"updateState:1"});
    EXPECT_TRUE(added->calls.empty());
    // On the second change, removed is gone and added receives 2.
    connection->setConnectionState(QVSDKConnectionState::connected);
    EXPECT_EQ(removed->calls, Calls{"updateState:1"});
    EXPECT_EQ(added->calls, Calls{"updateState:2"});
    EXPECT_EQ(connection->delegates(), (QVSDKConnection::DelegateSet{changer, added}));
}

// Error 12 sets the state to 7 before telling the delegates, and the delegates receive the same
// error.
TEST(ConnectionStateTest, UnknownConnectionIdLosesTheConnectionAndTellsTheDelegates) {
    auto connection = QVSDKConnection::create();
    connection->setState(QVSDKConnectionState::loggedIn);
    auto delegate = RecordingDelegate::create();
    connection->addDelegate(delegate);
    const QVSDKError error("QVSDKResponseErrorDomain", 12, "Unknown id");
    connection->wrongConnectionIdWithError(error);
    EXPECT_EQ(connection->state(), QVSDKConnectionState::connectionLost);
    EXPECT_EQ(delegate->calls, (Calls{"updateState:7", "wrongConnectionIdWithError:QVSDKResponseErrorDomain/12"}));
    ASSERT_EQ(delegate->errors.size(), 1u);
    EXPECT_EQ(delegate->errors[0], error);
}

// The challenge and the connection reach the delegate unchanged, the state stays connecting, and
// nothing is logged.
TEST(ConnectionStateTest, RefusedChallengeReachesTheDelegatesWithChallengeAndConnection) {
    auto connection = QVSDKConnection::create();
    connection->setState(QVSDKConnectionState::connecting);
    auto delegate = RecordingDelegate::create();
    connection->addDelegate(delegate);
    auto challenge = std::make_shared<AuthenticationChallenge>(
        "127.0.0.1", 443, AuthenticationChallenge::AuthenticationMethod::serverTrust,
        ServerTrust(std::vector<ServerTrust::Certificate>{ServerTrust::Certificate{0x30, 0x01}}, false));
    LogCapture captured;
    connection->receiveChallengeForTrust(challenge, connection);
    EXPECT_EQ(delegate->calls, Calls{"receiveChallengeForTrustWithInfo"});
    ASSERT_EQ(delegate->challenges.size(), 1u);
    EXPECT_EQ(delegate->challenges[0], challenge);
    EXPECT_EQ(delegate->connections.back().lock(), connection);
    EXPECT_EQ(connection->state(), QVSDKConnectionState::connecting);
    EXPECT_TRUE(captured.text().empty());
}

/// A server-trust challenge whose chain is the one certificate `leaf`.
std::shared_ptr<AuthenticationChallenge> challengeFor(const ServerTrust::Certificate& leaf) {
    return std::make_shared<AuthenticationChallenge>("127.0.0.1", 443,
                                                     AuthenticationChallenge::AuthenticationMethod::serverTrust,
                                                     ServerTrust(std::vector<ServerTrust::Certificate>{leaf}, false));
}

// Approval is tied to a challenge reported before setAuthenticationComplete(true), so a true set
// before any report approves nothing. After the other certificate's report, a false discards it,
// so the next true approves nothing new while the shown certificate stays approved. An empty
// certificate is not approved.
TEST(ConnectionStateTest, ShownCertificateCountsAsApprovedOnlyAfterTheHostSaysSo) {
    auto connection = QVSDKConnection::create();
    const ServerTrust::Certificate shown{0x30, 0x01, 0x02};
    const ServerTrust::Certificate other{0x30, 0x09};
    connection->setAuthenticationComplete(true);
    connection->receiveChallengeForTrust(challengeFor(shown), connection);
    EXPECT_FALSE(connection->isApprovedCertificate(shown));
    connection->setAuthenticationComplete(true);
    EXPECT_TRUE(connection->isApprovedCertificate(shown));

    connection->receiveChallengeForTrust(challengeFor(other), connection);
    connection->setAuthenticationComplete(false);
    connection->setAuthenticationComplete(true);
    EXPECT_FALSE(connection->isApprovedCertificate(other));
    EXPECT_TRUE(connection->isApprovedCertificate(shown));
    EXPECT_FALSE(connection->isApprovedCertificate({}));
}

// Only the last challenge reported before approval counts, and a last challenge without a
// certificate makes the approval cover none. Approvals already given stay in force.
TEST(ConnectionStateTest, ApprovalCoversOnlyTheCertificateOfTheLastReportedChallenge) {
    auto connection = QVSDKConnection::create();
    const ServerTrust::Certificate earlier{0x30, 0x01};
    const ServerTrust::Certificate last{0x30, 0x02};

    // Two challenges reported before the host answers (a live message and a command in flight).
    connection->receiveChallengeForTrust(challengeFor(earlier), connection);
    connection->receiveChallengeForTrust(challengeFor(last), connection);
    connection->setAuthenticationComplete(true);
    EXPECT_TRUE(connection->isApprovedCertificate(last));
    EXPECT_FALSE(connection->isApprovedCertificate(earlier));

    // Last reported was a challenge without a certificate: the approval covers none.
    connection->receiveChallengeForTrust(challengeFor(earlier), connection);
    connection->receiveChallengeForTrust(
        std::make_shared<AuthenticationChallenge>(
            "127.0.0.1", 443, AuthenticationChallenge::AuthenticationMethod::clientCertificate, std::nullopt),
        connection);
    connection->setAuthenticationComplete(true);
    EXPECT_FALSE(connection->isApprovedCertificate(earlier));

    // Reported again and answered on its own, it is approved.
    connection->receiveChallengeForTrust(challengeFor(earlier), connection);
    connection->setAuthenticationComplete(true);
    EXPECT_TRUE(connection->isApprovedCertificate(earlier));
    EXPECT_TRUE(connection->isApprovedCertificate(last));
}

// The info passed to the delegate does not keep the connection alive. Once the scope's pointer
// goes, the connection is freed, while the delegate still holds the info and its challenge.
TEST(ConnectionStateTest, DelegateThatKeepsTheChallengeInformationDoesNotKeepTheConnection) {
    struct KeepingDelegate : QVMobileSDKConnectionDelegate {
        void receiveChallengeForTrustWithInfo(const QVSDKTrustChallengeInfo& info) override { kept.push_back(info); }
        std::vector<QVSDKTrustChallengeInfo> kept;
    };
    auto delegate = std::make_shared<KeepingDelegate>();
    std::weak_ptr<QVSDKConnection> weakConnection;
    {
        auto connection = QVSDKConnection::create();
        connection->addDelegate(delegate);
        connection->receiveChallengeForTrust(challengeFor({0x30, 0x01}), connection);
        ASSERT_EQ(delegate->kept.size(), 1u);
        // Locking succeeds here, which shows the info refers to this very connection.
        EXPECT_EQ(std::weak_ptr<QVSDKConnection>(delegate->kept[0].connection).lock(), connection);
        weakConnection = connection;
    }
    EXPECT_TRUE(weakConnection.expired());
    EXPECT_NE(delegate->kept[0].challenge, nullptr);
}

// --- through real requests ---------------------------------------------------------------------

class ConnectionExchangeTest : public ::testing::Test {
protected:
    // The server starts first so its URL exists when the connection is set up.
    void SetUp() override {
        server.start();
        connection->setupWithURLString(server.url("/QuorvelMobile/Communication"));
        connection->addDelegate(delegate);
    }
    // stopAllSessions releases pending requests and race sets, so the connection can be freed
    // after each test.
    void TearDown() override { connection->stopAllSessions(); }

    // Builds and executes a request. Both handlers record the connection's state as it is when
    // they run, then set *done, which must outlive the request.
    std::shared_ptr<QVSDKRequest> send(const std::string& command, bool* done) {
        auto request = QVSDKRequest::create(connection);
        request->setCommandName(command);
        request->setSuccessHandler([this, done](const std::shared_ptr<QVSDKResponse>&) {
            delegate->calls.push_back("success:state=" + std::to_string(rawValue(connection->state())));
            *done = true;
        });
        request->setFailureHandler([this, done](const QVSDKError& error) {
            delegate->calls.push_back("failure:" + std::to_string(error.code()) +
                                      ":state=" + std::to_string(rawValue(connection->state())));
            *done = true;
        });
        request->execute();
        return request;
    }

    SimulatedServer server;
    std::shared_ptr<QVSDKConnection> connection = QVSDKConnection::create();
    std::shared_ptr<RecordingDelegate> delegate = RecordingDelegate::create();
};

// The server answers GetAlarms with Failed and code 12. The state goes to 7 and the delegates hear
// of it before the failure handler runs, and that handler then reads state 7.
TEST_F(ConnectionExchangeTest, ErrorTwelveLosesTheConnectionBeforeTheFailureHandlerRuns) {
    ReplyDocument unknownId;
    unknownId.name = "GetAlarms";
    unknownId.result = "Failed";
    unknownId.errorCode = "12";
    server.script().enqueue(ScriptedReply::ok(unknownId.text()));
    connection->setState(QVSDKConnectionState::loggedIn);
    bool done = false;
    auto request = send("GetAlarms", &done);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(delegate->calls, (Calls{"updateState:7", "wrongConnectionIdWithError:QVSDKResponseErrorDomain/12",
                                      "failure:12:state=7"}));
}

// For Disconnect the same reply only fails the command: no delegate call, and the state stays 5.
TEST_F(ConnectionExchangeTest, ErrorTwelveOnDisconnectIsOnlyTheCommandsFailure) {
    ReplyDocument unknownId;
    unknownId.name = "Disconnect";
    unknownId.result = "Failed";
    unknownId.errorCode = "12";
    server.script().enqueue(ScriptedReply::ok(unknownId.text()));
    connection->setState(QVSDKConnectionState::disconnecting);
    bool done = false;
    auto request = send("Disconnect", &done);
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(delegate->calls, Calls{"failure:12:state=5"});
}

// After a finished request, dropping the test's pointer must free both the connection and the
// request, so no ownership cycle remains.
TEST_F(ConnectionExchangeTest, FinishedConnectionIsFreedOnceNobodyHoldsIt) {
    std::weak_ptr<QVSDKConnection> weakConnection = connection;
    std::weak_ptr<QVSDKRequest> weakRequest;
    {
        bool done = false;
        auto request = send("GetAlarms", &done);
        weakRequest = request;
        ASSERT_TRUE(waitUntil([&] { return done; }));
        EXPECT_TRUE(connection->requests().empty());
    }
    connection.reset();
    EXPECT_TRUE(waitUntil([&] { return weakConnection.expired() && weakRequest.expired(); }));
    // A new connection is needed because TearDown calls stopAllSessions on connection.
    connection = QVSDKConnection::create();
}

// On the TLS server, the connection reports a trust challenge and holds the request unfinished.
// The request survives until stopAllSessions, after which both objects are freed.
TEST_F(ConnectionExchangeTest, RequestHeldAfterARefusedChallengeGoesWithStopAllSessions) {
    SimulatedServer secure{SimulatedServer::Options{true}};
    secure.start();
    connection->setupWithURLString(secure.url("/QuorvelMobile/Communication"));
    std::weak_ptr<QVSDKConnection> weakConnection = connection;
    std::weak_ptr<QVSDKRequest> weakRequest;
    {
        bool done = false;
        auto request = send("GetAlarms", &done);
        weakRequest = request;
        ASSERT_TRUE(waitUntil([&] { return !delegate->challenges.empty(); }));
        EXPECT_FALSE(done);
    }
    // Runs pending work first, so the request's survival is checked after the loop has settled.
    settle();
    EXPECT_FALSE(weakRequest.expired()) << "the connection holds the request it reported";
    connection->stopAllSessions();
    connection.reset();
    EXPECT_TRUE(waitUntil([&] { return weakConnection.expired() && weakRequest.expired(); }));
    connection = QVSDKConnection::create();
}

}  // namespace
}  // namespace qvsdk
