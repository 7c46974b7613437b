#pragma once

#include "qvsdk/QVSDKExport.h"

#include <memory>
#include <string>

namespace qvsdk {

/// One notification as observers receive it: its name and the object that posted it (or none).
/// The sender is opaque; compare it with the object you expect, e.g. `notification.sender == monitor`.
struct QVSDK_EXPORT Notification {
    /// The notification's name.
    std::string name;
    /// The object that posted it, or none.
    std::shared_ptr<void> sender;
};

}  // namespace qvsdk
