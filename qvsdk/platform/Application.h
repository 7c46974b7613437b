#pragma once

#include "qvsdk/QVSDKExport.h"

#include <functional>

namespace qvsdk {

/// The running application as the library sees it: the status-bar network-activity indicator.
/// The library only sets the indicator; showing it is the host's part, through the handler.
class QVSDK_EXPORT Application {
public:
    /// Called with the new value on every `setNetworkActivityIndicatorVisible()`, also when the value
    /// is unchanged, on the thread that set it (the main loop's thread in this library).
    using NetworkActivityIndicatorHandler = std::function<void(bool visible)>;

    /// The process's application object.
    static Application& shared();

    /// Shows or hides the network-activity indicator.
    void setNetworkActivityIndicatorVisible(bool visible);
    /// Whether the indicator was last set visible.
    bool isNetworkActivityIndicatorVisible() const;

    /// Sets the host's handler (an empty one removes it) and returns the previous one.
    NetworkActivityIndicatorHandler setNetworkActivityIndicatorHandler(NetworkActivityIndicatorHandler handler);

private:
    Application() = default;
    bool networkActivityIndicatorVisible_ = false;
    NetworkActivityIndicatorHandler networkActivityIndicatorHandler_;
};

}  // namespace qvsdk
