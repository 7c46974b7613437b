// Keeping a session alive against the session server: the live-message timer, server notifications,
// live-message failures, losing and regaining the network, and the recovery after the server forgot
// the session.

#include "SessionFixture.h"

#include "qvsdk/platform/NotificationCenter.h"
#include "qvsdk/platform/Reachability.h"

#include <limits>

namespace qvsdk::test {
namespace {

// How the recorder renders the delegate call made when the reachability-changed notification
// arrives.
const std::string kReachabilityChanged = "connectionReachabilityChanged:kNetworkReachabilityChangedNotification";

// Converts fractional seconds to Timer::Duration with duration_cast, so 0.66 becomes the timer's
// tick count for 660 ms.
Timer::Duration seconds(double value) {
    return std::chrono::duration_cast<Timer::Duration>(std::chrono::duration<double>(value));
}

// Positive timeouts give 0.66 × timeout seconds (30 → 19.8, 1 → 0.66), while zero, negative and
// the smallest int64 give exactly one second.
TEST(KeepAliveTimerTest, PeriodIsTwoThirdsOfTheTimeoutAndNeverBelowASecond) {
    struct Case {
        std::int64_t timeout;
        Timer::Duration interval;
    };
    const auto connection = QVSDKConnection::create();
    for (const Case& c :
         {Case{30, seconds(19.8)}, Case{60, seconds(39.6)}, Case{1, seconds(0.66)}, Case{2, seconds(1.32)},
          Case{0, seconds(1)}, Case{-5, seconds(1)}, Case{std::numeric_limits<std::int64_t>::min(), seconds(1)}}) {
        SCOPED_TRACE(c.timeout);
        // The timeout is set before each start, and each start replaces the previous timer.
        connection->setTimeout(c.timeout);

        connection->startLiveMessageTimer();

        ASSERT_NE(connection->liveMessageTimer(), nullptr);
        EXPECT_TRUE(connection->liveMessageTimer()->repeats());
        EXPECT_EQ(connection->liveMessageTimer()->interval(), c.interval);
    }
    // Stopping clears the timer pointer to null.
    connection->stopLiveMessageTimer();
    EXPECT_EQ(connection->liveMessageTimer(), nullptr);
}

// 100,000,000,000 s × 0.66 is 6.6e10 s and int64 max is larger still; both must give an interval
// above 100 years (about 3.15e9 s) instead of wrapping to nothing.
TEST(KeepAliveTimerTest, TimeoutTooLongForTheTimerGivesTheLongestPeriodNotNone) {
    const auto connection = QVSDKConnection::create();
    for (const std::int64_t timeout : {std::int64_t{100'000'000'000}, std::numeric_limits<std::int64_t>::max()}) {
        SCOPED_TRACE(timeout);
        connection->setTimeout(timeout);

        connection->startLiveMessageTimer();

        ASSERT_NE(connection->liveMessageTimer(), nullptr);
        EXPECT_GT(connection->liveMessageTimer()->interval(), std::chrono::hours(24 * 365 * 100));
    }
    connection->stopLiveMessageTimer();
}

// A second start discards the first timer: the pointer changes, the old timer is invalidated and
// only the new one runs.
TEST(KeepAliveTimerTest, StartingTwiceLeavesOneRunningTimer) {
    const auto connection = QVSDKConnection::create();
    connection->startLiveMessageTimer();
    const auto first = connection->liveMessageTimer();

    connection->startLiveMessageTimer();

    ASSERT_NE(connection->liveMessageTimer(), nullptr);
    EXPECT_NE(connection->liveMessageTimer(), first);
    EXPECT_FALSE(first->isValid());
    EXPECT_TRUE(connection->liveMessageTimer()->isValid());
    connection->stopLiveMessageTimer();
}

// The timer holds no strong reference to the connection, and destroying the connection invalidates
// the timer.
TEST(KeepAliveTimerTest, RunningTimerDoesNotKeepTheConnectionAlive) {
    auto connection = QVSDKConnection::create();
    connection->startLiveMessageTimer();
    const auto timer = connection->liveMessageTimer();
    // Observes the connection's destruction without keeping it alive.
    const std::weak_ptr<QVSDKConnection> released = connection;

    connection.reset();

    EXPECT_TRUE(released.expired());
    EXPECT_FALSE(timer->isValid()) << "the timer of a connection that ended still runs";
}

class KeepAliveTest : public SessionFixture {
protected:
    /// Sends one live message and runs until its reply was handled.
    void liveMessageRoundTrip() {
        const auto request = connection->sendLiveMessage();
        // sendLiveMessage takes no handlers, so the round trip ends when the request has a
        // response.
        ASSERT_TRUE(waitUntil([&] { return request->response() != nullptr; }));
    }
};
INSTANTIATE_TEST_SUITE_P(Transport, KeepAliveTest, ::testing::Values(false, true), transportName);

TEST_P(KeepAliveTest, TimerSendsLiveMessagesThatCarryNotificationsToTheDelegates) {
    // A timeout of "1" gives a 0.66 s interval by the rule tested above, so the timer fires
    // quickly.
    session->setTimeout("1");
    connectAndLogIn();
    ASSERT_EQ(connection->liveMessageTimer()->interval(), seconds(0.66));
    LogCapture logged;
    // The notification is handed out in the reply to the next live message.
    session->queueNotification(FixtureElement{{{"Id", "notification-1"}, {"Text", "Door opened"}}, {}});

    // No live message is sent here; the timer's own tick must deliver the notification.
    ASSERT_TRUE(waitUntil([&] { return !recorder->notifications.empty(); }));

    ASSERT_EQ(recorder->calls.size(), 1u);
    EXPECT_EQ(recorder->calls[0], "didReceiveNotification:" + recorder->notifications[0].dump());
    // Type is not among the queued fields, so it is added on the way to the delegate.
    EXPECT_EQ(recorder->notifications[0].value("Type", ""), "Notification");
    EXPECT_EQ(recorder->notifications[0].value("Id", ""), "notification-1");
    EXPECT_EQ(recorder->notifications[0].value("Text", ""), "Door opened");
    EXPECT_EQ(logged.linesContaining("Did received notification").size(), 1u);
    const auto liveMessages = received("LiveMessage");
    ASSERT_FALSE(liveMessages.empty());
    EXPECT_EQ(liveMessages[0].connectionId, connection->id());
    // A live message names the session through its connection id and carries no parameters.
    EXPECT_TRUE(liveMessages[0].parameters.empty());

    // A reply without a notification tells nobody anything.
    liveMessageRoundTrip();
    EXPECT_EQ(recorder->calls.size(), 1u);
    EXPECT_EQ(connection->state(), QVSDKConnectionState::loggedIn);
}

TEST_P(KeepAliveTest, FailedLiveMessageReportsLostConnectivityAndKeepsTheTimer) {
    struct Case {
        const char* name;
        std::function<void(SessionServer&)> fault;
    };
    connectAndLogIn();
    // Kept to show that no fault replaces or stops the timer.
    const auto timer = connection->liveMessageTimer();
    for (const Case& c :
         {Case{"server error", [](SessionServer& s) { s.failNext("LiveMessage", 5, "Busy"); }},
          // Dropped twice: a live message whose kept-open connection closes under it goes out again.
          Case{"connection dropped",
               [](SessionServer& s) {
                   s.overrideNext("LiveMessage", ScriptedReply::dropConnection());
                   s.overrideNext("LiveMessage", ScriptedReply::dropConnection());
               }},
          Case{"HTTP status 503",
               [](SessionServer& s) { s.overrideNext("LiveMessage", ScriptedReply::withStatus(503, "")); }}}) {
        SCOPED_TRACE(c.name);
        // The fault is armed before the recorder is cleared, so only calls from the live message
        // are counted.
        c.fault(*session);
        recorder->clear();

        connection->sendLiveMessage();
        ASSERT_TRUE(waitUntil([&] { return !recorder->calls.empty(); }));

        EXPECT_EQ(recorder->calls, Calls{"connectionLostConnectivity"});
        EXPECT_EQ(connection->state(), QVSDKConnectionState::loggedIn);
        EXPECT_EQ(connection->liveMessageTimer(), timer);
        EXPECT_TRUE(timer->isValid());
    }
}

TEST_P(KeepAliveTest, LosingAndRegainingTheNetwork) {
    connectAndLogIn();
    const auto monitor = connection->reachability();
    ASSERT_NE(monitor, nullptr);
    // Baseline for counting the live messages the network changes cause.
    const auto liveMessagesBefore = session->liveMessageCount();

    // Without a network the live message sent on the change fails as well. It goes out on a new
    // connection, since the change closed the kept-open ones, and so is not sent again.
    monitor->setInjectedStatus(NetworkStatus::NotReachable);
    session->overrideNext("LiveMessage", ScriptedReply::dropConnection());
    // Baseline to show the failing live message used exactly one new connection.
    const std::size_t accepted = server.acceptedConnections();
    monitor->simulateChange();
    ASSERT_TRUE(waitUntil([&] { return recorder->calls.size() == 4; })) << ::testing::PrintToString(recorder->calls);

    // The change itself reports lost connectivity, the state moves to 7, and the failed live
    // message reports lost connectivity again.
    EXPECT_EQ(recorder->calls, (Calls{kReachabilityChanged, "connectionLostConnectivity", "updateState:7",
                                      "connectionLostConnectivity"}));
    EXPECT_EQ(connection->state(), QVSDKConnectionState::connectionLost);
    // Losing the network from the logged-in state stops the keep-alive timer.
    EXPECT_EQ(connection->liveMessageTimer(), nullptr);
    EXPECT_EQ(session->liveMessageCount(), liveMessagesBefore + 1);
    EXPECT_EQ(server.acceptedConnections(), accepted + 1);

    recorder->clear();
    // Regaining it sends one more live message (count +2 overall), moves to state 4, reports the
    // log-in and restarts the timer.
    monitor->setInjectedStatus(NetworkStatus::ReachableViaWiFi);
    monitor->simulateChange();
    ASSERT_TRUE(waitUntil([&] { return recorded("connectionDidLogIn"); })) << ::testing::PrintToString(recorder->calls);

    EXPECT_EQ(recorder->calls,
              (Calls{kReachabilityChanged, "connectionRestoredConnectivity", "updateState:4", "connectionDidLogIn"}));
    EXPECT_EQ(connection->state(), QVSDKConnectionState::loggedIn);
    EXPECT_EQ(session->liveMessageCount(), liveMessagesBefore + 2);
    ASSERT_NE(connection->liveMessageTimer(), nullptr);
    EXPECT_TRUE(connection->liveMessageTimer()->isValid());
    // Clears the injected status so later tests see the real reachability.
    monitor->setInjectedStatus(std::nullopt);
}

TEST_P(KeepAliveTest, LosingTheNetworkBeforeLoggingInChangesNoState) {
    connectAndLogIn();
    // Connecting again leaves the connection in the connected state while keeping the monitor from
    // the first log-in.
    ASSERT_TRUE(connect()->response);  // connected again, with the monitor of the first log-in
    recorder->clear();
    const auto monitor = connection->reachability();

    monitor->setInjectedStatus(NetworkStatus::NotReachable);
    monitor->simulateChange();
    ASSERT_TRUE(waitUntil([&] { return recorder->calls.size() == 2; }));

    EXPECT_EQ(recorder->calls, (Calls{kReachabilityChanged, "connectionLostConnectivity"}));
    // Outside the logged-in state a network loss is only reported; the state stays connected.
    EXPECT_EQ(connection->state(), QVSDKConnectionState::connected);
    monitor->setInjectedStatus(std::nullopt);
}

TEST_P(KeepAliveTest, ReachabilityChangesWithoutASessionAreIgnored) {
    connectAndLogIn();
    auto outcome = std::make_shared<Outcome>();
    connection->disconnect(succeeded(outcome), failed(outcome));
    await(outcome);
    recorder->clear();
    const auto commandsBefore = session->commands().size();

    bool delivered = false;
    NotificationCenter::defaultCenter().post(std::string(Reachability::changedNotification));
    // The marker task runs on the main run loop after the posted notification, so waiting for it
    // orders the checks after the notification's handling.
    RunLoop::main().post([&] { delivered = true; });
    ASSERT_TRUE(waitUntil([&] { return delivered; }));

    EXPECT_TRUE(recorder->calls.empty()) << ::testing::PrintToString(recorder->calls);
    EXPECT_EQ(connection->liveMessageTimer(), nullptr);
    EXPECT_EQ(connection->requests().size(), 0u);
    // No command reached the server, so the change triggered no live message or reconnect.
    EXPECT_EQ(session->commands().size(), commandsBefore);
}

// One recovery scenario: whether credentials were saved, an optional fault armed after the session
// is forgotten, the delegate call that ends the wait, the calls expected after the common prefix,
// the commands the server should record, and whether the timer runs at the end.
struct Recovery {
    const char* name;
    bool saveCredentials;
    std::function<void(SessionServer&)> fault;
    std::string lastCall;
    Calls calls;
    std::vector<std::string> commands;
    bool keepAliveRuns;
};

TEST_P(KeepAliveTest, ReconnectsAndLogsInWhenTheServerForgotTheSession) {
    // Every recovery begins this way: state 7, code 12 reported as a wrong connection id, then
    // state 1.
    const Calls lost{"updateState:7", "wrongConnectionIdWithError:QVSDKResponseErrorDomain/12", "updateState:1"};
    const std::vector<Recovery> recoveries = {
        {"saved credentials",
         true,
         nullptr,
         "connectionDidLogIn",
         {"updateState:2", "updateState:3", "connectionDidConnect", "updateState:4", "connectionDidLogIn"},
         {"LiveMessage", "Connect", "LogIn"},
         true},
        {"one-time credentials, used up",
         false,
         nullptr,
         "connectionDidConnect",
         {"updateState:2", "updateState:3", "updateState:6", "connectiondidFailLoginWithError:/0",
          "connectionDidConnect"},
         {"LiveMessage", "Connect"},
         true},
        {"Connect refused",
         true,
         [](SessionServer& s) { s.failNext("Connect", 99, "Busy"); },
         "updateState:6",
         {"updateState:6"},
         {"LiveMessage", "Connect"},
         false},
    };
    for (const auto& recovery : recoveries) {
        SCOPED_TRACE(recovery.name);
        // Each row starts from a new connection so no earlier state or credentials carry over.
        useFreshConnection();
        connectAndLogIn(kPlainUser, recovery.saveCredentials);
        const auto forgottenId = connection->id();
        const auto commandsBefore = session->commands().size();
        session->forgetSessions();
        if (recovery.fault) {
            recovery.fault(*session);
        }

        // The live message meets the forgotten session and starts the recovery.
        connection->sendLiveMessage();
        ASSERT_TRUE(waitUntil([&] { return recorded(recovery.lastCall); }))
            << ::testing::PrintToString(recorder->calls);

        Calls expected = lost;
        expected.insert(expected.end(), recovery.calls.begin(), recovery.calls.end());
        EXPECT_EQ(recorder->calls, expected);
        const auto commands = session->commands();
        // Exactly these commands and no more must reach the server, in this order.
        ASSERT_EQ(commands.size(), commandsBefore + recovery.commands.size());
        for (std::size_t i = 0; i < recovery.commands.size(); ++i) {
            EXPECT_EQ(commands[commandsBefore + i].name, recovery.commands[i]);
        }
        // Index 1 is the recovery's Connect, which is sent with the old, forgotten id.
        EXPECT_EQ(commands[commandsBefore + 1].connectionId, forgottenId)
            << "the Connect of the recovery still names the forgotten session";
        // The timer ends up running after either successful recovery and stopped after a refused
        // Connect.
        EXPECT_EQ(connection->liveMessageTimer() != nullptr, recovery.keepAliveRuns);
    }
}

TEST_P(KeepAliveTest, RecoveredSessionLogsInWithTheSavedCredentials) {
    connectAndLogIn();
    session->forgetSessions();

    connection->sendLiveMessage();
    ASSERT_TRUE(waitUntil([&] { return recorded("connectionDidLogIn"); }));

    // The second log-in is the one the recovery made with the saved credentials.
    const auto logIns = session->logIns();
    ASSERT_EQ(logIns.size(), 2u);
    EXPECT_EQ(logIns[1].username, kPlainUser.name);
    EXPECT_EQ(logIns[1].errorCode, std::nullopt);
    EXPECT_EQ(logIns[1].connectionId, connection->id());
    EXPECT_EQ(connection->state(), QVSDKConnectionState::loggedIn);

    // The new session is alive for the server.
    recorder->clear();
    // A live message after recovery completes without errors and produces no delegate calls.
    liveMessageRoundTrip();
    EXPECT_TRUE(recorder->calls.empty());
}

}  // namespace
}  // namespace qvsdk::test
