// Logging in against the session server: the encrypted credentials, the save and one-time pairs,
// refused log-ins, the second-step PIN, and what reaches the log meanwhile.

#include "SessionFixture.h"

#include "qvsdk/platform/Reachability.h"

#include "support/ConsoleCapture.h"

namespace qvsdk::test {
namespace {

using Features = QVSDKConnection::Features;

// Fixture with the log-in helpers shared by the LoginTest cases below.
class LoginTest : public SessionFixture {
protected:
    // Copies the server's feature list into the connection's Features type, so the two can be
    // compared with EXPECT_EQ.
    Features serverFeatures() const {
        const auto features = session->features();
        return {features.begin(), features.end()};
    }

    /// The calls of a log-in that finds nothing it may send.
    static Calls impossibleLogIn() {
        // The recorded sequence when login has nothing to send: state 3, then 6 (disconnected),
        // then the failure handler and the delegate, both with an error whose domain is empty and
        // whose code is 0.
        return {"updateState:3", "updateState:6", "failure:/0", "connectiondidFailLoginWithError:/0"};
    }

    /// Starts a log-in of the PIN user and runs until the server sent the PIN (or refused to).
    std::shared_ptr<Outcome> logInUntilPinRequested() {
        // Stores the PIN user's pair as saved. The log-in is expected to stop at the PIN step
        // rather than succeed.
        connection->setupWithUsername(kPinUser.name, kPinUser.password, true);
        auto outcome = std::make_shared<Outcome>();
        connection->login(succeeded(outcome), failed(outcome));
        // Waits for either the PIN request or a refused log-in, because a failed PIN request never
        // reaches connectionCodeRequired. The log-in's own outcome is not awaited and may still be
        // unfinished.
        EXPECT_TRUE(waitUntil([&] {
            return recorded("connectionCodeRequired") || recordedStartingWith("connectiondidFailLoginWithError:");
        }));
        return outcome;
    }

    // Sends the PIN and blocks until a handler fills the outcome.
    std::shared_ptr<Outcome> verifyPin(const std::string& pin) {
        auto outcome = std::make_shared<Outcome>();
        connection->verifySecondStepAuthenticationPin(pin, succeeded(outcome), failed(outcome));
        await(outcome);
        return outcome;
    }
};
INSTANTIATE_TEST_SUITE_P(Transport, LoginTest, ::testing::Values(false, true), transportName);

// Logs in the plain user after Connect and checks several things. The state goes 3 then 4, and the
// server saw ciphertexts that match what the connection keeps and differ from the plain name. The
// LogIn command has exactly these parameters, the features reach the host object, and a monitor is
// created for the server host.
TEST_P(LoginTest, AcceptedLogInSendsTheEncryptedCredentialsAndCompletesTheSession) {
    ASSERT_TRUE(connect()->response);
    auto messages = std::make_shared<std::vector<std::string>>();
    // A host object is attached so that the features handed on at log-in are recorded in messages.
    connection->setOldConnection(std::make_shared<HostConnectionRecorder>(messages));
    recorder->clear();

    const auto outcome = logIn(kPlainUser);

    EXPECT_EQ(recorder->calls, (Calls{"updateState:3", "updateState:4", "connectionDidLogIn", "success"}));
    EXPECT_EQ(connection->state(), QVSDKConnectionState::loggedIn);

    const auto logIns = session->logIns();
    ASSERT_EQ(logIns.size(), 1u);
    EXPECT_EQ(logIns[0].username, kPlainUser.name);
    EXPECT_EQ(logIns[0].password, kPlainUser.password);
    EXPECT_EQ(logIns[0].usernameCiphertext, connection->username());
    EXPECT_EQ(logIns[0].passwordCiphertext, connection->password());
    // The sent username must be encrypted, not the plain text.
    EXPECT_NE(logIns[0].usernameCiphertext, kPlainUser.name);
    const auto commands = received("LogIn");
    ASSERT_EQ(commands.size(), 1u);
    // value_or("?") turns a missing ciphertext into a value that cannot match the sent parameter,
    // so the check fails instead of dereferencing an empty optional.
    EXPECT_EQ(parameterMap(commands[0]), (std::map<std::string, std::string>{
                                             {"Username", connection->username().value_or("?")},
                                             {"Password", connection->password().value_or("?")},
                                             {"SupportsResampling", "Yes"},
                                             {"SupportsExtendedResamplingFactor", "Yes"},
                                             {"NoNextPlaylistOnDownload", "Yes"},
                                             {"ClientType", "MobileClient"},
                                             {"ProcessingMessage", "No"},
                                         }));

    EXPECT_EQ(connection->features(), serverFeatures());
    // The features reach the host as a single JSON object dump.
    EXPECT_EQ(*messages, Calls{"setServerCapabilities:" + nlohmann::json(serverFeatures()).dump()});
    ASSERT_NE(connection->reachability(), nullptr);
    // The monitor watches the host of the server URL, which is the loopback address the test
    // server listens on.
    EXPECT_EQ(connection->reachability()->hostName(), "127.0.0.1");
}

// A second Connect and LogIn must keep the first monitor; the pointer comparison shows it is the
// same object.
TEST_P(LoginTest, LaterLogInsKeepTheFirstReachabilityMonitor) {
    connectAndLogIn();
    const auto monitor = connection->reachability();
    ASSERT_NE(monitor, nullptr);

    connectAndLogIn();

    EXPECT_EQ(connection->reachability(), monitor);
}

// The false argument stores the pair as one-time. After the refused attempt, both halves are
// cleared, so the next login finds nothing: it returns null, records the impossible-log-in calls,
// and the server still saw only the one LogIn.
TEST_P(LoginTest, OneTimeCredentialsServeExactlyOneAttemptWhateverItsOutcome) {
    ASSERT_TRUE(connect()->response);
    recorder->clear();

    const auto refused = logIn({kPlainUser.name, "wrong password"}, false);

    ASSERT_TRUE(refused->error);
    EXPECT_EQ(connection->tempUsername(), std::nullopt);
    EXPECT_EQ(connection->tempPassword(), std::nullopt);
    recorder->clear();

    // The lambda copies the shared recorder pointer, so the recorder stays valid whenever the
    // handler runs.
    const auto request = connection->login(nullptr, [recorder = recorder](const QVSDKError& error) {
        recorder->calls.push_back("failure:" + error.domain() + "/" + std::to_string(error.code()));
    });

    EXPECT_EQ(request, nullptr);
    EXPECT_EQ(recorder->calls, impossibleLogIn());
    EXPECT_EQ(connection->state(), QVSDKConnectionState::disconnected);
    EXPECT_EQ(session->commandCount("LogIn"), 1u);
}

// A saved plain-user pair and a one-time PIN-user pair are stored together. Both log-ins use the
// saved pair, and the one-time pair stays stored rather than being consumed.
TEST_P(LoginTest, SavedCredentialsServeEveryLogInAndWinOverOneTimeOnes) {
    ASSERT_TRUE(connect()->response);
    connection->setupWithUsername(kPlainUser.name, kPlainUser.password, true);
    connection->setupWithUsername(kPinUser.name, kPinUser.password, false);

    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt);
        auto outcome = std::make_shared<Outcome>();
        connection->login(succeeded(outcome), failed(outcome));
        await(outcome);
        EXPECT_TRUE(outcome->response);
    }

    const auto logIns = session->logIns();
    ASSERT_EQ(logIns.size(), 2u);
    EXPECT_EQ(logIns[0].username, kPlainUser.name);
    EXPECT_EQ(logIns[1].username, kPlainUser.name);
    EXPECT_EQ(connection->tempUsername(), kPinUser.name) << "the one-time pair stays untouched";
    EXPECT_EQ(connection->tempPassword(), kPinUser.password);
}

// Each refused user must produce state 3 then 6, with the server's code passed unchanged to both
// the delegate and the failure handler.
TEST_P(LoginTest, RefusedLogInsAreReportedWithTheServersError) {
    struct Case {
        SessionUser user;
        int code;
    };
    ASSERT_TRUE(connect()->response);
    for (const Case& c : {Case{{kPlainUser.name, "wrong password"}, SessionServer::invalidCredentials},
                          Case{kRestrictedUser, SessionServer::insufficientUserRights},
                          Case{kOneStepUser, SessionServer::onlyTwoStepUsersAllowed}}) {
        SCOPED_TRACE(c.user.name);
        recorder->clear();

        const auto outcome = logIn(c.user);

        // The expected text is the domain, a slash and the case's code; for invalid credentials
        // that is QVSDKResponseErrorDomain followed by /, then SessionServer::invalidCredentials.
        const std::string error = "QVSDKResponseErrorDomain/" + std::to_string(c.code);
        EXPECT_EQ(recorder->calls, (Calls{"updateState:3", "updateState:6", "connectiondidFailLoginWithError:" + error,
                                          "failure:" + error}));
        EXPECT_EQ(connection->state(), QVSDKConnectionState::disconnected);
    }
}

// Three ways to have nothing sendable: no credentials stored, credentials stored before any
// Connect so the cipher is not yet keyed, or a Disconnect that dropped the cipher. Each must fail
// at once, without a command.
TEST_P(LoginTest, LogInWithoutUsableCredentialsFailsAtOnceWithoutACommand) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
    };
    const std::vector<Case> cases = {
        {"no credentials stored", [&] { ASSERT_TRUE(connect()->response); }},
        {"cipher not keyed before any Connect",
         [&] { connection->setupWithUsername(kPlainUser.name, kPlainUser.password, true); }},
        {"cipher dropped by Disconnect",
         [&] {
             connectAndLogIn();
             auto outcome = std::make_shared<Outcome>();
             connection->disconnect(succeeded(outcome), failed(outcome));
             await(outcome);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a new connection object, so an earlier case's credentials or
        // cipher do not carry over.
        useFreshConnection();
        c.prepare();
        recorder->clear();
        // Baseline for the check that the failed login adds no LogIn command.
        const auto logInsBefore = session->commandCount("LogIn");
        std::vector<QVSDKError> failures;

        const auto request = connection->login(nullptr, [&](const QVSDKError& error) {
            failures.push_back(error);
            recorder->calls.push_back("failure:" + error.domain() + "/" + std::to_string(error.code()));
        });

        EXPECT_EQ(request, nullptr);
        EXPECT_EQ(recorder->calls, impossibleLogIn());
        ASSERT_EQ(failures.size(), 1u);
        // The failure handler and the delegate each receive exactly one error, and both are empty
        // errors.
        EXPECT_TRUE(failures[0].isEmpty());
        ASSERT_EQ(recorder->errors.size(), 1u);
        EXPECT_TRUE(recorder->errors[0].isEmpty());
        EXPECT_EQ(connection->state(), QVSDKConnectionState::disconnected);
        EXPECT_EQ(session->commandCount("LogIn"), logInsBefore);
    }
}

// Credentials stored before Connect stay unencrypted, so username and password are unset. The
// log-in after Connect still succeeds with the plain user's name.
TEST_P(LoginTest, CredentialsStoredBeforeConnectAreEncryptedAtLogIn) {
    connection->setupWithUsername(kPlainUser.name, kPlainUser.password, true);
    EXPECT_EQ(connection->username(), std::nullopt);
    EXPECT_EQ(connection->password(), std::nullopt);

    ASSERT_TRUE(connect()->response);
    auto outcome = std::make_shared<Outcome>();
    connection->login(succeeded(outcome), failed(outcome));
    await(outcome);

    EXPECT_TRUE(outcome->response);
    ASSERT_EQ(session->logIns().size(), 1u);
    EXPECT_EQ(session->logIns()[0].username, kPlainUser.name);
}

// --- Second step -----------------------------------------------------------------------------------

TEST_P(LoginTest, PinLogInRequestsThePinThenCompletesWithTheVerifiedOne) {
    ASSERT_TRUE(connect()->response);
    auto messages = std::make_shared<std::vector<std::string>>();
    connection->setOldConnection(std::make_shared<HostConnectionRecorder>(messages));
    recorder->clear();
    // Filled inside the failure handler, to capture which requests the connection holds at that
    // moment.
    std::vector<std::string> pendingAtFailure;
    connection->setupWithUsername(kPinUser.name, kPinUser.password, true);
    // The PIN user's LogIn is refused with code 34, after which the connection sends
    // RequestSecondStepAuthenticationPin by itself. The failure handler runs while that request is
    // pending.
    connection->login(nullptr, [&](const QVSDKError& error) {
        recorder->calls.push_back("failure:" + error.domain() + "/" + std::to_string(error.code()));
        for (const auto& request : connection->requests()) {
            pendingAtFailure.push_back(request->commandName());
        }
    });
    ASSERT_TRUE(waitUntil([&] { return recorded("connectionCodeRequired"); }));

    EXPECT_EQ(recorder->calls, (Calls{"updateState:3", "updateState:6", "connectionPopToRoot",
                                      "failure:QVSDKResponseErrorDomain/34", "connectionCodeRequired"}));
    EXPECT_NE(std::find(pendingAtFailure.begin(), pendingAtFailure.end(), "RequestSecondStepAuthenticationPin"),
              pendingAtFailure.end())
        << "the PIN request is under way when the log-in's failure handler runs";
    const auto pinRequests = received("RequestSecondStepAuthenticationPin");
    ASSERT_EQ(pinRequests.size(), 1u);
    // The PIN request carries no parameters and is tied to the session only by the connection id.
    EXPECT_TRUE(pinRequests[0].parameters.empty());
    EXPECT_EQ(pinRequests[0].connectionId, connection->id());
    EXPECT_EQ(connection->features(), serverFeatures()) << "the features of the refused LogIn reply";
    EXPECT_EQ(*messages, Calls{"setServerCapabilities:" + nlohmann::json(serverFeatures()).dump()});
    // There is no monitor yet; one appears only when the verified PIN completes the log-in, as
    // checked below.
    EXPECT_EQ(connection->reachability(), nullptr);

    // Features changed for the verify reply, so the check below shows the features are taken from
    // that reply and not kept from LogIn.
    session->setFeatures({{"SupportsAlarms", "No"}});
    recorder->clear();
    const auto verified = verifyPin(kPin);

    EXPECT_EQ(recorder->calls, (Calls{"updateState:4", "connectionDidLogIn", "success"}));
    EXPECT_EQ(connection->state(), QVSDKConnectionState::loggedIn);
    EXPECT_EQ(connection->features(), (Features{{"SupportsAlarms", "No"}}));
    EXPECT_EQ(messages->back(), "setServerCapabilities:{\"SupportsAlarms\":\"No\"}");
    EXPECT_NE(connection->reachability(), nullptr);
    const auto verifications = received("VerifySecondStepAuthenticationPin");
    ASSERT_EQ(verifications.size(), 1u);
    EXPECT_EQ(parameterMap(verifications[0]),
              (std::map<std::string, std::string>{{"SecondStepAuthenticationPin", kPin}, {"ProcessingMessage", "No"}}));
    // The server's own session record for this id must now be logged in.
    ASSERT_TRUE(session->session(*connection->id()).has_value());
    EXPECT_TRUE(session->session(*connection->id())->loggedIn);
}

TEST_P(LoginTest, WrongPinIsReportedAndAFurtherPinMayFollow) {
    ASSERT_TRUE(connect()->response);
    recorder->clear();
    logInUntilPinRequested();
    recorder->clear();

    const auto wrong = verifyPin("pin-0000");

    EXPECT_EQ(recorder->calls, (Calls{"connectionCodeError", "failure:QVSDKResponseErrorDomain/36"}));
    // A wrong PIN leaves the state disconnected, yet the same session still accepts a further PIN.
    EXPECT_EQ(connection->state(), QVSDKConnectionState::disconnected);

    // Empty features for the right PIN's reply, so the connection's features become nullopt
    // instead of keeping the earlier ones.
    session->setFeatures({});
    recorder->clear();
    const auto right = verifyPin(kPin);

    EXPECT_EQ(recorder->calls, (Calls{"updateState:4", "connectionDidLogIn", "success"}));
    EXPECT_EQ(connection->features(), std::nullopt) << "the verify reply carried no output parameters";
}

TEST_P(LoginTest, FailedPinRequestEndsTheLogIn) {
    ASSERT_TRUE(connect()->response);
    // The server's next PIN request fails with code 99, which must reach the delegate as the
    // log-in failure after a second state 6.
    session->failNext("RequestSecondStepAuthenticationPin", 99, "No PIN today");
    recorder->clear();

    logInUntilPinRequested();

    EXPECT_EQ(recorder->calls,
              (Calls{"updateState:3", "updateState:6", "connectionPopToRoot", "failure:QVSDKResponseErrorDomain/34",
                     "updateState:6", "connectiondidFailLoginWithError:QVSDKResponseErrorDomain/99"}));
    EXPECT_EQ(connection->state(), QVSDKConnectionState::disconnected);
}

TEST_P(LoginTest, NeitherCredentialsNorPinReachTheLogOrTheConsole) {
    LogCapture logged;
    ConsoleCapture console;

    ASSERT_TRUE(connect()->response);
    logInUntilPinRequested();
    verifyPin("pin-0000");
    ASSERT_TRUE(verifyPin(kPin)->response);

    // These guards prove the log captured real traffic, so the absence of secrets below is not
    // just an empty log.
    ASSERT_TRUE(logged.contains("Will verify second step authentication pin")) << "the log was not captured";
    ASSERT_TRUE(logged.contains("<Name>LogIn</Name>")) << "the LogIn body was not logged";
    std::vector<std::string> secrets = {kPinUser.name, kPinUser.password, kPin, "pin-0000"};
    // The ciphertexts sent at each LogIn count as secrets as well.
    for (const auto& attempt : session->logIns()) {
        secrets.push_back(attempt.usernameCiphertext.value_or("?"));
        secrets.push_back(attempt.passwordCiphertext.value_or("?"));
    }
    for (const auto& secret : secrets) {
        EXPECT_FALSE(logged.contains(secret)) << secret << " is in the log";
        EXPECT_FALSE(console.contains(secret)) << secret << " is on the console";
    }
}

}  // namespace
}  // namespace qvsdk::test
