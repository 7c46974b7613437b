// The façade's forwarding operations: each reads the shared connection anew and hands its arguments on.

#include "qvsdk/api/QVMobileSDK.h"

#include "qvsdk/logging/QVSDKLogger.h"

namespace qvsdk {

namespace {

std::shared_ptr<QVSDKConnection> shared() { return QVSDKConnection::sharedConnection(); }

}  // namespace

std::optional<QVSDKConnection::Features> QVMobileSDKForwarding::serverFeatures() { return shared()->features(); }

void QVMobileSDKForwarding::connect(QVSDKSuccessHandler successHandler, QVSDKFailureHandler failureHandler) {
    shared()->connect(std::move(successHandler), std::move(failureHandler));
}

std::shared_ptr<QVSDKRequest> QVMobileSDKForwarding::disconnect(QVSDKSuccessHandler successHandler,
                                                                QVSDKFailureHandler failureHandler) {
    return shared()->disconnect(std::move(successHandler), std::move(failureHandler));
}

void QVMobileSDKForwarding::setupSharedConnectionWithURLString(const std::string& urlString) {
    shared()->setupWithURLString(urlString);
}

void QVMobileSDKForwarding::setupSharedConnectionWithServerInfo(const std::shared_ptr<QVSDKServerInfo>& serverInfo) {
    shared()->setupWithServerInfo(serverInfo);
}

std::shared_ptr<QVSDKRequest> QVMobileSDKForwarding::loginForUsername(const std::string& username,
                                                                      const std::string& password, bool shouldSave,
                                                                      QVSDKSuccessHandler successHandler,
                                                                      QVSDKFailureHandler failureHandler) {
    shared()->setupWithUsername(username, password, shouldSave);
    return shared()->login(std::move(successHandler), std::move(failureHandler));
}

std::shared_ptr<QVSDKRequest> QVMobileSDKForwarding::requestSecondStepAuthenticationPin(
    QVSDKSuccessHandler successHandler, QVSDKFailureHandler failureHandler) {
    return shared()->requestSecondStepAuthenticationPin(std::move(successHandler), std::move(failureHandler));
}

std::shared_ptr<QVSDKRequest> QVMobileSDKForwarding::verifySecondStepAuthenticationPin(
    const std::string& pin, QVSDKSuccessHandler successHandler, QVSDKFailureHandler failureHandler) {
    return shared()->verifySecondStepAuthenticationPin(pin, std::move(successHandler), std::move(failureHandler));
}

void QVMobileSDKForwarding::getAllViewsAndCameras(QVSDKSuccessHandler successHandler,
                                                  QVSDKFailureHandler failureHandler) {
    shared()->getAllViewsAndCameras(std::move(successHandler), std::move(failureHandler));
}

std::shared_ptr<QVSDKRequest> QVMobileSDKForwarding::getSubviewsOfView(const std::string& viewId,
                                                                       QVSDKSuccessHandler successHandler,
                                                                       QVSDKFailureHandler failureHandler) {
    return shared()->getSubviewsOfView(viewId, std::move(successHandler), std::move(failureHandler));
}

std::shared_ptr<QVSDKRequest> QVMobileSDKForwarding::getOutputsAndEvents(const std::string& cameraId,
                                                                         QVSDKSuccessHandler successHandler,
                                                                         QVSDKFailureHandler failureHandler) {
    return shared()->getOutputsAndEvents(cameraId, std::move(successHandler), std::move(failureHandler));
}

std::shared_ptr<QVSDKRequest> QVMobileSDKForwarding::requestActivate(const std::string& objectId,
                                                                     const std::string& triggerType,
                                                                     QVSDKSuccessHandler successHandler,
                                                                     QVSDKFailureHandler failureHandler) {
    return shared()->requestActivate(objectId, triggerType, std::move(successHandler), std::move(failureHandler));
}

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

std::shared_ptr<QVSDKRequest> QVMobileSDKForwarding::getAlarmDataSettings(QVSDKSuccessHandler successHandler,
                                                                          QVSDKFailureHandler failureHandler) {
    return shared()->getAlarmDataSettings(std::move(successHandler), std::move(failureHandler));
}

std::shared_ptr<QVSDKRequest> QVMobileSDKForwarding::acknowledgeAlarm(const std::string& alarmId,
                                                                      QVSDKSuccessHandler successHandler,
                                                                      QVSDKFailureHandler failureHandler) {
    return shared()->acknowledgeAlarm(alarmId, std::move(successHandler), std::move(failureHandler));
}

void QVMobileSDKForwarding::setupLogger(bool showInDebug, bool showInRelease, bool showDate, bool showLevel,
                                        bool showBundleName, bool showFileName, bool showLineNubmer,
                                        bool showFunctionName, std::optional<std::vector<Level>> showLevels) {
    log.setup(showInDebug, showInRelease, showDate, showLevel, showBundleName, showFileName, showLineNubmer,
              showFunctionName, std::move(showLevels));
}

void QVMobileSDKForwarding::setAuthenticationComplete(bool complete) { shared()->setAuthenticationComplete(complete); }

void QVMobileSDKForwarding::addDelegate(const std::shared_ptr<QVMobileSDKConnectionDelegate>& delegate) {
    shared()->addDelegate(delegate);
}

void QVMobileSDKForwarding::removeDelegate(const std::shared_ptr<QVMobileSDKConnectionDelegate>& delegate) {
    shared()->removeDelegate(delegate);
}

void QVMobileSDKForwarding::stopAllSessions() { shared()->stopAllSessions(); }

}  // namespace qvsdk
