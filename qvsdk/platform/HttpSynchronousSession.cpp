#include "qvsdk/platform/detail/HttpSynchronousSession.h"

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

namespace {

/// Every session alive, so that a change of the machine's networks reaches each. Never destroyed:
/// sessions a host keeps until the process ends still leave it at exit.
class SessionRegistry {
public:
    static SessionRegistry& shared() {
        static SessionRegistry* const registry = new SessionRegistry();
        return *registry;
    }

    void add(const std::shared_ptr<HttpSynchronousSession>& session) {
        std::lock_guard lock(mutex_);
        std::erase_if(sessions_, [](const auto& weak) { return weak.expired(); });
        sessions_.push_back(session);
    }

    std::vector<std::shared_ptr<HttpSynchronousSession>> alive() {
        std::vector<std::shared_ptr<HttpSynchronousSession>> found;
        std::lock_guard lock(mutex_);
        std::erase_if(sessions_, [&](const auto& weak) {
            auto session = weak.lock();
            if (!session) {
                return true;
            }
            found.push_back(std::move(session));
            return false;
        });
        return found;
    }

private:
    std::mutex mutex_;
    std::vector<std::weak_ptr<HttpSynchronousSession>> sessions_;
};

}  // namespace

std::shared_ptr<HttpSynchronousSession> HttpSynchronousSession::create(HttpSession::Configuration configuration,
                                                                       std::chrono::steady_clock::duration idleTimeout) {
    // A name look-up that an ended exchange left running holds up the destruction of the session's
    // loop until the look-up returns: a session let go of on the main loop goes on a background
    // thread, so that the main loop never waits for it. Once the process exits no thread takes it,
    // and it goes here.
    std::shared_ptr<HttpSynchronousSession> session(
        new HttpSynchronousSession(std::move(configuration), idleTimeout), [](HttpSynchronousSession* made) {
            if (RunLoop::main().isCurrent() && performInBackground([made] { delete made; })) {
                return;
            }
            delete made;
        });
    SessionRegistry::shared().add(session);
    return session;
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

bool HttpSynchronousSession::claim() {
    std::lock_guard lock(stateMutex_);
    if (busy_) {
        return false;
    }
    busy_ = true;
    return true;
}

void HttpSynchronousSession::letGo() {
    for (;;) {
        {
            std::lock_guard lock(stateMutex_);
            if (!closeRequested_) {
                busy_ = false;
                return;
            }
            closeRequested_ = false;
        }
        closeKeptConnection();
    }
}

HttpSynchronousResponse HttpSynchronousSession::send(HttpRequest request,
                                                     HttpSession::ChallengeHandler challengeHandler) {
    if (!claim()) {
        // Another thread has the loop: this exchange takes a connection of its own.
        return sendSynchronousRequest(std::move(request), std::move(challengeHandler), configuration_);
    }
    // One that waited too long the pool closes as it is taken.
    HttpSynchronousResponse response = exchange(loop_, std::move(request), std::move(challengeHandler), configuration_);
    if (backgroundTasksShouldEnd()) {
        closeKeptConnection();
    } else if (HttpSession::idleConnectionCount(*configuration_.connectionPool) > 0) {
        lastExchangeEnd_.store(std::chrono::steady_clock::now().time_since_epoch().count());
        if (!watching_.exchange(true)) {
            watchIdleConnection(false);
        }
    }
    std::function<void()> hook;
    {
        std::lock_guard lock(stateMutex_);
        hook = exchangeEndHook_;
    }
    if (hook) {
        hook();
    }
    // A close asked for during the exchange, or up to the moment the loop is let go of, is carried
    // out here.
    letGo();
    return response;
}

void HttpSynchronousSession::closeConnections() {
    {
        std::lock_guard lock(stateMutex_);
        if (busy_) {
            // The thread that has the loop closes it as it lets go.
            closeRequested_ = true;
            return;
        }
        busy_ = true;
    }
    closeKeptConnection();
    letGo();
}

void HttpSynchronousSession::networkChanged() {
    // The exchange under way, if any, looks at its connection from its own thread; when none runs,
    // the close below runs the look at once, finding nothing under way.
    loop_.post([weakPool = std::weak_ptr<HttpConnectionPool>(configuration_.connectionPool)] {
        if (const auto pool = weakPool.lock()) {
            HttpSession::endExchangesOffTheMachine(*pool);
        }
    });
    // The kept connection closes now, or, when an exchange is under way, as that exchange ends.
    closeConnections();
}

void HttpSynchronousSession::networkChangedForEverySession() {
    for (const auto& session : SessionRegistry::shared().alive()) {
        session->networkChanged();
    }
}

void HttpSynchronousSession::closeKeptConnection() {
    HttpSession::closeIdleConnections(*configuration_.connectionPool);
    while (loop_.poll() > 0) {
    }
}

std::size_t HttpSynchronousSession::idleConnectionCount() {
    if (!claim()) {
        return 0;
    }
    const std::size_t count = HttpSession::idleConnectionCount(*configuration_.connectionPool);
    letGo();
    return count;
}

void HttpSynchronousSession::setExchangeEndHookForTesting(std::function<void()> hook) {
    std::lock_guard lock(stateMutex_);
    exchangeEndHook_ = std::move(hook);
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
    if (!claim()) {
        // An exchange is under way: look again a whole idle time from now.
        watchIdleConnection(true);
        return;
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
    letGo();
}

}  // namespace qvsdk
