#pragma once

#include "qvsdk/QVSDKExport.h"

#include "qvsdk/platform/QVSDKError.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <memory>

namespace qvsdk {

class AuthenticationChallenge;
class QVSDKConnection;
struct Notification;

/// What `receiveChallengeForTrustWithInfo` carries: the refused challenge and the connection. The
/// connection is held weakly, so that a delegate that keeps the information does not keep the
/// connection (which keeps its delegates) alive.
struct QVSDK_EXPORT QVSDKTrustChallengeInfo {
    /// The challenge the connection refused: the server and its certificates.
    std::shared_ptr<AuthenticationChallenge> challenge;
    /// The connection that met it.
    std::weak_ptr<QVSDKConnection> connection;
};

/// The host's observer of a connection. Every callback is optional: one that is not overridden does
/// nothing. Callbacks run on the main loop, synchronously inside the connection's operation.
class QVSDK_EXPORT QVMobileSDKConnectionDelegate {
public:
    virtual ~QVMobileSDKConnectionDelegate() = default;

    /// Log-in complete; also when a live message succeeds on a lost connection.
    virtual void connectionDidLogIn(const std::shared_ptr<QVSDKConnection>& /*connection*/) {}
    /// Log-in failed.
    virtual void connectiondidFailLoginWithError(const QVSDKError& /*error*/) {}
    /// The Connect reply was refused.
    virtual void connectionDidFailConnectWithError(const QVSDKError& /*error*/) {}
    /// Disconnect is about to be sent.
    virtual void connectionWillDisconnect(const std::shared_ptr<QVSDKConnection>& /*connection*/) {}
    /// The session ended.
    virtual void connectionDidDisconnect(const std::shared_ptr<QVSDKConnection>& /*connection*/) {}
    /// Connect accepted.
    virtual void connectionDidConnect(const std::shared_ptr<QVSDKConnection>& /*connection*/) {}
    /// The network became unreachable, or a live message failed.
    virtual void connectionLostConnectivity(const std::shared_ptr<QVSDKConnection>& /*connection*/) {}
    /// The network is reachable again.
    virtual void connectionRestoredConnectivity(const std::shared_ptr<QVSDKConnection>& /*connection*/) {}
    /// LogIn was refused because a second-step PIN is needed.
    virtual void connectionPopToRoot(const std::shared_ptr<QVSDKConnection>& /*connection*/) {}
    /// The second-step PIN was wrong.
    virtual void connectionCodeError(const std::shared_ptr<QVSDKConnection>& /*connection*/) {}
    /// The server sent a second-step PIN; the user must enter it.
    virtual void connectionCodeRequired(const std::shared_ptr<QVSDKConnection>& /*connection*/) {}
    /// The server does not know the connection id.
    virtual void wrongConnectionIdWithError(const QVSDKError& /*error*/) {}
    /// The network reachability changed.
    virtual void connectionReachabilityChanged(const Notification& /*notification*/) {}
    /// The state changed; the new state's integer value.
    virtual void updateState(std::int64_t /*state*/) {}
    /// A live-message reply carried a server notification.
    virtual void didReceiveNotification(const nlohmann::json& /*notification*/) {}
    /// A request refused a server-trust challenge; the host decides about the server.
    virtual void receiveChallengeForTrustWithInfo(const QVSDKTrustChallengeInfo& /*info*/) {}
};

}  // namespace qvsdk
