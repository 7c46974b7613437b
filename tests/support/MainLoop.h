#pragma once

#include "qvsdk/platform/RunLoop.h"

#include <chrono>
#include <functional>

namespace qvsdk::test {

/// How long a test waits for something that should happen at once.
inline constexpr std::chrono::seconds kWaitLimit{20};

/// Runs the main loop until `condition` holds, at most `kWaitLimit`; returns whether it held.
inline bool waitUntil(const std::function<bool()>& condition) {
    return RunLoop::main().runUntil(condition, kWaitLimit);
}

/// Runs the main loop a little, so that whatever is already due (a second handler call, say) shows.
inline void settle() {
    for (int i = 0; i < 5; ++i) {
        RunLoop::main().runFor(std::chrono::milliseconds(10));
    }
}

}  // namespace qvsdk::test
