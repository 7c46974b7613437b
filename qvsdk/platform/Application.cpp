#include "qvsdk/platform/Application.h"

#include <mutex>

namespace qvsdk {

namespace {
std::mutex& applicationMutex() {
    static std::mutex mutex;
    return mutex;
}
}  // namespace

Application& Application::shared() {
    // Never destroyed: connections and streams a host keeps until the process ends update the
    // indicator as they go.
    static Application* const application = new Application();
    return *application;
}

void Application::setNetworkActivityIndicatorVisible(bool visible) {
    NetworkActivityIndicatorHandler handler;
    {
        std::lock_guard lock(applicationMutex());
        networkActivityIndicatorVisible_ = visible;
        handler = networkActivityIndicatorHandler_;
    }
    // Called outside the lock, so that the handler may read the state or replace itself.
    if (handler) {
        handler(visible);
    }
}

bool Application::isNetworkActivityIndicatorVisible() const {
    std::lock_guard lock(applicationMutex());
    return networkActivityIndicatorVisible_;
}

Application::NetworkActivityIndicatorHandler Application::setNetworkActivityIndicatorHandler(
    NetworkActivityIndicatorHandler handler) {
    std::lock_guard lock(applicationMutex());
    std::swap(handler, networkActivityIndicatorHandler_);
    return handler;
}

}  // namespace qvsdk
