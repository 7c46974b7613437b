// Opening and closing the server session: Connect with the key agreement, and Disconnect.

#include "qvsdk/cipher/detail/DHEncryption.h"
#include "qvsdk/connection/QVSDKConnection.h"
#include "qvsdk/logging/QVSDKLogger.h"
#include "qvsdk/platform/Device.h"
#include "qvsdk/platform/RunLoop.h"
#include "qvsdk/platform/detail/HttpSession.h"
#include "qvsdk/platform/detail/NumberText.h"
#include "qvsdk/transport/QVSDKConstants.h"
#include "qvsdk/transport/QVSDKResponse.h"

#include <algorithm>
#include <cctype>

namespace qvsdk {

namespace {

// Lower-cases each byte before comparing; strings of different lengths are never equal.
bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// None when there is no response, when it carries no parameter map, or when the map lacks the
// name.
std::optional<std::string> parameter(const std::shared_ptr<QVSDKResponse>& response, std::string_view name) {
    if (!response || !response->parameters()) {
        return std::nullopt;
    }
    auto it = response->parameters()->find(std::string(name));
    if (it == response->parameters()->end()) {
        return std::nullopt;
    }
    return it->second;
}

QVSDKError connectError(QVMobileSDKConnectError code) {
    const auto raw = static_cast<std::int64_t>(code);
    // The EULA refusal carries only the domain and code, without the description text that the
    // other codes get.
    if (code == QVMobileSDKConnectError::eulaNotAccepted) {
        return QVSDKError(std::string(ConnectionErrorQVDomain), raw);
    }
    return QVSDKError(std::string(ConnectionErrorQVDomain), raw, description(code));
}

}  // namespace

// Maps the server's raw connect error codes to the enum; any other number gives none.
std::optional<QVMobileSDKConnectError> QVMobileSDKConnectErrorFromRawValue(std::int64_t rawValue) {
    switch (rawValue) {
        case -1: return QVMobileSDKConnectError::serverIdMismatch;
        case -2: return QVMobileSDKConnectError::missingPublicKey;
        case -3: return QVMobileSDKConnectError::oemAccessDenied;
        case -7: return QVMobileSDKConnectError::noValidConnections;
        case 25: return QVMobileSDKConnectError::insufficientUserRights;
        case -999: return QVMobileSDKConnectError::eulaNotAccepted;
        default: return std::nullopt;
    }
}

std::string description(QVMobileSDKConnectError error) {
    switch (error) {
        case QVMobileSDKConnectError::missingPublicKey: return "Error connecting - missing public key";
        case QVMobileSDKConnectError::oemAccessDenied: return "OEM Access Denied";
        case QVMobileSDKConnectError::noValidConnections: return "No Valid Connectios";
        case QVMobileSDKConnectError::insufficientUserRights: return "Insufficient User Rights";
        case QVMobileSDKConnectError::eulaNotAccepted: return "Eula Parameter No";
        case QVMobileSDKConnectError::serverIdMismatch:
        // The mismatch text doubles as the fallback for any value not listed.
        default: return "ServerId missmatch!";
    }
}

std::shared_ptr<QVSDKRequest> QVSDKConnection::connect(QVSDKSuccessHandler successHandler,
                                                       QVSDKFailureHandler failureHandler) {
    log.info("Will call connect");
    // The state goes to connecting and the live-message timer stops before the new key agreement
    // begins.
    setConnectionState(QVSDKConnectionState::connecting);
    stopLiveMessageTimer();
    // Each Connect replaces the cipher with a fresh key pair. If it cannot be made, an empty
    // public key is sent, and the reply check later reports the key as missing because there is no
    // cipher.
    dhe_ = DHEncryption::create();

    QVSDKRequest::Parameters parameters;
    parameters[std::string(QVSDKPublicKey)] = dhe_ ? dhe_->publicKeyEncoded() : std::string();
    parameters[std::string(QVSDKDeviceId)] = Device::current().identifierForVendor();

    // The handlers capture a shared pointer to the connection, keeping it alive until the request
    // finishes.
    auto self = shared_from_this();
    return makeRequest(
        QVSDKConnect, std::move(parameters),
        [self, successHandler, failureHandler](const std::shared_ptr<QVSDKResponse>& response) {
            // On a refused reply the delegates hear of it first, then the state drops to
            // disconnected, then the caller's failure handler runs.
            if (auto error = self->isThereErrorInConnectResponse(response)) {
                self->makeDelegatesPerformSelector([&](QVMobileSDKConnectionDelegate& delegate) {
                    delegate.connectionDidFailConnectWithError(*error);
                });
                self->setConnectionState(QVSDKConnectionState::disconnected);
                if (failureHandler) {
                    failureHandler(*error);
                }
                return;
            }
            // Order matters here. The cipher is keyed and the id stored before the state turns
            // connected, so the success handler and the delegates find a keyed session. The server
            // data is saved after the id is set because it copies that id.
            self->setGeneralConnectionData(response);
            self->startLiveMessageTimer();
            self->setOldConnectionDataForConnection(response);
            self->setConnectionState(QVSDKConnectionState::connected);
            if (successHandler) {
                successHandler(response);
            }
            self->makeDelegatesPerformSelector(
                [&](QVMobileSDKConnectionDelegate& delegate) { delegate.connectionDidConnect(self); });
        },
        [self, failureHandler](const QVSDKError& error) {
            // A transport failure skips the delegates; it only resets the state and reports to the
            // caller.
            self->setConnectionState(QVSDKConnectionState::disconnected);
            if (failureHandler) {
                failureHandler(error);
            }
        });
}

std::optional<QVSDKError> QVSDKConnection::isThereErrorInConnectResponse(
    const std::shared_ptr<QVSDKResponse>& response) {
    // The server id is checked only when a server with a known uuid is set.
    if (server_) {
        if (auto expected = server_->uuid()) {
            // A reply that names no server cannot be the one the host expects.
            auto serverId = parameter(response, QVSDKServerId);
            if (!serverId || !equalIgnoringCase(*serverId, *expected)) {
                return connectError(QVMobileSDKConnectError::serverIdMismatch);
            }
        }
    }
    // The EULA check compares the raw parameter text; a missing parameter does not count as a
    // refusal.
    if (parameter(response, "EulaAccepted") == std::string(QVSDKPublicNo)) {
        return connectError(QVMobileSDKConnectError::eulaNotAccepted);
    }
    // A public key that cannot key the cipher is as good as none: the session could never log in.
    const auto publicKey = parameter(response, QVSDKPublicKey);
    if (!publicKey || !dhe_ || !dhe_->acceptsServerPublicKey(*publicKey)) {
        return connectError(QVMobileSDKConnectError::missingPublicKey);
    }
    return std::nullopt;
}

void QVSDKConnection::setGeneralConnectionData(const std::shared_ptr<QVSDKResponse>& response) {
    // A missing or malformed time-out keeps the one in force.
    if (auto text = parameter(response, QVSDKTimeout)) {
        if (auto seconds = parseInt64(*text)) {
            timeout_ = *seconds;
        }
    }
    if (dhe_) {
        // The key text was already checked in the reply check, so keying here uses the same text.
        // A missing key gives an empty string, which leaves the cipher unkeyed.
        dhe_->generateSecretKeyFromString(parameter(response, QVSDKPublicKey).value_or(std::string()));
    }
    // A reply without a connection id clears the stored one.
    id_ = parameter(response, QVSDKConnectionId);
}

void QVSDKConnection::setOldConnectionDataForConnection(const std::shared_ptr<QVSDKResponse>& response) {
    if (oldConnection_) {
        // The old connection takes over the new id and the server, so id_ must already be set.
        oldConnection_->setConnectionID(id_);
        oldConnection_->setServer(server_);
    }
    std::string baseURL = url_ ? url_->absoluteString() : std::string();
    // When the URL ends in the end point, the base URL keeps the text before the end point's first
    // occurrence.
    if (!urlEntPoint_.empty() && baseURL.ends_with(urlEntPoint_)) {
        baseURL = baseURL.substr(0, baseURL.find(urlEntPoint_));
    }
    if (server_) {
        server_->setBaseURL(baseURL);
        // The server's uuid becomes the id this reply named, so the next Connect checks against
        // it.
        server_->setUuid(parameter(response, QVSDKServerId));
    }
}

std::shared_ptr<QVSDKRequest> QVSDKConnection::disconnect(QVSDKSuccessHandler successHandler,
                                                          QVSDKFailureHandler failureHandler) {
    log.info("will call disconnect");
    // Also turns down the certificates reported in this session that the host never approved.
    setAuthenticationComplete(false);
    // The old session key and id are gone before Disconnect is sent.
    dhe_.reset();
    id_.reset();
    stopLiveMessageTimer();
    auto self = shared_from_this();
    // A lost or still-connecting session is reported as disconnected at once; the state then still
    // moves on to disconnecting and the request is sent.
    if (state_ == QVSDKConnectionState::connectionLost || state_ == QVSDKConnectionState::connecting) {
        setConnectionState(QVSDKConnectionState::disconnected);
        makeDelegatesPerformSelector(
            [&](QVMobileSDKConnectionDelegate& delegate) { delegate.connectionDidDisconnect(self); });
    }
    setConnectionState(QVSDKConnectionState::disconnecting);
    makeDelegatesPerformSelector(
        [&](QVMobileSDKConnectionDelegate& delegate) { delegate.connectionWillDisconnect(self); });
    // stopAllSessions runs before the request is made.
    stopAllSessions();
    // Kept-open connections were trusted under the approval just withdrawn.
    if (url_) {
        HttpSession::closeIdleConnections(*url_);
    }
    // Disconnect sends no parameters. The success handler marks the state disconnected, while the
    // failure handler tells the delegates but leaves the state at disconnecting.
    return makeRequest(
        QVSDKDisconnect, std::nullopt,
        [self, successHandler](const std::shared_ptr<QVSDKResponse>& response) {
            self->setConnectionState(QVSDKConnectionState::disconnected);
            self->makeDelegatesPerformSelector(
                [&](QVMobileSDKConnectionDelegate& delegate) { delegate.connectionDidDisconnect(self); });
            if (successHandler) {
                successHandler(response);
            }
        },
        [self, failureHandler](const QVSDKError& error) {
            self->makeDelegatesPerformSelector(
                [&](QVMobileSDKConnectionDelegate& delegate) { delegate.connectionDidDisconnect(self); });
            if (failureHandler) {
                failureHandler(error);
            }
        });
}

// The local form of disconnecting: it drops the video connections and both timers and tells the
// delegates, with no request to the server and no state change.
void QVSDKConnection::disconnect() {
    log.warning("Did disconnect!");
    videoConnections_.clear();
    if (reachabilityTimer_) {
        reachabilityTimer_->invalidate();
        reachabilityTimer_.reset();
    }
    stopLiveMessageTimer();
    auto self = shared_from_this();
    makeDelegatesPerformSelector(
        [&](QVMobileSDKConnectionDelegate& delegate) { delegate.connectionDidDisconnect(self); });
}

// Handlers and parameters are set before execute, so the request has them in place when it starts;
// the request is returned after it has been started.
std::shared_ptr<QVSDKRequest> QVSDKConnection::makeRequest(std::string_view commandName,
                                                           std::optional<QVSDKRequest::Parameters> parameters,
                                                           QVSDKSuccessHandler successHandler,
                                                           QVSDKFailureHandler failureHandler) {
    auto request = QVSDKRequest::create(shared_from_this());
    request->setCommandName(std::string(commandName));
    if (parameters) {
        request->setParameters(std::move(parameters));
    }
    request->setSuccessHandler(std::move(successHandler));
    request->setFailureHandler(std::move(failureHandler));
    request->execute();
    return request;
}

}  // namespace qvsdk
