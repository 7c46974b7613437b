#include "qvsdk/video/detail/PullBackoff.h"

#include "qvsdk/platform/RunLoop.h"

#include <algorithm>

namespace qvsdk::detail {

namespace {
PullWaitStarter& replacedStarter() {
    // Never destroyed: a pull stream a host keeps in a variable destroyed at exit may still look
    // for it then.
    static PullWaitStarter* const starter = new PullWaitStarter();
    return *starter;
}
}  // namespace

std::chrono::milliseconds pullWait(std::uint32_t emptyAnswers) {
    if (emptyAnswers == 0) {
        return std::chrono::milliseconds(0);
    }
    std::chrono::milliseconds wait = kFirstPullWait;
    for (std::uint32_t answer = 1; answer < emptyAnswers && wait < kLongestPullWait; ++answer) {
        wait *= 2;
    }
    return std::min(wait, kLongestPullWait);
}

std::shared_ptr<Timer> startPullWait(std::chrono::milliseconds delay, std::function<void()> task) {
    if (const PullWaitStarter& starter = replacedStarter()) {
        return starter(delay, std::move(task));
    }
    return RunLoop::current().scheduleTimer(delay, false, std::move(task));
}

void setPullWaitStarter(PullWaitStarter starter) { replacedStarter() = std::move(starter); }

}  // namespace qvsdk::detail
