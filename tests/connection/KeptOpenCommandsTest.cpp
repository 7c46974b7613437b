// A session's commands on kept-open connections: they share one, each still answers the server's
// trust, and Disconnect lets go of them.

#include "SessionFixture.h"

#include "qvsdk/platform/detail/HttpSession.h"

namespace qvsdk::test {
namespace {

class KeptOpenCommandsTest : public SessionFixture {
protected:
    void SetUp() override {
        HttpSession::closeIdleConnections();
        SessionFixture::SetUp();
    }
    void TearDown() override {
        SessionFixture::TearDown();
        HttpSession::closeIdleConnections();
    }

    std::shared_ptr<Outcome> getAlarms() {
        auto outcome = std::make_shared<Outcome>();
        connection->getAlarms(10, "", "", false, "", "", succeeded(outcome), failed(outcome));
        await(outcome);
        return outcome;
    }
};
INSTANTIATE_TEST_SUITE_P(Transport, KeptOpenCommandsTest, ::testing::Values(false, true), transportName);

TEST_P(KeptOpenCommandsTest, SequentialCommandsShareOneConnection) {
    connectAndLogIn();
    const std::size_t accepted = server.acceptedConnections();
    const std::size_t before = server.requestCount();
    for (int i = 0; i < 6; ++i) {
        EXPECT_NE(getAlarms()->response, nullptr);
    }
    EXPECT_EQ(server.requestCount(), before + 6);
    EXPECT_EQ(server.acceptedConnections(), accepted) << "every command went out on the kept-open connection";
    EXPECT_EQ(received("GetAlarmList").size(), 6u);
}

TEST_P(KeptOpenCommandsTest, DisconnectClosesTheKeptOpenConnections) {
    connectAndLogIn();
    ASSERT_NE(getAlarms()->response, nullptr);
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

/// Only a TLS connection carries a server trust.
class KeptOpenTlsCommandsTest : public KeptOpenCommandsTest {};
INSTANTIATE_TEST_SUITE_P(Transport, KeptOpenTlsCommandsTest, ::testing::Values(true), transportName);

TEST_P(KeptOpenTlsCommandsTest, ReusedConnectionAsksAboutTheServerAgainAfterTheApprovalWasWithdrawn) {
    connectAndLogIn();
    auto outcome = std::make_shared<Outcome>();
    connection->disconnect(succeeded(outcome), failed(outcome));
    await(outcome);
    ASSERT_EQ(HttpSession::idleConnectionCount(), 1u) << "the Disconnect's connection stays open";
    const std::size_t accepted = server.acceptedConnections();
    const std::size_t before = server.requestCount();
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
