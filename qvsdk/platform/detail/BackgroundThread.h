#pragma once

#include "qvsdk/QVSDKExport.h"

#include <functional>

namespace qvsdk {

/// Runs `task` on a new thread of its own that ends with the task; nobody waits for it. Returns
/// false, without running the task, when no thread could be started.
QVSDK_EXPORT bool performInBackground(std::function<void()> task);

}  // namespace qvsdk
