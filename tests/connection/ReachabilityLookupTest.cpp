// A network change while the monitor has no answer from the resolver yet: the host's status is unknown,
// which the connection takes like a missing monitor, as reachable.

#include "SessionFixture.h"

#include "qvsdk/platform/Reachability.h"

namespace qvsdk::test {
namespace {

class ReachabilityLookupTest : public SessionFixture {};
INSTANTIATE_TEST_SUITE_P(Transport, ReachabilityLookupTest, ::testing::Values(false), transportName);

TEST_P(ReachabilityLookupTest, UnknownStatusCountsAsReachable) {
    connectAndLogIn();
    const auto monitor = connection->reachability();
    ASSERT_NE(monitor, nullptr);

    monitor->setInjectedStatus(NetworkStatus::Unknown);
    monitor->simulateChange();
    ASSERT_TRUE(waitUntil([&] { return recorded("connectionRestoredConnectivity"); }))
        << ::testing::PrintToString(recorder->calls);

    EXPECT_EQ(recorder->calls,
              (Calls{"connectionReachabilityChanged:kNetworkReachabilityChangedNotification",
                     "connectionRestoredConnectivity"}));
    EXPECT_EQ(connection->state(), QVSDKConnectionState::loggedIn);
    ASSERT_NE(connection->liveMessageTimer(), nullptr);
    EXPECT_TRUE(connection->liveMessageTimer()->isValid());
    monitor->setInjectedStatus(std::nullopt);
}

// The monitor is made in the log-in reply's handler; for a host name its status comes from the
// resolver's answer, which arrives later on the main loop.
TEST_P(ReachabilityLookupTest, MonitorOfAHostNameLearnsItsStatusFromTheResolver) {
    connection->setupWithURLString(server.url(QVSDKTallowmereQuorvelEndPoint).replace(7, 9, "localhost"));
    connectAndLogIn();
    const auto monitor = connection->reachability();
    ASSERT_NE(monitor, nullptr);
    EXPECT_EQ(monitor->hostName(), "localhost");
    ASSERT_TRUE(waitUntil([&] { return monitor->currentReachabilityStatus() != NetworkStatus::Unknown; }));
    EXPECT_EQ(monitor->currentReachabilityStatus(), NetworkStatus::ReachableViaWiFi);
}

}  // namespace
}  // namespace qvsdk::test
