#pragma once

#include "qvsdk/QVSDKExport.h"
#include "qvsdk/platform/QVSDKError.h"
#include "qvsdk/platform/detail/HttpRequest.h"
#include "qvsdk/platform/detail/HttpSession.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace qvsdk {

/// The outcome of one synchronous exchange: the reply body and HTTP status when a whole reply
/// arrived (whatever its status), or the transport error (a `URLError`) otherwise.
struct HttpSynchronousResponse {
    /// The reply body.
    std::optional<HttpSession::Data> data;
    /// The HTTP status.
    std::optional<int> statusCode;
    /// The transport error.
    std::optional<QVSDKError> error;
};

/// Sends `request` and waits for the whole reply, on the calling thread: the exchange runs on a
/// loop of its own that lives only for this call, so the main loop neither takes part nor waits.
/// Meant for background threads; once the process begins to exit (`backgroundTasksShouldEnd()`), the
/// exchange is cancelled. TLS challenges go to `challengeHandler` on the calling thread,
/// inside this call; it may answer before it returns or block until it knows the answer. Without a
/// handler a server trust is accepted exactly when its default validation passed.
QVSDK_EXPORT HttpSynchronousResponse sendSynchronousRequest(HttpRequest request,
                                                            HttpSession::ChallengeHandler challengeHandler = {},
                                                            HttpSession::Configuration configuration = {});

/// Synchronous exchanges, one after the other, that keep their connection (and its TLS session)
/// open from one to the next, as `HttpSession` keeps the main loop's: a connection the server
/// closed, or on which anything unasked arrived, is not used again, and an `HttpRequest::idempotent`
/// request whose kept-open connection ends before any byte of the reply is written once more on a
/// new one. The exchanges run on a loop of the session's own, on the calling thread, which may be a
/// different thread each time. An exchange asked for while another is under way runs on a connection
/// of its own, closed when it ends.
///
/// The kept connection closes with `closeConnections()`, with the session, on a change of the
/// machine's networks (`networkChanged()`), and once it has waited the idle time-out for its next
/// exchange (looked at from the main loop, which must be running for that; a connection found
/// waiting too long when the next exchange begins is closed then). Lifetimes: an exchange holds its
/// session; the main loop holds it only weakly. A session let go of on the main loop is destroyed on
/// a background thread.
class QVSDK_EXPORT HttpSynchronousSession : public std::enable_shared_from_this<HttpSynchronousSession> {
public:
    /// A session whose exchanges use `configuration` (its connection pool is the session's own), and
    /// whose kept connection closes once it has waited `idleTimeout` (at most
    /// `HttpSession::idleConnectionTimeout`) for the next exchange.
    static std::shared_ptr<HttpSynchronousSession> create(
        HttpSession::Configuration configuration = {},
        std::chrono::steady_clock::duration idleTimeout = HttpSession::idleConnectionTimeout);

    ~HttpSynchronousSession();
    HttpSynchronousSession(const HttpSynchronousSession&) = delete;
    HttpSynchronousSession& operator=(const HttpSynchronousSession&) = delete;

    /// Sends `request` and waits for the whole reply, as `sendSynchronousRequest` does, on the kept
    /// connection when it can still carry it.
    HttpSynchronousResponse send(HttpRequest request, HttpSession::ChallengeHandler challengeHandler = {});

    /// Closes the kept connection; one in use by an exchange closes when that exchange ends. Safe
    /// from any thread.
    void closeConnections();

    /// After a change of the machine's networks: closes the kept connection as `closeConnections()`
    /// does, and ends the exchange under way, if any, with `URLError::networkConnectionLost` when its
    /// connection's local address no longer belongs to the machine
    /// (`HttpSession::endExchangesOffTheMachine`). An exchange that took a connection of its own
    /// because another was under way is not looked at. Safe from any thread.
    void networkChanged();
    /// `networkChanged()` for every session alive. Safe from any thread.
    static void networkChangedForEverySession();

    /// The number of connections waiting for the next exchange (0 or 1). Safe from any thread; 0
    /// while an exchange is under way.
    std::size_t idleConnectionCount();

    /// For tests: runs `hook` on the exchange's thread each time an exchange has ended, just before
    /// the session lets go of its loop for the next.
    void setExchangeEndHookForTesting(std::function<void()> hook);

private:
    HttpSynchronousSession(HttpSession::Configuration configuration, std::chrono::steady_clock::duration idleTimeout);

    /// Takes the loop and the pool for the calling thread; false while another thread has them.
    bool claim();
    /// Lets go of what `claim()` took, after closing the kept connection when that was asked for
    /// meanwhile.
    void letGo();

    /// Has the main loop look at the kept connection once it may have waited too long: a whole idle
    /// time after the last exchange ended, or from now.
    void watchIdleConnection(bool wholeTimeFromNow);
    /// Closes what waited too long (the pool's own timer, due by then) and looks again later while
    /// a connection still waits; on the main loop.
    void checkIdleConnection();
    /// Closes the kept connection and lets what waited on it finish; by the thread that claimed.
    void closeKeptConnection();

    /// Declared first, destroyed last: the pool's connections and timers live on it.
    RunLoop loop_;
    HttpSession::Configuration configuration_;
    const std::chrono::steady_clock::duration idleTimeout_;
    /// Guards the members below it.
    std::mutex stateMutex_;
    /// A thread has the loop and the pool: an exchange, a close, or the main loop's look.
    bool busy_ = false;
    /// A close asked for while busy, carried out by the busy thread as it lets go.
    bool closeRequested_ = false;
    std::function<void()> exchangeEndHook_;
    std::atomic<bool> watching_{false};  // a look from the main loop is due
    std::atomic<std::chrono::steady_clock::rep> lastExchangeEnd_{0};
};

}  // namespace qvsdk
