#pragma once

#include "qvsdk/connection/QVMobileSDKConnectionDelegate.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace qvsdk::test {

/// A connection delegate that answers every callback by writing one entry to `calls`, in the order
/// the callbacks arrive:
///
///     "connectionDidLogIn"                      (likewise every callback that takes the connection)
///     "connectiondidFailLoginWithError:<domain>/<code>"   (likewise the three error callbacks)
///     "connectionReachabilityChanged:<name>"
///     "updateState:<value>"
///     "didReceiveNotification:<json>"
///     "receiveChallengeForTrustWithInfo"
///
/// Tests may add entries of their own (from handlers, say) to see the order of everything. The
/// connections and challenges the callbacks carried are kept as well; connections only weakly, so
/// that a registered delegate never keeps its connection alive.
class RecordingDelegate : public QVMobileSDKConnectionDelegate {
public:
    static std::shared_ptr<RecordingDelegate> create() { return std::make_shared<RecordingDelegate>(); }

    std::vector<std::string> calls;
    /// The connection argument of each callback that takes one, and of each trust challenge report.
    std::vector<std::weak_ptr<QVSDKConnection>> connections;
    std::vector<QVSDKError> errors;
    std::vector<std::shared_ptr<AuthenticationChallenge>> challenges;
    std::vector<nlohmann::json> notifications;

    /// The entries that start with `prefix`.
    std::vector<std::string> callsStartingWith(const std::string& prefix) const;
    void clear();

    void connectionDidLogIn(const std::shared_ptr<QVSDKConnection>& connection) override;
    void connectiondidFailLoginWithError(const QVSDKError& error) override;
    void connectionDidFailConnectWithError(const QVSDKError& error) override;
    void connectionWillDisconnect(const std::shared_ptr<QVSDKConnection>& connection) override;
    void connectionDidDisconnect(const std::shared_ptr<QVSDKConnection>& connection) override;
    void connectionDidConnect(const std::shared_ptr<QVSDKConnection>& connection) override;
    void connectionLostConnectivity(const std::shared_ptr<QVSDKConnection>& connection) override;
    void connectionRestoredConnectivity(const std::shared_ptr<QVSDKConnection>& connection) override;
    void connectionPopToRoot(const std::shared_ptr<QVSDKConnection>& connection) override;
    void connectionCodeError(const std::shared_ptr<QVSDKConnection>& connection) override;
    void connectionCodeRequired(const std::shared_ptr<QVSDKConnection>& connection) override;
    void wrongConnectionIdWithError(const QVSDKError& error) override;
    void connectionReachabilityChanged(const Notification& notification) override;
    void updateState(std::int64_t state) override;
    void didReceiveNotification(const nlohmann::json& notification) override;
    void receiveChallengeForTrustWithInfo(const QVSDKTrustChallengeInfo& info) override;

private:
    void connectionCall(const char* name, const std::shared_ptr<QVSDKConnection>& connection);
    void errorCall(const char* name, const QVSDKError& error);
};

}  // namespace qvsdk::test
