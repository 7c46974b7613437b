#include "qvsdk/platform/NotificationCenter.h"

#include "qvsdk/platform/RunLoop.h"
#include "qvsdk/platform/detail/NetworkChange.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace qvsdk {

struct QVSDK_NO_EXPORT NotificationCenter::State {
    std::mutex mutex;
    std::vector<std::shared_ptr<ObserverToken::Entry>> observers;  // in registration order
};

struct NotificationCenter::ObserverToken::Entry {
    std::weak_ptr<NotificationCenter::State> state;
    std::string name;
    Handler handler;
    bool active = true;  // guarded by the state's mutex
};

NotificationCenter::ObserverToken::~ObserverToken() { reset(); }

NotificationCenter::ObserverToken::ObserverToken(ObserverToken&& other) noexcept : entry_(std::move(other.entry_)) {}

NotificationCenter::ObserverToken& NotificationCenter::ObserverToken::operator=(ObserverToken&& other) noexcept {
    if (this != &other) {
        reset();
        entry_ = std::move(other.entry_);
    }
    return *this;
}

void NotificationCenter::ObserverToken::reset() {
    auto entry = std::move(entry_);
    if (!entry) {
        return;
    }
    if (auto state = entry->state.lock()) {
        std::lock_guard lock(state->mutex);
        entry->active = false;
        std::erase(state->observers, entry);
    }
}

NotificationCenter::NotificationCenter() : state_(std::make_shared<State>()) {}

NotificationCenter::~NotificationCenter() = default;

NotificationCenter& NotificationCenter::defaultCenter() {
    // Never destroyed, like the main loop it posts on: library objects a host keeps in variables
    // destroyed at exit (a reachability monitor, a connection observing it) may still use it then.
    // The library's own reaction to a change of the networks observes first.
    static NotificationCenter* const center = [] {
        auto* made = new NotificationCenter();
        detail::observeNetworkChanges(*made);
        return made;
    }();
    return *center;
}

NotificationCenter::ObserverToken NotificationCenter::addObserver(std::string name, Handler handler) {
    auto entry = std::make_shared<ObserverToken::Entry>();
    entry->state = state_;
    entry->name = std::move(name);
    entry->handler = std::move(handler);
    std::lock_guard lock(state_->mutex);
    state_->observers.push_back(entry);
    return ObserverToken(std::move(entry));
}

void NotificationCenter::removeObserver(ObserverToken& token) { token.reset(); }

void NotificationCenter::post(std::string name, std::shared_ptr<void> sender) {
    RunLoop::main().post(
        [weak = std::weak_ptr<State>(state_), notification = Notification{std::move(name), std::move(sender)}] {
            auto state = weak.lock();
            if (!state) {
                return;
            }
            std::vector<std::shared_ptr<ObserverToken::Entry>> matching;
            {
                std::lock_guard lock(state->mutex);
                for (const auto& entry : state->observers) {
                    if (entry->name == notification.name) {
                        matching.push_back(entry);
                    }
                }
            }
            for (const auto& entry : matching) {
                {
                    // An earlier observer of this notification may have removed this one.
                    std::lock_guard lock(state->mutex);
                    if (!entry->active) {
                        continue;
                    }
                }
                if (entry->handler) {
                    entry->handler(notification);
                }
            }
        });
}

}  // namespace qvsdk
