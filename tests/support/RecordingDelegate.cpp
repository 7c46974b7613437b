/*
 * Records each delegate callback as a string in `calls` in arrival order and keeps the objects the
 * callbacks carry in separate lists of connections, errors, trust challenges and JSON
 * notifications. Callbacks with a connection go through `connectionCall` and those with an error
 * through `errorCall`. Each such call adds its name to `calls` and one item to the matching list.
 * `callsStartingWith` filters `calls` by prefix, and `clear` empties every list.
 */
#include "support/RecordingDelegate.h"

#include "qvsdk/platform/Notification.h"

#include <nlohmann/json.hpp>

namespace qvsdk::test {

// Keeps the order of `calls`; an empty prefix returns them all.
std::vector<std::string> RecordingDelegate::callsStartingWith(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const auto& call : calls) {
        if (call.starts_with(prefix)) {
            found.push_back(call);
        }
    }
    return found;
}

// Empties the lists together, so matching entries appended after a clear start from the same
// point.
void RecordingDelegate::clear() {
    calls.clear();
    connections.clear();
    errors.clear();
    challenges.clear();
    notifications.clear();
}

void RecordingDelegate::connectionCall(const char* name, const std::shared_ptr<QVSDKConnection>& connection) {
    calls.emplace_back(name);
    connections.push_back(connection);
}

void RecordingDelegate::errorCall(const char* name, const QVSDKError& error) {
    // Entries read "name:<domain>/<code>", so a prefix match on the name finds every error of that
    // callback whatever its code.
    calls.push_back(std::string(name) + ":" + error.domain() + "/" + std::to_string(error.code()));
    errors.push_back(error);
}

void RecordingDelegate::connectionDidLogIn(const std::shared_ptr<QVSDKConnection>& connection) {
    connectionCall("connectionDidLogIn", connection);
}

void RecordingDelegate::connectiondidFailLoginWithError(const QVSDKError& error) {
    errorCall("connectiondidFailLoginWithError", error);
}

void RecordingDelegate::connectionDidFailConnectWithError(const QVSDKError& error) {
    errorCall("connectionDidFailConnectWithError", error);
}

void RecordingDelegate::connectionWillDisconnect(const std::shared_ptr<QVSDKConnection>& connection) {
    connectionCall("connectionWillDisconnect", connection);
}

void RecordingDelegate::connectionDidDisconnect(const std::shared_ptr<QVSDKConnection>& connection) {
    connectionCall("connectionDidDisconnect", connection);
}

void RecordingDelegate::connectionDidConnect(const std::shared_ptr<QVSDKConnection>& connection) {
    connectionCall("connectionDidConnect", connection);
}

void RecordingDelegate::connectionLostConnectivity(const std::shared_ptr<QVSDKConnection>& connection) {
    connectionCall("connectionLostConnectivity", connection);
}

void RecordingDelegate::connectionRestoredConnectivity(const std::shared_ptr<QVSDKConnection>& connection) {
    connectionCall("connectionRestoredConnectivity", connection);
}

void RecordingDelegate::connectionPopToRoot(const std::shared_ptr<QVSDKConnection>& connection) {
    connectionCall("connectionPopToRoot", connection);
}

void RecordingDelegate::connectionCodeError(const std::shared_ptr<QVSDKConnection>& connection) {
    connectionCall("connectionCodeError", connection);
}

void RecordingDelegate::connectionCodeRequired(const std::shared_ptr<QVSDKConnection>& connection) {
    connectionCall("connectionCodeRequired", connection);
}

void RecordingDelegate::wrongConnectionIdWithError(const QVSDKError& error) {
    errorCall("wrongConnectionIdWithError", error);
}

void RecordingDelegate::connectionReachabilityChanged(const Notification& notification) {
    // Only the notification's name is recorded in `calls`; nothing else of it is kept.
    calls.push_back("connectionReachabilityChanged:" + notification.name);
}

// A state of 2 is recorded as "updateState:2".
void RecordingDelegate::updateState(std::int64_t state) { calls.push_back("updateState:" + std::to_string(state)); }

void RecordingDelegate::didReceiveNotification(const nlohmann::json& notification) {
    // dump() gives compact JSON, so {"a": 1} is recorded as didReceiveNotification:{"a":1}.
    calls.push_back("didReceiveNotification:" + notification.dump());
    notifications.push_back(notification);
}

void RecordingDelegate::receiveChallengeForTrustWithInfo(const QVSDKTrustChallengeInfo& info) {
    calls.emplace_back("receiveChallengeForTrustWithInfo");
    challenges.push_back(info.challenge);
    // The challenge's connection goes into `connections` as well, so that list holds entries from
    // both connection callbacks and trust challenges and its indices need not match `calls`.
    connections.push_back(info.connection);
}

}  // namespace qvsdk::test
