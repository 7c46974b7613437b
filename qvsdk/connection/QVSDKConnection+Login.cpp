// Log-in with encrypted credentials and the second-step PIN.

#include "qvsdk/cipher/detail/DHEncryption.h"
#include "qvsdk/connection/QVSDKConnection.h"
#include "qvsdk/logging/QVSDKLogger.h"
#include "qvsdk/platform/NotificationCenter.h"
#include "qvsdk/platform/Reachability.h"
#include "qvsdk/transport/QVSDKConstants.h"
#include "qvsdk/transport/QVSDKResponse.h"

namespace qvsdk {

namespace {

/// The features as logs show them: a dictionary, or nil.
std::optional<nlohmann::json> featuresForLog(const std::optional<QVSDKConnection::Features>& features) {
    // With no features, the log gets an empty optional rather than an empty JSON object.
    if (!features) {
        return std::nullopt;
    }
    return nlohmann::json(*features);
}

}  // namespace

// Builds the success handler shared by login and verifySecondStepAuthenticationPin. The state is
// set to loggedIn first, so delegates get updateState before connectionDidLogIn. The caller's
// handler runs last. The lambda holds the connection strongly for as long as the request keeps the
// handler.
QVSDKSuccessHandler QVSDKConnection::loggedInHandler(QVSDKSuccessHandler successHandler) {
    auto self = shared_from_this();
    return [self, successHandler](const std::shared_ptr<QVSDKResponse>& response) {
        self->setConnectionState(QVSDKConnectionState::loggedIn);
        self->loginProcessForResponse(response);
        if (successHandler) {
            successHandler(response);
        }
    };
}

// Any code not listed here gives std::nullopt. Callers must not treat an unknown code as a
// second-step case.
std::optional<SecondStepAuthentication> SecondStepAuthenticationFromRawValue(std::int64_t rawValue) {
    switch (rawValue) {
        case 25: return SecondStepAuthentication::insufficientUserRights;
        case 34: return SecondStepAuthentication::secondStepAuthenticationRequired;
        case 35: return SecondStepAuthentication::onlyUsersWithTwoStepAuthenticationAreAllowed;
        case 36: return SecondStepAuthentication::incorrectSecondStepAuthenticationPin;
        default: return std::nullopt;
    }
}

// Each credential is encrypted at once when a cipher exists; without one, the encrypted fields
// become std::nullopt. Only the chosen pair of plain copies is overwritten. Suppose an earlier
// call saved a pair, and a later call uses shouldSave false. Login still prefers the saved pair.
void QVSDKConnection::setupWithUsername(const std::string& username, const std::string& password, bool shouldSave) {
    username_ = dhe_ ? dhe_->encrypt(username) : std::nullopt;
    password_ = dhe_ ? dhe_->encrypt(password) : std::nullopt;
    if (shouldSave) {
        plainUsername_ = username;
        plainPassword_ = password;
    } else {
        tempUsername_ = username;
        tempPassword_ = password;
    }
    shouldSaveCredentials_ = shouldSave;
    log.info("Did set encrypted username and password");
}

// Every call encrypts the stored plain text again. This overwrites whatever setupWithUsername put
// in username_ and password_.
std::shared_ptr<QVSDKRequest> QVSDKConnection::login(QVSDKSuccessHandler successHandler,
                                                     QVSDKFailureHandler failureHandler) {
    log.info("Will call login");
    setConnectionState(QVSDKConnectionState::loggingIn);

    // The save pair serves every log-in; the one-time pair only this one, whatever its outcome.
    bool haveCredentials = false;
    // If both pairs are set, the saved pair wins. The one-time pair is used only when no saved
    // pair exists.
    if (plainUsername_ && plainPassword_) {
        haveCredentials = true;
        username_ = dhe_ ? dhe_->encrypt(*plainUsername_) : std::nullopt;
        password_ = dhe_ ? dhe_->encrypt(*plainPassword_) : std::nullopt;
    } else if (tempUsername_ && tempPassword_) {
        haveCredentials = true;
        username_ = dhe_ ? dhe_->encrypt(*tempUsername_) : std::nullopt;
        password_ = dhe_ ? dhe_->encrypt(*tempPassword_) : std::nullopt;
        // The one-time pair is cleared before the checks below. So it is gone even if encryption
        // then fails.
        tempUsername_.reset();
        tempPassword_.reset();
    }
    // Without a keyed cipher there is nothing to send: the credentials never travel in clear.
    if (!haveCredentials || !username_ || !password_) {
        // On this early failure the caller gets a default-built QVSDKError and the delegates get
        // one too. The function then returns nullptr, so callers must check the result before
        // using it.
        setConnectionState(QVSDKConnectionState::disconnected);
        if (failureHandler) {
            failureHandler(QVSDKError());
        }
        makeDelegatesPerformSelector(
            [](QVMobileSDKConnectionDelegate& delegate) { delegate.connectiondidFailLoginWithError(QVSDKError()); });
        return nullptr;
    }

    QVSDKRequest::Parameters parameters{
        {std::string(QVSDKUsername), *username_},
        {std::string(QVSDKPassword), *password_},
        {std::string(QVSDKSupportsResampling), std::string(QVSDKPublicYes)},
        {std::string(QVSDKSupportsExtendedResamplingFactor), std::string(QVSDKPublicYes)},
        {std::string(QVSDKNoNextPlaylistOnDownload), std::string(QVSDKPublicYes)},
        {std::string(QVSDKClientType), std::string(QVSDKMobileClient)},
    };

    // The request is built by hand, not through makeRequest, so that the failure handler can reach
    // the request itself. loginError reads the server response from it.
    auto self = shared_from_this();
    auto request = QVSDKRequest::create(self);
    // The pointer is weak because the request owns the handler that captures it. A strong pointer
    // would keep both alive.
    std::weak_ptr<QVSDKRequest> weakRequest = request;
    request->setCommandName(std::string(QVSDKLogin));
    request->setParameters(std::move(parameters));
    request->setSuccessHandler(loggedInHandler(std::move(successHandler)));
    request->setFailureHandler([self, failureHandler, weakRequest](const QVSDKError& error) {
        // The state becomes disconnected before loginError runs. So the second-step case also
        // starts from disconnected.
        self->setConnectionState(QVSDKConnectionState::disconnected);
        // lock() gives null if the request is already gone. In that case loginError takes its
        // features from a null response, which clears them.
        self->loginError(error, weakRequest.lock());
        if (failureHandler) {
            failureHandler(error);
        }
    });
    request->execute();
    return request;
}

// Reachability monitoring is set up only on the first log-in that has a URL; later log-ins skip
// it. The observer holds the connection weakly, so the notification center does not keep it alive.
void QVSDKConnection::loginProcessForResponse(const std::shared_ptr<QVSDKResponse>& response) {
    if (!reachability_ && url_) {
        reachability_ = Reachability::create(url_->host());
        std::weak_ptr<QVSDKConnection> weakSelf = shared_from_this();
        reachabilityObserver_ = NotificationCenter::defaultCenter().addObserver(
            std::string(kNetworkReachabilityChangedNotification), [weakSelf](const Notification& notification) {
                if (auto self = weakSelf.lock()) {
                    self->reachabilityChanged(notification);
                }
            });
        // The notifier is started only after the observer is registered.
        reachability_->startNotifier();
    }
    takeFeatures(response);
    auto self = shared_from_this();
    makeDelegatesPerformSelector([&](QVMobileSDKConnectionDelegate& delegate) { delegate.connectionDidLogIn(self); });
}

// A null response, or one without parameters, clears features_. The result is copied to
// oldConnection_ when one is set.
void QVSDKConnection::takeFeatures(const std::shared_ptr<QVSDKResponse>& response, const std::source_location& where) {
    features_ = response ? response->parameters() : std::nullopt;
    log.info(LocatedLogValue("Did setted features", where), featuresForLog(features_));
    if (oldConnection_) {
        oldConnection_->setServerCapabilities(features_);
    }
}

void QVSDKConnection::loginError(const QVSDKError& error, const std::shared_ptr<QVSDKRequest>& request) {
    auto self = shared_from_this();
    switch (error.code()) {
        // The failed login's response supplies the features for the coming PIN step. The PIN is
        // then requested with no handlers, so any result reaches the host only through the
        // delegates.
        case static_cast<std::int64_t>(SecondStepAuthentication::secondStepAuthenticationRequired):
            makeDelegatesPerformSelector(
                [&](QVMobileSDKConnectionDelegate& delegate) { delegate.connectionPopToRoot(self); });
            takeFeatures(request ? request->response() : nullptr);
            requestSecondStepAuthenticationPin(nullptr, nullptr);
            break;
        // A wrong PIN only tells the delegates. No new PIN is requested.
        case static_cast<std::int64_t>(SecondStepAuthentication::incorrectSecondStepAuthenticationPin):
            makeDelegatesPerformSelector(
                [&](QVMobileSDKConnectionDelegate& delegate) { delegate.connectionCodeError(self); });
            break;
        default:
            makeDelegatesPerformSelector(
                [&](QVMobileSDKConnectionDelegate& delegate) { delegate.connectiondidFailLoginWithError(error); });
            break;
    }
}

// On success, delegates hear connectionCodeRequired before the caller's handler runs. On failure,
// the state drops to disconnected before the delegates and the caller are told.
std::shared_ptr<QVSDKRequest> QVSDKConnection::requestSecondStepAuthenticationPin(QVSDKSuccessHandler successHandler,
                                                                                  QVSDKFailureHandler failureHandler) {
    log.info("Will request second step authentication pin");
    auto self = shared_from_this();
    return makeRequest(
        QVSDKRequestSecondStepAuthenticationPin, std::nullopt,
        [self, successHandler](const std::shared_ptr<QVSDKResponse>& response) {
            self->makeDelegatesPerformSelector(
                [&](QVMobileSDKConnectionDelegate& delegate) { delegate.connectionCodeRequired(self); });
            if (successHandler) {
                successHandler(response);
            }
        },
        [self, failureHandler](const QVSDKError& error) {
            self->setConnectionState(QVSDKConnectionState::disconnected);
            self->makeDelegatesPerformSelector(
                [&](QVMobileSDKConnectionDelegate& delegate) { delegate.connectiondidFailLoginWithError(error); });
            if (failureHandler) {
                failureHandler(error);
            }
        });
}

// On success this follows the same path as login, through loggedInHandler. Its failure handler,
// unlike login's, leaves the state unchanged. It sends every error to loginError, so a wrong PIN
// reaches the delegates as connectionCodeError.
std::shared_ptr<QVSDKRequest> QVSDKConnection::verifySecondStepAuthenticationPin(const std::string& pin,
                                                                                 QVSDKSuccessHandler successHandler,
                                                                                 QVSDKFailureHandler failureHandler) {
    log.info("Will verify second step authentication pin");
    auto self = shared_from_this();
    auto request = QVSDKRequest::create(self);
    std::weak_ptr<QVSDKRequest> weakRequest = request;
    request->setCommandName(std::string(QVSDKVerifySecondStepAuthenticationPin));
    request->setParameters(QVSDKRequest::Parameters{{std::string(QVSDKSecondStepAuthenticationPin), pin}});
    request->setSuccessHandler(loggedInHandler(std::move(successHandler)));
    request->setFailureHandler([self, failureHandler, weakRequest](const QVSDKError& error) {
        self->loginError(error, weakRequest.lock());
        if (failureHandler) {
            failureHandler(error);
        }
    });
    request->execute();
    return request;
}

}  // namespace qvsdk
