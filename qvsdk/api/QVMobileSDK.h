#pragma once

#include "qvsdk/QVSDKExport.h"
#include "qvsdk/connection/QVSDKConnection.h"
#include "qvsdk/logging/Level.h"
#include "qvsdk/platform/Rect.h"
#include "qvsdk/platform/Size.h"
#include "qvsdk/transport/QVSDKRequest.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qvsdk {

class QVSDKCameraPTZPreset;
class QVSDKServerInfo;
class QVSDKVideoConnection;

/// The façade's operations that only hand their arguments on. Each reads
/// `QVSDKConnection::sharedConnection()` at the moment of the call (a connection the host has put in
/// its place receives every call from then on) and calls the connection's operation of the same name
/// with the arguments and handlers unchanged; the logger set-up goes to the shared logger `log`.
/// Nothing here logs, checks, converts or fails: outcomes arrive through the handlers and the
/// connection's delegates, on the main loop.
///
/// Use it through `QVMobileSDK` (or a façade of your own, see `QVMobileSDKBase`).
class QVSDK_EXPORT QVMobileSDKForwarding {
public:
    /// The features the last log-in stored on the shared connection, read now; none before.
    static std::optional<QVSDKConnection::Features> serverFeatures();

    // ---- Connection and log-in

    /// Sends "Connect" on the shared connection. The request is not handed back: `stopAllSessions()`
    /// is the way to abandon it.
    static void connect(QVSDKSuccessHandler successHandler, QVSDKFailureHandler failureHandler);
    /// Sends "Disconnect"; returns its request.
    static std::shared_ptr<QVSDKRequest> disconnect(QVSDKSuccessHandler successHandler,
                                                    QVSDKFailureHandler failureHandler);
    /// Stores the credentials on the shared connection, then logs in on the shared connection (read
    /// again). Returns the LogIn request, or none when the log-in cannot start (the failure handler
    /// has then been called already).
    static std::shared_ptr<QVSDKRequest> loginForUsername(const std::string& username, const std::string& password,
                                                          bool shouldSave, QVSDKSuccessHandler successHandler,
                                                          QVSDKFailureHandler failureHandler);

    // ---- Second-step PIN

    static std::shared_ptr<QVSDKRequest> requestSecondStepAuthenticationPin(QVSDKSuccessHandler successHandler,
                                                                            QVSDKFailureHandler failureHandler);
    static std::shared_ptr<QVSDKRequest> verifySecondStepAuthenticationPin(const std::string& pin,
                                                                           QVSDKSuccessHandler successHandler,
                                                                           QVSDKFailureHandler failureHandler);

    // ---- Stream requests: none hands a request back.

    /// Sends "RequestStream" on the shared connection; the success handler gets the reply and the new
    /// video connection (receiving, or uploading for the signal upload), which the host then opens.
    /// The success handler is the stream's only way to the host; an empty one is passed on as it is,
    /// and the connection then keeps the stream unopened until it is purged or torn down.
    /// What the request asks for, and the defaults, are described at `QVSDKStreamRequest`.
    static void requestStream(const QVSDKStreamRequest& request, QVSDKRequestStreamSuccessHandler successHandler,
                              QVSDKFailureHandler failureHandler);
    /// Abandons a pending stream request.
    static void cancelRequestStream(const std::shared_ptr<QVSDKRequest>& request);
    /// Closes a video connection: a push stream without a command, any other with "CloseStream".
    static void closeVideoConnection(const std::shared_ptr<QVSDKVideoConnection>& videoConnection,
                                     QVSDKSuccessHandler successHandler, QVSDKFailureHandler failureHandler);

    // ---- Stream steering and playback navigation: "ChangeStream" for the stream of `videoID`; none
    // hands a request back.

    static void changeStream(const std::string& videoID, std::int64_t fps, QVSDKSuccessHandler successHandler,
                             QVSDKFailureHandler failureHandler);
    static void changeStream(const std::string& videoID, const Size& size, const Rect& sourceRect,
                             QVSDKSuccessHandler successHandler, QVSDKFailureHandler failureHandler);
    static void changeStreamPlaySpeed(const std::string& videoID, float playSpeed,
                                      QVSDKSuccessHandler successHandler, QVSDKFailureHandler failureHandler);
    static void previousSequence(const std::string& videoID, QVSDKSuccessHandler successHandler,
                                 QVSDKFailureHandler failureHandler);
    static void nextSequence(const std::string& videoID, QVSDKSuccessHandler successHandler,
                             QVSDKFailureHandler failureHandler);
    static void previousFrame(const std::string& videoID, QVSDKSuccessHandler successHandler,
                              QVSDKFailureHandler failureHandler);
    static void nextFrame(const std::string& videoID, QVSDKSuccessHandler successHandler,
                          QVSDKFailureHandler failureHandler);
    static void seekToTimestamp(const std::string& videoID, std::int64_t timestamp, const std::string& seekType,
                                QVSDKSuccessHandler successHandler, QVSDKFailureHandler failureHandler);
    static void seekToTime(const std::string& videoID, std::chrono::system_clock::time_point time,
                           const std::string& seekType, QVSDKSuccessHandler successHandler,
                           QVSDKFailureHandler failureHandler);

    // ---- Pan-tilt-zoom

    static void moveCamera(const std::string& videoID, QVSDKPTZMotion ptzMotion, QVSDKSuccessHandler successHandler,
                           QVSDKFailureHandler failureHandler);
    static void moveCamera(const std::string& videoID, const std::shared_ptr<QVSDKCameraPTZPreset>& ptzPreset,
                           QVSDKSuccessHandler successHandler, QVSDKFailureHandler failureHandler);

    // ---- Views, outputs and events, alarms

    /// Sends "GetAllViewsAndCameras"; the request is not handed back.
    static void getAllViewsAndCameras(QVSDKSuccessHandler successHandler, QVSDKFailureHandler failureHandler);
    static std::shared_ptr<QVSDKRequest> getSubviewsOfView(const std::string& viewId,
                                                           QVSDKSuccessHandler successHandler,
                                                           QVSDKFailureHandler failureHandler);
    static std::shared_ptr<QVSDKRequest> getOutputsAndEvents(const std::string& cameraId,
                                                             QVSDKSuccessHandler successHandler,
                                                             QVSDKFailureHandler failureHandler);
    static std::shared_ptr<QVSDKRequest> requestActivate(const std::string& objectId, const std::string& triggerType,
                                                         QVSDKSuccessHandler successHandler,
                                                         QVSDKFailureHandler failureHandler);
    static std::shared_ptr<QVSDKRequest> getAlarms(std::int64_t count, const std::string& timestamp,
                                                   const std::string& op, bool myAlarms,
                                                   const std::string& excludedStates,
                                                   const std::string& excludedPriorities,
                                                   QVSDKSuccessHandler successHandler,
                                                   QVSDKFailureHandler failureHandler);
    static std::shared_ptr<QVSDKRequest> getAlarm(const std::string& alarmId, QVSDKSuccessHandler successHandler,
                                                  QVSDKFailureHandler failureHandler);
    static std::shared_ptr<QVSDKRequest> getAlarmDataSettings(QVSDKSuccessHandler successHandler,
                                                              QVSDKFailureHandler failureHandler);
    static std::shared_ptr<QVSDKRequest> acknowledgeAlarm(const std::string& alarmId,
                                                          QVSDKSuccessHandler successHandler,
                                                          QVSDKFailureHandler failureHandler);

    // ---- Delegates, connection control and logging

    /// Sets every switch of the shared logger at once (`QVSDKLogger::setup`): `showInDebug` is the
    /// master switch, `showInRelease` has no effect, and an absent `showLevels` removes the level
    /// filter.
    static void setupLogger(bool showInDebug, bool showInRelease, bool showDate, bool showLevel, bool showBundleName,
                            bool showFileName, bool showLineNubmer, bool showFunctionName,
                            std::optional<std::vector<Level>> showLevels);
    /// True is the host's approval of the server certificates reported to the delegates; a
    /// disconnect clears it again.
    static void setAuthenticationComplete(bool complete);
    static void addDelegate(const std::shared_ptr<QVMobileSDKConnectionDelegate>& delegate);
    static void removeDelegate(const std::shared_ptr<QVMobileSDKConnectionDelegate>& delegate);
    /// Cancels every pending request of the shared connection without calling its handlers.
    static void stopAllSessions();

protected:
    /// The address steps of the two connect operations.
    static void setupSharedConnectionWithURLString(const std::string& urlString);
    static void setupSharedConnectionWithServerInfo(const std::shared_ptr<QVSDKServerInfo>& serverInfo);
};

/// The façade's operations that are made of other façade operations: the disconnect without
/// handlers, the two connect operations and the two connect-then-log-in chains. They call those
/// operations on `Self`, the façade they were invoked on, so a host's own façade that replaces
/// `connect` or `loginForUsername` changes them too:
///
///     class AuditedSDK : public QVMobileSDKBase<AuditedSDK> {
///     public:
///         using QVMobileSDKBase::connect;   // keep the other overloads visible, where there are any
///         static void connect(QVSDKSuccessHandler success, QVSDKFailureHandler failure) {
///             audit("connect");
///             QVMobileSDKBase::connect(std::move(success), std::move(failure));
///         }
///     };
///     AuditedSDK::connectAndLoginForURLString(url, user, password, true, onLoggedIn, onFailed);  // audits
///
/// The operations are static: a façade is never instantiated for use.
template <class Self>
class QVMobileSDKBase : public QVMobileSDKForwarding {
public:
    using QVMobileSDKForwarding::disconnect;

    /// `Self::disconnect` with both handlers absent; returns the Disconnect request.
    static std::shared_ptr<QVSDKRequest> disconnect() { return Self::disconnect(nullptr, nullptr); }

    /// Sets the shared connection's command URL from `urlString`, then `Self::connect`.
    static void connectWithURLString(const std::string& urlString, QVSDKSuccessHandler successHandler,
                                     QVSDKFailureHandler failureHandler) {
        setupSharedConnectionWithURLString(urlString);
        Self::connect(std::move(successHandler), std::move(failureHandler));
    }

    /// Gives the shared connection the server endpoint, then `Self::connect`.
    static void connectWithServerInfo(const std::shared_ptr<QVSDKServerInfo>& serverInfo,
                                      QVSDKSuccessHandler successHandler, QVSDKFailureHandler failureHandler) {
        setupSharedConnectionWithServerInfo(serverInfo);
        Self::connect(std::move(successHandler), std::move(failureHandler));
    }

    /// `Self::connectWithURLString`, and once the Connect succeeded `Self::loginForUsername` with the
    /// caller's handlers. The failure handler hears of a refused Connect or a failed log-in, once;
    /// the success handler only of a successful log-in, with the LogIn response. A LogIn that asks
    /// for a second-step PIN ends here as a failure; the connection goes on as for any log-in.
    static void connectAndLoginForURLString(const std::string& urlString, const std::string& username,
                                            const std::string& password, bool shouldSave,
                                            QVSDKSuccessHandler successHandler, QVSDKFailureHandler failureHandler) {
        auto logIn = logInAfterConnect(username, password, shouldSave, std::move(successHandler), failureHandler);
        Self::connectWithURLString(urlString, std::move(logIn), std::move(failureHandler));
    }

    /// As `connectAndLoginForURLString`, with a server endpoint.
    static void connectAndLoginForServerInfo(const std::shared_ptr<QVSDKServerInfo>& serverInfo,
                                             const std::string& username, const std::string& password,
                                             bool shouldSave, QVSDKSuccessHandler successHandler,
                                             QVSDKFailureHandler failureHandler) {
        auto logIn = logInAfterConnect(username, password, shouldSave, std::move(successHandler), failureHandler);
        Self::connectWithServerInfo(serverInfo, std::move(logIn), std::move(failureHandler));
    }

private:
    /// The chain's own Connect success handler: drops the Connect response and logs in.
    static QVSDKSuccessHandler logInAfterConnect(const std::string& username, const std::string& password,
                                                 bool shouldSave, QVSDKSuccessHandler successHandler,
                                                 QVSDKFailureHandler failureHandler) {
        return [username, password, shouldSave, successHandler = std::move(successHandler),
                failureHandler = std::move(failureHandler)](const std::shared_ptr<QVSDKResponse>& /*connectResponse*/) {
            Self::loginForUsername(username, password, shouldSave, successHandler, failureHandler);
        };
    }
};

/// The library's entry point: type-level operations on the shared connection, so that a host drives
/// the whole system without holding an object of its own. Operations are called on the main loop's
/// thread and return once their exchange has started; results arrive later through the handlers.
///
///     QVMobileSDK::addDelegate(observer);
///     QVMobileSDK::connectAndLoginForURLString("https://vms.example.org:8081/QuorvelMobile/Communication",
///                                              "operator", password, true, onLoggedIn, onFailed);
///     RunLoop::main().run();
///
/// It is final: its chains call its own operations, so a class derived from it could replace none of
/// them. A façade of your own derives from `QVMobileSDKBase<YourFacade>` instead.
class QVSDK_EXPORT QVMobileSDK final  // a façade of your own: class YourFacade : public QVMobileSDKBase<YourFacade>
    : public QVMobileSDKBase<QVMobileSDK> {};

}  // namespace qvsdk
