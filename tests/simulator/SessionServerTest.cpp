#include "qvsdk/cipher/detail/Base64.h"
#include "qvsdk/cipher/detail/DHEncryption.h"
#include "qvsdk/cipher/detail/PBE.h"
#include "qvsdk/platform/detail/HttpDataTask.h"
#include "qvsdk/platform/detail/HttpSession.h"
#include "qvsdk/platform/detail/UUID.h"
#include "qvsdk/transport/QVSDKConstants.h"
#include "qvsdk/transport/QVSDKResponse.h"
#include "qvsdk/transport/detail/TQXMLParser.h"

#include "support/PathRouter.h"
#include "support/ReplyDocument.h"
#include "support/SessionServer.h"
#include "support/SimulatedServer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

using namespace std::chrono_literals;

namespace qvsdk {
namespace {

using test::FixtureElement;
using test::NameValues;
using test::ScriptedReply;
using test::SessionServer;
using test::SimulatedServer;
using NodeList = QVSDKResponse::NodeList;

constexpr auto kLimit = 20s;
const std::string kDeviceId = "0A1B2C3D-4E5F-4061-8293-A4B5C6D7E8F9";

/// What came back for one command.
struct Reply {
    std::optional<QVSDKError> transportError;
    std::optional<int> status;
    /// The parsed reply, when one with status 200 arrived.
    std::shared_ptr<QVSDKResponse> response;

    std::optional<std::int64_t> errorCode() const {
        return response && response->error() ? std::optional(response->error()->code()) : std::nullopt;
    }
    bool ok() const { return response && !response->error(); }
    std::optional<std::string> parameter(const std::string& name) const {
        if (!response || !response->parameters()) {
            return std::nullopt;
        }
        const auto found = response->parameters()->find(name);
        return found == response->parameters()->end() ? std::nullopt : std::optional(found->second);
    }
};

/// A client that posts command documents the way the library writes them and keeps its own cipher
/// and connection id.
class Client {
public:
    explicit Client(const SimulatedServer& server) : server_(server) {}

    std::optional<std::string> connectionId;
    std::shared_ptr<DHEncryption> dhe;

    Reply send(const std::string& name, const NameValues& parameters = {}) {
        std::string body =
            "<?xml version=\"1.0\" encoding=\"utf-8\"?><Communication "
            "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\">";
        if (connectionId) {
            body += "<ConnectionId>" + test::xmlEscaped(*connectionId) + "</ConnectionId>";
        }
        body += "<Command SequenceId=\"" + std::to_string(sequence_++) + "\"><Type>Request</Type><Name>" +
                test::xmlEscaped(name) + "</Name><InputParams>";
        for (const auto& [key, value] : parameters) {
            body += "<Param Name=\"" + test::xmlEscaped(key) + "\" Value=\"" + test::xmlEscaped(value) + "\" />";
        }
        body += "</InputParams><OutputParams /></Command></Communication>\r\n\r\n";

        auto reply = std::make_shared<std::optional<Reply>>();
        HttpRequest request{*URL::fromString(server_.url(QVSDKTallowmereQuorvelEndPoint)),
                            "POST",
                            {{"Content-Type", "application/xml"}, {"Accept", "application/xml; charset=utf-8"}},
                            {body.begin(), body.end()}};
        // A session per exchange, as the library makes them: a session keeps its challenge handler only
        // while it has tasks in flight.
        const auto session =
            HttpSession::create({}, [](const AuthenticationChallenge&, HttpSession::ChallengeAnswer answer) {
                answer(AuthenticationChallenge::Disposition::useCredential);
            });
        session
            ->dataTask(std::move(request),
                       [reply](auto data, auto status, auto error) {
                           Reply outcome{std::move(error), status, nullptr};
                           if (data && status == 200) {
                               const std::string text(data->begin(), data->end());
                               const auto tree =
                                   TQXMLParser::dictionaryForXMLData(text.substr(0, text.find("\r\n\r\n")));
                               if (tree) {
                                   outcome.response = QVSDKResponse::create(nullptr, *tree);
                               }
                           }
                           *reply = std::move(outcome);
                       })
            ->resume();
        EXPECT_TRUE(RunLoop::main().runUntil([&] { return reply->has_value(); }, kLimit)) << name << ": no reply";
        return reply->value_or(Reply{});
    }

    /// Connect with a fresh cipher; an accepted reply keys it and gives the connection id.
    Reply connect() {
        dhe = DHEncryption::create();
        Reply reply = send("Connect", {{"PublicKey", dhe->publicKeyEncoded()}, {"DeviceId", kDeviceId}});
        if (reply.ok()) {
            if (const auto serverValue = reply.parameter("PublicKey")) {
                dhe->generateSecretKeyFromString(*serverValue);
            }
            connectionId = reply.parameter("ConnectionId");
        }
        return reply;
    }

    Reply logIn(const std::string& username, const std::string& password) {
        return send("LogIn", {{"Username", dhe->encrypt(username).value_or("")},
                              {"Password", dhe->encrypt(password).value_or("")},
                              {"SupportsResampling", "Yes"},
                              {"ClientType", "MobileClient"}});
    }

private:
    const SimulatedServer& server_;
    std::uint64_t sequence_ = 0;
};

std::vector<std::string> ids(const std::optional<NodeList>& nodes) {
    std::vector<std::string> out;
    for (const auto& node : nodes.value_or(NodeList{})) {
        out.push_back(node.value("Id", std::string("(none)")));
    }
    return out;
}

class SessionServerTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override {
        server.setHandler(session);
        server.start();
    }

    SimulatedServer server{SimulatedServer::Options{GetParam(), SimulatedServer::ClientCertificate::none}};
    std::shared_ptr<SessionServer> session = std::make_shared<SessionServer>();
    Client client{server};
};

INSTANTIATE_TEST_SUITE_P(Transport, SessionServerTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Https" : "Http"; });

// --- Connect ---------------------------------------------------------------------------------

TEST_P(SessionServerTest, ConnectAgreesAKeyWithTheClientAndOpensASession) {
    const Reply reply = client.connect();

    ASSERT_TRUE(reply.ok()) << (reply.response && reply.response->error() ? reply.response->error()->debugDescription()
                                                                          : "");
    EXPECT_EQ(reply.parameter("Timeout"), "30");
    EXPECT_EQ(reply.parameter("ServerId"), session->serverId());
    EXPECT_EQ(reply.parameter("EulaAccepted"), std::nullopt);
    ASSERT_TRUE(client.connectionId.has_value());
    EXPECT_TRUE(UUID::fromString(*client.connectionId).has_value()) << *client.connectionId;
    ASSERT_NE(client.dhe->pbe(), nullptr) << "the server's public value did not key the client";

    // Both sides hold the same key: what one encrypts the other decrypts.
    const auto serverCipher = session->cipher(*client.connectionId);
    ASSERT_NE(serverCipher, nullptr);
    EXPECT_EQ(serverCipher->key(), client.dhe->pbe()->key());
    EXPECT_EQ(serverCipher->iv(), client.dhe->pbe()->iv());
    EXPECT_EQ(serverCipher->decrypt(client.dhe->encrypt("from the client").value_or("")), "from the client");
    EXPECT_EQ(client.dhe->decrypt(serverCipher->encrypt("from the server").value_or("")), "from the server");

    const auto info = session->session(*client.connectionId);
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->deviceId, kDeviceId);
    EXPECT_EQ(info->clientPublicKey, client.dhe->publicKeyEncoded());
    EXPECT_FALSE(info->loggedIn);
    EXPECT_EQ(session->lastConnectionId(), client.connectionId);
}

TEST_P(SessionServerTest, EveryConnectOpensAFreshSessionWithAFreshKey) {
    ASSERT_TRUE(client.connect().ok());
    const std::string first = *client.connectionId;
    const auto firstKey = session->cipher(first)->key();

    ASSERT_TRUE(client.connect().ok());  // carries the first id, which stays known by default
    const std::string second = *client.connectionId;

    EXPECT_NE(first, second);
    EXPECT_NE(session->cipher(second)->key(), firstKey);
    EXPECT_EQ(session->sessions().size(), 2u);
    EXPECT_EQ(session->lastConnectionId(), second);
}

TEST_P(SessionServerTest, ConnectCanCloseTheSessionItNames) {
    session->setForgetsSessionOnConnect(true);
    ASSERT_TRUE(client.connect().ok());
    const std::string first = *client.connectionId;

    ASSERT_TRUE(client.connect().ok());

    EXPECT_FALSE(session->session(first).has_value());
    ASSERT_EQ(session->sessions().size(), 1u);
    EXPECT_EQ(session->sessions().front().connectionId, client.connectionId);
}

struct ConnectReplyCase {
    const char* name;
    std::function<void(SessionServer&)> configure;
    std::optional<std::string> timeout;
    std::optional<std::string> serverId;
    std::optional<std::string> eulaAccepted;
    bool publicKey;
};

TEST_P(SessionServerTest, ConnectReplyFollowsTheConfiguration) {
    const std::vector<ConnectReplyCase> cases = {
        {"short time-out", [](SessionServer& s) { s.setTimeout("1"); }, "1", "5B0E8F7A-2C4D-4E1F-9A3B-6D7C8E9F0A1B",
         std::nullopt, true},
        {"agreement refused", [](SessionServer& s) { s.setEulaAccepted("No"); }, "30",
         "5B0E8F7A-2C4D-4E1F-9A3B-6D7C8E9F0A1B", "No", true},
        {"agreement accepted", [](SessionServer& s) { s.setEulaAccepted("Yes"); }, "30",
         "5B0E8F7A-2C4D-4E1F-9A3B-6D7C8E9F0A1B", "Yes", true},
        {"no public key", [](SessionServer& s) { s.setSendsPublicKey(false); }, "30",
         "5B0E8F7A-2C4D-4E1F-9A3B-6D7C8E9F0A1B", std::nullopt, false},
        {"chosen server id", [](SessionServer& s) { s.setServerId("my-server"); }, "30", "my-server", std::nullopt,
         true},
        {"no server id", [](SessionServer& s) { s.setServerId(std::nullopt); }, "30", std::nullopt, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        session = std::make_shared<SessionServer>();
        server.setHandler(session);
        c.configure(*session);

        const Reply reply = client.connect();

        ASSERT_TRUE(reply.ok());
        EXPECT_EQ(reply.parameter("Timeout"), c.timeout);
        EXPECT_EQ(reply.parameter("ServerId"), c.serverId);
        EXPECT_EQ(reply.parameter("EulaAccepted"), c.eulaAccepted);
        EXPECT_EQ(reply.parameter("PublicKey").has_value(), c.publicKey);
        EXPECT_EQ(reply.parameter("ConnectionId"), session->lastConnectionId());
    }
}

TEST_P(SessionServerTest, ConnectWithoutAUsablePublicValueOpensNoSession) {
    const auto wireForm = DHEncryption::create()->publicKeyEncoded();
    auto withoutZero = dataByDecodingBase64(wireForm).value();
    withoutZero.pop_back();
    const struct {
        const char* name;
        NameValues parameters;
    } cases[] = {
        {"missing", {{"DeviceId", kDeviceId}}},
        {"not Base64", {{"PublicKey", "not Base64!"}, {"DeviceId", kDeviceId}}},
        {"without its zero byte", {{"PublicKey", base64StringWithLineLength(withoutZero, 0)}, {"DeviceId", kDeviceId}}},
        {"the value 1", {{"PublicKey", "AQA="}, {"DeviceId", kDeviceId}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Reply reply = client.send("Connect", c.parameters);
        EXPECT_EQ(reply.errorCode(), SessionServer::badRequest);
        EXPECT_FALSE(reply.parameter("ConnectionId").has_value());
    }
    EXPECT_TRUE(session->sessions().empty());
}

// --- Log-in and second-step PIN ----------------------------------------------------------------

TEST_P(SessionServerTest, LogInDecryptsTheCredentialsAndAnswersPerUser) {
    session->addUser("alice", "secret");
    session->addUser("bob", "pw-b", SessionServer::LogInOutcome::secondStepRequired);
    session->addUser("carol", "pw-c", SessionServer::LogInOutcome::insufficientRights);
    session->addUser("dave", "pw-d", SessionServer::LogInOutcome::onlyTwoStepUsers);
    session->setFeatures({{"SupportsX", "Yes"}});
    const struct {
        const char* username;
        const char* password;
        std::optional<int> code;
        bool features;
        bool loggedIn;
    } cases[] = {
        {"alice", "secret", std::nullopt, true, true},
        {"alice", "Secret", SessionServer::invalidCredentials, false, false},
        {"mallory", "secret", SessionServer::invalidCredentials, false, false},
        {"bob", "pw-b", SessionServer::secondStepAuthenticationRequired, true, false},
        {"carol", "pw-c", SessionServer::insufficientUserRights, false, false},
        {"dave", "pw-d", SessionServer::onlyTwoStepUsersAllowed, false, false},
    };
    ASSERT_TRUE(client.connect().ok());
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.username) + " / " + c.password);
        const Reply reply = client.logIn(c.username, c.password);

        EXPECT_EQ(reply.errorCode(), c.code);
        EXPECT_EQ(reply.parameter("SupportsX"), c.features ? std::optional<std::string>("Yes") : std::nullopt);
        EXPECT_EQ(session->session(*client.connectionId)->loggedIn, c.loggedIn);

        const auto attempt = session->logIns().back();
        EXPECT_EQ(attempt.connectionId, client.connectionId);
        EXPECT_EQ(attempt.username, c.username);
        EXPECT_EQ(attempt.password, c.password);
        EXPECT_EQ(attempt.errorCode, c.code);
        EXPECT_NE(attempt.usernameCiphertext, c.username) << "the user name travelled in clear";
        EXPECT_EQ(attempt.passwordCiphertext, client.dhe->encrypt(c.password));
    }
}

TEST_P(SessionServerTest, CredentialsEncryptedUnderAnotherKeyAreRefused) {
    session->addUser("alice", "secret");
    ASSERT_TRUE(client.connect().ok());
    client.dhe = DHEncryption::create();  // keyed from the server's value, but with another key pair
    client.dhe->generateSecretKeyFromString(DHEncryption::create()->publicKeyEncoded());

    const Reply reply = client.logIn("alice", "secret");

    EXPECT_EQ(reply.errorCode(), SessionServer::invalidCredentials);
    ASSERT_EQ(session->logIns().size(), 1u);
    EXPECT_NE(session->logIns().front().username, "alice");
}

TEST_P(SessionServerTest, SecondStepPinCompletesTheLogIn) {
    session->addUser("bob", "pw-b", SessionServer::LogInOutcome::secondStepRequired);
    session->setPin("9876");
    ASSERT_TRUE(client.connect().ok());

    ASSERT_EQ(client.logIn("bob", "pw-b").errorCode(), SessionServer::secondStepAuthenticationRequired);
    EXPECT_TRUE(session->session(*client.connectionId)->awaitingPin);
    EXPECT_TRUE(client.send("RequestSecondStepAuthenticationPin").ok());

    const Reply wrong = client.send("VerifySecondStepAuthenticationPin", {{"SecondStepAuthenticationPin", "1234"}});
    EXPECT_EQ(wrong.errorCode(), SessionServer::incorrectSecondStepAuthenticationPin);
    EXPECT_FALSE(session->session(*client.connectionId)->loggedIn);

    const Reply right = client.send("VerifySecondStepAuthenticationPin", {{"SecondStepAuthenticationPin", "9876"}});
    EXPECT_TRUE(right.ok());
    EXPECT_EQ(right.parameter("SupportsAlarms"), "Yes");
    const auto info = session->session(*client.connectionId);
    EXPECT_TRUE(info->loggedIn);
    EXPECT_FALSE(info->awaitingPin);
    EXPECT_EQ(info->user, "bob");
}

// --- Sessions and connection ids ---------------------------------------------------------------

TEST_P(SessionServerTest, CommandsOutsideAKnownSessionGetError12) {
    ASSERT_EQ(client.send("LiveMessage").errorCode(), SessionServer::wrongConnectionId);  // no id at all
    client.connectionId = "00000000-0000-0000-0000-000000000000";
    ASSERT_EQ(client.send("GetAlarmDataSettings").errorCode(), SessionServer::wrongConnectionId);

    ASSERT_TRUE(client.connect().ok());
    ASSERT_TRUE(client.send("LiveMessage").ok());
    session->forgetSessions();

    EXPECT_EQ(client.send("LiveMessage").errorCode(), SessionServer::wrongConnectionId);
    EXPECT_EQ(client.send("LogIn").errorCode(), SessionServer::wrongConnectionId);
    EXPECT_TRUE(client.send("Disconnect").ok()) << "Disconnect is answered whatever its id";
    EXPECT_TRUE(session->sessions().empty());
}

TEST_P(SessionServerTest, DisconnectClosesTheSessionItNamesAndIsAnsweredWithoutOne) {
    ASSERT_TRUE(client.connect().ok());
    const std::string id = *client.connectionId;

    EXPECT_TRUE(client.send("Disconnect").ok());
    EXPECT_FALSE(session->session(id).has_value());
    EXPECT_EQ(client.send("LiveMessage").errorCode(), SessionServer::wrongConnectionId);

    client.connectionId.reset();
    EXPECT_TRUE(client.send("Disconnect").ok());
}

TEST_P(SessionServerTest, RecordsEveryCommandInOrder) {
    ASSERT_TRUE(client.connect().ok());
    client.send("GetViews", {{"ViewId", "view-1"}, {"ProcessingMessage", "No"}});
    session->forgetSessions();
    client.send("LiveMessage");
    client.send("NoSuchCommand");

    const auto commands = session->commands();
    ASSERT_EQ(commands.size(), 4u);
    EXPECT_EQ(session->commandNames(),
              (std::vector<std::string>{"Connect", "GetViews", "LiveMessage", "NoSuchCommand"}));
    EXPECT_EQ(commands[0].connectionId, std::nullopt);
    EXPECT_EQ(commands[0].sequenceId, "0");
    EXPECT_EQ(commands[0].parameter("DeviceId"), kDeviceId);
    EXPECT_EQ(commands[0].errorCode, std::nullopt);
    EXPECT_EQ(commands[1].connectionId, client.connectionId);
    EXPECT_EQ(commands[1].parameters, (NameValues{{"ViewId", "view-1"}, {"ProcessingMessage", "No"}}));
    EXPECT_EQ(commands[2].errorCode, SessionServer::wrongConnectionId);
    EXPECT_EQ(commands[3].errorCode, SessionServer::wrongConnectionId);
    EXPECT_EQ(session->commandCount("LiveMessage"), 1u);
}

TEST_P(SessionServerTest, UnknownCommandOfAKnownSessionIsRefused) {
    ASSERT_TRUE(client.connect().ok());
    EXPECT_EQ(client.send("NoSuchCommand").errorCode(), SessionServer::unknownCommand);
}

// --- Keep-alive and notifications --------------------------------------------------------------

TEST_P(SessionServerTest, EachQueuedNotificationTravelsWithExactlyOneLiveMessage) {
    ASSERT_TRUE(client.connect().ok());
    session->queueNotification(FixtureElement{{{"Id", "n-1"}, {"Text", "Door <opened>"}}, {}});
    session->queueNotification(
        FixtureElement{{{"Id", "n-2"}}, {FixtureElement{{{"Type", "Alarm"}, {"Id", "alarm-1"}}, {}}}});

    const Reply first = client.send("LiveMessage");
    const Reply second = client.send("LiveMessage");
    const Reply third = client.send("LiveMessage");

    ASSERT_TRUE(first.ok());
    ASSERT_TRUE(first.response->notification().has_value());
    EXPECT_EQ(first.response->notification()->value("Type", ""), "Notification");
    EXPECT_EQ(first.response->notification()->value("Id", ""), "n-1");
    EXPECT_EQ(first.response->notification()->value("Text", ""), "Door <opened>");
    ASSERT_TRUE(second.response->notification().has_value());
    EXPECT_EQ(second.response->notification()->value("Id", ""), "n-2");
    EXPECT_EQ(second.response->notification()->at("Item").value("Id", ""), "alarm-1");
    EXPECT_TRUE(third.ok());
    EXPECT_FALSE(third.response->notification().has_value());
    EXPECT_EQ(session->pendingNotifications(), 0u);
    EXPECT_EQ(session->liveMessageCount(), 3u);
}

TEST_P(SessionServerTest, AFailedLiveMessageKeepsTheNotificationForTheNextOne) {
    ASSERT_TRUE(client.connect().ok());
    session->queueNotification(FixtureElement{{{"Id", "n-1"}}, {}});
    session->overrideNext("LiveMessage", ScriptedReply::dropConnection());

    const Reply dropped = client.send("LiveMessage");
    const Reply next = client.send("LiveMessage");

    EXPECT_TRUE(dropped.transportError.has_value());
    ASSERT_TRUE(next.ok());
    ASSERT_TRUE(next.response->notification().has_value());
    EXPECT_EQ(next.response->notification()->value("Id", ""), "n-1");
    const auto commands = session->commands();
    EXPECT_TRUE(commands[1].scripted);
    EXPECT_FALSE(commands[2].scripted);
    EXPECT_EQ(session->liveMessageCount(), 2u);
}

// --- Fault injection ---------------------------------------------------------------------------

TEST_P(SessionServerTest, FailNextAnswersOneCommandWithTheGivenFailure) {
    ASSERT_TRUE(client.connect().ok());
    session->failNext("RequestSecondStepAuthenticationPin", 40, "No PIN channel");

    const Reply failed = client.send("RequestSecondStepAuthenticationPin");
    const Reply next = client.send("RequestSecondStepAuthenticationPin");

    EXPECT_EQ(failed.errorCode(), 40);
    EXPECT_EQ(failed.response->error()->localizedDescription(), "No PIN channel");
    EXPECT_TRUE(next.ok());
    EXPECT_EQ(session->commands()[1].errorCode, 40);
}

TEST_P(SessionServerTest, AScriptedConnectOpensNoSession) {
    test::ReplyDocument document;
    document.name = "Connect";
    session->overrideNext("Connect", ScriptedReply::ok(document.text()));

    EXPECT_TRUE(client.connect().ok());
    EXPECT_TRUE(session->sessions().empty());
    EXPECT_EQ(client.send("LiveMessage").errorCode(), SessionServer::wrongConnectionId);
}

// --- Data commands -----------------------------------------------------------------------------

TEST_P(SessionServerTest, ViewsAndCamerasHoldAnEndpointFolderThenTheViews) {
    ASSERT_TRUE(client.connect().ok());
    const Reply reply = client.send("GetAllViewsAndCameras");

    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(ids(reply.response->endpoints()), (std::vector<std::string>{"camera-1", "camera-2", "camera-3"}));
    EXPECT_EQ(ids(reply.response->getItemsWithType("View")), (std::vector<std::string>{"view-1", "view-2"}));
    ASSERT_TRUE(reply.response->items().has_value());
    EXPECT_EQ(reply.response->items()->value("Folder", ""), "Yes");
}

TEST_P(SessionServerTest, DataCommandsAnswerFromTheFixtures) {
    ASSERT_TRUE(client.connect().ok());

    const Reply subviews = client.send("GetViews", {{"ViewId", "view-1"}});
    EXPECT_EQ(ids(subviews.response->responseItems()), (std::vector<std::string>{"view-1-1", "camera-1"}));

    const Reply groups = client.send("GetOutputsAndEvents", {{"CameraId", "camera-1"}});
    ASSERT_TRUE(groups.response->outputsAndEvents().has_value());
    ASSERT_EQ(groups.response->outputsAndEvents()->size(), 2u);
    EXPECT_EQ((*groups.response->outputsAndEvents())[0].value("Type", ""), "Output");
    EXPECT_EQ(groups.response->outputsAndEvents()->at(1).at("Item").size(), 2u);
    const Reply noGroups = client.send("GetOutputsAndEvents", {{"CameraId", "camera-2"}});
    EXPECT_TRUE(noGroups.ok());
    EXPECT_FALSE(noGroups.response->outputsAndEvents().has_value());

    const Reply alarms = client.send("GetAlarmList", {{"Count", "10"}, {"MyAlarms", "No"}});
    EXPECT_EQ(ids(alarms.response->alarms()), (std::vector<std::string>{"alarm-1", "alarm-2", "alarm-3"}));
    const Reply oneAlarm = client.send("GetAlarmList", {{"AlarmId", "alarm-2"}});
    EXPECT_EQ(ids(oneAlarm.response->alarms()), (std::vector<std::string>{"alarm-2"}));

    const Reply settings = client.send("GetAlarmDataSettings");
    EXPECT_EQ(settings.response->alarmDataSettings()->size(), 3u);

    EXPECT_TRUE(client.send("RequestActivation", {{"ObjectId", "event-2"}, {"TriggerType", "Event"}}).ok());
    EXPECT_TRUE(client.send("AcknowledgeAlarm", {{"Id", "alarm-1"}}).ok());
}

TEST_P(SessionServerTest, DataCommandsRefuseIdsTheFixturesDoNotKnow) {
    ASSERT_TRUE(client.connect().ok());
    const struct {
        const char* command;
        NameValues parameters;
    } cases[] = {
        {"GetViews", {{"ViewId", "view-9"}}},
        {"GetViews", {}},
        {"GetOutputsAndEvents", {{"CameraId", "camera-9"}}},
        {"RequestActivation", {{"ObjectId", "camera-1"}}},
        {"GetAlarmList", {{"AlarmId", "alarm-9"}}},
        {"AcknowledgeAlarm", {{"Id", ""}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(client.send(c.command, c.parameters).errorCode(), SessionServer::unknownObject);
    }
}

// --- Streams ---------------------------------------------------------------------------------

/// What the stream hooks were told, from the server's thread.
struct HookLog {
    std::mutex mutex;
    std::vector<test::StreamInfo> opened;
    std::vector<std::string> closed;

    test::StreamHooks hooks() {
        return {[this](const test::StreamInfo& stream) {
                    std::lock_guard lock(mutex);
                    opened.push_back(stream);
                },
                [this](const std::string& videoId) {
                    std::lock_guard lock(mutex);
                    closed.push_back(videoId);
                }};
    }
};

const NameValues kLiveRequest{{"CameraId", "camera-2"},      {"DestWidth", "320"},   {"DestHeight", "240"},
                              {"Fps", "10"},                 {"ComprLevel", "50"},   {"SignalType", "Live"},
                              {"MethodType", "Pull"},        {"KeyFramesOnly", "No"}, {"Time", "0"},
                              {"StreamType", "Transcoded"},  {"ResizeAvailable", "Yes"},
                              {"UserInitiatedDownsampling", "No"}};

TEST_P(SessionServerTest, RequestStreamOpensAStreamOfAKnownCameraAndTellsTheHooks) {
    HookLog hookLog;
    session->setStreamHooks(hookLog.hooks());
    ASSERT_TRUE(client.connect().ok());

    const Reply live = client.send("RequestStream", kLiveRequest);
    ASSERT_TRUE(live.ok());
    const auto videoId = live.parameter("VideoId");
    ASSERT_TRUE(videoId.has_value());
    EXPECT_TRUE(UUID::fromString(*videoId).has_value()) << *videoId;
    const auto& parameters = *live.response->parameters();
    EXPECT_EQ(parameters, (QVSDKResponse::Parameters{{"VideoId", *videoId},
                                                      {"SrcWidth", "640"},
                                                      {"SrcHeight", "480"},
                                                      {"StreamType", "Transcoded"},
                                                      {"Live", "Yes"},
                                                      {"Playback", "Yes"},
                                                      {"PTZ", "Yes"},
                                                      {"Preset", "Yes"},
                                                      {"Sequences", "Yes"},
                                                      {"ExportAvi", "Yes"},
                                                      {"ExportJpeg", "Yes"},
                                                      {"OriginalSize", "No"}}));

    session->setSourceSize(1920, 1080);
    const Reply upload = client.send("RequestStream", {{"SignalType", "Upload"}, {"Bookmark", ""}});
    ASSERT_TRUE(upload.ok());
    ASSERT_TRUE(upload.parameter("VideoId").has_value());
    EXPECT_EQ(upload.parameter("VideoPushLocation"), "Yes");
    EXPECT_EQ(upload.parameter("SrcWidth"), std::nullopt);
    EXPECT_EQ(client.send("RequestStream", kLiveRequest).parameter("SrcWidth"), "1920");

    const auto streams = session->streams();
    ASSERT_EQ(streams.size(), 3u);
    EXPECT_EQ(streams[0].videoId, *videoId);
    EXPECT_EQ(streams[0].connectionId, *client.connectionId);
    EXPECT_EQ(streams[0].cameraId, "camera-2");
    EXPECT_FALSE(streams[0].upload);
    EXPECT_EQ(streams[0].parameters, kLiveRequest);
    EXPECT_TRUE(streams[1].upload);
    EXPECT_EQ(streams[1].cameraId, std::nullopt);

    std::lock_guard lock(hookLog.mutex);
    ASSERT_EQ(hookLog.opened.size(), 3u);
    EXPECT_EQ(hookLog.opened[0].videoId, *videoId);
    EXPECT_EQ(hookLog.opened[0].parameters, kLiveRequest);
    EXPECT_EQ(hookLog.opened[1].videoId, upload.parameter("VideoId"));
}

TEST_P(SessionServerTest, RequestStreamRefusesUnknownCamerasAndWords) {
    HookLog hookLog;
    session->setStreamHooks(hookLog.hooks());
    ASSERT_TRUE(client.connect().ok());
    const auto with = [](std::string key, std::string value) {
        NameValues changed = kLiveRequest;
        for (auto& [name, text] : changed) {
            if (name == key) {
                text = value;
            }
        }
        return changed;
    };
    const struct {
        NameValues parameters;
        int code;
    } cases[] = {
        {with("CameraId", "camera-9"), SessionServer::unknownObject},
        // A folder of cameras is no camera.
        {with("CameraId", "all-cameras"), SessionServer::unknownObject},
        {with("SignalType", "live"), SessionServer::badRequest},
        {with("MethodType", "Poll"), SessionServer::badRequest},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(client.send("RequestStream", c.parameters).errorCode(), c.code);
    }
    EXPECT_TRUE(session->streams().empty());
    std::lock_guard lock(hookLog.mutex);
    EXPECT_TRUE(hookLog.opened.empty());
}

TEST_P(SessionServerTest, StreamReplyChangesLeaveOutReplaceAndAddKeys) {
    ASSERT_TRUE(client.connect().ok());
    session->setStreamReplyChanges(
        {{"SrcWidth", std::nullopt}, {"StreamType", "segmented"}, {"Address", "127.0.0.1"}, {"Absent", std::nullopt}});

    const Reply reply = client.send("RequestStream", kLiveRequest);
    ASSERT_TRUE(reply.ok());
    EXPECT_EQ(reply.parameter("SrcWidth"), std::nullopt);
    EXPECT_EQ(reply.parameter("SrcHeight"), "480");
    EXPECT_EQ(reply.parameter("StreamType"), "segmented");
    EXPECT_EQ(reply.parameter("Address"), "127.0.0.1");
    EXPECT_EQ(reply.parameter("Absent"), std::nullopt);

    session->setStreamReplyChanges({{"VideoPushLocation", "yes"}, {"VideoId", std::nullopt}});
    const Reply upload = client.send("RequestStream", {{"SignalType", "Upload"}});
    EXPECT_EQ(upload.parameter("VideoPushLocation"), "yes");
    EXPECT_EQ(upload.parameter("VideoId"), std::nullopt);
    // The stream is open all the same, under the ID the reply left out.
    EXPECT_EQ(session->streams().size(), 2u);
}

TEST_P(SessionServerTest, ChangeAndCloseStreamAcceptOnlyOpenStreams) {
    HookLog hookLog;
    session->setStreamHooks(hookLog.hooks());
    ASSERT_TRUE(client.connect().ok());
    const std::string videoId = client.send("RequestStream", kLiveRequest).parameter("VideoId").value_or("");
    std::string lowerId = videoId;
    for (auto& c : lowerId) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }

    EXPECT_TRUE(client.send("ChangeStream", {{"VideoId", videoId}, {"Fps", "5"}}).ok());
    EXPECT_TRUE(client.send("ChangeStream", {{"VideoId", lowerId}, {"PtzMove", "Up"}}).ok());
    EXPECT_EQ(client.send("ChangeStream", {{"Fps", "5"}}).errorCode(), SessionServer::unknownObject);
    EXPECT_EQ(client.send("ChangeStream", {{"VideoId", "camera-2"}}).errorCode(), SessionServer::unknownObject);
    EXPECT_EQ(client.send("CloseStream", {{"VideoId", "00000000-0000-0000-0000-000000000000"}}).errorCode(),
              SessionServer::unknownObject);

    EXPECT_TRUE(client.send("CloseStream", {{"VideoId", lowerId}}).ok());
    EXPECT_TRUE(session->stream(videoId)->closed);
    EXPECT_EQ(client.send("ChangeStream", {{"VideoId", videoId}, {"Fps", "5"}}).errorCode(),
              SessionServer::unknownObject);
    EXPECT_EQ(client.send("CloseStream", {{"VideoId", videoId}}).errorCode(), SessionServer::unknownObject);

    // The record keeps each command's parameters as sent.
    const auto changes = session->commands();
    EXPECT_EQ(changes[3].parameters, (NameValues{{"VideoId", lowerId}, {"PtzMove", "Up"}}));
    std::lock_guard lock(hookLog.mutex);
    EXPECT_EQ(hookLog.closed, std::vector<std::string>{videoId});
}

TEST_P(SessionServerTest, StreamCommandsNeedAKnownSession) {
    EXPECT_EQ(client.send("RequestStream", kLiveRequest).errorCode(), SessionServer::wrongConnectionId);
    EXPECT_TRUE(session->streams().empty());
}

// --- Path router -------------------------------------------------------------------------------

/// Answers every request with `status` and counts them.
class CountingHandler : public test::RequestHandler {
public:
    explicit CountingHandler(int status) : status_(status) {}
    ScriptedReply handle(const test::RecordedRequest&) override {
        ++count;
        return ScriptedReply::withStatus(status_, "");
    }
    std::atomic<int> count{0};

private:
    int status_;
};

TEST_P(SessionServerTest, RouterSendsVideoPathsToTheirHandlersAndTheRestToTheSession) {
    auto router = std::make_shared<test::PathRouter>(session);
    server.setHandler(router);
    const auto fetch = [&](std::string method, std::string path) {
        std::optional<int> status;
        bool done = false;
        const auto httpSession =
            HttpSession::create({}, [](const AuthenticationChallenge&, HttpSession::ChallengeAnswer answer) {
                answer(AuthenticationChallenge::Disposition::useCredential);
            });
        httpSession
            ->dataTask(HttpRequest{*URL::fromString(server.url(path)), std::move(method), {}, {}},
                       [&](auto, auto replyStatus, auto) {
                           status = replyStatus;
                           done = true;
                       })
            ->resume();
        EXPECT_TRUE(RunLoop::main().runUntil([&] { return done; }, kLimit));
        return status;
    };

    // Without handlers the video paths are not found; commands still reach the session server.
    EXPECT_EQ(fetch("GET", "/QuorvelMobile/Video/ABC/"), 404);
    EXPECT_TRUE(client.connect().ok());

    auto video = std::make_shared<CountingHandler>(200);
    auto upload = std::make_shared<CountingHandler>(202);
    router->setVideoHandler(video);
    router->setUploadHandler(upload);
    EXPECT_EQ(fetch("GET", "/QuorvelMobile/Video/ABC/"), 200);
    EXPECT_EQ(fetch("POST", "/QuorvelMobile/Video/ABC"), 202);
    EXPECT_EQ(fetch("PUT", "/QuorvelMobile/Video/ABC"), 404);
    EXPECT_TRUE(client.send("LiveMessage").ok());
    EXPECT_EQ(video->count, 1);
    EXPECT_EQ(upload->count, 1);
    EXPECT_EQ(session->commandNames(), (std::vector<std::string>{"Connect", "LiveMessage"}));
}

TEST(PathRouterTest, ReadsTheVideoIdOfVideoPaths) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"/QuorvelMobile/Video/ABC/", "ABC"},
        {"/QuorvelMobile/Video/ABC", "ABC"},
        {"/QuorvelMobile/Video/ABC?x=1", "ABC"},
        {"/QuorvelMobile/Video/", ""},
        {"/QuorvelMobile/Communication", std::nullopt},
        {"/QuorvelMobile/VideoX/ABC", std::nullopt},
        {"/Other/Video/ABC", std::nullopt},
    };
    for (const auto& [target, expected] : cases) {
        EXPECT_EQ(test::PathRouter::videoIdOfTarget(target), expected) << target;
    }
}

}  // namespace
}  // namespace qvsdk
