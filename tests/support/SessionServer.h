#pragma once

#include "support/RequestHandler.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qvsdk {
class PBE;
}

namespace qvsdk::test {

/// Names and values in order: the attributes of an element, the parameters of a command.
using NameValues = std::vector<std::pair<std::string, std::string>>;

/// An element of a reply the session server writes: an `Item` (its `items` go into a nested
/// `Items`), an `OEHeaderGroup` or a notification (its `items` become `Item` children).
struct FixtureElement {
    NameValues attributes;
    std::vector<FixtureElement> items;

    /// The value of the attribute `name`.
    std::optional<std::string> attribute(std::string_view name) const;
};

/// What the session server answers to the data commands.
struct SessionFixtures {
    /// "GetAllViewsAndCameras": the items in reply order.
    std::vector<FixtureElement> viewsAndCameras;
    /// "GetViews": the items per "ViewId"; another id is refused with `SessionServer::unknownObject`.
    std::map<std::string, std::vector<FixtureElement>> subviews;
    /// "GetOutputsAndEvents": the `OEHeaderGroup` elements per "CameraId"; another id is refused. Their
    /// items' "Id" values are what "RequestActivation" accepts as "ObjectId".
    std::map<std::string, std::vector<FixtureElement>> outputsAndEvents;
    /// "GetAlarmList": these items; with "AlarmId" only the one whose "Id" matches (another id is
    /// refused). "AcknowledgeAlarm" accepts their "Id" values.
    std::vector<FixtureElement> alarms;
    /// "GetAlarmDataSettings": these items.
    std::vector<FixtureElement> alarmDataSettings;

    /// An endpoint folder ("Folder" "Yes") holding cameras "camera-1" to "camera-3", then views
    /// "view-1" and "view-2"; subviews for both views; output and event groups for "camera-1", none
    /// for "camera-2" and "camera-3"; alarms "alarm-1" to "alarm-3" of Type "Alarm"; three items of
    /// Type "AlarmDataSetting".
    static SessionFixtures standard();
};

/// A stream the session server opened in answer to "RequestStream".
struct StreamInfo {
    /// The upper-case GUID the reply carried as "VideoId".
    std::string videoId;
    /// The session that asked for it.
    std::string connectionId;
    /// "SignalType" was "Upload".
    bool upload = false;
    /// The request's "CameraId" (none for an upload).
    std::optional<std::string> cameraId;
    /// The request's parameters as received.
    NameValues parameters;
    /// "CloseStream" ended it.
    bool closed = false;
};

/// Told of the streams the session server opens and closes, so that the handlers of the video
/// paths can serve them. Called on the server's thread, outside the server's lock (a hook may call
/// the server).
struct StreamHooks {
    std::function<void(const StreamInfo& stream)> opened;
    std::function<void(const std::string& videoId)> closed;
};

/// The mobile server's command side with real sessions, as a handler for `SimulatedServer`:
///
///     SimulatedServer server({.secure = true});
///     auto session = std::make_shared<SessionServer>();
///     server.setHandler(session);
///     server.start();
///
/// "Connect" agrees a key with the client and opens a session under a fresh connection id; every
/// other command must carry the id of a known session (else error 12), except "Disconnect", which is
/// always answered "OK" and closes the session it names. "LogIn" decrypts the credentials with the
/// session's key and checks them against the configured users; the second-step PIN commands, the
/// keep-alive with queued notifications and the data commands (answered from `SessionFixtures`)
/// follow. "RequestStream" opens a stream under a fresh video ID for a camera of the fixtures (or
/// an upload stream), "ChangeStream" and "CloseStream" accept only the video ID of an open stream.
/// Replies are plain. Configure and inspect from any thread; requests are handled on the
/// server's thread.
class SessionServer : public RequestHandler {
public:
    /// How "LogIn" answers a user whose password matches.
    enum class LogInOutcome {
        /// "OK" with the features.
        accepted,
        /// `secondStepAuthenticationRequired` with the features; the PIN completes the log-in.
        secondStepRequired,
        /// `insufficientUserRights`.
        insufficientRights,
        /// `onlyTwoStepUsersAllowed`.
        onlyTwoStepUsers,
    };

    /// Error codes of the server's failure replies.
    static constexpr int unknownCommand = 1;
    /// A missing or unusable parameter ("PublicKey" of Connect, for example).
    static constexpr int badRequest = 2;
    /// A view, camera, output, event or alarm id the fixtures do not know.
    static constexpr int unknownObject = 3;
    /// Unknown user, wrong password, or credentials that do not decrypt.
    static constexpr int invalidCredentials = 4;
    static constexpr int wrongConnectionId = 12;
    static constexpr int insufficientUserRights = 25;
    static constexpr int secondStepAuthenticationRequired = 34;
    static constexpr int onlyTwoStepUsersAllowed = 35;
    static constexpr int incorrectSecondStepAuthenticationPin = 36;

    /// One command as received and answered.
    struct ReceivedCommand {
        /// "" when the body held no readable command (or only an encrypted one).
        std::string name;
        std::optional<std::string> connectionId;
        std::optional<std::string> sequenceId;
        NameValues parameters;
        /// The code of the failure answered; none for "OK" and for replies a test scripted.
        std::optional<int> errorCode;
        /// Answered with a reply from `overrideNext`.
        bool scripted = false;

        std::optional<std::string> parameter(std::string_view parameterName) const;
    };

    /// One "LogIn" that reached a known session.
    struct LogInAttempt {
        std::string connectionId;
        /// The "Username" and "Password" values as they travelled.
        std::optional<std::string> usernameCiphertext;
        std::optional<std::string> passwordCiphertext;
        /// The same decrypted with the session's key; none when absent or not decryptable.
        std::optional<std::string> username;
        std::optional<std::string> password;
        /// None when the log-in was accepted.
        std::optional<int> errorCode;
    };

    /// A session the server knows.
    struct SessionInfo {
        std::string connectionId;
        std::optional<std::string> deviceId;
        /// The client's "PublicKey" as received.
        std::string clientPublicKey;
        /// The user of the last "LogIn" whose password matched.
        std::optional<std::string> user;
        bool awaitingPin = false;
        bool loggedIn = false;
    };

    SessionServer();
    ~SessionServer() override;

    // --- configuration -------------------------------------------------------------------------

    /// The Connect reply's "Timeout"; "30" by default.
    void setTimeout(std::string seconds);
    /// The Connect reply's "ServerId"; none leaves it out. A fixed upper-case GUID by default.
    void setServerId(std::optional<std::string> serverId);
    std::optional<std::string> serverId() const;
    /// The Connect reply's "EulaAccepted"; left out by default.
    void setEulaAccepted(std::optional<std::string> value);
    /// Whether the Connect reply carries "PublicKey"; true by default.
    void setSendsPublicKey(bool sends);
    /// A text the Connect reply carries as "PublicKey" in place of the server's own value (while it
    /// sends one); none, the default, sends the server's own.
    void setPublicKeyText(std::optional<std::string> text);
    /// Whether a Connect that names a known connection id closes that session; false by default.
    void setForgetsSessionOnConnect(bool forgets);

    /// Adds or replaces the user `username`.
    void addUser(std::string username, std::string password, LogInOutcome outcome = LogInOutcome::accepted);
    /// The PIN "VerifySecondStepAuthenticationPin" accepts; "1234" by default.
    void setPin(std::string pin);
    /// The output parameters of accepted log-ins, of the PIN demand and of accepted PINs.
    void setFeatures(NameValues features);
    NameValues features() const;

    void setFixtures(SessionFixtures fixtures);
    SessionFixtures fixtures() const;

    /// The next "LiveMessage" of a known session (one per live message) carries an `OEHeaderGroup`
    /// with Type "Notification", then the notification's attributes (give no "Type") and its items
    /// as `Item` children.
    void queueNotification(FixtureElement notification);
    std::size_t pendingNotifications() const;

    /// Answers the next command `commandName` with `reply`, whatever the command says; nothing of it
    /// is carried out (a scripted Connect opens no session).
    void overrideNext(const std::string& commandName, ScriptedReply reply);
    /// Answers the next command `commandName` with a failure reply to it (its name, sequence id and
    /// connection id, `errorCode` and `errorString`); nothing of the command is carried out.
    void failNext(const std::string& commandName, int errorCode, std::string errorString = "Failure");

    /// The source size a receiving stream's reply reports ("SrcWidth", "SrcHeight"); 640 by 480 by
    /// default.
    void setSourceSize(int width, int height);
    /// Changes the output parameters of every later "RequestStream" reply: a key mapped to none is
    /// left out, a key mapped to a text is sent with that text (added at the end when the reply
    /// would not carry it). Replaces earlier changes.
    void setStreamReplyChanges(std::map<std::string, std::optional<std::string>> changes);
    /// Tells `hooks` of every stream opened and closed from now on.
    void setStreamHooks(StreamHooks hooks);

    /// Closes every session: the next command with any earlier connection id gets error 12.
    void forgetSessions();

    // --- what the server saw -------------------------------------------------------------------

    std::vector<ReceivedCommand> commands() const;
    std::vector<std::string> commandNames() const;
    std::size_t commandCount(std::string_view commandName) const;
    std::size_t liveMessageCount() const;
    std::vector<LogInAttempt> logIns() const;
    /// The known sessions, in the order they were opened.
    std::vector<SessionInfo> sessions() const;
    std::optional<SessionInfo> session(std::string_view connectionId) const;
    /// The connection id of the last session opened, also when it was closed since.
    std::optional<std::string> lastConnectionId() const;
    /// The streams opened so far, in order, closed ones included.
    std::vector<StreamInfo> streams() const;
    /// The stream of `videoId` (compared without regard to case).
    std::optional<StreamInfo> stream(std::string_view videoId) const;
    /// The symmetric cipher of a known session, for encrypting or decrypting as the server would.
    std::shared_ptr<const PBE> cipher(std::string_view connectionId) const;

    ScriptedReply handle(const RecordedRequest& request) override;

private:
    struct Session;
    struct User {
        std::string password;
        LogInOutcome outcome;
    };
    struct Failure {
        int code;
        std::string text;
    };
    struct Override {
        std::optional<ScriptedReply> reply;
        std::optional<Failure> failure;
    };
    struct Exchange;

    /// The known session of `connectionId`; call with `mutex_` held.
    Session* find(std::string_view connectionId) const;
    Session* find(const std::optional<std::string>& connectionId) const;
    /// Forgets the session of `connectionId`, when there is one.
    void close(const std::optional<std::string>& connectionId);
    void connect(Exchange& exchange);
    void logIn(Exchange& exchange, Session& session);
    void verifyPin(Exchange& exchange, Session& session);
    void liveMessage(Exchange& exchange);
    /// Carries out a data command; false when `exchange` holds none.
    bool dataCommand(Exchange& exchange);
    /// Carries out a stream command; false when `exchange` holds none.
    bool streamCommand(Exchange& exchange, Session& session);
    void requestStream(Exchange& exchange, Session& session);
    /// The open stream of `videoId`; call with `mutex_` held.
    StreamInfo* findStream(std::string_view videoId);

    mutable std::mutex mutex_;
    std::string timeout_ = "30";
    std::optional<std::string> serverId_;
    std::optional<std::string> eulaAccepted_;
    bool sendsPublicKey_ = true;
    std::optional<std::string> publicKeyText_;
    bool forgetsSessionOnConnect_ = false;
    std::map<std::string, User> users_;
    std::string pin_ = "1234";
    NameValues features_;
    SessionFixtures fixtures_;
    std::deque<FixtureElement> notifications_;
    std::map<std::string, std::deque<Override>> overrides_;
    std::vector<std::unique_ptr<Session>> sessions_;
    std::optional<std::string> lastConnectionId_;
    std::vector<ReceivedCommand> commands_;
    std::vector<LogInAttempt> logIns_;
    int sourceWidth_ = 640;
    int sourceHeight_ = 480;
    std::map<std::string, std::optional<std::string>> streamReplyChanges_;
    StreamHooks streamHooks_;
    std::vector<StreamInfo> streams_;
};

}  // namespace qvsdk::test
