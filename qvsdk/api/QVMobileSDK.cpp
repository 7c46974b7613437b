// The façade's forwarding operations: each reads the shared connection anew and hands its arguments on.

#include "qvsdk/api/QVMobileSDK.h"

#include "qvsdk/logging/QVSDKLogger.h"

namespace qvsdk {

namespace {

// Looked up on every call rather than kept, so each operation reaches whatever instance
// sharedConnection() returns at that moment; nothing in this file holds the connection between
// calls.
std::shared_ptr<QVSDKConnection> shared() { return QVSDKConnection::sharedConnection(); }

}  // namespace

// Returns the connection's features() unchanged, so an empty optional from the connection reaches
// the caller empty.
std::optional<QVSDKConnection::Features> QVMobileSDKForwarding::serverFeatures() { return shared()->features(); }

// Both handlers are moved into the connection, which decides when either runs; unlike disconnect,
// this returns no request object to the caller.
void QVMobileSDKForwarding::connect(QVSDKSuccessHandler successHandler, QVSDKFailureHandler failureHandler) {
    shared()->connect(std::move(successHandler), std::move(failureHandler));
}

// The returned request comes straight from the connection; the example program ends by running the
// main loop until one of these two handlers has fired.
std::shared_ptr<QVSDKRequest> QVMobileSDKForwarding::disconnect(QVSDKSuccessHandler successHandler,
                                                                QVSDKFailureHandler failureHandler) {
    return shared()->disconnect(std::move(successHandler), std::move(failureHandler));
}

// Hands the URL text to the connection untouched, so any parsing or rejection of a bad string
// happens there, not here.
void QVMobileSDKForwarding::setupSharedConnectionWithURLString(const std::string& urlString) {
    shared()->setupWithURLString(urlString);
}

// The connection receives the same shared pointer the caller holds.
void QVMobileSDKForwarding::setupSharedConnectionWithServerInfo(const std::shared_ptr<QVSDKServerInfo>& serverInfo) {
    shared()->setupWithServerInfo(serverInfo);
}

// Two steps in a fixed order: the credentials and shouldSave are stored on the connection first,
// and only then does login start, so login sees these values.
std::shared_ptr<QVSDKRequest> QVMobileSDKForwarding::loginForUsername(const std::string& username,
                                                                      const std::string& password, bool shouldSave,
                                                                      QVSDKSuccessHandler successHandler,
                                                                      QVSDKFailureHandler failureHandler) {
    shared()->setupWithUsername(username, password, shouldSave);
    // Only the login call receives the handlers; setupWithUsername takes none and reports nothing
    // to the caller. The request login creates is handed back.
    return shared()->login(std::move(successHandler), std::move(failureHandler));
}

// Pairs with verifySecondStepAuthenticationPin below, which takes the PIN text; both return the
// connection's request object.
std::shared_ptr<QVSDKRequest> QVMobileSDKForwarding::requestSecondStepAuthenticationPin(
    QVSDKSuccessHandler successHandler, QVSDKFailureHandler failureHandler) {
    return shared()->requestSecondStepAuthenticationPin(std::move(successHandler), std::move(failureHandler));
}

// The PIN string is passed to the connection without any check or trimming in this layer.
std::shared_ptr<QVSDKRequest> QVMobileSDKForwarding::verifySecondStepAuthenticationPin(
    const std::string& pin, QVSDKSuccessHandler successHandler, QVSDKFailureHandler failureHandler) {
    return shared()->verifySecondStepAuthenticationPin(pin, std::move(successHandler), std::move(failureHandler));
}

// Returns nothing, so the outcome arrives only through the handlers; the success form also carries
// the new video connection, which the example program casts and opens.
void QVMobileSDKForwarding::requestStream(const QVSDKStreamRequest& request,
                                          QVSDKRequestStreamSuccessHandler successHandler,
                                          QVSDKFailureHandler failureHandler) {
    shared()->requestStream(request, std::move(successHandler), std::move(failureHandler));
}

// Forwards the request pointer as given; what happens for a null or finished request is decided by
// the connection.
void QVMobileSDKForwarding::cancelRequestStream(const std::shared_ptr<QVSDKRequest>& request) {
    shared()->cancelRequestStream(request);
}

// Handlers are passed on as given, including empty ones; the example program closes its stream
// with two null handlers.
void QVMobileSDKForwarding::closeVideoConnection(const std::shared_ptr<QVSDKVideoConnection>& videoConnection,
                                                 QVSDKSuccessHandler successHandler,
                                                 QVSDKFailureHandler failureHandler) {
    shared()->closeVideoConnection(videoConnection, std::move(successHandler), std::move(failureHandler));
}

// Two overloads change a running stream, both keyed by its video ID: this one its frame rate as a
// 64-bit integer, the next its picture size and source rectangle.
void QVMobileSDKForwarding::changeStream(const std::string& videoID, std::int64_t fps,
                                         QVSDKSuccessHandler successHandler, QVSDKFailureHandler failureHandler) {
    shared()->changeStream(videoID, fps, std::move(successHandler), std::move(failureHandler));
}

// Size and Rect are taken by const reference and forwarded unchanged.
void QVMobileSDKForwarding::changeStream(const std::string& videoID, const Size& size, const Rect& sourceRect,
                                         QVSDKSuccessHandler successHandler, QVSDKFailureHandler failureHandler) {
    shared()->changeStream(videoID, size, sourceRect, std::move(successHandler), std::move(failureHandler));
}

// The play speed is a float and reaches the connection without any range check in this layer.
void QVMobileSDKForwarding::changeStreamPlaySpeed(const std::string& videoID, float playSpeed,
                                                  QVSDKSuccessHandler successHandler,
                                                  QVSDKFailureHandler failureHandler) {
    shared()->changeStreamPlaySpeed(videoID, playSpeed, std::move(successHandler), std::move(failureHandler));
}

// Four stepping operations follow, by sequence and by frame, each taking only the video ID and the
// two handlers.
void QVMobileSDKForwarding::previousSequence(const std::string& videoID, QVSDKSuccessHandler successHandler,
                                             QVSDKFailureHandler failureHandler) {
    shared()->previousSequence(videoID, std::move(successHandler), std::move(failureHandler));
}

void QVMobileSDKForwarding::nextSequence(const std::string& videoID, QVSDKSuccessHandler successHandler,
                                         QVSDKFailureHandler failureHandler) {
    shared()->nextSequence(videoID, std::move(successHandler), std::move(failureHandler));
}

void QVMobileSDKForwarding::previousFrame(const std::string& videoID, QVSDKSuccessHandler successHandler,
                                          QVSDKFailureHandler failureHandler) {
    shared()->previousFrame(videoID, std::move(successHandler), std::move(failureHandler));
}

void QVMobileSDKForwarding::nextFrame(const std::string& videoID, QVSDKSuccessHandler successHandler,
                                      QVSDKFailureHandler failureHandler) {
    shared()->nextFrame(videoID, std::move(successHandler), std::move(failureHandler));
}

// Two ways to seek: this one takes a raw 64-bit timestamp, seekToTime a system_clock time point;
// both pass seekType on as text.
void QVMobileSDKForwarding::seekToTimestamp(const std::string& videoID, std::int64_t timestamp,
                                            const std::string& seekType, QVSDKSuccessHandler successHandler,
                                            QVSDKFailureHandler failureHandler) {
    shared()->seekToTimestamp(videoID, timestamp, seekType, std::move(successHandler), std::move(failureHandler));
}

void QVMobileSDKForwarding::seekToTime(const std::string& videoID, std::chrono::system_clock::time_point time,
                                       const std::string& seekType, QVSDKSuccessHandler successHandler,
                                       QVSDKFailureHandler failureHandler) {
    shared()->seekToTime(videoID, time, seekType, std::move(successHandler), std::move(failureHandler));
}

// Two overloads move a camera: by a QVSDKPTZMotion value here, by a shared preset object in the
// next.
void QVMobileSDKForwarding::moveCamera(const std::string& videoID, QVSDKPTZMotion ptzMotion,
                                       QVSDKSuccessHandler successHandler, QVSDKFailureHandler failureHandler) {
    shared()->moveCamera(videoID, ptzMotion, std::move(successHandler), std::move(failureHandler));
}

void QVMobileSDKForwarding::moveCamera(const std::string& videoID,
                                       const std::shared_ptr<QVSDKCameraPTZPreset>& ptzPreset,
                                       QVSDKSuccessHandler successHandler, QVSDKFailureHandler failureHandler) {
    shared()->moveCamera(videoID, ptzPreset, std::move(successHandler), std::move(failureHandler));
}

// Returns nothing, unlike the other list queries here; the example program waits on its handlers
// and takes the first endpoint that has a string Id from the reply.
void QVMobileSDKForwarding::getAllViewsAndCameras(QVSDKSuccessHandler successHandler,
                                                  QVSDKFailureHandler failureHandler) {
    shared()->getAllViewsAndCameras(std::move(successHandler), std::move(failureHandler));
}

// The view ID is forwarded unchanged, and the connection's request is returned.
std::shared_ptr<QVSDKRequest> QVMobileSDKForwarding::getSubviewsOfView(const std::string& viewId,
                                                                       QVSDKSuccessHandler successHandler,
                                                                       QVSDKFailureHandler failureHandler) {
    return shared()->getSubviewsOfView(viewId, std::move(successHandler), std::move(failureHandler));
}

// Keyed by a camera ID; returns the connection's request.
std::shared_ptr<QVSDKRequest> QVMobileSDKForwarding::getOutputsAndEvents(const std::string& cameraId,
                                                                         QVSDKSuccessHandler successHandler,
                                                                         QVSDKFailureHandler failureHandler) {
    return shared()->getOutputsAndEvents(cameraId, std::move(successHandler), std::move(failureHandler));
}

// Both objectId and triggerType are plain strings handed on; their content is not checked here.
std::shared_ptr<QVSDKRequest> QVMobileSDKForwarding::requestActivate(const std::string& objectId,
                                                                     const std::string& triggerType,
                                                                     QVSDKSuccessHandler successHandler,
                                                                     QVSDKFailureHandler failureHandler) {
    return shared()->requestActivate(objectId, triggerType, std::move(successHandler), std::move(failureHandler));
}

// All six query arguments reach the connection in the same order, so a change to either signature
// must keep them aligned.
std::shared_ptr<QVSDKRequest> QVMobileSDKForwarding::getAlarms(std::int64_t count, const std::string& timestamp,
                                                               const std::string& op, bool myAlarms,
                                                               const std::string& excludedStates,
                                                               const std::string& excludedPriorities,
                                                               QVSDKSuccessHandler successHandler,
                                                               QVSDKFailureHandler failureHandler) {
    return shared()->getAlarms(count, timestamp, op, myAlarms, excludedStates, excludedPriorities,
                               std::move(successHandler), std::move(failureHandler));
}

std::shared_ptr<QVSDKRequest> QVMobileSDKForwarding::getAlarm(const std::string& alarmId,
                                                              QVSDKSuccessHandler successHandler,
                                                              QVSDKFailureHandler failureHandler) {
    return shared()->getAlarm(alarmId, std::move(successHandler), std::move(failureHandler));
}

// Takes nothing besides the handlers and returns the connection's request.
std::shared_ptr<QVSDKRequest> QVMobileSDKForwarding::getAlarmDataSettings(QVSDKSuccessHandler successHandler,
                                                                          QVSDKFailureHandler failureHandler) {
    return shared()->getAlarmDataSettings(std::move(successHandler), std::move(failureHandler));
}

// Forwards the alarm ID and returns the connection's request.
std::shared_ptr<QVSDKRequest> QVMobileSDKForwarding::acknowledgeAlarm(const std::string& alarmId,
                                                                      QVSDKSuccessHandler successHandler,
                                                                      QVSDKFailureHandler failureHandler) {
    return shared()->acknowledgeAlarm(alarmId, std::move(successHandler), std::move(failureHandler));
}

// The only operation here that leaves the connection alone: the flags go to the global log object
// in the same order, and showLevels is moved in.
void QVMobileSDKForwarding::setupLogger(bool showInDebug, bool showInRelease, bool showDate, bool showLevel,
                                        bool showBundleName, bool showFileName, bool showLineNubmer,
                                        bool showFunctionName, std::optional<std::vector<Level>> showLevels) {
    log.setup(showInDebug, showInRelease, showDate, showLevel, showBundleName, showFileName, showLineNubmer,
              showFunctionName, std::move(showLevels));
}

// Sets a flag on the connection directly; no request and no handlers are involved.
void QVMobileSDKForwarding::setAuthenticationComplete(bool complete) { shared()->setAuthenticationComplete(complete); }

// Delegates attach to the instance shared at this call; if sharedConnection() later returned
// another one, earlier delegates would stay with the first.
void QVMobileSDKForwarding::addDelegate(const std::shared_ptr<QVMobileSDKConnectionDelegate>& delegate) {
    shared()->addDelegate(delegate);
}

// Removal goes to the instance shared now, so it reaches only a delegate that was added to that
// same instance.
void QVMobileSDKForwarding::removeDelegate(const std::shared_ptr<QVMobileSDKConnectionDelegate>& delegate) {
    shared()->removeDelegate(delegate);
}

// Forwards with no arguments and no handlers, so nothing reports back to the caller through this
// call.
void QVMobileSDKForwarding::stopAllSessions() { shared()->stopAllSessions(); }

}  // namespace qvsdk
