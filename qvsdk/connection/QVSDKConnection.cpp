#include "qvsdk/connection/QVSDKConnection.h"

#include "qvsdk/cipher/detail/DHEncryption.h"
#include "qvsdk/logging/QVSDKLogger.h"
#include "qvsdk/platform/Application.h"
#include "qvsdk/platform/AuthenticationChallenge.h"
#include "qvsdk/platform/RunLoop.h"
#include "qvsdk/transport/Models/QVSDKServerInfo.h"
#include "qvsdk/transport/QVSDKConstants.h"
#include "qvsdk/video/QVSDKVideoConnection.h"

#include <algorithm>
#include <mutex>

namespace qvsdk {

namespace {

struct SharedConnectionHolder {
    std::mutex mutex;
    std::shared_ptr<QVSDKConnection> connection;
};

/// Lets go of the shared connection when the process exits.
struct SharedConnectionRelease {
    SharedConnectionHolder& holder;
    ~SharedConnectionRelease() {
        std::shared_ptr<QVSDKConnection> released;
        {
            std::lock_guard lock(holder.mutex);
            released = std::move(holder.connection);
        }
        // `released` is let go of here, outside the lock.
    }
};

SharedConnectionHolder& sharedHolder() {
    // The holder is never destroyed: the façade may still be called at exit (from a host's variable
    // destroyed then, or an exit handler). The connection itself is let go of at exit, by `release`;
    // the main loop, whose timers and monitor it uses, is never destroyed.
    static SharedConnectionHolder* const holder = new SharedConnectionHolder();
    static const SharedConnectionRelease release{*holder};
    return *holder;
}

}  // namespace

QVSDKConnection::QVSDKConnection()
    : urlEntPoint_(std::string(QVSDKTallowmereQuorvelEndPoint)), dhe_(DHEncryption::create()) {}

QVSDKConnection::~QVSDKConnection() {
    // The loop keeps a running timer; this one has nobody left to keep alive.
    if (liveMessageTimer_) {
        liveMessageTimer_->invalidate();
    }
}

std::shared_ptr<QVSDKConnection> QVSDKConnection::create() {
    return std::shared_ptr<QVSDKConnection>(new QVSDKConnection());
}

std::shared_ptr<QVSDKConnection> QVSDKConnection::sharedConnection() {
    auto& holder = sharedHolder();
    std::lock_guard lock(holder.mutex);
    if (!holder.connection) {
        holder.connection = create();
    }
    return holder.connection;
}

void QVSDKConnection::setSharedConnection(std::shared_ptr<QVSDKConnection> connection) {
    auto& holder = sharedHolder();
    std::shared_ptr<QVSDKConnection> replaced;
    {
        std::lock_guard lock(holder.mutex);
        replaced = std::move(holder.connection);
        holder.connection = std::move(connection);
    }
    // `replaced` is released here, outside the lock.
}

void QVSDKConnection::setupWithURLString(const std::string& urlString) {
    url_ = URL::fromString(urlString);
    log.info("Did set url for connection", url_);
}

void QVSDKConnection::setupWithServerInfo(const std::shared_ptr<QVSDKServerInfo>& serverInfo) {
    serverInfo_ = serverInfo;
    url_ = serverInfo ? serverInfo->communicationURL() : std::nullopt;
    log.info("Did set server info for connection");
}

void QVSDKConnection::addRaceConnection(const std::shared_ptr<QVSDKConnection>& connection) {
    if (connection) {
        raceConnections_.insert(connection);
    }
}

void QVSDKConnection::addRequset(const std::shared_ptr<QVSDKRequest>& request) {
    if (request) {
        requests_.insert(request);
    }
}

void QVSDKConnection::removeRequest(const std::shared_ptr<QVSDKRequest>& request) { requests_.erase(request); }

void QVSDKConnection::addDelegate(const std::shared_ptr<QVMobileSDKConnectionDelegate>& delegate) {
    // Race connections may lead back here (two connections racing each other, or one racing
    // itself); a connection already passing this delegate on is not entered again.
    if (addingDelegate_) {
        return;
    }
    addingDelegate_ = true;
    if (delegate) {
        delegates_.insert(delegate);
    }
    const ConnectionSet races = raceConnections_;
    for (const auto& race : races) {
        if (race) {
            race->addDelegate(delegate);
        }
    }
    if (oldConnection_) {
        oldConnection_->addDelegate(delegate);
    }
    addingDelegate_ = false;
}

void QVSDKConnection::removeDelegate(const std::shared_ptr<QVMobileSDKConnectionDelegate>& delegate) {
    if (delegate) {
        delegates_.erase(delegate);
    }
    if (oldConnection_) {
        oldConnection_->removeDelegate(delegate);
    }
}

void QVSDKConnection::stopAllSessions() {
    const RequestSet snapshot = requests_;
    for (const auto& request : snapshot) {
        request->setSuccessHandler(nullptr);
        request->setFailureHandler(nullptr);
        request->cancelSession();
    }
    raceConnections_.clear();
    requests_.clear();
}

void QVSDKConnection::updateNetworkIndicator() {
    bool visible = !requests_.empty();
    if (!visible) {
        for (const auto& video : videoConnections_) {
            if (video && video->isOpened()) {
                visible = true;
                break;
            }
        }
    }
    Application::shared().setNetworkActivityIndicatorVisible(visible);
}

void QVSDKConnection::setConnectionState(QVSDKConnectionState state) {
    log.info("set state: ", rawValue(state));
    state_ = state;
    const std::int64_t value = rawValue(state);
    makeDelegatesPerformSelector([value](QVMobileSDKConnectionDelegate& delegate) { delegate.updateState(value); });
}

void QVSDKConnection::explicitSetOfConnectionState(std::int64_t state) {
    log.info("explicit set state, you should be here only with request timeout!: ", state);
    auto newState = QVSDKConnectionStateFromRawValue(state);
    if (newState && *newState != state_) {
        state_ = *newState;
    }
}

void QVSDKConnection::makeDelegatesPerformSelector(
    const std::function<void(QVMobileSDKConnectionDelegate&)>& callback) {
    // A callback may add or remove delegates; the fan-out reaches those present when it started.
    const DelegateSet snapshot = delegates_;
    for (const auto& delegate : snapshot) {
        callback(*delegate);
    }
}

void QVSDKConnection::receiveChallengeForTrust(const std::shared_ptr<AuthenticationChallenge>& challenge,
                                               const std::shared_ptr<QVSDKConnection>& connection) {
    // The host answers the challenge it was shown last; an approval covers its certificate alone.
    lastShownCertificate_.reset();
    if (challenge && challenge->serverTrust() && !challenge->serverTrust()->certificates().empty()) {
        lastShownCertificate_ = challenge->serverTrust()->certificates().front();
    }
    const QVSDKTrustChallengeInfo info{challenge, connection};
    makeDelegatesPerformSelector(
        [&info](QVMobileSDKConnectionDelegate& delegate) { delegate.receiveChallengeForTrustWithInfo(info); });
}

void QVSDKConnection::wrongConnectionIdWithError(const QVSDKError& error) {
    setConnectionState(QVSDKConnectionState::connectionLost);
    makeDelegatesPerformSelector(
        [&error](QVMobileSDKConnectionDelegate& delegate) { delegate.wrongConnectionIdWithError(error); });
}

void QVSDKConnection::setAuthenticationComplete(bool complete) {
    authenticationComplete_ = complete;
    // The host answers the trust challenge it was shown last: true approves that certificate and no
    // other reported before it, which is refused and reported again when it comes back; false turns
    // it down.
    if (complete && lastShownCertificate_ && !isApprovedCertificate(*lastShownCertificate_)) {
        approvedCertificates_.push_back(*lastShownCertificate_);
    }
    lastShownCertificate_.reset();
}

bool QVSDKConnection::isApprovedCertificate(const Bytes& leafCertificate) const {
    return !leafCertificate.empty() && std::ranges::find(approvedCertificates_, leafCertificate) != approvedCertificates_.end();
}

}  // namespace qvsdk
