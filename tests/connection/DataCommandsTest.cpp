// The eight data commands against the session server: what each sends and logs, what the caller
// receives, and how their failures travel.

#include "SessionFixture.h"

namespace qvsdk::test {
namespace {

using Parameters = std::map<std::string, std::string>;
using Call = std::function<std::shared_ptr<QVSDKRequest>(QVSDKConnection&, QVSDKSuccessHandler, QVSDKFailureHandler)>;

// Joins the "Id" of each node with commas, writing "?" for a node that has none; an absent list
// gives an empty string, so three camera nodes give "camera-1,camera-2,camera-3" and nullopt gives
// "".
std::string ids(const std::optional<QVSDKResponse::NodeList>& nodes) {
    std::string out;
    for (const auto& node : nodes.value_or(QVSDKResponse::NodeList{})) {
        out += (out.empty() ? "" : ",") + node.value("Id", std::string("?"));
    }
    return out;
}

// One row per data command: the label for the trace, how to issue it, what the server should
// record (command name and full parameter map), the log message expected, and a summary of the
// reply with the value it should have.
struct DataCommand {
    const char* method;
    Call call;
    // The name the session server records, which can differ from the method: getAlarms and
    // getAlarm both send GetAlarmList.
    std::string commandName;
    // The complete parameter map the server should see; an empty map also means the request's
    // parameters() holds no value.
    Parameters parameters;
    /// The message of the command's Info line, as the logger renders its values.
    std::string logged;
    /// What the caller reads from the reply, summed up.
    std::function<std::string(const QVSDKResponse&)> content;
    // Compared with content applied to the reply, so it must match what the session fixture
    // answers for this command.
    std::string expectedContent;
};

// Builds the eight rows; the ids and counts in the expected summaries are those the session
// fixture returns for these arguments.
std::vector<DataCommand> dataCommands() {
    return {
        {"getAllViewsAndCameras",
         [](QVSDKConnection& c, auto s, auto f) { return c.getAllViewsAndCameras(s, f); },
         "GetAllViewsAndCameras",
         {},
         R"(["Will get all views and cameras"])",
         [](const QVSDKResponse& r) { return ids(r.endpoints()) + " " + std::to_string(r.items().has_value()); },
         "camera-1,camera-2,camera-3 1"},
        {"getSubviewsOfView",
         [](QVSDKConnection& c, auto s, auto f) { return c.getSubviewsOfView("view-1", s, f); },
         "GetViews",
         {{"ViewId", "view-1"}, {"ProcessingMessage", "No"}},
         R"(["Will get subviews of %@", "view-1"])",
         [](const QVSDKResponse& r) { return ids(r.responseItems()); },
         "view-1-1,camera-1"},
        {"getOutputsAndEvents",
         [](QVSDKConnection& c, auto s, auto f) { return c.getOutputsAndEvents("camera-1", s, f); },
         "GetOutputsAndEvents",
         {{"CameraId", "camera-1"}, {"ProcessingMessage", "No"}},
         R"(["Getting O&E for: ", "camera-1"])",
         [](const QVSDKResponse& r) {
             // An absent list counts as zero, so "2" needs the reply to carry two output/event
             // nodes.
             return std::to_string(r.outputsAndEvents().value_or(QVSDKResponse::NodeList{}).size());
         },
         "2"},
        {"requestActivate",
         [](QVSDKConnection& c, auto s, auto f) { return c.requestActivate("event-1", "Pulse", s, f); },
         "RequestActivation",
         {{"ObjectId", "event-1"}, {"TriggerType", "Pulse"}, {"ProcessingMessage", "No"}},
         R"(["Activating Output/Event ", "event-1"])",
         [](const QVSDKResponse&) { return std::string("ok"); },
         "ok"},
        {"getAlarms",
         [](QVSDKConnection& c, auto s, auto f) {
             // Every argument maps to one parameter: 10 becomes Count "10", true becomes MyAlarms
             // "Yes", and the strings go through unchanged, plus ProcessingMessage "No".
             return c.getAlarms(10, "2024-05-01 12:00:00", "Newer", true, "Closed;Acknowledged", "3;4", s, f);
         },
         "GetAlarmList",
         {{"Count", "10"},
          {"Timestamp", "2024-05-01 12:00:00"},
          {"Operator", "Newer"},
          {"MyAlarms", "Yes"},
          {"State", "Closed;Acknowledged"},
          {"Priority", "3;4"},
          {"ProcessingMessage", "No"}},
         R"(["Requesting 10 alarms timestamp: 2024-05-01 12:00:00 myAlarms: Yes excluded states: Closed;Acknowledged, excluded priorities: 3;4"])",
         [](const QVSDKResponse& r) { return ids(r.alarms()); },
         "alarm-1,alarm-2,alarm-3"},
        {"getAlarm",
         [](QVSDKConnection& c, auto s, auto f) { return c.getAlarm("alarm-2", s, f); },
         "GetAlarmList",
         {{"AlarmId", "alarm-2"}, {"ProcessingMessage", "No"}},
         R"(["Requesting alarm with id: ", "alarm-2"])",
         [](const QVSDKResponse& r) { return ids(r.alarms()); },
         "alarm-2"},
        {"getAlarmDataSettings",
         [](QVSDKConnection& c, auto s, auto f) { return c.getAlarmDataSettings(s, f); },
         "GetAlarmDataSettings",
         {},
         R"(["Getting alarm data settings"])",
         [](const QVSDKResponse& r) { return ids(r.alarmDataSettings()); },
         "state-new,state-closed,priority-1"},
        {"acknowledgeAlarm",
         [](QVSDKConnection& c, auto s, auto f) { return c.acknowledgeAlarm("alarm-1", s, f); },
         "AcknowledgeAlarm",
         {{"Id", "alarm-1"}, {"ProcessingMessage", "No"}},
         R"(["Acknowledging alarm with id: ", "alarm-1"])",
         [](const QVSDKResponse&) { return std::string("ok"); },
         "ok"},
    };
}

/// The lines whose message is `message`.
std::vector<std::string> linesWithMessage(const LogCapture& logged, const std::string& message) {
    // A line matches only when it ends with "> " and the whole message, so the message must be the
    // entire tail after the logger's separator; a message appearing mid-line is not counted.
    std::vector<std::string> found;
    for (const auto& line : logged.lines()) {
        if (line.ends_with("> " + message)) {
            found.push_back(line);
        }
    }
    return found;
}

// Runs every test twice, with the parameter false and true, each named through transportName.
class DataCommandsTest : public SessionFixture {};
INSTANTIATE_TEST_SUITE_P(Transport, DataCommandsTest, ::testing::Values(false, true), transportName);

TEST_P(DataCommandsTest, EachCommandLogsSendsAndHandsBackTheReply) {
    connectAndLogIn();
    for (const auto& command : dataCommands()) {
        SCOPED_TRACE(command.method);
        // Cleared per command so the success check sees only this command's delegate calls.
        recorder->clear();
        // Created inside the loop so it captures only the lines logged by this command.
        LogCapture logged;
        auto outcome = std::make_shared<Outcome>();

        const auto request = command.call(*connection, succeeded(outcome), failed(outcome));

        // The Info line is checked before awaiting, so it must be written by the time the call
        // returns, and exactly once.
        const auto lines = linesWithMessage(logged, command.logged);
        ASSERT_EQ(lines.size(), 1u) << logged.text();
        EXPECT_NE(lines[0].find("[Info] "), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("[QVSDKConnection+Data.cpp:"), std::string::npos) << lines[0];
        ASSERT_NE(request, nullptr);
        // While unanswered, the request is held in the connection's request set.
        EXPECT_EQ(connection->requests().count(request), 1u);

        await(outcome);

        EXPECT_EQ(recorder->calls, Calls{"success"});
        ASSERT_NE(outcome->response, nullptr);
        EXPECT_EQ(outcome->response->request(), request);
        EXPECT_EQ(command.content(*outcome->response), command.expectedContent);
        // Once answered, the request leaves the set again.
        EXPECT_EQ(connection->requests().count(request), 0u);
        // The last command the server recorded is taken to be the one just sent.
        const auto sent = session->commands().back();
        EXPECT_EQ(sent.name, command.commandName);
        EXPECT_EQ(sent.connectionId, connection->id());
        EXPECT_EQ(parameterMap(sent), command.parameters);
        EXPECT_EQ(request->parameters().has_value(), !command.parameters.empty());
        // A successful data command leaves the logged-in state untouched.
        EXPECT_EQ(connection->state(), QVSDKConnectionState::loggedIn);
    }
}

// Zero and negative counts and a false flag are sent as given rather than replaced or dropped.
TEST_P(DataCommandsTest, AlarmListSendsEveryParameterAsGiven) {
    struct Case {
        std::int64_t count;
        bool myAlarms;
        std::string count_text;
        std::string myAlarmsText;
    };
    connectAndLogIn();
    // 0 with false must give Count "0" and MyAlarms "No"; -1 with true must give "-1" and "Yes".
    for (const Case& c : {Case{0, false, "0", "No"}, Case{-1, true, "-1", "Yes"}}) {
        SCOPED_TRACE(c.count);
        LogCapture logged;
        auto outcome = std::make_shared<Outcome>();

        connection->getAlarms(c.count, "", "", c.myAlarms, "", "", succeeded(outcome), failed(outcome));
        await(outcome);

        // Empty strings are still sent as keys with empty values, so the map keeps all seven
        // entries.
        EXPECT_EQ(parameterMap(session->commands().back()), (Parameters{{"Count", c.count_text},
                                                                        {"Timestamp", ""},
                                                                        {"Operator", ""},
                                                                        {"MyAlarms", c.myAlarmsText},
                                                                        {"State", ""},
                                                                        {"Priority", ""},
                                                                        {"ProcessingMessage", "No"}}));
        // With every string empty the message keeps its fixed words, so "timestamp:" is followed
        // by two spaces and "states:" by ", excluded".
        EXPECT_EQ(linesWithMessage(logged, "[\"Requesting " + c.count_text + " alarms timestamp:  myAlarms: " +
                                               c.myAlarmsText + " excluded states: , excluded priorities: \"]")
                      .size(),
                  1u)
            << logged.text();
    }
}

TEST_P(DataCommandsTest, ServerFailuresReachTheCallerAndAForgottenSessionTheConnection) {
    connectAndLogIn();
    auto unknown = std::make_shared<Outcome>();
    // An alarm id the server does not know fails with code 3 in QVSDKResponseErrorDomain, which
    // reaches only the caller and leaves the connection logged in.
    connection->getAlarm("alarm-404", succeeded(unknown), failed(unknown));
    await(unknown);
    EXPECT_EQ(recorder->calls, Calls{"failure:QVSDKResponseErrorDomain/3"});
    EXPECT_EQ(connection->state(), QVSDKConnectionState::loggedIn);

    // After this the server rejects the connection's id, and code 12 is reported to the connection
    // (state 7 and wrongConnectionIdWithError) before the caller's failure handler.
    session->forgetSessions();
    recorder->clear();
    auto forgotten = std::make_shared<Outcome>();
    connection->getSubviewsOfView("view-1", succeeded(forgotten), failed(forgotten));
    await(forgotten);
    EXPECT_EQ(recorder->calls, (Calls{"updateState:7", "wrongConnectionIdWithError:QVSDKResponseErrorDomain/12",
                                      "failure:QVSDKResponseErrorDomain/12"}));

    // Without handlers the outcome reaches the caller in no way, but the connection still hears of it.
    recorder->clear();
    // With no handlers, completion is seen only through the request's response becoming set.
    const auto request = connection->getAllViewsAndCameras(nullptr, nullptr);
    ASSERT_NE(request, nullptr);
    ASSERT_TRUE(waitUntil([&] { return request->response() != nullptr; }));
    EXPECT_EQ(recorder->calls, (Calls{"updateState:7", "wrongConnectionIdWithError:QVSDKResponseErrorDomain/12"}));
}

// On a connection never connected, each command logs, fails and calls its failure handler before
// the call returns.
TEST(DataCommandsWithoutAddressTest, EachCommandLogsAndFailsBeforeItReturns) {
    const auto connection = QVSDKConnection::create();
    for (const auto& command : dataCommands()) {
        SCOPED_TRACE(command.method);
        LogCapture logged;
        std::optional<QVSDKError> failure;

        // Success is nullptr; the failure handler writes into the local by reference, which is
        // safe only because it runs before the call returns.
        const auto request = command.call(*connection, nullptr, [&](const QVSDKError& error) { failure = error; });

        EXPECT_EQ(linesWithMessage(logged, command.logged).size(), 1u) << logged.text();
        ASSERT_NE(request, nullptr);
        // Already set straight after the call, which shows the failure was delivered
        // synchronously.
        ASSERT_TRUE(failure.has_value());
        // The delivered error carries the domain and code of the request's default error.
        EXPECT_EQ(failure->domain(), request->defaultError().domain());
        EXPECT_EQ(failure->code(), request->defaultError().code());
        EXPECT_TRUE(failure->localizedDescription().value_or("").starts_with("The connection has no command URL"));
        // A request that fails this way is never added to the connection's request set.
        EXPECT_TRUE(connection->requests().empty());
    }
}

}  // namespace
}  // namespace qvsdk::test
