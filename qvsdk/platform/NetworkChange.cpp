/*
 * Registers on the given centre an observer that, on each reachability notification, tells
 * `HttpSession` and then every `HttpSynchronousSession` of the change. The token lives in one
 * static, so a second call ends the first registration.
 */
#include "qvsdk/platform/detail/NetworkChange.h"

#include "qvsdk/platform/NotificationCenter.h"
#include "qvsdk/platform/Reachability.h"
#include "qvsdk/platform/detail/HttpSession.h"
#include "qvsdk/platform/detail/HttpSynchronousSession.h"

namespace qvsdk::detail {

void observeNetworkChanges(NotificationCenter& center) {
    // Kept as long as the centre, which is never destroyed.
    static auto* const observation = new NotificationCenter::ObserverToken();
    *observation = center.addObserver(Reachability::changedNotification, [](const Notification&) {
        HttpSession::networkChanged();
        HttpSynchronousSession::networkChangedForEverySession();
    });
}

}  // namespace qvsdk::detail
