#pragma once

// How long a pull stream waits before asking again after answers that brought no frame. Internal to
// the library: not installed.

#include "qvsdk/QVSDKExport.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace qvsdk {
class Timer;
}

namespace qvsdk::detail {

/// The first wait after an answer without a frame.
inline constexpr std::chrono::milliseconds kFirstPullWait{100};
/// The longest wait: a server that keeps answering without frames is asked about once in this time.
inline constexpr std::chrono::milliseconds kLongestPullWait{3200};

/// The wait before the next request after `emptyAnswers` answers in a row that brought no frame:
/// none after an answer with a frame (0), then 100 ms, doubling with each further empty answer up to
/// 3.2 s.
QVSDK_EXPORT std::chrono::milliseconds pullWait(std::uint32_t emptyAnswers);

/// Starts a wait: runs `task` once on the current loop after `delay`; invalidating the returned
/// timer ends the wait without running it.
using PullWaitStarter =
    std::function<std::shared_ptr<Timer>(std::chrono::milliseconds delay, std::function<void()> task)>;

/// Starts a pull stream's wait with the starter in use: a one-shot timer of the current loop, or the
/// one set with `setPullWaitStarter`.
std::shared_ptr<Timer> startPullWait(std::chrono::milliseconds delay, std::function<void()> task);
/// Replaces how pull waits are started (an empty starter restores the timer), so that a test can see
/// each wait and end it when it chooses. Main thread only.
QVSDK_EXPORT void setPullWaitStarter(PullWaitStarter starter);

}  // namespace qvsdk::detail
