// The type-level façade against the session server: which requests it hands back, the
// connect-then-log-in chains, the shared connection read anew at every step, a host's own façade
// that replaces operations, and the logger set-up.

#include "connection/SessionFixture.h"

#include "qvsdk/api/QVMobileSDK.h"
#include "qvsdk/logging/QVSDKLogger.h"
#include "qvsdk/transport/Models/QVSDKServerInfo.h"
#include "qvsdk/platform/URL.h"
#include "qvsdk/video/QVSDKCameraPTZPreset.h"

#include <algorithm>
#include <iterator>
#include <type_traits>

namespace qvsdk::test {
namespace {

using Request = std::shared_ptr<QVSDKRequest>;
using Parameters = std::map<std::string, std::string>;

// What the caller gets back at once: nothing for the connect operations, the chains and the camera
// list; the request for the rest; the log-in's request may be none.
static_assert(std::is_void_v<decltype(QVMobileSDK::connect(nullptr, nullptr))>);
// Checked at compile time, so a façade change that made this connect operation hand back a request
// breaks the build here. decltype does not evaluate its operand, so the empty texts and null
// handlers only pick the overload and are never passed at run time.
static_assert(std::is_void_v<decltype(QVMobileSDK::connectWithURLString("", nullptr, nullptr))>);
static_assert(std::is_void_v<decltype(QVMobileSDK::connectWithServerInfo(nullptr, nullptr, nullptr))>);
static_assert(std::is_void_v<decltype(QVMobileSDK::connectAndLoginForURLString("", "", "", true, nullptr, nullptr))>);
static_assert(
    std::is_void_v<decltype(QVMobileSDK::connectAndLoginForServerInfo(nullptr, "", "", true, nullptr, nullptr))>);
static_assert(std::is_void_v<decltype(QVMobileSDK::getAllViewsAndCameras(nullptr, nullptr))>);
static_assert(std::is_void_v<decltype(QVMobileSDK::requestStream({}, nullptr, nullptr))>);
// Both disconnect overloads must return the request: the one without handlers is what the
// disconnect test and the host façade below call.
static_assert(std::is_same_v<decltype(QVMobileSDK::disconnect()), Request>);
static_assert(std::is_same_v<decltype(QVMobileSDK::disconnect(nullptr, nullptr)), Request>);
static_assert(std::is_same_v<decltype(QVMobileSDK::loginForUsername("", "", true, nullptr, nullptr)), Request>);
// The features are optional: nothing until a LogIn has stored them on the shared connection, as
// the server features test below shows.
static_assert(std::is_same_v<decltype(QVMobileSDK::serverFeatures()), std::optional<QVSDKConnection::Features>>);
// Its chains call its own operations, so a class derived from it could replace none of them: a host's
// façade derives from QVMobileSDKBase (tests/api/compile_fail shows the compiler refusing the other way).
static_assert(std::is_final_v<QVMobileSDK>);

/// A host's own façade: it counts its connects and disconnects and logs in with the real account
/// whenever the application names the alias "operator".
class HostSDK : public QVMobileSDKBase<HostSDK> {
public:
    // Static because the host façade's operations are static; SetUp clears it before each test. It
    // records each overridden operation in the order the base's chains reach them.
    static inline std::vector<std::string> trace;

    using QVMobileSDKBase::disconnect;

    // Records, then forwards to the base. The chain test expects "connect" before
    // "login:operator", which shows that the base, given HostSDK as its template argument, calls
    // this override from its chains instead of its own connect.
    static void connect(QVSDKSuccessHandler successHandler, QVSDKFailureHandler failureHandler) {
        trace.emplace_back("connect");
        QVMobileSDKBase::connect(std::move(successHandler), std::move(failureHandler));
    }
    // Declaring this overload would hide the base's handler-less disconnect; the using-declaration
    // above keeps it visible. HostSDK::disconnect() still lands here, because the trace then shows
    // "disconnect".
    static Request disconnect(QVSDKSuccessHandler successHandler, QVSDKFailureHandler failureHandler) {
        trace.emplace_back("disconnect");
        return QVMobileSDKBase::disconnect(std::move(successHandler), std::move(failureHandler));
    }
    // Reached from the base's connect-and-log-in chains as well as from direct calls, for both the
    // URL-text and the server-info form.
    static Request loginForUsername(const std::string& username, const std::string& password, bool shouldSave,
                                    QVSDKSuccessHandler successHandler, QVSDKFailureHandler failureHandler) {
        // Records the name the application passed, before the alias is swapped, so the trace reads
        // "login:operator" while the server sees the real account.
        trace.push_back("login:" + username);
        // Only the exact text "operator" is replaced, and then name and password both are: the
        // "alias" password the test passes never reaches the server.
        const bool alias = username == "operator";
        return QVMobileSDKBase::loginForUsername(alias ? kPlainUser.name : username,
                                                 alias ? kPlainUser.password : password, shouldSave,
                                                 std::move(successHandler), std::move(failureHandler));
    }
};

// Each test runs over both transports; secure() gives the current one, and SessionFixture provides
// the server, the session, the connection and the recorder.
class QVMobileSDKTest : public SessionFixture {
protected:
    // The base SetUp runs first so that `connection` exists before it is shared; every QVMobileSDK
    // call in these tests then reaches it.
    void SetUp() override {
        SessionFixture::SetUp();
        // The façade has no connection argument: it acts on whichever connection is shared at the
        // moment of each call.
        QVSDKConnection::setSharedConnection(connection);
        // The trace is static, so it would otherwise carry entries over from the previous test.
        HostSDK::trace.clear();
    }

    // The shared connection is dropped before the fixture tears its connection down, so nothing
    // reached through the façade afterwards finds a half-destroyed one.
    void TearDown() override {
        QVSDKConnection::setSharedConnection(nullptr);
        SessionFixture::TearDown();
    }

    // The chain test compares the connection's stored URL with this exact text.
    std::string commandURL() const { return server.url(QVSDKTallowmereQuorvelEndPoint); }

    // Points at the same loopback server as commandURL(), so the server-info chains and the
    // URL-text chains are checked against one session.
    std::shared_ptr<QVSDKServerInfo> serverInfo() const {
        auto info = QVSDKServerInfo::create("127.0.0.1", server.port());
        // Copies the test parameter, so a secure run connects securely in the server-info form as
        // well.
        info->setIsSecureConnection(secure());
        return info;
    }

    /// The parameters the server received with the last command `name`, without the one every
    /// command carries.
    Parameters lastParameters(const std::string& name) const {
        // Every command the server received under this name; only the last one is compared.
        auto commands = received(name);
        if (commands.empty()) {
            // A marker map instead of an empty one: a command with no parameters of its own
            // (GetAlarmDataSettings expects {}) would otherwise pass when it never arrived, and
            // the failure message names the missing command.
            return {{"(missing)", name}};
        }
        // The last command wins, so the GetAlarmList of the getAlarm row is compared, not the one
        // the getAlarms row sent before it.
        auto parameters = parameterMap(commands.back());
        // Dropped because every command carries it, so each row lists only the parameters of its
        // own operation.
        parameters.erase("ProcessingMessage");
        return parameters;
    }

    // Counts recorder entries equal to the whole text; used to prove a handler ran exactly once.
    std::size_t count(const std::string& call) const {
        return static_cast<std::size_t>(std::count(recorder->calls.begin(), recorder->calls.end(), call));
    }
    // Index of the first matching entry, or the number of entries when there is none.
    std::ptrdiff_t position(const std::string& call) const {
        return std::find(recorder->calls.begin(), recorder->calls.end(), call) - recorder->calls.begin();
    }
};
// Instantiates every TEST_P with false and then true; transportName turns the flag into the test
// name suffix.
INSTANTIATE_TEST_SUITE_P(Transport, QVMobileSDKTest, ::testing::Values(false, true), transportName);

// One table row: an operation, the command it must send and the exact parameters that command must
// carry.
struct Forwarded {
    const char* operation;
    /// Calls the façade; returns what it handed back, or none for an operation that returns nothing.
    std::function<Request(QVSDKSuccessHandler, QVSDKFailureHandler)> call;
    // False for operations that return nothing; their lambda returns an empty Request, so the row
    // then expects nullptr back.
    bool returnsRequest;
    std::string commandName;
    Parameters parameters;
};

// Each row must start exactly one request on the shared connection, hand it back when it returns
// one, and send exactly the listed parameters.
TEST_P(QVMobileSDKTest, OperationsReachTheSharedConnectionWithTheirArgumentsInOrder) {
    // Arguments are distinct per row ("view-2", "camera-1", count 7, false sent as "No") so that a
    // swapped or dropped argument shows in the parameter map.
    const std::vector<Forwarded> rows = {
        {"getAllViewsAndCameras",
         [](auto s, auto f) {
             QVMobileSDK::getAllViewsAndCameras(s, f);
             return Request();
         },
         false, "GetAllViewsAndCameras", {}},
        {"getSubviewsOfView", [](auto s, auto f) { return QVMobileSDK::getSubviewsOfView("view-2", s, f); }, true,
         "GetViews", {{"ViewId", "view-2"}}},
        {"getOutputsAndEvents", [](auto s, auto f) { return QVMobileSDK::getOutputsAndEvents("camera-1", s, f); },
         true, "GetOutputsAndEvents", {{"CameraId", "camera-1"}}},
        {"requestActivate", [](auto s, auto f) { return QVMobileSDK::requestActivate("event-1", "Pulse", s, f); },
         true, "RequestActivation", {{"ObjectId", "event-1"}, {"TriggerType", "Pulse"}}},
        {"getAlarms",
         [](auto s, auto f) { return QVMobileSDK::getAlarms(7, "2024-05-01 12:00:00", "Older", false, "Closed", "4", s, f); },
         true, "GetAlarmList",
         {{"Count", "7"},
          {"Timestamp", "2024-05-01 12:00:00"},
          {"Operator", "Older"},
          {"MyAlarms", "No"},
          {"State", "Closed"},
          {"Priority", "4"}}},
        {"getAlarm", [](auto s, auto f) { return QVMobileSDK::getAlarm("alarm-3", s, f); }, true, "GetAlarmList",
         {{"AlarmId", "alarm-3"}}},
        {"getAlarmDataSettings", [](auto s, auto f) { return QVMobileSDK::getAlarmDataSettings(s, f); }, true,
         "GetAlarmDataSettings", {}},
        {"acknowledgeAlarm", [](auto s, auto f) { return QVMobileSDK::acknowledgeAlarm("alarm-1", s, f); }, true,
         "AcknowledgeAlarm", {{"Id", "alarm-1"}}},
    };
    // Every operation needs a logged-in session; the rows then run one after another on that same
    // session.
    connectAndLogIn();

    for (const auto& row : rows) {
        SCOPED_TRACE(row.operation);
        // A snapshot taken before the call: its difference from the set after the call is what
        // this row started.
        const auto before = connection->requests();
        auto outcome = std::make_shared<Outcome>();
        const Request returned = row.call(succeeded(outcome), failed(outcome));

        std::vector<Request> started;
        // Exactly one new entry proves the command went out on the shared connection and not on
        // another.
        std::ranges::set_difference(connection->requests(), before, std::back_inserter(started));
        ASSERT_EQ(started.size(), 1u) << "the command did not start on the shared connection";
        const Request pending = started[0];
        EXPECT_EQ(pending->commandName(), row.commandName);
        // For a returning operation the handed-back request must be that very pending one, not a
        // copy or a second request.
        EXPECT_EQ(returned, row.returnsRequest ? pending : nullptr);

        // Waits for the handlers, so that the server has received the command before its
        // parameters are read.
        await(outcome);
        ASSERT_TRUE(outcome->response) << (outcome->error ? outcome->error->debugDescription() : "");
        // A full map comparison: an extra, missing or reformatted parameter fails the row.
        EXPECT_EQ(lastParameters(row.commandName), row.parameters);
    }
}

// One steering row: these operations return nothing and all go out as ChangeStream.
struct Steered {
    const char* operation;
    std::function<void(const std::string& videoId, QVSDKSuccessHandler, QVSDKFailureHandler)> call;
    /// The command's own parameters (besides "VideoId" and "ProcessingMessage").
    Parameters parameters;
};

// Each steering or camera move must send one ChangeStream for the opened stream, carrying its
// VideoId and the listed parameters.
TEST_P(QVMobileSDKTest, SteeringAndCameraMovesReachTheSharedConnectionWithTheirArguments) {
    const auto preset = QVSDKCameraPTZPreset::create();
    preset->setDisplayName("Gate");
    // The size row shows how values are sent: the rectangle {{10, 20}, {30, 40}} is origin and
    // size, so right is 10 + 30 = 40 and bottom is 20 + 40 = 60, sent without a decimal point,
    // while the left, top and destination values keep ".0".
    const std::vector<Steered> rows = {
        {"changeStream fps", [](auto& v, auto s, auto f) { QVMobileSDK::changeStream(v, 12, s, f); }, {{"Fps", "12"}}},
        {"changeStream size",
         [](auto& v, auto s, auto f) { QVMobileSDK::changeStream(v, Size{320, 240}, Rect{{10, 20}, {30, 40}}, s, f); },
         {{"DestWidth", "320.0"},
          {"DestHeight", "240.0"},
          {"SrcLeft", "10.0"},
          {"SrcTop", "20.0"},
          {"SrcRight", "40"},
          {"SrcBottom", "60"}}},
        {"changeStreamPlaySpeed", [](auto& v, auto s, auto f) { QVMobileSDK::changeStreamPlaySpeed(v, 0.5f, s, f); },
         {{"Speed", "0.5"}}},
        {"previousSequence", [](auto& v, auto s, auto f) { QVMobileSDK::previousSequence(v, s, f); },
         {{"SeekType", "PrevSeq"}}},
        {"nextSequence", [](auto& v, auto s, auto f) { QVMobileSDK::nextSequence(v, s, f); }, {{"SeekType", "NextSeq"}}},
        {"previousFrame", [](auto& v, auto s, auto f) { QVMobileSDK::previousFrame(v, s, f); },
         {{"SeekType", "PrevFrame"}}},
        {"nextFrame", [](auto& v, auto s, auto f) { QVMobileSDK::nextFrame(v, s, f); }, {{"SeekType", "NextFrame"}}},
        {"seekToTimestamp", [](auto& v, auto s, auto f) { QVMobileSDK::seekToTimestamp(v, 1234, "Bookmark", s, f); },
         {{"SeekType", "Bookmark"}, {"Time", "1234"}}},
        {"seekToTime",
         [](auto& v, auto s, auto f) {
             // A time point 5678 ms after the clock's epoch is expected as Time "5678", so the
             // time travels as milliseconds since the epoch.
             QVMobileSDK::seekToTime(v, std::chrono::system_clock::time_point(std::chrono::milliseconds(5678)), "Any",
                                     s, f);
         },
         {{"SeekType", "Time"}, {"Time", "5678"}}},
        {"moveCamera motion",
         [](auto& v, auto s, auto f) { QVMobileSDK::moveCamera(v, QVSDKPTZMotion::QVSDKPTZMotionZoomIn, s, f); },
         {{"PtzMove", "ZoomIn"}}},
        {"moveCamera preset", [preset](auto& v, auto s, auto f) { QVMobileSDK::moveCamera(v, preset, s, f); },
         {{"PtzPreset", "Gate"}}},
    };
    connectAndLogIn();
    auto opened = std::make_shared<Outcome>();
    // The stream is opened with a raw RequestStream rather than through the façade, so this test
    // depends only on the VideoId the server hands out.
    auto request = QVSDKRequest::create(connection);
    request->setCommandName("RequestStream");
    request->setParameters(
        QVSDKRequest::Parameters{{"CameraId", "camera-2"}, {"SignalType", "Live"}, {"MethodType", "Push"}});
    request->setSuccessHandler(succeeded(opened));
    request->setFailureHandler(failed(opened));
    request->execute();
    await(opened);
    ASSERT_TRUE(opened->response);
    // value_or falls back to an empty map, and operator[] then yields an empty text, so a reply
    // without a VideoId fails at the first parameter comparison rather than crashing.
    const std::string videoId = opened->response->parameters().value_or(QVSDKResponse::Parameters{})["VideoId"];

    for (const auto& row : rows) {
        SCOPED_TRACE(row.operation);
        // These operations return nothing, so the growth of the pending set is the only sign that
        // the command used the shared connection.
        const auto pendingBefore = connection->requests().size();
        auto outcome = std::make_shared<Outcome>();
        row.call(videoId, succeeded(outcome), failed(outcome));
        EXPECT_EQ(connection->requests().size(), pendingBefore + 1) << "not sent on the shared connection";
        await(outcome);
        ASSERT_TRUE(outcome->response) << (outcome->error ? outcome->error->debugDescription() : "");
        // The expected VideoId is added per row so that the table needs only each command's own
        // parameters.
        Parameters expected = row.parameters;
        expected["VideoId"] = videoId;
        EXPECT_EQ(lastParameters("ChangeStream"), expected);
    }
}

/// What a stream request's handlers received.
struct StreamOutcome {
    // Set by either handler, so waitUntil can end on success and on failure alike.
    bool finished = false;
    std::shared_ptr<QVSDKResponse> response;
    std::shared_ptr<QVSDKVideoConnection> video;
    std::optional<QVSDKError> error;
    // Counts handler calls of both kinds: 1 means exactly one report, 2 a double report.
    int calls = 0;
};

// Holds the outcome weakly: a handler the connection runs after the test's outcome is gone writes
// nothing.
QVSDKRequestStreamSuccessHandler streamOpened(const std::shared_ptr<StreamOutcome>& outcome) {
    return [weak = std::weak_ptr(outcome)](const std::shared_ptr<QVSDKResponse>& response,
                                           const std::shared_ptr<QVSDKVideoConnection>& video) {
        // A failed lock means the test has already ended; the call is then not counted.
        if (const auto outcome = weak.lock()) {
            ++outcome->calls;
            outcome->finished = true;
            outcome->response = response;
            outcome->video = video;
        }
    };
}
// Same weak hold as the success side, so a late failure after the test ends is dropped.
QVSDKFailureHandler streamFailed(const std::shared_ptr<StreamOutcome>& outcome) {
    return [weak = std::weak_ptr(outcome)](const QVSDKError& error) {
        if (const auto outcome = weak.lock()) {
            ++outcome->calls;
            outcome->finished = true;
            outcome->error = error;
        }
    };
}

// The caller must receive a pull video connection tied to the reply's VideoId and held by the
// shared connection, and closing it must remove and close it.
TEST_P(QVMobileSDKTest, StreamRequestHandsItsVideoConnectionToTheCallerAndCloseEndsIt) {
    connectAndLogIn();
    auto outcome = std::make_shared<StreamOutcome>();

    // Fields left out keep their defaults; SignalType is never set here, yet "Live" is expected
    // below.
    QVMobileSDK::requestStream({.cameraID = "camera-3",
                                .method = QVSDKVideoConnectionMethod::QVSDKVideoConnectionMethodPull,
                                .fps = 12,
                                .keyFramesOnly = true},
                               streamOpened(outcome), streamFailed(outcome));
    ASSERT_TRUE(waitUntil([&] { return outcome->finished; }));

    ASSERT_NE(outcome->video, nullptr) << (outcome->error ? outcome->error->debugDescription() : "");
    const auto received = lastParameters("RequestStream");
    EXPECT_EQ(received.at("CameraId"), "camera-3");
    EXPECT_EQ(received.at("MethodType"), "Pull");
    EXPECT_EQ(received.at("SignalType"), "Live");
    // The video connection's ID must be the one the server's reply named, not one made up on the
    // caller's side.
    EXPECT_EQ(outcome->video->videoID(), outcome->response->parameters()->at("VideoId"));
    EXPECT_EQ(outcome->video->method(), QVSDKVideoConnectionMethod::QVSDKVideoConnectionMethodPull);
    // The shared connection holds the stream while it is open; the checks after the close show it
    // gives it up then.
    EXPECT_TRUE(connection->videoConnections().contains(outcome->video));

    auto closed = std::make_shared<Outcome>();
    QVMobileSDK::closeVideoConnection(outcome->video, succeeded(closed), failed(closed));
    await(closed);
    ASSERT_TRUE(closed->response);
    // CloseStream must carry only the VideoId besides the parameter every command carries.
    EXPECT_EQ(lastParameters("CloseStream"), (Parameters{{"VideoId", outcome->video->videoID()}}));
    EXPECT_FALSE(connection->videoConnections().contains(outcome->video));
    // The connection both drops the stream from its set and marks it as no longer opened.
    EXPECT_FALSE(outcome->video->isOpened());
}

TEST_P(QVMobileSDKTest, StreamRequestWithoutSuccessHandlerLeavesTheStreamWithTheConnection) {
    // The success handler is the stream's only way to the caller; an empty one is passed on and the
    // connection keeps the stream, unopened, until it is purged or torn down.
    connectAndLogIn();
    // Null handlers are accepted; the stream still comes into being and stays with the connection.
    QVMobileSDK::requestStream({.cameraID = "camera-1"}, nullptr, nullptr);
    // Polling, because with no handlers there is no other event to wait for.
    ASSERT_TRUE(waitUntil([&] { return connection->videoConnections().size() == 1; }));
    EXPECT_EQ(session->commandCount("RequestStream"), 1u);
}

TEST_P(QVMobileSDKTest, CancelledStreamRequestMakesNoStream) {
    connectAndLogIn();
    // The RequestStream stays unanswered, so the request is still pending when it is cancelled.
    session->overrideNext("RequestStream", ScriptedReply::neverAnswer());
    auto outcome = std::make_shared<StreamOutcome>();
    const auto before = connection->requests();

    QVMobileSDK::requestStream({.cameraID = "camera-1"}, streamOpened(outcome), streamFailed(outcome));
    std::vector<Request> started;
    // The difference of the two pending sets is the handle cancelRequestStream needs, since
    // requestStream hands nothing back.
    std::ranges::set_difference(connection->requests(), before, std::back_inserter(started));
    ASSERT_EQ(started.size(), 1u);
    // The cancel comes only after the server has the command, so the cancellation covers a request
    // already sent.
    ASSERT_TRUE(waitUntil([&] { return session->commandCount("RequestStream") == 1; }));

    QVMobileSDK::cancelRequestStream(started[0]);
    ASSERT_TRUE(waitUntil([&] { return outcome->finished; }));
    // Lets any late reply or callback run, so that a count of one below proves no second report
    // followed.
    settle();

    EXPECT_EQ(outcome->calls, 1);
    ASSERT_TRUE(outcome->error);
    // A cancellation is reported through the failure handler with an empty error, and no stream is
    // made.
    EXPECT_TRUE(outcome->error->isEmpty());
    EXPECT_EQ(outcome->video, nullptr);
    EXPECT_TRUE(connection->videoConnections().empty());
}

// The handler-less disconnect still hands back its request, which is pending on the shared
// connection, and the delegates see the full disconnect sequence.
TEST_P(QVMobileSDKTest, DisconnectWithoutHandlersHandsBackTheRequestAndRunsTheDisconnectStates) {
    connectAndLogIn();

    const Request request = QVMobileSDK::disconnect();

    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->commandName(), "Disconnect");
    EXPECT_TRUE(connection->requests().contains(request));
    ASSERT_TRUE(waitUntil([&] { return recorded("connectionDidDisconnect"); }));
    // Exactly these four entries in this order, and nothing else, between the call and the end of
    // the disconnect.
    EXPECT_EQ(recorder->calls,
              (Calls{"updateState:5", "connectionWillDisconnect", "updateState:6", "connectionDidDisconnect"}));
    EXPECT_EQ(received("Disconnect").size(), 1u);
}

TEST_P(QVMobileSDKTest, ChainWithAcceptedConnectAndLogInCallsTheSuccessHandlerOnceWithTheLogInResponse) {
    // Both chain forms run against the same fixture; the recorder is cleared each pass so that
    // positions and counts cover this pass only.
    for (const bool withServerInfo : {false, true}) {
        SCOPED_TRACE(withServerInfo ? "server info" : "URL text");
        recorder->clear();
        auto outcome = std::make_shared<Outcome>();
        if (withServerInfo) {
            QVMobileSDK::connectAndLoginForServerInfo(serverInfo(), kPlainUser.name, kPlainUser.password, true,
                                                      succeeded(outcome), failed(outcome));
        } else {
            QVMobileSDK::connectAndLoginForURLString(commandURL(), kPlainUser.name, kPlainUser.password, true,
                                                     succeeded(outcome), failed(outcome));
        }
        await(outcome);
        // Lets any late callback run, so that a second success call would show in the count below.
        settle();

        ASSERT_TRUE(outcome->response);
        // The LogIn reply carries the features; the Connect reply never reaches the caller.
        const auto features = session->features();
        // The caller receives the LogIn reply, whose parameters are the server's features; the
        // Connect reply is never passed on.
        EXPECT_EQ(outcome->response->parameters(), Parameters(features.begin(), features.end()));
        EXPECT_EQ(count("success"), 1u);
        EXPECT_FALSE(recordedStartingWith("failure:"));
        // The log-in starts inside the Connect success handler, before the delegates hear of the
        // Connect.
        EXPECT_LT(position("updateState:3"), position("connectionDidConnect"));
        EXPECT_LT(position("connectionDidConnect"), position("connectionDidLogIn"));
        EXPECT_LT(position("connectionDidLogIn"), position("success"));
        EXPECT_EQ(connection->state(), QVSDKConnectionState::loggedIn);
        EXPECT_EQ(connection->url()->absoluteString(), commandURL());
        ASSERT_FALSE(session->logIns().empty());
        EXPECT_EQ(session->logIns().back().username, kPlainUser.name);
        // The log-in must carry the connection's ID, so it was sent on the session this chain
        // connected.
        EXPECT_EQ(session->logIns().back().connectionId, connection->id());
    }
}

TEST_P(QVMobileSDKTest, ChainWithRefusedConnectReportsTheConnectErrorOnceAndSendsNoLogIn) {
    // Only the next Connect fails; the LogIn the chain would send afterwards is not scripted.
    session->failNext("Connect", SessionServer::badRequest, "No key");
    auto outcome = std::make_shared<Outcome>();

    QVMobileSDK::connectAndLoginForURLString(commandURL(), kPlainUser.name, kPlainUser.password, true,
                                             succeeded(outcome), failed(outcome));
    await(outcome);
    settle();

    ASSERT_TRUE(outcome->error);
    // The failure carries the server's error code in the response error domain, unchanged by the
    // chain.
    EXPECT_EQ(outcome->error->domain(), "QVSDKResponseErrorDomain");
    EXPECT_EQ(outcome->error->code(), SessionServer::badRequest);
    EXPECT_EQ(recorder->callsStartingWith("failure:").size(), 1u);
    EXPECT_FALSE(recorded("success"));
    // A refused Connect stops the chain before any LogIn reaches the server.
    EXPECT_EQ(session->commandCount("LogIn"), 0u);
}

TEST_P(QVMobileSDKTest, ChainWithRefusedLogInReportsTheLogInErrorOnce) {
    struct Case {
        const char* name;
        SessionUser user;
        int errorCode;
    };
    // Three refusals with three different codes: a wrong password, missing rights and a second
    // step demanded.
    for (const auto& row : {Case{"wrong password", {kPlainUser.name, "wrong"}, SessionServer::invalidCredentials},
                            Case{"restricted user", kRestrictedUser, SessionServer::insufficientUserRights},
                            Case{"PIN user", kPinUser, SessionServer::secondStepAuthenticationRequired}}) {
        SCOPED_TRACE(row.name);
        recorder->clear();
        auto outcome = std::make_shared<Outcome>();

        QVMobileSDK::connectAndLoginForURLString(commandURL(), row.user.name, row.user.password, true,
                                                 succeeded(outcome), failed(outcome));
        await(outcome);
        settle();

        ASSERT_TRUE(outcome->error);
        EXPECT_EQ(outcome->error->code(), row.errorCode);
        EXPECT_EQ(recorder->callsStartingWith("failure:").size(), 1u);
        EXPECT_FALSE(recorded("success"));
        // The Connect succeeded and its delegates were told, even though the chain failed at the
        // log-in.
        EXPECT_TRUE(recorded("connectionDidConnect")) << "the Connect response reached nobody";
    }
}

// The chain reports the second-step demand as a failure; the host then verifies the PIN itself
// through the façade, which logs the shared connection in.
TEST_P(QVMobileSDKTest, ChainLeavesTheSecondStepPinToTheHost) {
    auto outcome = std::make_shared<Outcome>();
    QVMobileSDK::connectAndLoginForURLString(commandURL(), kPinUser.name, kPinUser.password, true,
                                             succeeded(outcome), failed(outcome));
    await(outcome);
    ASSERT_TRUE(outcome->error);
    // The delegate hears that a code is required, apart from the chain's own failure report.
    ASSERT_TRUE(waitUntil([&] { return recorded("connectionCodeRequired"); }));

    auto verified = std::make_shared<Outcome>();
    const Request request = QVMobileSDK::verifySecondStepAuthenticationPin(kPin, succeeded(verified), failed(verified));

    ASSERT_NE(request, nullptr);
    EXPECT_TRUE(connection->requests().contains(request));
    await(verified);
    ASSERT_TRUE(verified->response);
    EXPECT_EQ(connection->state(), QVSDKConnectionState::loggedIn);
    // The verification command carries exactly one parameter of its own.
    EXPECT_EQ(lastParameters("VerifySecondStepAuthenticationPin").size(), 1u);

    auto again = std::make_shared<Outcome>();
    // Asking for a new PIN also hands back its request, named for its command.
    const Request pinRequest = QVMobileSDK::requestSecondStepAuthenticationPin(succeeded(again), failed(again));
    ASSERT_NE(pinRequest, nullptr);
    EXPECT_EQ(pinRequest->commandName(), "RequestSecondStepAuthenticationPin");
    await(again);
}

// The chain's LogIn must go to whichever connection is shared when the Connect reply arrives, not
// the one shared when the chain started.
TEST_P(QVMobileSDKTest, ChainSendsItsLogInToTheConnectionThatIsSharedWhenTheConnectReplyArrives) {
    // A second connection with a session of its own takes the first one's place while the chain's
    // Connect is on its way.
    const auto replacement = QVSDKConnection::create();
    replacement->setupWithURLString(commandURL());
    const auto replacementDelegate = RecordingDelegate::create();
    replacement->addDelegate(replacementDelegate);
    // On the secure transport the replacement first connects only to raise the challenge and is
    // then marked as trusted before it connects for real.
    if (secure()) {
        replacement->connect(nullptr, nullptr);
        ASSERT_TRUE(waitUntil([&] { return !replacementDelegate->callsStartingWith("receiveChallenge").empty(); }));
        replacement->setAuthenticationComplete(true);
    }
    auto connected = std::make_shared<Outcome>();
    replacement->connect(succeeded(connected), failed(connected));
    await(connected);
    ASSERT_TRUE(connected->response);
    recorder->clear();

    auto outcome = std::make_shared<Outcome>();
    QVMobileSDK::connectAndLoginForURLString(commandURL(), kPlainUser.name, kPlainUser.password, true,
                                             succeeded(outcome), failed(outcome));
    // Swapped right after the chain starts and before its Connect reply can be handled, since
    // await has not yet run.
    QVSDKConnection::setSharedConnection(replacement);
    await(outcome);

    ASSERT_TRUE(outcome->response);
    EXPECT_EQ(replacement->state(), QVSDKConnectionState::loggedIn);
    // The original connection is left without a log-in; only the replacement's session is logged
    // in.
    EXPECT_NE(connection->state(), QVSDKConnectionState::loggedIn);
    ASSERT_EQ(session->logIns().size(), 1u);
    EXPECT_EQ(session->logIns()[0].connectionId, replacement->id());
    EXPECT_NE(session->logIns()[0].connectionId, connection->id());

    // The fixture does not own the replacement, so its timer, sessions and delegate are stopped
    // here to keep them out of later tests.
    replacement->stopLiveMessageTimer();
    replacement->stopAllSessions();
    replacement->removeDelegate(replacementDelegate);
}

TEST_P(QVMobileSDKTest, OperationsThatHandBackNothingAreStoppedWithAllOtherSessions) {
    // The Connect is never answered, so the chain stays stuck in its first step.
    session->overrideNext("Connect", ScriptedReply::neverAnswer());
    const auto connectsBefore = session->commandCount("Connect");
    const auto pendingBefore = connection->requests().size();
    auto chain = std::make_shared<Outcome>();
    auto cameras = std::make_shared<Outcome>();

    QVMobileSDK::connectAndLoginForURLString(commandURL(), kPlainUser.name, kPlainUser.password, true,
                                             succeeded(chain), failed(chain));
    QVMobileSDK::getAllViewsAndCameras(succeeded(cameras), failed(cameras));
    // Both operations that hand nothing back still have their requests pending on the shared
    // connection.
    ASSERT_EQ(connection->requests().size(), pendingBefore + 2);
    ASSERT_TRUE(waitUntil([&] { return session->commandCount("Connect") == connectsBefore + 1; }));

    // stopAllSessions must stop these requests too, though the caller was never given them.
    QVMobileSDK::stopAllSessions();
    settle();

    EXPECT_TRUE(connection->requests().empty());
    // Stopping calls neither handler, and the stalled chain never goes on to send its LogIn.
    EXPECT_FALSE(chain->finished);
    EXPECT_FALSE(cameras->finished);
    EXPECT_EQ(session->commandCount("LogIn"), 0u);
}

TEST_P(QVMobileSDKTest, ServerFeaturesAreReadFromWhicheverConnectionIsSharedNow) {
    // No features before any log-in; a Connect stores none either.
    EXPECT_EQ(QVMobileSDK::serverFeatures(), std::nullopt);
    ASSERT_TRUE(connect()->response);
    EXPECT_EQ(QVMobileSDK::serverFeatures(), std::nullopt) << "a Connect stores no features";

    auto outcome = std::make_shared<Outcome>();
    const Request request =
        QVMobileSDK::loginForUsername(kPlainUser.name, kPlainUser.password, false, succeeded(outcome), failed(outcome));
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->commandName(), "LogIn");
    await(outcome);
    const auto features = session->features();
    // After the log-in the façade reads the features the LogIn stored on the shared connection.
    EXPECT_EQ(QVMobileSDK::serverFeatures(), QVSDKConnection::Features(features.begin(), features.end()));

    const auto other = QVSDKConnection::create();
    QVSDKConnection::setSharedConnection(other);
    // A freshly shared connection has none, so the value is read at each call, not cached.
    EXPECT_EQ(QVMobileSDK::serverFeatures(), std::nullopt);
    other->setFeatures(QVSDKConnection::Features{{"SupportsPTZ", "No"}});
    EXPECT_EQ(QVMobileSDK::serverFeatures(), (QVSDKConnection::Features{{"SupportsPTZ", "No"}}));
}

TEST_P(QVMobileSDKTest, LogInThatCannotStartHandsBackNoneAndReportsThroughTheFailureHandler) {
    // A connection that never connected has no session key: the credentials cannot travel.
    QVSDKConnection::setSharedConnection(QVSDKConnection::create());
    std::vector<QVSDKError> failures;

    // The success handler may be null; only the failure handler is given here.
    const Request request = QVMobileSDK::loginForUsername(kPlainUser.name, kPlainUser.password, true, nullptr,
                                                          [&](const QVSDKError& error) { failures.push_back(error); });

    // No request is handed back when the log-in cannot start, and the failure handler runs once
    // with an empty error.
    EXPECT_EQ(request, nullptr);
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_TRUE(failures[0].isEmpty());
    EXPECT_EQ(QVSDKConnection::sharedConnection()->state(), QVSDKConnectionState::disconnected);
    // The state stays disconnected and nothing reaches the server.
    EXPECT_EQ(session->commandCount("LogIn"), 0u);
}

TEST_P(QVMobileSDKTest, DelegatesAndTheTrustFlagGoToTheSharedConnection) {
    auto delegate = RecordingDelegate::create();
    QVMobileSDK::addDelegate(delegate);
    // The delegate is added to the shared connection's own set.
    EXPECT_TRUE(connection->delegates().contains(delegate));

    QVMobileSDK::setAuthenticationComplete(true);
    EXPECT_TRUE(connection->authenticationComplete());
    ASSERT_TRUE(connect()->response);
    // Once added, the delegate hears the shared connection's Connect.
    EXPECT_TRUE(std::find(delegate->calls.begin(), delegate->calls.end(), "connectionDidConnect") !=
                delegate->calls.end());

    QVMobileSDK::removeDelegate(delegate);
    EXPECT_FALSE(connection->delegates().contains(delegate));
    QVMobileSDK::setAuthenticationComplete(false);
    EXPECT_FALSE(connection->authenticationComplete());
}

TEST_P(QVMobileSDKTest, HostFacadeReplacesTheOperationsTheChainsAndConnectOperationsUse) {
    // The stock façade passes the alias on as it is, and the server does not know it.
    auto stock = std::make_shared<Outcome>();
    // The stock façade sends "operator" as the user name, and the server refuses it.
    QVMobileSDK::connectAndLoginForURLString(commandURL(), "operator", "alias", true, succeeded(stock), failed(stock));
    await(stock);
    ASSERT_TRUE(stock->error);
    // The stock chains never reach the host façade's overrides.
    EXPECT_TRUE(HostSDK::trace.empty());

    for (const bool withServerInfo : {false, true}) {
        SCOPED_TRACE(withServerInfo ? "server info" : "URL text");
        HostSDK::trace.clear();
        auto outcome = std::make_shared<Outcome>();
        if (withServerInfo) {
            HostSDK::connectAndLoginForServerInfo(serverInfo(), "operator", "alias", true, succeeded(outcome),
                                                  failed(outcome));
        } else {
            HostSDK::connectAndLoginForURLString(commandURL(), "operator", "alias", true, succeeded(outcome),
                                                 failed(outcome));
        }
        await(outcome);
        ASSERT_TRUE(outcome->response);
        // Both chain forms go through the host's connect and then its log-in, and the substituted
        // account logs in.
        EXPECT_EQ(HostSDK::trace, (Calls{"connect", "login:operator"}));
    }

    HostSDK::trace.clear();
    // The plain connect operation also routes through the host's connect override.
    HostSDK::connectWithURLString(commandURL(), nullptr, nullptr);
    const Request disconnect = HostSDK::disconnect();
    ASSERT_NE(disconnect, nullptr);
    // The host's disconnect() without handlers reaches its handler overload, so one override
    // covers both.
    EXPECT_EQ(HostSDK::trace, (Calls{"connect", "disconnect"}));
}

/// Restores the shared logger's switches when a test ends.
class LoggerSettings {
public:
    // Restores all switches on and no level filter in a destructor, so it runs even when an
    // assertion leaves the test early.
    ~LoggerSettings() {
        log.setup(true, true, true, true, true, true, true, true, std::nullopt);
    }
};

TEST(QVMobileSDKLoggerTest, SetupLoggerPassesEachSwitchToItsPlace) {
    LoggerSettings restore;
    using Getter = bool (SharedLogger::*)() const;
    // showInRelease has no getter here and is listed with nullptr so that the switch index still
    // matches the argument position; the check below skips it.
    const std::vector<std::pair<const char*, Getter>> switches = {
        {"showInDebug", &SharedLogger::enable},           {"showInRelease", nullptr},
        {"showDate", &SharedLogger::showDate},            {"showLevel", &SharedLogger::showLevel},
        {"showBundleName", &SharedLogger::showBundleName}, {"showFileName", &SharedLogger::showFileName},
        {"showLineNubmer", &SharedLogger::showLineNubmer}, {"showFunctionName", &SharedLogger::showFunctionName},
    };
    // Turns on exactly one switch per pass; every other getter must then read false.
    for (std::size_t on = 0; on < switches.size(); ++on) {
        SCOPED_TRACE(switches[on].first);
        bool flags[8] = {};
        flags[on] = true;
        QVMobileSDK::setupLogger(flags[0], flags[1], flags[2], flags[3], flags[4], flags[5], flags[6], flags[7],
                                 std::vector<Level>{Level::Warning});
        for (std::size_t i = 0; i < switches.size(); ++i) {
            if (switches[i].second) {
                // Calls the getter through its member pointer on the shared logger.
                EXPECT_EQ((log.*switches[i].second)(), i == on) << switches[i].first;
            }
        }
        // A level list is passed on as the filter, whichever switch is on.
        EXPECT_EQ(log.showLevels(), (std::optional<std::vector<Level>>{{Level::Warning}}));
    }
}

TEST(QVMobileSDKLoggerTest, SetupLoggerWithoutLevelsRemovesTheFilterAndWithoutShowInDebugSilences) {
    LoggerSettings restore;
    LogCapture capture;
    // A prior filter that would hide info messages, so the next setup must clear it.
    log.showOnlyLevels({Level::Error});

    // Passing no levels removes the filter, so the info message below is shown.
    QVMobileSDK::setupLogger(true, false, false, false, false, false, false, false, std::nullopt);
    log.info("first probe");
    EXPECT_EQ(log.showLevels(), std::nullopt);
    EXPECT_TRUE(capture.contains("first probe"));

    // Every other switch is on, yet showInDebug off keeps even an error message out.
    QVMobileSDK::setupLogger(false, true, true, true, true, true, true, true, std::nullopt);
    log.error("second probe");
    EXPECT_FALSE(capture.contains("second probe"));
}

}  // namespace
}  // namespace qvsdk::test
