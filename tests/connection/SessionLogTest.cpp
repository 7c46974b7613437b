// The log lines of the session steps, exactly as written: level, the operation that writes them and
// the message.

#include "SessionFixture.h"

#include <chrono>

namespace qvsdk::test {
namespace {

// Runs every test of the suite twice, once with the fixture parameter false and once with true,
// naming each run through transportName.
class SessionLogTest : public SessionFixture {};
INSTANTIATE_TEST_SUITE_P(Transport, SessionLogTest, ::testing::Values(false, true), transportName);

/// One step of a session and the line it writes.
struct StepLine {
    // Passed to SCOPED_TRACE, so a failure inside the loop reports which step produced it.
    const char* step;
    /// What the session needs before the step: nothing, an accepted Connect, or a log-in as well.
    enum class Before { nothing, connected, loggedIn } before;
    // Runs only after the LogCapture exists, so only lines written by this action are checked.
    std::function<void()> act;
    std::string level;
    // Expected as written just before " > " in the line, e.g. "connect()".
    std::string function;
    /// The message as the line renders it.
    std::string message;
};

TEST_P(SessionLogTest, EachStepWritesItsLineAtItsLevelNamingItsOperation) {
    // Gives log-in a known features object, so the "log-in completes" and "log-in asks for a PIN"
    // steps can both expect the features message.
    session->setFeatures({{"Feature", "Yes"}});
    const std::string features = R"(["Did setted features", {"Feature":"Yes"}])";
    using Before = StepLine::Before;

    // One action can write several lines, so Connect and log-in appear more than once, each entry
    // checking a different line of the same action.
    const std::vector<StepLine> steps = {
        {"Connect", Before::nothing, [&] { connect(); }, "Info", "connect()", R"(["Will call connect"])"},
        {"Connect stops the keep-alive", Before::nothing, [&] { connect(); }, "Info", "stopLiveMessageTimer()",
         R"(["Did stop live message"])"},
        {"accepted Connect starts the keep-alive", Before::nothing, [&] { connect(); }, "Info",
         "startLiveMessageTimer()", R"(["Did start live message"])"},
        {"live message", Before::connected,
         [&] {
             // Waits until the request is no longer listed as pending, so the exchange ends while
             // the capture is still attached.
             const auto request = connection->sendLiveMessage();
             ASSERT_TRUE(waitUntil([&] { return connection->requests().count(request) == 0; }));
         },
         "Info", "sendLiveMessage()", R"(["Will send live message"])"},
        {"credentials", Before::connected, [&] { connection->setupWithUsername("user", "secret", false); }, "Info",
         "setupWithUsername()", R"(["Did set encrypted username and password"])"},
        {"log-in", Before::connected, [&] { logIn(kPlainUser); }, "Info", "login()", R"(["Will call login"])"},
        {"log-in completes", Before::connected, [&] { logIn(kPlainUser); }, "Info", "loginProcessForResponse()",
         features},
        {"log-in asks for a PIN", Before::connected, [&] { logIn(kPinUser); }, "Info", "loginError()", features},
        {"PIN requested", Before::connected, [&] { logIn(kPinUser); }, "Info", "requestSecondStepAuthenticationPin()",
         R"(["Will request second step authentication pin"])"},
        {"PIN verified", Before::connected,
         [&] {
             // The PIN user's log-in must come first so there is a pending second step to verify;
             // await blocks until either handler fills the outcome.
             logIn(kPinUser);
             auto outcome = std::make_shared<Outcome>();
             connection->verifySecondStepAuthenticationPin(kPin, succeeded(outcome), failed(outcome));
             await(outcome);
         },
         "Info", "verifySecondStepAuthenticationPin()", R"(["Will verify second step authentication pin"])"},
        {"Disconnect", Before::loggedIn,
         [&] {
             // Disconnect with handlers is checked at Info, while the argument-less disconnect()
             // of the next entry is checked at Warning from the same operation.
             auto outcome = std::make_shared<Outcome>();
             connection->disconnect(succeeded(outcome), failed(outcome));
             await(outcome);
         },
         "Info", "disconnect()", R"(["will call disconnect"])"},
        {"local tear-down", Before::loggedIn, [&] { connection->disconnect(); }, "Warning", "disconnect()",
         R"(["Did disconnect!"])"},
    };

    for (const auto& step : steps) {
        SCOPED_TRACE(step.step);
        // Each step starts on a new connection, so no state or keep-alive left by an earlier step
        // writes into its capture.
        useFreshConnection();
        if (step.before != Before::nothing) {
            // An ASSERT failure here ends the whole test, not just this step, because it returns
            // from the test body.
            ASSERT_TRUE(connect()->response);
        }
        if (step.before == Before::loggedIn) {
            ASSERT_TRUE(logIn(kPlainUser)->response);
        }
        LogCapture logged;
        step.act();

        // For Connect this is "] connect() > [\"Will call connect\"]"; the "] " requires the
        // location bracket to come right before the function name.
        const std::string ending = "] " + step.function + " > " + step.message;
        std::vector<std::string> lines;
        for (const auto& line : logged.lines()) {
            // Lines are picked by message alone, and each must then name the step's function. The
            // features message, written by loginProcessForResponse for the plain user and by
            // loginError for the PIN user, therefore fails if written from the other operation.
            if (line.ends_with(" > " + step.message)) {
                lines.push_back(line);
            }
        }
        // No matching line means the message was never written; the whole capture is printed to
        // show what was.
        ASSERT_FALSE(lines.empty()) << logged.text();
        for (const auto& line : lines) {
            EXPECT_TRUE(line.ends_with(ending)) << line;
            // The level is searched anywhere in the line because the date comes before it.
            EXPECT_NE(line.find("[" + step.level + "] "), std::string::npos) << line;
        }
    }
}

}  // namespace
}  // namespace qvsdk::test
