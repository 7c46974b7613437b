#pragma once

#include "qvsdk/QVSDKExport.h"

#include "qvsdk/platform/Notification.h"

#include <functional>
#include <memory>
#include <string>

namespace qvsdk {

/// An in-process notification centre. Observers register for a notification name and receive every
/// notification of that name, whatever its sender.
///
/// Delivery: `post()` never calls an observer itself. It queues the delivery onto the main loop
/// (`RunLoop::main()`), from whatever thread it is called, also from the loop's own thread; the
/// observers then run on the loop's thread in the order the notifications were posted, each
/// notification to its observers in the order they registered. The observers of a notification are
/// looked up when it is delivered: an observer removed before then is not called, also when it is
/// removed by another observer of the same notification.
///
/// Registering, removing and posting are safe from any thread. An observer removed on the loop's
/// thread is never called afterwards; removed on another thread, it may still be running once.
class QVSDK_EXPORT NotificationCenter {
public:
    /// Called with each notification an observer registered for.
    using Handler = std::function<void(const Notification&)>;

    /// The registration of one observer. Destroying the token, `reset()` or `removeObserver()` ends
    /// it. Keep the token for as long as the observer may be called, e.g. as a member of the
    /// observing object, so that an object that dies is never called. Move-only; an empty token
    /// observes nothing. A token may outlive its centre.
    class ObserverToken {
    public:
        ObserverToken() = default;
        ~ObserverToken();
        /** @{ */
        /// Takes over the registration of `other`, which is left empty.
        ObserverToken(ObserverToken&& other) noexcept;
        ObserverToken& operator=(ObserverToken&& other) noexcept;
        /** @} */
        ObserverToken(const ObserverToken&) = delete;
        ObserverToken& operator=(const ObserverToken&) = delete;

        /// Ends the registration; the token is empty afterwards.
        void reset();
        /// True while the token holds a registration.
        explicit operator bool() const { return entry_ != nullptr; }

    private:
        friend class NotificationCenter;
        struct Entry;
        explicit ObserverToken(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
        std::shared_ptr<Entry> entry_;
    };

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    /// The process's notification centre, made on first use and never destroyed. Its first
    /// observer is the library's own: on each reachability notification
    /// (`Reachability::changedNotification`) it closes the library's idle kept-open HTTP
    /// connections, and ends the exchanges under way on connections whose local address left the
    /// machine, before any other observer runs.
    static NotificationCenter& defaultCenter();

    /// Registers `handler` for the notifications named `name` from any sender.
    [[nodiscard]] ObserverToken addObserver(std::string name, Handler handler);
    /// Ends the registration held by `token` (the same as `token.reset()`).
    void removeObserver(ObserverToken& token);

    /// Queues the notification `name` from `sender` for delivery on the main loop.
    void post(std::string name, std::shared_ptr<void> sender = nullptr);

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace qvsdk
