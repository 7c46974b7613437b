/*
 * Creates data tasks that share one configuration, challenge handler and run loop, and tracks them
 * so they can be cancelled together. Tasks report through taskStarted and taskEnded, and the
 * session keeps only weak references to them. The handler and task list are dropped on
 * invalidateAndCancel, or when the in-flight count falls back to zero.
 */
#include "qvsdk/platform/detail/HttpSession.h"

#include "qvsdk/platform/detail/HttpDataTask.h"

#include <algorithm>

namespace qvsdk {

std::shared_ptr<HttpSession> HttpSession::create(Configuration configuration, ChallengeHandler challengeHandler,
                                                 RunLoop& loop) {
    // Owned by a shared_ptr from the start, because dataTask calls shared_from_this.
    return std::shared_ptr<HttpSession>(new HttpSession(configuration, std::move(challengeHandler), loop));
}

std::shared_ptr<HttpSession> HttpSession::create() { return create(Configuration{}); }

HttpSession::HttpSession(Configuration configuration, ChallengeHandler challengeHandler, RunLoop& loop)
    : configuration_(configuration), challengeHandler_(std::move(challengeHandler)), loop_(&loop) {}

HttpSession::~HttpSession() = default;

std::shared_ptr<HttpDataTask> HttpSession::dataTask(HttpRequest request, Completion completion) {
    return std::shared_ptr<HttpDataTask>(
        new HttpDataTask(shared_from_this(), std::move(request), std::move(completion)));
}

void HttpSession::invalidateAndCancel() {
    invalidated_ = true;
    // A task's completion may hold the owner of this session; drop the handler before cancelling.
    challengeHandler_ = nullptr;
    // The loop walks a local copy, so a cancel that reaches back into tasks_ cannot disturb it.
    // The clear makes the moved-from member surely empty.
    auto tasks = std::move(tasks_);
    tasks_.clear();
    for (const auto& weak : tasks) {
        if (auto task = weak.lock()) {
            task->cancel();
        }
    }
}

void HttpSession::taskStarted(const std::shared_ptr<HttpDataTask>& task) {
    ++tasksInFlight_;
    // Expired entries are pruned on each start, so the list holds no finished tasks.
    std::erase_if(tasks_, [](const std::weak_ptr<HttpDataTask>& weak) { return weak.expired(); });
    tasks_.push_back(task);
}

void HttpSession::taskEnded() {
    // The zero check keeps an unmatched end from wrapping the count below zero.
    if (tasksInFlight_ > 0 && --tasksInFlight_ == 0) {
        // The exchange is over: let go of whatever the handler holds.
        challengeHandler_ = nullptr;
        tasks_.clear();
    }
}

}  // namespace qvsdk
