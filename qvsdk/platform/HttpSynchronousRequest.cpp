#include "qvsdk/platform/detail/HttpSynchronousRequest.h"

#include "qvsdk/platform/detail/BackgroundThread.h"
#include "qvsdk/platform/detail/HttpDataTask.h"
#include "qvsdk/platform/RunLoop.h"

namespace qvsdk {

HttpSynchronousResponse sendSynchronousRequest(HttpRequest request, HttpSession::ChallengeHandler challengeHandler,
                                               HttpSession::Configuration configuration) {
    HttpSynchronousResponse response;
    bool done = false;
    // Declared first, destroyed last: the session and its task still refer to it on their way out.
    RunLoop loop;
    {
        auto session = HttpSession::create(configuration, std::move(challengeHandler), loop);
        auto task = session->dataTask(
            std::move(request),
            [&](std::optional<HttpSession::Data> data, std::optional<int> statusCode, std::optional<QVSDKError> error) {
                response.data = std::move(data);
                response.statusCode = statusCode;
                response.error = std::move(error);
                done = true;
            });
        task->resume();
        // The exchange's own time-out ends it; this limit only bounds the wait should it not. A
        // process that begins to exit cancels it: its thread is waited for.
        loop.runUntil([&] { return done || backgroundTasksShouldEnd(); }, RunLoop::Duration::max() / 2);
        session->invalidateAndCancel();
    }
    // Lets the cancelled operations finish so that nothing still holds the session or the task.
    while (loop.poll() > 0) {
    }
    return response;
}

}  // namespace qvsdk
