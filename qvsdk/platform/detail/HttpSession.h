#pragma once

#include "qvsdk/QVSDKExport.h"

#include "qvsdk/platform/AuthenticationChallenge.h"
#include "qvsdk/platform/QVSDKError.h"
#include "qvsdk/platform/RunLoop.h"
#include "qvsdk/platform/detail/HttpRequest.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qvsdk {

class HttpDataTask;
class HttpConnectionPool;

/// An asynchronous HTTP/1.1 client over HTTP and HTTPS whose completions and challenges run on one
/// run loop (by default the main loop). Use a session and its tasks only from the thread that runs
/// the loop.
///
/// Kept-open connections: a task of a session on the main loop takes an idle connection to the same
/// scheme, host and port from a small process-wide pool when there is one, and gives it back after a
/// complete reply framed by its length or chunks that the server did not mark for closing; any other
/// ending (a reply read to the end of the connection, an error, a time-out, a cancel, a refused
/// challenge) closes the connection. An idle connection is checked before the request is written:
/// one the server has closed, or on which anything unasked arrived, is closed and not used. A server
/// may still close it just as the request crosses; when it then ends before any byte of the reply
/// arrived, an `HttpRequest::idempotent` request is written once more on a new connection, and any
/// other fails with `URLError::networkConnectionLost`. This side cannot tell a server that closed
/// before it read the request from one that read it whole and then closed without answering: in
/// the second case the server receives the request twice. Idle connections close after 30 seconds;
/// at most 4 per server and 16 in all wait in one pool, the oldest closed first. Tasks of sessions on
/// other loops keep their connections the same way in the pool their configuration names (one made
/// for that loop), and without one use a connection of their own, closed when the exchange ends. New
/// TLS connections resume the last TLS session of their server when it allows.
///
/// A change of the machine's networks (`networkChanged()`, run by the library for every
/// reachability notification) closes the main loop's idle connections, whose paths may have died
/// while their sockets still look open, and ends at once, with `URLError::networkConnectionLost`,
/// each of its exchanges under way on a connection whose local address left the machine; one whose
/// address is still there goes on, and its connection closes when it ends.
///
/// The reply is read from the moment the request starts to go out: a server that answers before it
/// has read the whole body (refusing it, say, and closing the connection) is heard, and its reply
/// completes the task, whatever became of the rest of the request.
///
/// Transport failures are `URLError`s. A TLS connection raises an `AuthenticationChallenge` of the
/// server-trust method after its handshake and, when the server asked for a client certificate, one
/// of the client-certificate method; the request is sent only after both were accepted. A task on a
/// kept-open connection raises the same challenges again, with the trust that connection's
/// handshake produced, before its request is written.
///
/// Lifetimes: a task in flight keeps itself (and its session) alive until its completion has run.
/// The session holds its challenge handler only while it has tasks in flight: once the last one has
/// completed, or the session is invalidated, the handler is released, so a handler that holds the
/// session's owner does not keep it alive. A task resumed after that meets its challenges without a
/// handler (see `ChallengeHandler`).
class QVSDK_EXPORT HttpSession : public std::enable_shared_from_this<HttpSession> {
public:
    /// A body.
    using Data = std::vector<std::uint8_t>;

    /// The settings of a session.
    struct Configuration {
        /// How long an exchange may go without progress (the name resolved, connected, the handshake
        /// done, a piece of the request taken by the kernel or acknowledged by the server, a piece of
        /// the reply) before it ends with `URLError::timedOut`; a long upload on a slow link that
        /// keeps moving never times out.
        std::chrono::steady_clock::duration timeoutIntervalForRequest = std::chrono::seconds(99999);
        /// For a session on a loop other than the main loop: the pool (made by `makeConnectionPool`
        /// for that loop) in which its tasks keep their connections open between exchanges; none,
        /// or one of another loop: each task closes its connection when its exchange ends. Sessions
        /// on the main loop always share the main loop's pool.
        std::shared_ptr<HttpConnectionPool> connectionPool;
    };

    /// Called once per task on the session's loop: the reply body and HTTP status when a whole reply
    /// arrived (whatever its status), or the transport error otherwise. Interim heads ("100
    /// Continue", any 1xx but "101 Switching Protocols") are skipped: the reply is what follows them.
    using Completion =
        std::function<void(std::optional<Data> data, std::optional<int> statusCode, std::optional<QVSDKError> error)>;
    /// Answers a challenge; the first call counts, later ones are ignored. May be called later from
    /// the loop's thread; the exchange waits (under its time-out) until then.
    using ChallengeAnswer = std::function<void(AuthenticationChallenge::Disposition)>;
    /// Decides a challenge. Without a handler, a server trust is accepted exactly when its default
    /// validation passed (otherwise the exchange ends with `URLError::serverCertificateUntrusted`),
    /// and a client-certificate request goes on without a certificate.
    using ChallengeHandler = std::function<void(const AuthenticationChallenge& challenge, ChallengeAnswer answer)>;

    /// The largest reply body read; a larger one ends the exchange with
    /// `URLError::dataLengthExceedsMaximum`.
    static constexpr std::size_t maximumBodySize = 64 * 1024 * 1024;

    /// A session on `loop` whose challenges go to `challengeHandler`.
    static std::shared_ptr<HttpSession> create(Configuration configuration, ChallengeHandler challengeHandler = {},
                                               RunLoop& loop = RunLoop::main());
    /// A session on the main loop with the default configuration and no challenge handler.
    static std::shared_ptr<HttpSession> create();

    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    /// The session's settings.
    const Configuration& configuration() const { return configuration_; }
    /// The loop the session's completions run on.
    RunLoop& loop() const { return *loop_; }

    /// A new, suspended task for `request`; `resume()` starts it. A task of an invalidated session
    /// completes with `URLError::cancelled` when resumed.
    std::shared_ptr<HttpDataTask> dataTask(HttpRequest request, Completion completion);

    /// Cancels every task in flight (each completes with `URLError::cancelled`), releases the
    /// challenge handler and refuses further tasks.
    void invalidateAndCancel();
    /// True after `invalidateAndCancel()`.
    bool isInvalidated() const { return invalidated_; }

    /// Closes every idle kept-open connection.
    static void closeIdleConnections();
    /// Closes the idle kept-open connections to the scheme, host and port of `url`.
    static void closeIdleConnections(const URL& url);
    /// The number of idle kept-open connections.
    static std::size_t idleConnectionCount();

    /// How long a kept-open connection waits for its next request before it is closed.
    static constexpr std::chrono::seconds idleConnectionTimeout{30};
    /// A pool of kept-open connections for the sessions of `loop`, which must not be the main loop
    /// and must outlive the pool. A connection waits at most `idleTimeout` in it for its next
    /// request (closed by the pool's timer when the loop runs, or when a request next looks for
    /// one); its connections close with it.
    static std::shared_ptr<HttpConnectionPool> makeConnectionPool(
        RunLoop& loop, std::chrono::steady_clock::duration idleTimeout = idleConnectionTimeout);
    /// Closes every idle connection of `pool`; call it on the pool's loop's thread, or while no
    /// thread runs that loop.
    static void closeIdleConnections(HttpConnectionPool& pool);
    /// The number of idle connections of `pool`.
    static std::size_t idleConnectionCount(const HttpConnectionPool& pool);

    /// After a change of the machine's networks, on the main loop: closes every idle kept-open
    /// connection of the main loop's sessions, whose path may have died with the change while its
    /// socket still looks open; ends every exchange of theirs under way on a connection whose local
    /// address no longer belongs to the machine (`endExchangesOffTheMachine`); and has the
    /// connections of the others closed, not kept, when they end.
    static void networkChanged();
    /// Ends, with `URLError::networkConnectionLost`, every exchange under way on a connection of
    /// `pool`'s loop whose local address is no longer one of the machine's; an exchange whose
    /// address is still there goes on. Nothing ends when the machine's addresses cannot be read.
    /// Call it on the pool's loop's thread.
    static void endExchangesOffTheMachine(HttpConnectionPool& pool);

private:
    friend class HttpDataTask;

    HttpSession(Configuration configuration, ChallengeHandler challengeHandler, RunLoop& loop);

    void taskStarted(const std::shared_ptr<HttpDataTask>& task);
    void taskEnded();
    const ChallengeHandler& challengeHandler() const { return challengeHandler_; }

    Configuration configuration_;
    ChallengeHandler challengeHandler_;
    RunLoop* loop_;
    bool invalidated_ = false;
    std::size_t tasksInFlight_ = 0;
    std::vector<std::weak_ptr<HttpDataTask>> tasks_;
};

}  // namespace qvsdk
