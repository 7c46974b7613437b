#pragma once

#include "qvsdk/QVSDKExport.h"

#include "qvsdk/connection/QVMobileSDKConnectionDelegate.h"
#include "qvsdk/connection/QVSDKConnectionState.h"
#include "qvsdk/connection/QVSDKHostCollaborators.h"
#include "qvsdk/platform/NotificationCenter.h"
#include "qvsdk/platform/QVSDKError.h"
#include "qvsdk/platform/Rect.h"
#include "qvsdk/platform/Size.h"
#include "qvsdk/platform/URL.h"
#include "qvsdk/transport/QVSDKRequest.h"
#include "qvsdk/video/QVSDKPTZMotion.h"
#include "qvsdk/video/QVSDKStreamRequest.h"
#include "qvsdk/video/QVSDKVideoConnection.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace qvsdk {

class DHEncryption;
class QVSDKCameraPTZPreset;
class QVSDKServerInfo;
class QVSDKVideoConnection;
class Reachability;
class Timer;

/// Why a Connect reply was refused (the codes of the connection error domain).
enum class QVMobileSDKConnectError : std::int64_t {
    serverIdMismatch = -1,
    missingPublicKey = -2,
    oemAccessDenied = -3,
    noValidConnections = -7,
    insufficientUserRights = 25,
    eulaNotAccepted = -999,
};
/// The case of a raw value; none outside the table.
QVSDK_EXPORT std::optional<QVMobileSDKConnectError> QVMobileSDKConnectErrorFromRawValue(std::int64_t rawValue);
/// The case's text; "ServerId missmatch!" for -1 and for any value outside the table.
QVSDK_EXPORT std::string description(QVMobileSDKConnectError error);

/// Server error codes of the log-in and its second step.
enum class SecondStepAuthentication : std::int64_t {
    insufficientUserRights = 25,
    secondStepAuthenticationRequired = 34,
    onlyUsersWithTwoStepAuthenticationAreAllowed = 35,
    incorrectSecondStepAuthenticationPin = 36,
};
/// The case of a raw value; none for any other code.
QVSDK_EXPORT std::optional<SecondStepAuthentication> SecondStepAuthenticationFromRawValue(std::int64_t rawValue);

/// Called with the reply of an accepted "RequestStream" and the video connection made from it (a
/// `QVSDKDownstreamVideoConnection` or a `QVSDKUpstreamVideoConnection`).
using QVSDKRequestStreamSuccessHandler = std::function<void(const std::shared_ptr<QVSDKResponse>& response,
                                                            const std::shared_ptr<QVSDKVideoConnection>& videoConnection)>;

/// The control connection (the session) to one mobile server. Used on the main loop's thread only.
class QVSDK_EXPORT QVSDKConnection : public QVSDKRequestDelegate, public std::enable_shared_from_this<QVSDKConnection> {
public:
    using Features = std::map<std::string, std::string>;
    using DelegateSet = std::set<std::shared_ptr<QVMobileSDKConnectionDelegate>>;
    using RequestSet = std::set<std::shared_ptr<QVSDKRequest>>;
    using VideoConnectionSet = std::set<std::shared_ptr<QVSDKVideoConnection>>;
    using ConnectionSet = std::set<std::shared_ptr<QVSDKConnection>>;
    using Bytes = std::vector<std::uint8_t>;

    ~QVSDKConnection() override;

    /// A new connection: not connected, no address, a fresh credential cipher.
    static std::shared_ptr<QVSDKConnection> create();

    /// The process-wide connection, made on first use.
    static std::shared_ptr<QVSDKConnection> sharedConnection();
    /// Replaces the process-wide connection; the replaced one keeps running on its own.
    static void setSharedConnection(std::shared_ptr<QVSDKConnection> connection);

    // ---- Address

    /// Sets the command URL from its text; a text that is no URL leaves no URL.
    void setupWithURLString(const std::string& urlString);
    /// Keeps the server endpoint and takes its command URL.
    void setupWithServerInfo(const std::shared_ptr<QVSDKServerInfo>& serverInfo);

    // ---- Connect and Disconnect

    /// Opens the session: a fresh key pair, "Connect", and the checks of the reply. Returns the request.
    std::shared_ptr<QVSDKRequest> connect(QVSDKSuccessHandler successHandler, QVSDKFailureHandler failureHandler);
    /// The refusal error of a Connect reply, or none when it is accepted.
    virtual std::optional<QVSDKError> isThereErrorInConnectResponse(const std::shared_ptr<QVSDKResponse>& response);
    /// Takes time-out, session key and connection id from an accepted Connect reply.
    virtual void setGeneralConnectionData(const std::shared_ptr<QVSDKResponse>& response);
    /// Hands the session data of an accepted Connect reply to the host's collaborator objects.
    virtual void setOldConnectionDataForConnection(const std::shared_ptr<QVSDKResponse>& response);
    /// Drops the session locally and sends "Disconnect". Returns the request.
    std::shared_ptr<QVSDKRequest> disconnect(QVSDKSuccessHandler successHandler, QVSDKFailureHandler failureHandler);
    /// Local tear-down without any command.
    void disconnect();

    // ---- Log-in and second-step PIN

    /// Stores the credentials: encrypted with the session cipher, and in clear either for every
    /// later log-in (`shouldSave`) or for the next one only.
    void setupWithUsername(const std::string& username, const std::string& password, bool shouldSave);
    /// Sends "LogIn" with the encrypted credentials; none when no credentials can be sent.
    std::shared_ptr<QVSDKRequest> login(QVSDKSuccessHandler successHandler, QVSDKFailureHandler failureHandler);
    /// Completes a successful log-in.
    virtual void loginProcessForResponse(const std::shared_ptr<QVSDKResponse>& response);
    /// Reacts to a failed log-in or PIN verification by the error's code.
    virtual void loginError(const QVSDKError& error, const std::shared_ptr<QVSDKRequest>& request);
    /// Asks the server to send the user a second-step PIN.
    virtual std::shared_ptr<QVSDKRequest> requestSecondStepAuthenticationPin(QVSDKSuccessHandler successHandler,
                                                                             QVSDKFailureHandler failureHandler);
    /// Has the PIN the user entered verified.
    std::shared_ptr<QVSDKRequest> verifySecondStepAuthenticationPin(const std::string& pin,
                                                                    QVSDKSuccessHandler successHandler,
                                                                    QVSDKFailureHandler failureHandler);

    // ---- Keep-alive and reachability

    /// (Re)starts the repeating live message every `timeout` x 0.66 seconds (one second for a time-out
    /// of zero or less). The timer does not keep the connection alive: it stops when the connection
    /// ends.
    void startLiveMessageTimer();
    void stopLiveMessageTimer();
    /// Sends one "LiveMessage". Returns the request.
    std::shared_ptr<QVSDKRequest> sendLiveMessage();
    /// Reacts to a change of network reachability (only while the session has a connection id).
    void reachabilityChanged(const Notification& notification);
    /// Tells the delegates the network is back and restarts the keep-alive.
    void recoverConnection();

    // ---- Server data commands

    std::shared_ptr<QVSDKRequest> getAllViewsAndCameras(QVSDKSuccessHandler successHandler,
                                                        QVSDKFailureHandler failureHandler);
    std::shared_ptr<QVSDKRequest> getSubviewsOfView(const std::string& viewId, QVSDKSuccessHandler successHandler,
                                                    QVSDKFailureHandler failureHandler);
    std::shared_ptr<QVSDKRequest> getOutputsAndEvents(const std::string& cameraId, QVSDKSuccessHandler successHandler,
                                                      QVSDKFailureHandler failureHandler);
    std::shared_ptr<QVSDKRequest> requestActivate(const std::string& objectId, const std::string& triggerType,
                                                  QVSDKSuccessHandler successHandler,
                                                  QVSDKFailureHandler failureHandler);
    std::shared_ptr<QVSDKRequest> getAlarms(std::int64_t count, const std::string& timestamp, const std::string& op,
                                            bool myAlarms, const std::string& excludedStates,
                                            const std::string& excludedPriorities, QVSDKSuccessHandler successHandler,
                                            QVSDKFailureHandler failureHandler);
    std::shared_ptr<QVSDKRequest> getAlarm(const std::string& alarmId, QVSDKSuccessHandler successHandler,
                                           QVSDKFailureHandler failureHandler);
    std::shared_ptr<QVSDKRequest> getAlarmDataSettings(QVSDKSuccessHandler successHandler,
                                                       QVSDKFailureHandler failureHandler);
    std::shared_ptr<QVSDKRequest> acknowledgeAlarm(const std::string& alarmId, QVSDKSuccessHandler successHandler,
                                                   QVSDKFailureHandler failureHandler);

    // ---- Stream requests

    /// Sends "RequestStream" and makes the video connection of the reply: an uploading one for the
    /// signal upload, a receiving one for any other. The success handler gets the reply and the
    /// connection, which has joined `videoConnections` just before (also when the handler is empty),
    /// so that closing it inside the handler takes it out of the set again. A failed exchange, or a
    /// reply that lacks what the connection is made from
    /// (`QVSDKVideoCommandError::incompleteStreamReply`), reaches the failure handler and makes no
    /// connection. What the request asks for, and the defaults, are described at `QVSDKStreamRequest`:
    ///
    ///     connection->requestStream({.cameraID = "camera-1", .size = {1280, 720}, .fps = 25}, onStream, onFailure);
    void requestStream(const QVSDKStreamRequest& request, QVSDKRequestStreamSuccessHandler successHandler,
                       QVSDKFailureHandler failureHandler);
    /// Closes a video connection. A push stream, or any stream while not logged in, just leaves
    /// `videoConnections` (no command, no handler). Otherwise "CloseStream" is sent: on success the
    /// connection leaves the set, then the success handler runs; on failure it stays in the set. A
    /// connection without a video ID is refused (`QVSDKVideoCommandError::missingVideoID`) and stays.
    void closeVideoConnection(const std::shared_ptr<QVSDKVideoConnection>& videoConnection,
                              QVSDKSuccessHandler successHandler, QVSDKFailureHandler failureHandler);
    /// Abandons a pending stream request (its failure handler later gets the empty error); then, while
    /// the session is logged in, restarts the keep-alive.
    void cancelRequestStream(const std::shared_ptr<QVSDKRequest>& request);
    /// Forgets every pending request (their exchanges go on and still call their handlers), closes
    /// every video connection and empties both sets. No command is sent.
    void purgeVideoConnections();

    // ---- Stream steering: "ChangeStream" for the stream of `videoID`. The outcome reaches the
    // handlers, each optional, on the main loop.

    /// Changes the frame rate.
    void changeStream(const std::string& videoID, std::int64_t fps, QVSDKSuccessHandler successHandler,
                      QVSDKFailureHandler failureHandler);
    /// Changes the output size and the part of the camera picture that is sent.
    void changeStream(const std::string& videoID, const Size& size, const Rect& sourceRect,
                      QVSDKSuccessHandler successHandler, QVSDKFailureHandler failureHandler);
    /// Changes the play speed of a playback stream.
    void changeStreamPlaySpeed(const std::string& videoID, float playSpeed, QVSDKSuccessHandler successHandler,
                               QVSDKFailureHandler failureHandler);
    void previousSequence(const std::string& videoID, QVSDKSuccessHandler successHandler,
                          QVSDKFailureHandler failureHandler);
    void nextSequence(const std::string& videoID, QVSDKSuccessHandler successHandler,
                      QVSDKFailureHandler failureHandler);
    void previousFrame(const std::string& videoID, QVSDKSuccessHandler successHandler,
                       QVSDKFailureHandler failureHandler);
    void nextFrame(const std::string& videoID, QVSDKSuccessHandler successHandler, QVSDKFailureHandler failureHandler);
    /// Seeks to `timestamp` (milliseconds since 1970) with the server's seek type `seekType`, passed
    /// through unchecked.
    void seekToTimestamp(const std::string& videoID, std::int64_t timestamp, const std::string& seekType,
                         QVSDKSuccessHandler successHandler, QVSDKFailureHandler failureHandler);
    /// Seeks to `time`: a seek to its time stamp with the seek type "Time". `seekType` only shows in
    /// the log line.
    void seekToTime(const std::string& videoID, std::chrono::system_clock::time_point time,
                    const std::string& seekType, QVSDKSuccessHandler successHandler,
                    QVSDKFailureHandler failureHandler);

    // ---- Pan-tilt-zoom

    /// Moves the camera of the stream one step, or home. A value that is none of the seven moves is
    /// refused through the failure handler (`QVSDKVideoCommandError::unknownPTZMotion`) and nothing is
    /// sent.
    void moveCamera(const std::string& videoID, QVSDKPTZMotion ptzMotion, QVSDKSuccessHandler successHandler,
                    QVSDKFailureHandler failureHandler);
    /// Moves the camera of the stream to a stored preset, named by its display name. A preset without
    /// one is refused through the failure handler and nothing is sent.
    void moveCamera(const std::string& videoID, const std::shared_ptr<QVSDKCameraPTZPreset>& ptzPreset,
                    QVSDKSuccessHandler successHandler, QVSDKFailureHandler failureHandler);

    // ---- Sets

    const DelegateSet& delegates() const { return delegates_; }
    const ConnectionSet& raceConnections() const { return raceConnections_; }
    const RequestSet& requests() const { return requests_; }
    void setRequests(RequestSet requests) { requests_ = std::move(requests); }
    const VideoConnectionSet& videoConnections() const { return videoConnections_; }
    void setVideoConnections(VideoConnectionSet connections) { videoConnections_ = std::move(connections); }

    /// Adds a connection that receives every delegate later added to this one.
    void addRaceConnection(const std::shared_ptr<QVSDKConnection>& connection);
    /// Adds a pending request.
    void addRequset(const std::shared_ptr<QVSDKRequest>& request);
    /// Removes a pending request (a request leaves the set just before its handler runs).
    void removeRequest(const std::shared_ptr<QVSDKRequest>& request);
    /// Registers a delegate, also with the race connections and the host's session object.
    void addDelegate(const std::shared_ptr<QVMobileSDKConnectionDelegate>& delegate);
    /// Unregisters a delegate, also with the host's session object.
    void removeDelegate(const std::shared_ptr<QVMobileSDKConnectionDelegate>& delegate);

    /// Cancels every pending request without running its handlers; forgets the race connections.
    void stopAllSessions();
    /// Shows the network-activity indicator while a command is pending or a video connection is open.
    void updateNetworkIndicator();

    // ---- State and delegates

    /// Stores the state, logs it and tells every delegate through `updateState`.
    void setConnectionState(QVSDKConnectionState state);
    /// Sets the state without telling the delegates (a value outside 0 to 7 is ignored).
    void explicitSetOfConnectionState(std::int64_t state);
    /// Calls `callback` on every delegate, from a snapshot of the set taken when the call starts.
    void makeDelegatesPerformSelector(const std::function<void(QVMobileSDKConnectionDelegate&)>& callback);

    // QVSDKRequestDelegate
    void receiveChallengeForTrust(const std::shared_ptr<AuthenticationChallenge>& challenge,
                                  const std::shared_ptr<QVSDKConnection>& connection) override;
    void wrongConnectionIdWithError(const QVSDKError& error) override;

    /// True when `leafCertificate` (DER) is a server certificate the host approved: the one of the
    /// last refused trust challenge this connection reported to its delegates before the host next
    /// set `authenticationComplete` to true.
    bool isApprovedCertificate(const Bytes& leafCertificate) const;

    // ---- Fields

    const std::optional<Features>& features() const { return features_; }
    void setFeatures(std::optional<Features> features) { features_ = std::move(features); }
    const std::optional<URL>& url() const { return url_; }
    void setUrl(std::optional<URL> url) { url_ = std::move(url); }
    const std::string& urlEntPoint() const { return urlEntPoint_; }
    void setUrlEntPoint(std::string endPoint) { urlEntPoint_ = std::move(endPoint); }
    const std::optional<Bytes>& certificateCookie() const { return certificateCookie_; }
    void setCertificateCookie(std::optional<Bytes> cookie) { certificateCookie_ = std::move(cookie); }
    bool authenticationComplete() const { return authenticationComplete_; }
    /// Setting true is the host's approval of the server certificate of the last trust challenge
    /// reported since the last call (and of no other); false turns it down.
    void setAuthenticationComplete(bool complete);
    QVSDKConnectionState state() const { return state_; }
    /// Stores the state without logging or telling anyone.
    void setState(QVSDKConnectionState state) { state_ = state; }
    const std::shared_ptr<DHEncryption>& dhe() const { return dhe_; }
    void setDhe(std::shared_ptr<DHEncryption> dhe) { dhe_ = std::move(dhe); }
    const std::optional<std::string>& id() const { return id_; }
    void setId(std::optional<std::string> id) { id_ = std::move(id); }
    const std::shared_ptr<Reachability>& reachability() const { return reachability_; }
    void setReachability(std::shared_ptr<Reachability> reachability) { reachability_ = std::move(reachability); }
    const std::shared_ptr<QVSDKServerInfo>& serverInfo() const { return serverInfo_; }
    void setServerInfo(std::shared_ptr<QVSDKServerInfo> serverInfo) { serverInfo_ = std::move(serverInfo); }
    const std::shared_ptr<QVSDKHostServer>& server() const { return server_; }
    void setServer(std::shared_ptr<QVSDKHostServer> server) { server_ = std::move(server); }
    const std::shared_ptr<QVSDKHostConnection>& oldConnection() const { return oldConnection_; }
    void setOldConnection(std::shared_ptr<QVSDKHostConnection> connection) { oldConnection_ = std::move(connection); }
    std::int64_t timeout() const { return timeout_; }
    void setTimeout(std::int64_t seconds) { timeout_ = seconds; }
    const std::optional<std::string>& username() const { return username_; }
    void setUsername(std::optional<std::string> value) { username_ = std::move(value); }
    const std::optional<std::string>& password() const { return password_; }
    void setPassword(std::optional<std::string> value) { password_ = std::move(value); }
    const std::optional<std::string>& plainUsername() const { return plainUsername_; }
    void setPlainUsername(std::optional<std::string> value) { plainUsername_ = std::move(value); }
    const std::optional<std::string>& plainPassword() const { return plainPassword_; }
    void setPlainPassword(std::optional<std::string> value) { plainPassword_ = std::move(value); }
    const std::optional<std::string>& tempUsername() const { return tempUsername_; }
    void setTempUsername(std::optional<std::string> value) { tempUsername_ = std::move(value); }
    const std::optional<std::string>& tempPassword() const { return tempPassword_; }
    void setTempPassword(std::optional<std::string> value) { tempPassword_ = std::move(value); }
    const std::shared_ptr<Timer>& liveMessageTimer() const { return liveMessageTimer_; }
    void setLiveMessageTimer(std::shared_ptr<Timer> timer) { liveMessageTimer_ = std::move(timer); }
    const std::shared_ptr<Timer>& reachabilityTimer() const { return reachabilityTimer_; }
    void setReachabilityTimer(std::shared_ptr<Timer> timer) { reachabilityTimer_ = std::move(timer); }
    const std::optional<std::string>& temporaryCode() const { return temporaryCode_; }
    void setTemporaryCode(std::optional<std::string> code) { temporaryCode_ = std::move(code); }

protected:
    QVSDKConnection();

private:
    /// Makes a request of this connection for `commandName` with the given parameters and handlers.
    std::shared_ptr<QVSDKRequest> makeRequest(std::string_view commandName,
                                              std::optional<QVSDKRequest::Parameters> parameters,
                                              QVSDKSuccessHandler successHandler, QVSDKFailureHandler failureHandler);
    /// Sends a command whose handlers are the caller's, passed through: the request.
    std::shared_ptr<QVSDKRequest> sendDataCommand(std::string_view commandName,
                                                  std::optional<QVSDKRequest::Parameters> parameters,
                                                  QVSDKSuccessHandler successHandler,
                                                  QVSDKFailureHandler failureHandler);
    /// The video connection of an accepted "RequestStream" reply, or the error naming what the reply
    /// lacks.
    struct StreamReplyOutcome {
        std::shared_ptr<QVSDKVideoConnection> videoConnection;
        std::optional<QVSDKError> error;
    };
    StreamReplyOutcome requestStreamResponseHandler(const std::shared_ptr<QVSDKResponse>& response,
                                                    const std::string& cameraId, QVSDKVideoConnectionSignal signal,
                                                    QVSDKVideoConnectionMethod method);
    /// Removes a closed video connection from `videoConnections`.
    void cleanupAfterClosedConnection(const std::shared_ptr<QVSDKVideoConnection>& videoConnection);
    /// The "Connect ... then log in" chain after the server forgot the session.
    void reconnectAndLogIn();
    /// The reply handler of a log-in or PIN verification that succeeded: logged in, then the caller's.
    QVSDKSuccessHandler loggedInHandler(QVSDKSuccessHandler successHandler);
    /// Sets `features` from a reply and hands them to the host's session object. Its log line names
    /// the operation that called it (`where`).
    void takeFeatures(const std::shared_ptr<QVSDKResponse>& response,
                      const std::source_location& where = std::source_location::current());

    DelegateSet delegates_;
    std::optional<Features> features_;
    std::optional<URL> url_;
    std::string urlEntPoint_;
    std::optional<Bytes> certificateCookie_;
    bool authenticationComplete_ = false;
    QVSDKConnectionState state_ = QVSDKConnectionState::notConnected;
    std::shared_ptr<DHEncryption> dhe_;
    std::optional<std::string> id_;
    std::shared_ptr<Reachability> reachability_;
    std::shared_ptr<QVSDKServerInfo> serverInfo_;
    std::shared_ptr<QVSDKHostServer> server_;
    std::shared_ptr<QVSDKHostConnection> oldConnection_;
    ConnectionSet raceConnections_;
    std::int64_t timeout_ = 30;
    std::optional<std::string> username_;
    std::optional<std::string> password_;
    std::optional<std::string> plainUsername_;
    std::optional<std::string> plainPassword_;
    std::optional<std::string> tempUsername_;
    std::optional<std::string> tempPassword_;
    std::optional<bool> shouldSaveCredentials_;
    std::shared_ptr<Timer> liveMessageTimer_;
    std::shared_ptr<Timer> reachabilityTimer_;
    std::optional<std::string> temporaryCode_;
    RequestSet requests_;
    VideoConnectionSet videoConnections_;
    /// The leaf certificate (DER) of the last refused trust challenge reported to the delegates, until
    /// the host decides about it; none when that challenge carried no certificate.
    std::optional<Bytes> lastShownCertificate_;
    /// True while `addDelegate` passes a delegate on to the race connections.
    bool addingDelegate_ = false;
    /// Leaf certificates the host approved.
    std::set<Bytes> approvedCertificates_;
    /// The observation of reachability changes; ends with the connection.
    NotificationCenter::ObserverToken reachabilityObserver_;
};

}  // namespace qvsdk
