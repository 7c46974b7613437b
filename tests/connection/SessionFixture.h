#pragma once

// A connection of the library talking to the session server over HTTP or HTTPS, with a delegate that
// records every callback and handlers that record into the same list, so that a test can compare the
// whole order of states, callbacks and handler calls.

#include "qvsdk/connection/QVSDKConnection.h"
#include "qvsdk/platform/RunLoop.h"
#include "qvsdk/transport/QVSDKConstants.h"
#include "qvsdk/transport/QVSDKResponse.h"

#include "support/LogCapture.h"
#include "support/MainLoop.h"
#include "support/RecordingDelegate.h"
#include "support/SessionServer.h"
#include "support/SimulatedServer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qvsdk::test {

/// Users of the session server, one per way "LogIn" can end.
struct SessionUser {
    std::string name;
    std::string password;
};
inline const SessionUser kPlainUser{"alice", "alice-Secret-1"};
inline const SessionUser kPinUser{"bob.pin", "bob-Secret-2"};
inline const SessionUser kRestrictedUser{"carol", "carol-Secret-3"};
inline const SessionUser kOneStepUser{"dave", "dave-Secret-4"};
inline const std::string kPin = "pin-4711";

/// What a command's handlers received.
struct Outcome {
    bool finished = false;
    std::shared_ptr<QVSDKResponse> response;
    std::optional<QVSDKError> error;
};

/// The host's record of the server: answers `uuid` with `expectedId` and writes every message to
/// `messages`.
class HostServerRecorder : public QVSDKHostServer {
public:
    explicit HostServerRecorder(std::shared_ptr<std::vector<std::string>> messages,
                                std::optional<std::string> expectedId = std::nullopt)
        : messages_(std::move(messages)), expectedId_(std::move(expectedId)) {}

    std::optional<std::string> uuid() override {
        messages_->push_back("uuid");
        return expectedId_;
    }
    void setBaseURL(const std::string& baseURL) override { messages_->push_back("setBaseURL:" + baseURL); }
    void setUuid(const std::optional<std::string>& uuid) override {
        messages_->push_back("setUuid:" + uuid.value_or("(none)"));
    }

private:
    std::shared_ptr<std::vector<std::string>> messages_;
    std::optional<std::string> expectedId_;
};

/// The host's session object: writes every message to `messages`.
class HostConnectionRecorder : public QVSDKHostConnection {
public:
    explicit HostConnectionRecorder(std::shared_ptr<std::vector<std::string>> messages)
        : messages_(std::move(messages)) {}

    void setConnectionID(const std::optional<std::string>& connectionID) override {
        messages_->push_back("setConnectionID:" + connectionID.value_or("(none)"));
    }
    void setServer(const std::shared_ptr<QVSDKHostServer>& server) override {
        messages_->push_back(server ? "setServer:server" : "setServer:(none)");
    }
    void setServerCapabilities(const std::optional<std::map<std::string, std::string>>& features) override {
        messages_->push_back("setServerCapabilities:" + (features ? nlohmann::json(*features).dump() : "(none)"));
    }

private:
    std::shared_ptr<std::vector<std::string>> messages_;
};

/// The fixture of the session tests; the parameter says whether the server speaks HTTPS.
class SessionFixture : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        session->addUser(kPlainUser.name, kPlainUser.password);
        session->addUser(kPinUser.name, kPinUser.password, SessionServer::LogInOutcome::secondStepRequired);
        session->addUser(kRestrictedUser.name, kRestrictedUser.password,
                         SessionServer::LogInOutcome::insufficientRights);
        session->addUser(kOneStepUser.name, kOneStepUser.password, SessionServer::LogInOutcome::onlyTwoStepUsers);
        session->setPin(kPin);
        server.setHandler(session);
        server.start();

        prepareConnection();
    }

    void TearDown() override { releaseConnection(); }

    /// Replaces the connection with a new one, prepared as for a test of its own.
    void useFreshConnection() {
        releaseConnection();
        connection = QVSDKConnection::create();
        prepareConnection();
    }

    /// Gives the connection the server's address and the recording delegate, and over HTTPS has the
    /// server approved.
    void prepareConnection() {
        connection->setupWithURLString(server.url(QVSDKTallowmereQuorvelEndPoint));
        connection->addDelegate(recorder);
        if (secure()) {
            approveServer();
        }
        recorder->clear();
    }

    /// Ends the connection's life: pending requests hold their connection until their cancelled
    /// exchanges have ended. A connection that outlived its test would
    /// go on reacting to reachability notifications of the process.
    void releaseConnection() {
        connection->stopLiveMessageTimer();
        connection->stopAllSessions();
        connection->removeDelegate(recorder);
        const std::weak_ptr<QVSDKConnection> released = connection;
        connection.reset();
        EXPECT_TRUE(waitUntil([&] { return released.expired(); })) << "the connection outlived its test";
    }

    bool secure() const { return GetParam(); }

    /// Over HTTPS: lets a Connect meet the server's certificate, which the connection refuses and
    /// reports, then approves the server as a host does after asking its user.
    void approveServer() {
        connection->connect(nullptr, nullptr);
        ASSERT_TRUE(waitUntil([&] { return recorded("receiveChallengeForTrustWithInfo"); }))
            << "the connection did not report the server's certificate";
        connection->setAuthenticationComplete(true);
    }

    bool recorded(const std::string& call) const {
        return std::find(recorder->calls.begin(), recorder->calls.end(), call) != recorder->calls.end();
    }
    bool recordedStartingWith(const std::string& prefix) const {
        return std::any_of(recorder->calls.begin(), recorder->calls.end(),
                           [&](const std::string& call) { return call.starts_with(prefix); });
    }

    // The handlers hold their outcome weakly: the outcome keeps the response, which keeps its request,
    // which keeps the handlers.

    /// A success handler that records "success" into the delegate's list and keeps the response.
    QVSDKSuccessHandler succeeded(const std::shared_ptr<Outcome>& outcome) {
        return [weak = std::weak_ptr(outcome), recorder = recorder](const std::shared_ptr<QVSDKResponse>& response) {
            recorder->calls.emplace_back("success");
            if (const auto outcome = weak.lock()) {
                outcome->finished = true;
                outcome->response = response;
            }
        };
    }
    /// A failure handler that records "failure:<domain>/<code>" into the delegate's list.
    QVSDKFailureHandler failed(const std::shared_ptr<Outcome>& outcome) {
        return [weak = std::weak_ptr(outcome), recorder = recorder](const QVSDKError& error) {
            recorder->calls.push_back("failure:" + error.domain() + "/" + std::to_string(error.code()));
            if (const auto outcome = weak.lock()) {
                outcome->finished = true;
                outcome->error = error;
            }
        };
    }

    /// Runs the loop until the handlers of `outcome` ran.
    static void await(const std::shared_ptr<Outcome>& outcome) {
        ASSERT_TRUE(waitUntil([&] { return outcome->finished; })) << "no handler ran";
    }

    /// Connect with recording handlers, waiting for the reply.
    std::shared_ptr<Outcome> connect() {
        auto outcome = std::make_shared<Outcome>();
        connection->connect(succeeded(outcome), failed(outcome));
        await(outcome);
        return outcome;
    }

    /// Stores the credentials and logs in with recording handlers, waiting for the reply.
    std::shared_ptr<Outcome> logIn(const SessionUser& user, bool save = true) {
        connection->setupWithUsername(user.name, user.password, save);
        auto outcome = std::make_shared<Outcome>();
        connection->login(succeeded(outcome), failed(outcome));
        await(outcome);
        return outcome;
    }

    /// Connect and log in as `user`, both accepted; the recording starts afresh afterwards.
    void connectAndLogIn(const SessionUser& user = kPlainUser, bool save = true) {
        ASSERT_TRUE(connect()->response) << "Connect failed";
        ASSERT_TRUE(logIn(user, save)->response) << "LogIn failed";
        ASSERT_EQ(connection->state(), QVSDKConnectionState::loggedIn);
        recorder->clear();
    }

    /// The commands the server received with `name`.
    std::vector<SessionServer::ReceivedCommand> received(const std::string& name) const {
        std::vector<SessionServer::ReceivedCommand> found;
        for (const auto& command : session->commands()) {
            if (command.name == name) {
                found.push_back(command);
            }
        }
        return found;
    }

    /// A command's parameters as a map (their order on the wire carries no meaning).
    static std::map<std::string, std::string> parameterMap(const SessionServer::ReceivedCommand& command) {
        return {command.parameters.begin(), command.parameters.end()};
    }

    SimulatedServer server{SimulatedServer::Options{GetParam(), SimulatedServer::ClientCertificate::none}};
    std::shared_ptr<SessionServer> session = std::make_shared<SessionServer>();
    std::shared_ptr<QVSDKConnection> connection = QVSDKConnection::create();
    std::shared_ptr<RecordingDelegate> recorder = RecordingDelegate::create();
};

/// "Http" or "Https" as the name of a test's transport.
inline std::string transportName(const ::testing::TestParamInfo<bool>& info) { return info.param ? "Https" : "Http"; }

using Calls = std::vector<std::string>;

}  // namespace qvsdk::test
