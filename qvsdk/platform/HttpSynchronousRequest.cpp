#include "qvsdk/platform/detail/HttpSynchronousRequest.h"

#include "qvsdk/platform/detail/BackgroundThread.h"
#include "qvsdk/platform/detail/HttpDataTask.h"
#include "qvsdk/platform/RunLoop.h"

#include <algorithm>

namespace qvsdk {

namespace {

/// How much later than the idle time-out the main loop looks at a kept connection, so that the
/// connection is surely due by then.
constexpr auto kIdleLookSlack = std::chrono::milliseconds(50);

/// Runs one exchange on `loop`, on the calling thread, and waits for its end.
HttpSynchronousResponse exchange(RunLoop& loop, HttpRequest request, HttpSession::ChallengeHandler challengeHandler,
                                 const HttpSession::Configuration& configuration) {
    HttpSynchronousResponse response;
    bool done = false;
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
    // Lets the cancelled operations finish so that nothing still holds the session or the task. A
    // connection kept open for the next exchange waits in its pool.
    while (loop.poll() > 0) {
    }
    return response;
}

}  // namespace

HttpSynchronousResponse sendSynchronousRequest(HttpRequest request, HttpSession::ChallengeHandler challengeHandler,
                                               HttpSession::Configuration configuration) {
    // Declared first, destroyed last: the session and its task still refer to it on their way out.
    RunLoop loop;
    configuration.connectionPool = nullptr;
    return exchange(loop, std::move(request), std::move(challengeHandler), configuration);
}

std::shared_ptr<HttpSynchronousSession> HttpSynchronousSession::create(HttpSession::Configuration configuration,
                                                                       std::chrono::steady_clock::duration idleTimeout) {
    // A name look-up that an ended exchange left running holds up the destruction of the session's
    // loop until the look-up returns: a session let go of on the main loop goes on a background
    // thread, so that the main loop never waits for it. Once the process exits no thread takes it,
    // and it goes here.
    return std::shared_ptr<HttpSynchronousSession>(
        new HttpSynchronousSession(std::move(configuration), idleTimeout), [](HttpSynchronousSession* session) {
            if (RunLoop::main().isCurrent() && performInBackground([session] { delete session; })) {
                return;
            }
            delete session;
        });
}

HttpSynchronousSession::HttpSynchronousSession(HttpSession::Configuration configuration,
                                               std::chrono::steady_clock::duration idleTimeout)
    : configuration_(std::move(configuration)),
      idleTimeout_(std::clamp<std::chrono::steady_clock::duration>(idleTimeout, std::chrono::steady_clock::duration::zero(),
                                                                   HttpSession::idleConnectionTimeout)) {
    configuration_.connectionPool = HttpSession::makeConnectionPool(loop_, idleTimeout_);
}

// The kept connection closes first, while its loop is whole; the loop then drops, unrun, what still
// waits on it.
HttpSynchronousSession::~HttpSynchronousSession() { HttpSession::closeIdleConnections(*configuration_.connectionPool); }

HttpSynchronousResponse HttpSynchronousSession::send(HttpRequest request,
                                                     HttpSession::ChallengeHandler challengeHandler) {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
        // Another exchange runs the loop: this one takes a connection of its own.
        return sendSynchronousRequest(std::move(request), std::move(challengeHandler), configuration_);
    }
    // Closed when asked while nobody could; one that waited too long the pool closes as it is taken.
    if (closeRequested_.exchange(false)) {
        closeKeptConnection();
    }
    HttpSynchronousResponse response = exchange(loop_, std::move(request), std::move(challengeHandler), configuration_);
    if (closeRequested_.exchange(false) || backgroundTasksShouldEnd()) {
        closeKeptConnection();
    } else if (HttpSession::idleConnectionCount(*configuration_.connectionPool) > 0) {
        lastExchangeEnd_.store(std::chrono::steady_clock::now().time_since_epoch().count());
        if (!watching_.exchange(true)) {
            watchIdleConnection(false);
        }
    }
    return response;
}

void HttpSynchronousSession::closeConnections() {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
        // The exchange under way (or the main loop's look) closes it as it ends, or the next one
        // before it begins; one that let go just now is taken over here.
        closeRequested_.store(true);
        if (!lock.try_lock()) {
            return;
        }
        closeRequested_.store(false);
    }
    closeKeptConnection();
}

void HttpSynchronousSession::closeKeptConnection() {
    HttpSession::closeIdleConnections(*configuration_.connectionPool);
    while (loop_.poll() > 0) {
    }
}

std::size_t HttpSynchronousSession::idleConnectionCount() {
    std::unique_lock lock(mutex_, std::try_to_lock);
    return lock.owns_lock() ? HttpSession::idleConnectionCount(*configuration_.connectionPool) : 0;
}

void HttpSynchronousSession::watchIdleConnection(bool wholeTimeFromNow) {
    // From whichever thread: the look is made on the main loop, which holds the session only weakly.
    std::weak_ptr<HttpSynchronousSession> weak = weak_from_this();
    RunLoop::main().post([weak, wholeTimeFromNow] {
        const auto self = weak.lock();
        if (!self) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        const std::chrono::steady_clock::time_point from =
            wholeTimeFromNow ? now
                             : std::chrono::steady_clock::time_point(
                                   std::chrono::steady_clock::duration(self->lastExchangeEnd_.load()));
        const auto wait = std::max(from + self->idleTimeout_ + kIdleLookSlack - now,
                                   std::chrono::steady_clock::duration::zero());
        RunLoop::main().scheduleTimer(wait, false, [weak] {
            if (const auto looking = weak.lock()) {
                looking->checkIdleConnection();
            }
        });
    });
}

void HttpSynchronousSession::checkIdleConnection() {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock.owns_lock()) {
        // An exchange is under way: look again a whole idle time from now.
        watchIdleConnection(true);
        return;
    }
    if (closeRequested_.exchange(false)) {
        closeKeptConnection();
    }
    // The pool's own timer, due by now, closes a connection that waited its idle time; what the
    // server did meanwhile (its close of the connection) is taken in as well.
    while (loop_.poll() > 0) {
    }
    if (HttpSession::idleConnectionCount(*configuration_.connectionPool) > 0) {
        watchIdleConnection(false);
    } else {
        watching_.store(false);
    }
}

}  // namespace qvsdk
