// Keep-alive with live messages, server notifications, and the reactions to reachability changes.

#include "qvsdk/connection/QVSDKConnection.h"
#include "qvsdk/logging/QVSDKLogger.h"
#include "qvsdk/platform/Reachability.h"
#include "qvsdk/platform/RunLoop.h"
#include "qvsdk/transport/QVSDKConstants.h"
#include "qvsdk/transport/QVSDKResponse.h"

#include <algorithm>
#include <chrono>

namespace qvsdk {

void QVSDKConnection::startLiveMessageTimer() {
    log.info("Did start live message");
    stopLiveMessageTimer();
    // Two thirds of the server's time-out. A time-out of zero or less would make the timer fire
    // without pause, so such a session gets one second; a time-out too long for the timer to hold
    // (it would wrap round to no pause at all) gets the longest wait the timer can represent.
    const auto longest = std::chrono::duration_cast<std::chrono::seconds>(Timer::Duration::max());
    const double seconds =
        timeout_ > 0 ? std::min(static_cast<double>(timeout_) * 0.66, static_cast<double>(longest.count())) : 1.0;
    const auto interval = std::chrono::duration_cast<Timer::Duration>(std::chrono::duration<double>(seconds));
    // The timer holds the connection weakly: a connection nobody else holds ends, and its timer with it.
    std::weak_ptr<QVSDKConnection> weakSelf = shared_from_this();
    liveMessageTimer_ = RunLoop::main().scheduleTimer(interval, true, [weakSelf] {
        if (auto self = weakSelf.lock()) {
            self->sendLiveMessage();
        }
    });
}

void QVSDKConnection::stopLiveMessageTimer() {
    log.info("Did stop live message");
    if (liveMessageTimer_) {
        liveMessageTimer_->invalidate();
        liveMessageTimer_.reset();
    }
}

std::shared_ptr<QVSDKRequest> QVSDKConnection::sendLiveMessage() {
    log.info("Will send live message");
    auto self = shared_from_this();
    return makeRequest(
        QVSDKLiveMessage, std::nullopt,
        [self](const std::shared_ptr<QVSDKResponse>& response) {
            if (self->state_ == QVSDKConnectionState::connectionLost) {
                self->setConnectionState(QVSDKConnectionState::loggedIn);
                self->makeDelegatesPerformSelector(
                    [&](QVMobileSDKConnectionDelegate& delegate) { delegate.connectionDidLogIn(self); });
            }
            if (const auto& notification = response->notification()) {
                log.info("Did received notification", *notification);
                self->makeDelegatesPerformSelector(
                    [&](QVMobileSDKConnectionDelegate& delegate) { delegate.didReceiveNotification(*notification); });
            }
        },
        [self](const QVSDKError& error) {
            if (self->state_ == QVSDKConnectionState::connectionLost &&
                error.code() == static_cast<std::int64_t>(QVConnectionError::wrongConnectionId)) {
                self->reconnectAndLogIn();
                return;
            }
            self->makeDelegatesPerformSelector(
                [&](QVMobileSDKConnectionDelegate& delegate) { delegate.connectionLostConnectivity(self); });
        });
}

void QVSDKConnection::reconnectAndLogIn() {
    auto self = shared_from_this();
    connect([self](const std::shared_ptr<QVSDKResponse>&) { self->login(nullptr, nullptr); }, nullptr);
}

void QVSDKConnection::reachabilityChanged(const Notification& notification) {
    if (!id_) {
        return;
    }
    auto self = shared_from_this();
    makeDelegatesPerformSelector(
        [&](QVMobileSDKConnectionDelegate& delegate) { delegate.connectionReachabilityChanged(notification); });
    stopLiveMessageTimer();
    if (reachabilityTimer_) {
        reachabilityTimer_->invalidate();
        reachabilityTimer_.reset();
    }
    sendLiveMessage();
    if (reachability_ && reachability_->currentReachabilityStatus() == NetworkStatus::NotReachable) {
        makeDelegatesPerformSelector(
            [&](QVMobileSDKConnectionDelegate& delegate) { delegate.connectionLostConnectivity(self); });
        if (state_ == QVSDKConnectionState::loggedIn) {
            setConnectionState(QVSDKConnectionState::connectionLost);
        }
    } else {
        recoverConnection();
    }
}

void QVSDKConnection::recoverConnection() {
    auto self = shared_from_this();
    makeDelegatesPerformSelector(
        [&](QVMobileSDKConnectionDelegate& delegate) { delegate.connectionRestoredConnectivity(self); });
    startLiveMessageTimer();
}

}  // namespace qvsdk
