// The server data commands: views and cameras, outputs and events, alarms.

#include "qvsdk/connection/QVSDKConnection.h"
#include "qvsdk/logging/QVSDKLogger.h"
#include "qvsdk/transport/QVSDKConstants.h"
#include "qvsdk/transport/QVSDKResponse.h"

namespace qvsdk {

// Every data command in this file goes through here. The caller's handlers are wrapped so that an
// empty one is skipped instead of being called. Calling an empty std::function would throw
// std::bad_function_call. It returns whatever makeRequest returns for the command name and
// optional parameters.
std::shared_ptr<QVSDKRequest> QVSDKConnection::sendDataCommand(std::string_view commandName,
                                                               std::optional<QVSDKRequest::Parameters> parameters,
                                                               QVSDKSuccessHandler successHandler,
                                                               QVSDKFailureHandler failureHandler) {
    return makeRequest(
        commandName, std::move(parameters),
        [successHandler](const std::shared_ptr<QVSDKResponse>& response) {
            if (successHandler) {
                successHandler(response);
            }
        },
        [failureHandler](const QVSDKError& error) {
            if (failureHandler) {
                failureHandler(error);
            }
        });
}

// Sends no parameter dictionary at all (std::nullopt), which is not the same as an empty one.
std::shared_ptr<QVSDKRequest> QVSDKConnection::getAllViewsAndCameras(QVSDKSuccessHandler successHandler,
                                                                     QVSDKFailureHandler failureHandler) {
    log.info("Will get all views and cameras");
    return sendDataCommand(QVSDKGetAllViewsAndCameras, std::nullopt, std::move(successHandler),
                           std::move(failureHandler));
}

// Asks for the views below one view. The id is sent unchanged as the only parameter, under the
// QVSDKGetViewsParamViewId key.
std::shared_ptr<QVSDKRequest> QVSDKConnection::getSubviewsOfView(const std::string& viewId,
                                                                 QVSDKSuccessHandler successHandler,
                                                                 QVSDKFailureHandler failureHandler) {
    log.info("Will get subviews of %@", viewId);
    return sendDataCommand(QVSDKGetViews, QVSDKRequest::Parameters{{std::string(QVSDKGetViewsParamViewId), viewId}},
                           std::move(successHandler), std::move(failureHandler));
}

// Sends the camera id as the only parameter, under the QVSDKGetOutputsParamCameraId key.
std::shared_ptr<QVSDKRequest> QVSDKConnection::getOutputsAndEvents(const std::string& cameraId,
                                                                   QVSDKSuccessHandler successHandler,
                                                                   QVSDKFailureHandler failureHandler) {
    log.info("Getting O&E for: ", cameraId);
    return sendDataCommand(QVSDKGetOutputsAndEvents,
                           QVSDKRequest::Parameters{{std::string(QVSDKGetOutputsParamCameraId), cameraId}},
                           std::move(successHandler), std::move(failureHandler));
}

// Sends both the object id and the trigger type as plain strings. Neither is checked here, so an
// empty string is sent as an empty value.
std::shared_ptr<QVSDKRequest> QVSDKConnection::requestActivate(const std::string& objectId,
                                                               const std::string& triggerType,
                                                               QVSDKSuccessHandler successHandler,
                                                               QVSDKFailureHandler failureHandler) {
    log.info("Activating Output/Event ", objectId);
    return sendDataCommand(QVSDKRequestActivation,
                           QVSDKRequest::Parameters{{std::string(QVSDKRequestActivationParamObjectId), objectId},
                                                    {std::string(QVSDKRequestActivationParamTriggerType), triggerType}},
                           std::move(successHandler), std::move(failureHandler));
}

// All six parameters are always sent, even when a string argument is empty. The count goes out as
// decimal text, so a count of 50 becomes "50". A negative count goes out the same way, for example
// "-5".
std::shared_ptr<QVSDKRequest> QVSDKConnection::getAlarms(std::int64_t count, const std::string& timestamp,
                                                         const std::string& op, bool myAlarms,
                                                         const std::string& excludedStates,
                                                         const std::string& excludedPriorities,
                                                         QVSDKSuccessHandler successHandler,
                                                         QVSDKFailureHandler failureHandler) {
    // Worked out once, so that the log line and the request carry the same yes or no text.
    const std::string myAlarmsText(myAlarms ? QVSDKGetAlarmsParamValueYes : QVSDKGetAlarmsParamValueNo);
    log.info("Requesting " + std::to_string(count) + " alarms timestamp: " + timestamp + " myAlarms: " + myAlarmsText +
             " excluded states: " + excludedStates + ", excluded priorities: " + excludedPriorities);
    // The excluded priorities go under the Priority key and the excluded states under the State
    // key. The keys carry no "excluded" in their names, so take care not to swap the two
    // arguments.
    return sendDataCommand(QVSDKGetAlarms,
                           QVSDKRequest::Parameters{
                               {std::string(QVSDKGetAlarmsParamCount), std::to_string(count)},
                               {std::string(QVSDKGetAlarmsParamTimestamp), timestamp},
                               {std::string(QVSDKGetAlarmsParamOperator), op},
                               {std::string(QVSDKGetAlarmsParamMyAlarms), myAlarmsText},
                               {std::string(QVSDKGetAlarmsParamPriority), excludedPriorities},
                               {std::string(QVSDKGetAlarmsParamState), excludedStates},
                           },
                           std::move(successHandler), std::move(failureHandler));
}

// Uses the same QVSDKGetAlarms command as getAlarms, with only the Id parameter. The parameters
// alone decide whether the server is asked for one alarm or a list.
std::shared_ptr<QVSDKRequest> QVSDKConnection::getAlarm(const std::string& alarmId,
                                                        QVSDKSuccessHandler successHandler,
                                                        QVSDKFailureHandler failureHandler) {
    log.info("Requesting alarm with id: ", alarmId);
    return sendDataCommand(QVSDKGetAlarms, QVSDKRequest::Parameters{{std::string(QVSDKGetAlarmsParamId), alarmId}},
                           std::move(successHandler), std::move(failureHandler));
}

// Like getAllViewsAndCameras, this sends the command with no parameter dictionary.
std::shared_ptr<QVSDKRequest> QVSDKConnection::getAlarmDataSettings(QVSDKSuccessHandler successHandler,
                                                                    QVSDKFailureHandler failureHandler) {
    log.info("Getting alarm data settings");
    return sendDataCommand(QVSDKGetAlarmDataSettings, std::nullopt, std::move(successHandler),
                           std::move(failureHandler));
}

// Sends the alarm id as the only parameter. Any change of the connection's state is left to the
// caller's handlers.
std::shared_ptr<QVSDKRequest> QVSDKConnection::acknowledgeAlarm(const std::string& alarmId,
                                                                QVSDKSuccessHandler successHandler,
                                                                QVSDKFailureHandler failureHandler) {
    log.info("Acknowledging alarm with id: ", alarmId);
    return sendDataCommand(QVSDKAcknowledgeAlarm,
                           QVSDKRequest::Parameters{{std::string(QVSDKAcknowledgeAlarmParamId), alarmId}},
                           std::move(successHandler), std::move(failureHandler));
}

}  // namespace qvsdk
