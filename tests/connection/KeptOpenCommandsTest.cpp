// A session's commands on kept-open connections: they share one, each still answers the server's
// trust, Disconnect lets go of them, and a change of the networks neither sends a command on one
// whose path may have died nor leaves one waiting on a connection whose local address went away.

#include "SessionFixture.h"

#include "support/InjectedInterfaceAddresses.h"

#include "qvsdk/platform/Reachability.h"
#include "qvsdk/platform/URLError.h"
#include "qvsdk/platform/detail/HttpSession.h"

namespace qvsdk::test {
namespace {

// Fixture for the kept-open tests. Idle connections belong to HttpSession and outlive a single
// test, so the fixture closes them on both sides of each test to keep connection counts tied to
// that test.
class KeptOpenCommandsTest : public SessionFixture {
protected:
    // Closes idle connections before the base SetUp. Without this, a connection an earlier test
    // left open could be reused here and make the accepted-connection baselines wrong.
    void SetUp() override {
        HttpSession::closeIdleConnections();
        SessionFixture::SetUp();
    }
    // The base TearDown runs first, so any connection its own traffic leaves idle is also closed
    // before the next test starts.
    void TearDown() override {
        SessionFixture::TearDown();
        HttpSession::closeIdleConnections();
    }

    // Sends one command that the server records as GetAlarmList, then blocks until a handler fills
    // the outcome. The caller checks response or error on the returned outcome.
    std::shared_ptr<Outcome> getAlarms() {
        auto outcome = std::make_shared<Outcome>();
        connection->getAlarms(10, "", "", false, "", "", succeeded(outcome), failed(outcome));
        await(outcome);
        return outcome;
    }
};
// Runs each test once per transport value. True is the TLS transport, as the TLS-only suite at the
// end instantiates only true.
INSTANTIATE_TEST_SUITE_P(Transport, KeptOpenCommandsTest, ::testing::Values(false, true), transportName);

// Six commands one after another must add exactly six requests and no accepted connection. Each
// reply has to hand its connection back to the idle pool before the next command is sent.
TEST_P(KeptOpenCommandsTest, SequentialCommandsShareOneConnection) {
    connectAndLogIn();
    // The baselines are taken after log-in, so the connections that Connect and LogIn opened are
    // not counted.
    const std::size_t accepted = server.acceptedConnections();
    const std::size_t before = server.requestCount();
    for (int i = 0; i < 6; ++i) {
        EXPECT_NE(getAlarms()->response, nullptr);
    }
    EXPECT_EQ(server.requestCount(), before + 6);
    EXPECT_EQ(server.acceptedConnections(), accepted) << "every command went out on the kept-open connection";
    EXPECT_EQ(received("GetAlarmList").size(), 6u);
}

// After one command, exactly one connection is open. Disconnect must go out on a new connection
// and leave only that one open, which shows the earlier kept-open connection was closed, not
// reused.
TEST_P(KeptOpenCommandsTest, DisconnectClosesTheKeptOpenConnections) {
    connectAndLogIn();
    ASSERT_NE(getAlarms()->response, nullptr);
    // This baseline of one open connection is what gives the later check of one open connection
    // its meaning.
    ASSERT_EQ(server.openConnections(), 1u);
    const std::size_t accepted = server.acceptedConnections();

    auto outcome = std::make_shared<Outcome>();
    connection->disconnect(succeeded(outcome), failed(outcome));
    await(outcome);
    ASSERT_NE(outcome->response, nullptr);

    EXPECT_EQ(server.acceptedConnections(), accepted + 1) << "Disconnect went out on a connection of its own";
    EXPECT_TRUE(waitUntil([&] { return server.openConnections() == 1; }))
        << "the session's kept-open connection was closed";
}

// For each row the test logs in again, then makes the server close a reused connection instead of
// answering it. The row's command therefore crosses the server's close. Repeated rows must be
// resent once on a new connection and succeed; the other rows must fail with networkConnectionLost
// and never be read.
TEST_P(KeptOpenCommandsTest, CommandCrossingTheServersCloseGoesOutOnceMoreOnlyWhenItOnlyReads) {
    using Send = std::function<void(QVSDKConnection&, QVSDKSuccessHandler, QVSDKFailureHandler)>;
    struct Row {
        const char* command;
        Send send;
        // True rows expect a second send that is answered; false rows expect the
        // networkConnectionLost failure with no resend.
        bool repeated;
    };
    // RequestStream reports through a stream handler instead of a success handler. This handler
    // discards the stream, so that row's outcome can only finish through its failure handler,
    // which is what a false row expects.
    const auto ignoreStream = [](const std::shared_ptr<QVSDKResponse>&,
                                 const std::shared_ptr<QVSDKVideoConnection>&) {};
    const Row rows[] = {
        {"LiveMessage",
         [](QVSDKConnection& c, auto s, auto f) {
             const auto request = c.sendLiveMessage();
             // The live message's own handlers stay; these record its outcome as well.
             request->setSuccessHandler([own = request->successHandler(), s](const auto& response) {
                 own(response);
                 s(response);
             });
             request->setFailureHandler([own = request->failureHandler(), f](const QVSDKError& error) {
                 own(error);
                 f(error);
             });
         },
         true},
        {"GetAllViewsAndCameras", [](QVSDKConnection& c, auto s, auto f) { c.getAllViewsAndCameras(s, f); }, true},
        {"GetViews", [](QVSDKConnection& c, auto s, auto f) { c.getSubviewsOfView("view-1", s, f); }, true},
        {"GetOutputsAndEvents", [](QVSDKConnection& c, auto s, auto f) { c.getOutputsAndEvents("camera-1", s, f); },
         true},
        {"GetAlarmList", [](QVSDKConnection& c, auto s, auto f) { c.getAlarms(10, "", "", false, "", "", s, f); },
         true},
        {"GetAlarmList", [](QVSDKConnection& c, auto s, auto f) { c.getAlarm("alarm-1", s, f); }, true},
        {"GetAlarmDataSettings", [](QVSDKConnection& c, auto s, auto f) { c.getAlarmDataSettings(s, f); }, false},
        {"AcknowledgeAlarm", [](QVSDKConnection& c, auto s, auto f) { c.acknowledgeAlarm("alarm-1", s, f); }, false},
        {"RequestActivation",
         [](QVSDKConnection& c, auto s, auto f) { c.requestActivate("output-1", "Output", s, f); }, false},
        {"ChangeStream", [](QVSDKConnection& c, auto s, auto f) { c.changeStream("video-1", 5, s, f); }, false},
        {"ChangeStream",
         [](QVSDKConnection& c, auto s, auto f) {
             c.moveCamera("video-1", QVSDKPTZMotion::QVSDKPTZMotionLeft, s, f);
         },
         false},
        {"RequestStream",
         [ignoreStream](QVSDKConnection& c, auto, auto f) {
             // The designated initializer sets only cameraID. The success argument goes unused
             // because the stream handler takes its place.
             c.requestStream({.cameraID = "camera-1"}, ignoreStream, f);
         },
         false},
        {"RequestSecondStepAuthenticationPin",
         [](QVSDKConnection& c, auto s, auto f) { c.requestSecondStepAuthenticationPin(s, f); }, false},
        {"VerifySecondStepAuthenticationPin",
         [](QVSDKConnection& c, auto s, auto f) { c.verifySecondStepAuthenticationPin(kPin, s, f); }, false},
        {"LogIn",
         [](QVSDKConnection& c, auto s, auto f) {
             // Stores the plain user's pair with true, as a saved pair, so login has credentials
             // to send and the row reaches the server.
             c.setupWithUsername(kPlainUser.name, kPlainUser.password, true);
             c.login(s, f);
         },
         false},
        // Disconnect closes the session's kept-open connections before it is sent, so it never meets one.
        {"Connect", [](QVSDKConnection& c, auto s, auto f) { c.connect(s, f); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.command);
        // Close-on-reuse stays off during setup, so the log-in's own commands are answered on
        // reused connections. It is switched on only for the row's command.
        server.setCloseOnReuse(false);
        connectAndLogIn();
        connection->stopLiveMessageTimer();  // no live message of its own crosses the row's command
        // These baselines are taken after each row's log-in. The server's counters keep the
        // traffic of earlier rows, so every expectation compares against these values.
        const std::size_t accepted = server.acceptedConnections();
        const std::size_t closedBefore = server.closedOnReuse();
        const std::size_t receivedBefore = received(row.command).size();
        server.setCloseOnReuse(true);

        auto outcome = std::make_shared<Outcome>();
        row.send(*connection, succeeded(outcome), failed(outcome));
        await(outcome);

        // Exactly one reused connection was closed by the server. That proves the row's command
        // went out on a kept-open connection rather than a fresh one.
        EXPECT_EQ(server.closedOnReuse(), closedBefore + 1) << "the command went out on a kept-open connection";
        // A repeated command was never read on the closed connection. It arrives exactly once, on
        // one new connection, and the close is not reported to the delegate as lost connectivity.
        if (row.repeated) {
            EXPECT_FALSE(outcome->error.has_value()) << outcome->error->debugDescription();
            EXPECT_EQ(received(row.command).size(), receivedBefore + 1);
            EXPECT_EQ(server.acceptedConnections(), accepted + 1);
            EXPECT_FALSE(recorded("connectionLostConnectivity"));
        } else {
            // A command that is not repeated fails with the URL error for a lost connection. No
            // new connection is accepted, so it was not sent again.
            ASSERT_TRUE(outcome->error.has_value());
            EXPECT_EQ(outcome->error->domain(), "URLErrorDomain");
            EXPECT_EQ(outcome->error->code(), URLError::networkConnectionLost);
            EXPECT_EQ(received(row.command).size(), receivedBefore) << "sent once, and never read";
            EXPECT_EQ(server.acceptedConnections(), accepted);
        }
    }
    // Leaves close-on-reuse off so that TearDown's traffic is answered normally.
    server.setCloseOnReuse(false);
}

// Three concurrent commands leave three idle connections. A simulated move to WiFi, with those
// connections silenced, must still produce one answered live message and three answered commands.
// Hence none of them went out on a connection from before the change.
TEST_P(KeptOpenCommandsTest, ANetworkChangeSendsTheLiveMessageAndLaterCommandsOnNewConnections) {
    connectAndLogIn();
    const auto monitor = connection->reachability();
    ASSERT_NE(monitor, nullptr);
    // Three commands at once leave three kept-open connections waiting.
    std::vector<std::shared_ptr<Outcome>> outcomes;
    for (int i = 0; i < 3; ++i) {
        outcomes.push_back(std::make_shared<Outcome>());
        connection->getAlarms(10, "", "", false, "", "", succeeded(outcomes.back()), failed(outcomes.back()));
    }
    for (const auto& outcome : outcomes) {
        await(outcome);
        ASSERT_TRUE(outcome->response);
    }
    // idleConnectionCount is process-wide. It equals three here only because SetUp closed earlier
    // idle connections and the three concurrent commands each needed a connection of their own.
    ASSERT_EQ(HttpSession::idleConnectionCount(), 3u);
    const std::size_t accepted = server.acceptedConnections();
    const std::size_t liveMessages = session->liveMessageCount();

    // The device moved to another network: the old connections' paths are dead, though their
    // sockets still look open here, and whatever is sent on one goes unanswered.
    server.silenceConnectionsOpenNow();
    // Injects WiFi before the change fires, so the monitor reports a reachable network instead of
    // reading the real one.
    monitor->setInjectedStatus(NetworkStatus::ReachableViaWiFi);
    monitor->simulateChange();

    EXPECT_TRUE(waitUntil([&] { return session->liveMessageCount() == liveMessages + 1; }))
        << "the live message of the change was answered";
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const auto outcome = getAlarms();
        EXPECT_TRUE(outcome->response) << (outcome->error ? outcome->error->debugDescription() : "no answer");
    }
    // silencedRequests counts requests the server received on silenced connections. Zero means
    // every request after the change used a new connection.
    EXPECT_EQ(server.silencedRequests(), 0u) << "nothing went out on a connection from before the change";
    EXPECT_GE(server.acceptedConnections(), accepted + 1);
    // Open connections must drop to at most the number accepted since the change. For example,
    // with two accepted after the change, the open count must reach two or fewer, so every older
    // connection was closed.
    EXPECT_TRUE(waitUntil([&] { return server.openConnections() <= server.acceptedConnections() - accepted; }))
        << "the connections from before the change were closed";
    EXPECT_FALSE(recorded("connectionLostConnectivity"));
    // Clears the injected status so the monitor goes back to its own view for later code.
    monitor->setInjectedStatus(std::nullopt);
}

TEST_P(KeptOpenCommandsTest, ACommandUnderWayEndsAtOnceWhenItsLocalAddressLeftTheMachine) {
    struct Row {
        const char* name;
        /// The machine's addresses after the change; none: the kernel's own list.
        std::optional<std::vector<std::string>> machineAddresses;
        // Whether the waiting command must finish with networkConnectionLost after the change.
        bool ends;
    };
    const Row rows[] = {
        {"the address went away", std::vector<std::string>{"192.0.2.7", "2001:db8::7"}, true},
        {"the address is still there", std::vector<std::string>{"192.0.2.7", "127.0.0.1"}, false},
        {"the machine's own addresses", std::nullopt, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        connectAndLogIn();
        connection->stopLiveMessageTimer();
        const auto monitor = connection->reachability();
        ASSERT_NE(monitor, nullptr);
        // At least one idle connection must exist, so the command below goes out on a kept-open
        // connection that the silencing affects.
        ASSERT_GE(HttpSession::idleConnectionCount(), 1u);

        // A command goes out on a kept-open connection whose path then dies with the change.
        server.silenceConnectionsOpenNow();
        const std::size_t silenced = server.silencedRequests();
        auto outcome = std::make_shared<Outcome>();
        connection->getAlarms(10, "", "", false, "", "", succeeded(outcome), failed(outcome));
        // Waits until the server has received the command on the silenced connection, so the
        // change happens while that command is under way.
        ASSERT_TRUE(waitUntil([&] { return server.silencedRequests() == silenced + 1; }));
        const std::size_t liveMessages = session->liveMessageCount();
        const std::size_t receivedBefore = received("GetAlarmList").size();

        // While this object lives, the machine's address list is the row's list, or the kernel's
        // own when the row gives nullopt. It stays alive through all of the row's checks.
        const InjectedInterfaceAddresses addresses(row.machineAddresses);
        monitor->setInjectedStatus(NetworkStatus::ReachableViaWiFi);
        monitor->simulateChange();
        // The change sends its live message once the command under way was looked at.
        ASSERT_TRUE(waitUntil([&] { return session->liveMessageCount() == liveMessages + 1; }));
        if (row.ends) {
            // In an ending row, the waiting command finishes by itself and does not need the later
            // getAlarms call.
            ASSERT_TRUE(waitUntil([&] { return outcome->finished; }));
            ASSERT_TRUE(outcome->error.has_value());
            EXPECT_EQ(outcome->error->domain(), "URLErrorDomain");
            EXPECT_EQ(outcome->error->code(), URLError::networkConnectionLost);
        }
        // A command sent after the change is answered, on a new connection.
        EXPECT_TRUE(getAlarms()->response);
        // Exactly one more GetAlarmList is received, from the command sent after the change, so
        // the waiting command was not sent again.
        EXPECT_EQ(received("GetAlarmList").size(), receivedBefore + 1) << "the command under way was not sent again";
        EXPECT_EQ(outcome->finished, row.ends) << "a command whose address is still there is left to finish";
        monitor->setInjectedStatus(std::nullopt);
        // Drops the pending requests, including a command still waiting in rows that do not end
        // it. The next row then starts on a new connection object.
        connection->stopAllSessions();
        useFreshConnection();
    }
}

/// Only a TLS connection carries a server trust.
class KeptOpenTlsCommandsTest : public KeptOpenCommandsTest {};
// Instantiated only with true, the TLS transport, since only TLS produces a trust challenge.
INSTANTIATE_TEST_SUITE_P(Transport, KeptOpenTlsCommandsTest, ::testing::Values(true), transportName);

// After Disconnect withdraws the certificate approval, a Connect that would reuse the kept-open
// TLS connection must report the server's trust challenge again. It must send nothing, open no new
// connection and close the kept-open connection.
TEST_P(KeptOpenTlsCommandsTest, ReusedConnectionAsksAboutTheServerAgainAfterTheApprovalWasWithdrawn) {
    connectAndLogIn();
    auto outcome = std::make_shared<Outcome>();
    connection->disconnect(succeeded(outcome), failed(outcome));
    await(outcome);
    ASSERT_EQ(HttpSession::idleConnectionCount(), 1u) << "the Disconnect's connection stays open";
    const std::size_t accepted = server.acceptedConnections();
    const std::size_t before = server.requestCount();
    // Clears recorded calls so the trust report awaited below can only come from this Connect.
    recorder->clear();

    // Disconnect withdrew the approval: the kept-open connection's server is reported again, the
    // Connect is not written, and that connection closes.
    connection->connect(nullptr, nullptr);
    ASSERT_TRUE(waitUntil([&] { return recorded("receiveChallengeForTrustWithInfo"); }));
    EXPECT_EQ(server.acceptedConnections(), accepted);
    EXPECT_EQ(server.requestCount(), before);
    EXPECT_TRUE(waitUntil([&] { return server.openConnections() == 0; }));
    EXPECT_EQ(HttpSession::idleConnectionCount(), 0u);
}

}  // namespace
}  // namespace qvsdk::test
