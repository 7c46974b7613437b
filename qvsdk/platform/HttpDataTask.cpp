#include "qvsdk/platform/detail/HttpDataTask.h"

#include "qvsdk/platform/URLError.h"
#include "qvsdk/platform/detail/ConnectionStep.h"
#include "qvsdk/platform/detail/MachineAddresses.h"
#include "qvsdk/platform/detail/ProcessWide.h"
#include "qvsdk/platform/detail/TlsClient.h"
#include "qvsdk/platform/detail/OpenSSLLifetime.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/vector_body.hpp>
#include <boost/beast/http/write.hpp>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <linux/sockios.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace qvsdk {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using boost::system::error_code;
using Disposition = AuthenticationChallenge::Disposition;
using Method = AuthenticationChallenge::AuthenticationMethod;

namespace {

using Body = http::vector_body<std::uint8_t>;

using Step = detail::ConnectionStep;

/// How long a kept-open connection may wait in the main loop's pool for its next request. Longer than the
/// keep-alive period of a session with the default server time-out (20 s), so that a quiet session's
/// LiveMessage still finds its connection; a server that closes sooner is noticed before reuse.
constexpr auto kIdleTimeout = HttpSession::idleConnectionTimeout;
/// At most this many idle connections to one server (scheme, host and port)...
constexpr std::size_t kIdlePerServer = 4;
/// ...and this many in the whole process; beyond either bound the oldest is closed.
constexpr std::size_t kIdleTotal = 16;
/// The room made for reading a reply: a command's reply whole in one read, a large one in few.
constexpr std::size_t kReadRoom = 16 * 1024;
/// At most this many servers' TLS sessions are kept for resumption.
constexpr std::size_t kResumableServers = 32;

/// Scheme, host and port: connections and TLS sessions are shared only within one origin.
std::string originOf(const URL& url) {
    return url.scheme() + "://" + url.host() + ":" + std::to_string(url.effectivePort());
}

/// One TCP or TLS connection to a server. An exchange owns it while it runs; between exchanges a
/// kept-open connection waits in the pool. Nothing in it refers to the exchange that made it, so it
/// may outlive that exchange.
struct Connection {
    Connection(asio::io_context& context, std::string origin) : plain(context), origin(std::move(origin)) {}

    tcp::socket& lowest() { return tls ? tls->next_layer() : plain; }

    void close() {
        if (tls) {
            // Closing without a TLS close exchange would make OpenSSL withdraw the TLS session from
            // resumption; a fatal alert during the connection has already withdrawn it anyway.
            SSL_set_shutdown(tls->native_handle(), SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
        }
        error_code ignored;
        lowest().close(ignored);
    }

    tcp::socket plain;                            // a plain connection's socket
    std::optional<ssl::stream<tcp::socket>> tls;  // a secure connection, socket included
    std::string origin;
    std::chrono::steady_clock::time_point idleSince;  // when it last went into the pool
    std::uint64_t networkGeneration = 0;              // the pool's networks when it was made
    bool idle = false;                                // waiting in the pool
    std::uint64_t idlePeriod = 0;                     // counts its times in the pool
    /// What has been read and not yet parsed. Kept with the connection, so that its room, made once,
    /// takes each reply in as few reads as the kernel allows.
    boost::beast::flat_buffer buffer;

    // What the handshake showed; every exchange on this connection puts it to its challenge handler.
    std::optional<ServerTrust> serverTrust;
    bool clientCertificateRequested = false;
    bool validationFailed = false;
    /// The default validation of the handshake whose TLS session was offered for resumption.
    std::optional<bool> offeredSessionPassed;
};

/// The slot of each TLS connection that points to its `Connection`.
int connectionIndex() {
    detail::keepOpenSSLUntilExit();
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

Connection* connectionOf(SSL* ssl) { return static_cast<Connection*>(SSL_get_ex_data(ssl, connectionIndex())); }

/// TLS sessions to resume, one per origin, with the outcome of the default validation of the full
/// handshake that made them (a resumed handshake does not validate the chain again). Shared by the
/// exchanges of every loop, hence the lock.
class SessionCache {
public:
    /// Never destroyed, like the TLS client settings: connections a host keeps until the process
    /// ends may still hand out sessions.
    static SessionCache& shared() {
        static SessionCache* const cache = new SessionCache();
        return *cache;
    }

    /// Keeps `session` (taking over its reference) as the one to resume for `origin`.
    void store(const std::string& origin, SSL_SESSION* session, bool passed) {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(origin);
        if (found != entries_.end()) {
            SSL_SESSION_free(found->second.session);
            found->second = Entry{session, passed};
            return;
        }
        if (entries_.size() >= kResumableServers) {
            SSL_SESSION_free(entries_.begin()->second.session);
            entries_.erase(entries_.begin());
        }
        entries_.emplace(origin, Entry{session, passed});
    }

    /// Offers the session kept for the connection's origin to its handshake.
    void offer(SSL* ssl, Connection& connection) {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(connection.origin);
        if (found != entries_.end() && SSL_set_session(ssl, found->second.session) == 1) {
            connection.offeredSessionPassed = found->second.passed;
        }
    }

private:
    struct Entry {
        SSL_SESSION* session;
        bool passed;
    };
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

/// Called when the server hands out a session (during the handshake, or after it under TLS 1.3).
int onNewSession(SSL* ssl, SSL_SESSION* session) {
    Connection* connection = connectionOf(ssl);
    if (!connection) {
        return 0;
    }
    const bool passed = SSL_session_reused(ssl) == 1 ? connection->offeredSessionPassed.value_or(false)
                                                     : detail::chainValidated(ssl, connection->validationFailed);
    SessionCache::shared().store(connection->origin, session, passed);
    return 1;  // the cache keeps the reference
}

/// The shared TLS client settings, with the TLS sessions of HTTP exchanges kept for resumption.
ssl::context& httpClientContext() {
    static ssl::context& context = []() -> ssl::context& {
        ssl::context& shared = detail::clientContext();
        SSL_CTX* handle = shared.native_handle();
        SSL_CTX_set_session_cache_mode(handle, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
        SSL_CTX_sess_set_new_cb(handle, &onNewSession);
        return shared;
    }();
    return context;
}

}  // namespace

void detail::prepareHttpForBackgroundThreads() {
    httpClientContext();
    SessionCache::shared();
    connectionIndex();
}

namespace {

/// True while an idle connection can carry a request: the server has neither closed it nor sent
/// anything unasked (a close alert, stray bytes), as far as this side can tell without waiting.
bool canCarryRequest(Connection& connection) {
    tcp::socket& socket = connection.lowest();
    if (!socket.is_open()) {
        return false;
    }
    if (connection.tls && SSL_pending(connection.tls->native_handle()) > 0) {
        return false;
    }
    char byte = 0;
    const ssize_t peeked = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

/// Kept-open connections of the sessions on one loop, waiting for their next request, used only
/// from that loop's thread: the process-wide pool of the main loop's sessions, or a pool of its own
/// that the sessions of another loop are given (`HttpSession::makeConnectionPool`). Its timers and
/// waits run on that loop; a loop that runs only now and then (a synchronous exchange's) finds a
/// connection idle for too long closed when it next looks for one.
class ConnectionPool {
public:
    /// The main loop's pool. Never destroyed, like the main loop: an exchange a host keeps going
    /// until the process ends may still lend its connection.
    static ConnectionPool& shared() {
        static ConnectionPool* const pool = new ConnectionPool(RunLoop::main().context(), kIdleTimeout);
        return *pool;
    }

    /// A pool on `context` whose connections wait at most `idleTimeout` for their next request.
    ConnectionPool(asio::io_context& context, std::chrono::steady_clock::duration idleTimeout)
        : context_(context), idleTimeout_(idleTimeout), sweeper_(context) {}

    ~ConnectionPool() { closeAll(); }

    ConnectionPool(const ConnectionPool&) = delete;
    ConnectionPool& operator=(const ConnectionPool&) = delete;

    asio::io_context& context() const { return context_; }

    /// An idle connection to `origin` that can carry a request, the most recently used first; the
    /// ones found closed on the way, or idle for longer than the pool's idle time, are closed here. None
    /// when there is no such connection.
    std::shared_ptr<Connection> take(const std::string& origin) {
        const auto now = std::chrono::steady_clock::now();
        for (auto it = idle_.rbegin(); it != idle_.rend();) {
            if ((*it)->origin != origin) {
                ++it;
                continue;
            }
            auto connection = *it;
            it = std::make_reverse_iterator(idle_.erase(std::next(it).base()));
            connection->idle = false;
            error_code ignored;
            connection->lowest().cancel(ignored);  // ends the wait for the server's close
            if (connection->idleSince + idleTimeout_ > now && canCarryRequest(*connection)) {
                return connection;
            }
            connection->close();
        }
        return nullptr;
    }

    /// Keeps `connection` for the next request to its origin, for at most the pool's idle time. A
    /// connection made before the last change of the machine's networks is closed instead: its path
    /// may have died with the change.
    void giveBack(const std::shared_ptr<Connection>& connection) {
        if (connection->networkGeneration != networkGeneration_) {
            connection->close();
            return;
        }
        const auto sameServer = [&](const std::shared_ptr<Connection>& other) {
            return other->origin == connection->origin;
        };
        if (static_cast<std::size_t>(std::count_if(idle_.begin(), idle_.end(), sameServer)) >= kIdlePerServer) {
            closeAt(std::find_if(idle_.begin(), idle_.end(), sameServer));
        }
        if (idle_.size() >= kIdleTotal) {
            closeAt(idle_.begin());
        }
        idle_.push_back(connection);
        connection->idleSince = std::chrono::steady_clock::now();
        // One timer serves the whole pool: set for the oldest connection, it is already due no later
        // than this one, so a connection going back to the pool sets no timer of its own.
        if (!sweeping_) {
            sweepAt(connection->idleSince + idleTimeout_);
        }
        connection->idle = true;
        const auto period = ++connection->idlePeriod;
        // Anything arriving on an idle connection (the server's close, mostly) ends its use. Watching
        // for it changes the socket's registration with the kernel, which a connection taken again
        // by a request made from the completion just posted never needs: the watch starts from the
        // loop, after that completion, when the connection is still waiting then.
        // The pool outlives every wait it sets: the waits run on its loop, which runs no more once
        // the pool is gone.
        const std::weak_ptr<Connection> weak = connection;
        asio::post(context_, [this, weak, period] {
            auto waiting = weak.lock();
            if (!waiting || !waiting->idle || waiting->idlePeriod != period) {
                return;
            }
            // Once the connection was taken again, what the wait finds is no longer its business.
            waiting->lowest().async_wait(tcp::socket::wait_read, [this, weak](const error_code& ec) {
                if (auto readable = weak.lock(); readable && !ec) {
                    closeIdle(readable);
                }
            });
        });
    }

    /// Closes `connection` when it is waiting in the pool.
    void closeIdle(const std::shared_ptr<Connection>& connection) {
        close([&](const std::shared_ptr<Connection>& candidate) { return candidate == connection; });
    }

    /// Closes the idle connections for which `which` holds.
    template <class Predicate>
    void close(Predicate which) {
        for (auto it = idle_.begin(); it != idle_.end();) {
            if (which(*it)) {
                it = closeAt(it);
            } else {
                ++it;
            }
        }
    }

    /// Closes every idle connection.
    void closeAll() {
        close([](const std::shared_ptr<Connection>&) { return true; });
    }

    std::size_t size() const { return idle_.size(); }

    /// Looks at an exchange's connection after a change of the machine's networks, given the
    /// addresses the machine has now (`detail::machineAddressBytes()`).
    using PathCheck = std::function<void(const std::vector<std::string>& machineAddresses)>;

    /// Notes an exchange under way on a connection of this pool's loop; returns what
    /// `endExchange` takes.
    std::uint64_t beginExchange(PathCheck check) {
        const std::uint64_t id = nextExchange_++;
        exchanges_.emplace(id, std::move(check));
        return id;
    }
    void endExchange(std::uint64_t id) { exchanges_.erase(id); }

    /// Counts the changes of the machine's networks the pool has been told of.
    std::uint64_t networkGeneration() const { return networkGeneration_; }

    /// After a change of the machine's networks: closes every idle connection, has the connections
    /// of the exchanges under way closed rather than kept once they end, and checks their paths.
    void networkChanged() {
        ++networkGeneration_;
        closeAll();
        checkPaths();
    }

    /// Has every exchange under way look whether its connection's local address still belongs to
    /// the machine (it ends at once when not). Nothing is looked at when the machine's addresses
    /// cannot be read.
    void checkPaths() {
        if (exchanges_.empty()) {
            return;
        }
        const std::optional<std::vector<std::string>> addresses = detail::machineAddressBytes();
        if (!addresses) {
            return;
        }
        // A copy: an exchange that ends leaves the map.
        std::vector<PathCheck> checks;
        checks.reserve(exchanges_.size());
        for (const auto& [id, check] : exchanges_) {
            checks.push_back(check);
        }
        for (const auto& check : checks) {
            check(*addresses);
        }
    }

private:
    using List = std::vector<std::shared_ptr<Connection>>;

    /// Closes, at `when`, the connections idle for the pool's idle time by then, and waits for the next.
    void sweepAt(std::chrono::steady_clock::time_point when) {
        sweeping_ = true;
        sweeper_.expires_at(when);
        sweeper_.async_wait([this](const error_code& ec) {
            sweeping_ = false;
            if (ec) {
                return;
            }
            const auto now = std::chrono::steady_clock::now();
            close([&](const std::shared_ptr<Connection>& idle) { return idle->idleSince + idleTimeout_ <= now; });
            if (!idle_.empty()) {
                sweepAt(idle_.front()->idleSince + idleTimeout_);
            }
        });
    }

    List::iterator closeAt(List::iterator it) {
        (*it)->idle = false;
        (*it)->close();
        return idle_.erase(it);
    }

    asio::io_context& context_;
    const std::chrono::steady_clock::duration idleTimeout_;
    List idle_;  // oldest first
    asio::steady_timer sweeper_;
    bool sweeping_ = false;
    std::map<std::uint64_t, PathCheck> exchanges_;  // under way on connections of this loop
    std::uint64_t nextExchange_ = 0;
    std::uint64_t networkGeneration_ = 0;
};

/// True for the ways a connection ends when the server closes it: the end of the stream, a reset, a
/// write into a connection already closed, or a TLS connection closed without its close exchange.
bool isClosedByServer(const error_code& ec) {
    return ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
           ec == asio::error::connection_aborted || ec == asio::error::broken_pipe ||
           ec == ssl::error::stream_truncated;
}

/// The raw bytes of `address` as the machine's interfaces list them: 4 for IPv4 (an IPv4 address
/// mapped into IPv6 included), 16 for IPv6.
std::string addressBytesOf(const asio::ip::address& address) {
    if (address.is_v6() && address.to_v6().is_v4_mapped()) {
        return addressBytesOf(asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6()));
    }
    if (address.is_v4()) {
        const auto bytes = address.to_v4().to_bytes();
        return std::string(bytes.begin(), bytes.end());
    }
    const auto bytes = address.to_v6().to_bytes();
    return std::string(bytes.begin(), bytes.end());
}

/// True for the status of an interim head ("100 Continue" and the like), which a reply may follow.
/// "101 Switching Protocols" is final: what follows it is no longer HTTP.
bool isInterimStatus(unsigned status) { return status >= 100 && status < 200 && status != 101; }

bool isHttpError(const error_code& ec) {
    return ec.category() == http::make_error_code(http::error::end_of_stream).category();
}

URLError::Code codeFor(Step step, const error_code& ec, bool clientCertificateRequested) {
    if (step == Step::handshake && clientCertificateRequested) {
        return URLError::clientCertificateRequired;
    }
    if (step != Step::transfer) {
        return detail::failureCode(step);
    }
    if (ec == http::error::body_limit) {
        return URLError::dataLengthExceedsMaximum;
    }
    if (ec == http::error::end_of_stream || ec == http::error::partial_message ||
        ec == ssl::error::stream_truncated) {
        return URLError::networkConnectionLost;
    }
    if (isHttpError(ec)) {
        return URLError::badServerResponse;
    }
    if (ec.category() == asio::error::get_ssl_category()) {
        // Under TLS 1.3 a server that insists on a client certificate says so only after the
        // client's side of the handshake is done, with an alert on the first read.
        return clientCertificateRequested ? URLError::clientCertificateRequired : URLError::secureConnectionFailed;
    }
    return URLError::networkConnectionLost;
}

}  // namespace

/// A pool of kept-open connections for the sessions of one loop other than the main loop.
class HttpConnectionPool {
public:
    HttpConnectionPool(RunLoop& loop, std::chrono::steady_clock::duration idleTimeout)
        : pool(loop.context(), idleTimeout) {}
    ConnectionPool pool;
};

struct QVSDK_NO_EXPORT HttpDataTask::Exchange {
    enum class State { suspended, running, completed };

    Exchange(HttpDataTask& owner, std::shared_ptr<HttpSession> session, HttpRequest request,
             HttpSession::Completion completion)
        : task(owner),
          session(std::move(session)),
          request(std::move(request)),
          completion(std::move(completion)),
          context(this->session->loop().context()),
          resolver(context),
          timer(context) {}

    HttpDataTask& task;
    std::shared_ptr<HttpSession> session;
    HttpRequest request;
    HttpSession::Completion completion;
    State state = State::suspended;
    bool counted = false;  // the session counts this task as in flight

    asio::io_context& context;
    tcp::resolver resolver;
    asio::steady_timer timer;
    bool timerArmed = false;
    /// When the exchange times out unless it makes progress before.
    std::chrono::steady_clock::time_point progressDeadline;
    /// The bytes the kernel still held to send (not yet acknowledged by the server) when the timer
    /// last looked; fewer later is progress, though this side did nothing.
    std::optional<int> unacknowledged;
    /// The exchange's connection; kept (closed, or lent to the pool) until the exchange is gone, so
    /// that operations still ending after `finish()` never meet a destroyed stream.
    std::shared_ptr<Connection> connection;
    /// A kept-open connection that ended under an idempotent request, kept closed for the same reason
    /// while the request goes out again on `connection`.
    std::shared_ptr<Connection> endedConnection;
    /// Where the connection waits for the next request after a complete reply: the main loop's
    /// pool for a session on the main loop, the session's own for another; none: it is closed.
    ConnectionPool* pool = nullptr;
    /// How `pool` knows of this exchange while it runs.
    std::optional<std::uint64_t> poolExchange;
    /// `connection` came from the pool.
    bool reused = false;
    /// The request was written once more on a new connection.
    bool repeated = false;
    /// An interim head of the reply was read (the reply has begun).
    bool interimHeadRead = false;
    /// Set when a complete reply left the connection fit for the next request.
    bool keepConnection = false;
    bool requestKeepsAlive = true;

    std::optional<http::request<Body>> outgoing;
    std::optional<http::request_serializer<Body>> serializer;
    /// The whole request has been written. The reply is read from the moment the request starts to
    /// go out, so that a server that answers early (refusing a large body, say) is heard.
    bool sent = false;
    std::optional<http::response_parser<Body>> parser;

    bool running() const { return state == State::running; }

    template <class Operation>
    void withStream(Operation&& operation) {
        if (connection->tls) {
            operation(*connection->tls);
        } else {
            operation(connection->plain);
        }
    }

    void start();
    void openConnection();
    bool mayRepeat() const { return reused && !repeated && request.idempotent; }
    bool endedBeforeReply(Step step, const error_code& ec) const;
    void repeatOnNewConnection();
    void armTimer();
    void waitForDeadline();
    bool progressed(Step step, const error_code& ec);
    void onResolved(const error_code& ec, const tcp::resolver::results_type& results);
    void prepareTls();
    void onConnected(const error_code& ec);
    void onHandshake(const error_code& ec);
    void raiseChallenge(Method method);
    void onAnswer(Method method, Disposition disposition);
    void sendRequest();
    void writeRequest();
    void writeSome();
    void onWritten(const Connection* writtenTo, const error_code& ec);
    bool kernelSentMore();
    void readSome();
    void onRead(const error_code& ec);
    void fail(Step step, const error_code& ec);
    void checkPath(const std::vector<std::string>& machineAddresses);
    void finish(std::optional<HttpSession::Data> data, std::optional<int> statusCode,
                std::optional<QVSDKError> error);
};

void HttpDataTask::Exchange::start() {
    if (session->isInvalidated()) {
        finish(std::nullopt, std::nullopt, URLError::error(URLError::cancelled));
        return;
    }
    state = State::running;
    counted = true;
    session->taskStarted(task.shared_from_this());
    const URL& url = request.url;
    if ((url.scheme() != "http" && url.scheme() != "https") || url.host().empty()) {
        finish(std::nullopt, std::nullopt, URLError::error(URLError::unsupportedURL));
        return;
    }
    armTimer();
    const std::string origin = originOf(url);
    if (&session->loop() == &RunLoop::main()) {
        pool = &ConnectionPool::shared();
    } else if (const auto& own = session->configuration().connectionPool; own && &own->pool.context() == &context) {
        pool = &own->pool;
    }
    if (pool) {
        poolExchange = pool->beginExchange(
            [weak = std::weak_ptr<HttpDataTask>(task.shared_from_this())](const std::vector<std::string>& addresses) {
                if (const auto running = weak.lock()) {
                    running->exchange_->checkPath(addresses);
                }
            });
        if (auto idle = pool->take(origin)) {
            // A kept-open connection: its handshake's trust is put to this request's handler as if
            // the connection were new.
            connection = std::move(idle);
            reused = true;
            if (connection->tls) {
                raiseChallenge(Method::serverTrust);
            } else {
                sendRequest();
            }
            return;
        }
    }
    openConnection();
}

/// Makes a new connection for the request: resolve (not for an IP address), connect, then the
/// handshake and challenges of a secure one.
void HttpDataTask::Exchange::openConnection() {
    const URL& url = request.url;
    connection = std::make_shared<Connection>(context, originOf(url));
    if (pool) {
        connection->networkGeneration = pool->networkGeneration();
    }
    error_code notAnAddress;
    const auto address = asio::ip::make_address(url.host(), notAnAddress);
    if (notAnAddress) {
        resolver.async_resolve(url.host(), std::to_string(url.effectivePort()),
                               [this, self = task.shared_from_this()](const error_code& ec,
                                                                     const tcp::resolver::results_type& results) {
                                   onResolved(ec, results);
                               });
        return;
    }
    // An IP address needs no name look-up.
    if (url.isSecure()) {
        prepareTls();
    }
    connection->lowest().async_connect(tcp::endpoint(address, url.effectivePort()),
                                       [this, self = task.shared_from_this()](const error_code& ec) { onConnected(ec); });
}

void HttpDataTask::Exchange::armTimer() {
    // Each step only notes its progress; the one wait set at the start moves on to the later
    // deadline when it finds progress, rather than every step setting the timer again.
    progressDeadline = std::chrono::steady_clock::now() + session->configuration().timeoutIntervalForRequest;
    if (timerArmed) {
        return;
    }
    timerArmed = true;
    waitForDeadline();
}

void HttpDataTask::Exchange::waitForDeadline() {
    // While the kernel sends what was written, the exchange makes progress without any step ending:
    // the timer looks at the kernel's queue a few times per time-out.
    const auto interval = session->configuration().timeoutIntervalForRequest;
    timer.expires_at(std::min(progressDeadline, std::chrono::steady_clock::now() + interval / 4));
    timer.async_wait([this, self = task.shared_from_this(), interval](const error_code& ec) {
        if (ec || !running()) {
            return;
        }
        const auto now = std::chrono::steady_clock::now();
        if (kernelSentMore()) {
            progressDeadline = std::max(progressDeadline, now + interval);
        }
        if (progressDeadline > now) {
            waitForDeadline();
            return;
        }
        finish(std::nullopt, std::nullopt, URLError::error(URLError::timedOut));
    });
}

/// True when the kernel holds fewer bytes to send than when last asked: the server acknowledged
/// some.
bool HttpDataTask::Exchange::kernelSentMore() {
    if (!connection || !connection->lowest().is_open()) {
        return false;
    }
    int queued = 0;
    if (::ioctl(connection->lowest().native_handle(), SIOCOUTQ, &queued) != 0) {
        return false;
    }
    const bool fewer = unacknowledged && queued < *unacknowledged;
    unacknowledged = queued;
    return fewer;
}

/// After a step's operation: true when the exchange goes on (the time-out starts again), false
/// when it has ended, before or by this error.
bool HttpDataTask::Exchange::progressed(Step step, const error_code& ec) {
    if (!running()) {
        return false;
    }
    if (ec) {
        fail(step, ec);
        return false;
    }
    armTimer();
    return true;
}

void HttpDataTask::Exchange::onResolved(const error_code& ec, const tcp::resolver::results_type& results) {
    if (!progressed(Step::resolve, ec)) {
        return;
    }
    if (request.url.isSecure()) {
        prepareTls();
    }
    asio::async_connect(connection->lowest(), results,
                        [this, self = task.shared_from_this()](const error_code& connectError, const tcp::endpoint&) {
                            onConnected(connectError);
                        });
}

void HttpDataTask::Exchange::prepareTls() {
    Connection& made = *connection;
    made.tls.emplace(context, httpClientContext());
    SSL* handle = made.tls->native_handle();
    // Validation only records its outcome; the challenge decides whether the exchange goes on. What
    // the handshake records lives in the connection, as long as the stream.
    detail::prepareClientTls(*made.tls, request.url.host(), made.validationFailed);
    detail::watchClientCertificate(handle, made.clientCertificateRequested);
    SSL_set_ex_data(handle, connectionIndex(), &made);
    SessionCache::shared().offer(handle, made);
}

void HttpDataTask::Exchange::onConnected(const error_code& ec) {
    if (!progressed(Step::connect, ec)) {
        return;
    }
    // Small requests go out at once rather than waiting for the acknowledgement of the last segment.
    error_code ignored;
    connection->lowest().set_option(tcp::no_delay(true), ignored);
    if (!connection->tls) {
        sendRequest();
        return;
    }
    connection->tls->async_handshake(ssl::stream_base::client,
                                     [this, self = task.shared_from_this()](const error_code& handshakeError) {
                                         onHandshake(handshakeError);
                                     });
}

void HttpDataTask::Exchange::onHandshake(const error_code& ec) {
    if (!progressed(Step::handshake, ec)) {
        return;
    }
    SSL* handle = connection->tls->native_handle();
    std::vector<ServerTrust::Certificate> chain;
    if (STACK_OF(X509)* certificates = SSL_get_peer_cert_chain(handle)) {
        for (int i = 0; i < sk_X509_num(certificates); ++i) {
            chain.push_back(detail::derBytes(sk_X509_value(certificates, i)));
        }
    }
    bool passed = false;
    if (SSL_session_reused(handle) == 1) {
        // A resumed session brings the chain of the handshake that made it, validated back then.
        passed = !chain.empty() && connection->offeredSessionPassed.value_or(false);
    } else {
        passed = !chain.empty() && detail::chainValidated(handle, connection->validationFailed);
    }
    connection->serverTrust.emplace(std::move(chain), passed);
    raiseChallenge(Method::serverTrust);
}

void HttpDataTask::Exchange::raiseChallenge(Method method) {
    std::optional<ServerTrust> trust;
    if (method == Method::serverTrust) {
        trust = connection->serverTrust;
    }
    // A copy: the handler may invalidate the session, which lets go of the session's own.
    const HttpSession::ChallengeHandler handler = session->challengeHandler();
    if (!handler) {
        if (trust && !trust->defaultValidationPassed()) {
            finish(std::nullopt, std::nullopt, URLError::error(URLError::serverCertificateUntrusted));
            return;
        }
        onAnswer(method, Disposition::useCredential);
        return;
    }
    const AuthenticationChallenge challenge(request.url.host(), request.url.effectivePort(), method, std::move(trust));
    // Never re-entered from inside the handler: an answer given during the call is taken up once the
    // handler has returned, a later one from the loop.
    struct Answering {
        bool answered = false;
        bool inHandler = true;
        std::optional<Disposition> givenInHandler;
    };
    auto answering = std::make_shared<Answering>();
    HttpSession::ChallengeAnswer answer = [self = task.shared_from_this(), answering, method](Disposition disposition) {
        if (answering->answered) {
            return;
        }
        answering->answered = true;
        if (answering->inHandler) {
            answering->givenInHandler = disposition;
            return;
        }
        asio::post(self->exchange_->context,
                   [self, method, disposition] { self->exchange_->onAnswer(method, disposition); });
    };
    // Holds the task while the handler runs, since an answer given in it goes on from here.
    const auto self = task.shared_from_this();
    handler(challenge, std::move(answer));
    answering->inHandler = false;
    if (answering->givenInHandler) {
        onAnswer(method, *answering->givenInHandler);
    }
}

void HttpDataTask::Exchange::onAnswer(Method method, Disposition disposition) {
    if (!running()) {
        return;
    }
    if (disposition == Disposition::cancelAuthenticationChallenge) {
        finish(std::nullopt, std::nullopt, URLError::error(URLError::cancelled));
        return;
    }
    if (method == Method::serverTrust && connection->clientCertificateRequested) {
        raiseChallenge(Method::clientCertificate);
        return;
    }
    sendRequest();
}

void HttpDataTask::Exchange::sendRequest() {
    if (outgoing) {
        // The same message once more, on a new connection.
        writeRequest();
        return;
    }
    const URL& url = request.url;
    auto& message = outgoing.emplace();
    message.version(11);
    message.method_string(request.method);
    message.target(url.requestTarget());
    const bool hasHost = std::any_of(request.headers.begin(), request.headers.end(),
                                     [](const auto& field) { return strcasecmp(field.first.c_str(), "Host") == 0; });
    if (!hasHost) {
        std::string host = url.host().find(':') == std::string::npos ? url.host() : "[" + url.host() + "]";
        if (url.port() && *url.port() != (url.isSecure() ? 443 : 80)) {
            host += ":" + std::to_string(*url.port());
        }
        message.set(http::field::host, host);
    }
    for (const auto& [name, value] : request.headers) {
        message.insert(name, value);
    }
    message.body() = std::move(request.body);
    message.prepare_payload();
    requestKeepsAlive = message.keep_alive();
    writeRequest();
}

/// Writes `outgoing` on `connection` while its reply is read: the reply is read from the moment the
/// request starts to go out, so that a server that answers early (refusing a large body, say) is heard.
void HttpDataTask::Exchange::writeRequest() {
    sent = false;
    serializer.emplace(*outgoing);
    connection->buffer.reserve(kReadRoom);
    parser.emplace();
    parser->body_limit(HttpSession::maximumBodySize);
    readSome();
    writeSome();
}

// The request goes out in pieces as the kernel takes them, each one progress of its own: a large body
// on a slow link is one long write, but never a long wait without progress.
void HttpDataTask::Exchange::writeSome() {
    withStream([this](auto& stream) {
        http::async_write_some(stream, *serializer, [this, self = task.shared_from_this(),
                                                     writtenTo = connection.get()](const error_code& ec, std::size_t) {
            onWritten(writtenTo, ec);
        });
    });
}

void HttpDataTask::Exchange::onWritten(const Connection* writtenTo, const error_code& ec) {
    // A write to a connection that ended under the request, which then went out again on a new one,
    // has nothing more to do: the new connection carries the request from its start.
    if (!running() || writtenTo != connection.get()) {
        return;
    }
    if (ec) {
        // The server closed or reset the connection while the request was going out. What it said
        // before (an early reply, such as a refusal of the body) is still to be read: the read under
        // way ends with that reply, or with the connection's end, which then fails the exchange.
        return;
    }
    armTimer();
    if (!serializer->is_done()) {
        writeSome();
        return;
    }
    sent = true;
    serializer.reset();
    if (!mayRepeat()) {
        outgoing.reset();
    }
}

void HttpDataTask::Exchange::readSome() {
    withStream([this](auto& stream) {
        http::async_read_some(stream, connection->buffer, *parser,
                              [this, self = task.shared_from_this()](const error_code& ec, std::size_t) { onRead(ec); });
    });
}

void HttpDataTask::Exchange::onRead(const error_code& ec) {
    if (running() && ec == ssl::error::stream_truncated && parser->got_some()) {
        // The server closed the TCP connection without closing TLS: the end of a reply whose length
        // is its connection's end, or a reply cut short (then the parser is not done).
        error_code ignored;
        parser->put_eof(ignored);
    }
    if (running() && parser->is_done() && isInterimStatus(parser->get().result_int())) {
        // An interim head: the reply follows it, on its own or in what was already read.
        interimHeadRead = true;
        if (progressed(Step::transfer, ec)) {
            parser.emplace();
            parser->body_limit(HttpSession::maximumBodySize);
            readSome();
        }
        return;
    }
    if (running() && parser->is_done()) {
        // Only a reply framed by its length or chunks, which the server did not mark for closing and
        // after which nothing more arrived, leaves the connection fit for another request, once the
        // whole request went out; after a change of protocols the connection no longer speaks HTTP.
        keepConnection = pool && sent && !ec && requestKeepsAlive && parser->keep_alive() && !parser->need_eof() &&
                         connection->buffer.size() == 0 && parser->get().result_int() != 101;
        auto reply = parser->release();
        finish(std::move(reply.body()), static_cast<int>(reply.result_int()), std::nullopt);
        return;
    }
    if (progressed(Step::transfer, ec)) {
        readSome();
    }
}

/// True when the connection ended, closed by the server, before any byte of the reply arrived.
bool HttpDataTask::Exchange::endedBeforeReply(Step step, const error_code& ec) const {
    const bool nothingRead = !interimHeadRead && (!parser || !parser->got_some()) && connection->buffer.size() == 0;
    return step == Step::transfer && nothingRead && isClosedByServer(ec);
}

/// A kept-open connection ended as the request crossed the server's close of it: the server did not
/// take the request up, and a new connection carries it.
void HttpDataTask::Exchange::repeatOnNewConnection() {
    repeated = true;
    connection->close();
    endedConnection = std::move(connection);
    parser.reset();
    armTimer();
    openConnection();
}

void HttpDataTask::Exchange::fail(Step step, const error_code& ec) {
    if (mayRepeat() && endedBeforeReply(step, ec)) {
        repeatOnNewConnection();
        return;
    }
    auto cause = std::make_shared<const QVSDKError>(ec.category().name(), ec.value(), ec.message());
    const bool clientCertificateRequested = connection && connection->clientCertificateRequested;
    finish(std::nullopt, std::nullopt, URLError::error(codeFor(step, ec, clientCertificateRequested), std::move(cause)));
}

/// After a change of the machine's networks: a connection whose local address left the machine
/// has lost its path, though its socket may still look open, and would only wait for the time-out.
/// The exchange ends at once, and is not written again; so does one still connecting from such an
/// address. A connection whose socket is not open yet (its name still being looked up) has no
/// address to lose: it connects on the current networks.
void HttpDataTask::Exchange::checkPath(const std::vector<std::string>& machineAddresses) {
    if (!running() || !connection || !connection->lowest().is_open()) {
        return;
    }
    error_code unbound;
    const tcp::endpoint local = connection->lowest().local_endpoint(unbound);
    if (unbound || local.address().is_unspecified()) {
        return;
    }
    const std::string bytes = addressBytesOf(local.address());
    if (std::find(machineAddresses.begin(), machineAddresses.end(), bytes) != machineAddresses.end()) {
        return;
    }
    auto cause = std::make_shared<const QVSDKError>(
        std::string(boost::system::system_category().name()), EADDRNOTAVAIL,
        "The connection's local address " + local.address().to_string() + " no longer belongs to the machine");
    finish(std::nullopt, std::nullopt, URLError::error(URLError::networkConnectionLost, std::move(cause)));
}

void HttpDataTask::Exchange::finish(std::optional<HttpSession::Data> data, std::optional<int> statusCode,
                                    std::optional<QVSDKError> error) {
    if (state == State::completed) {
        return;
    }
    state = State::completed;
    if (poolExchange) {
        pool->endExchange(*poolExchange);
    }
    // Every pending operation ends now (with "aborted", which the handlers ignore) and lets go of
    // the task; the completion below is the last hold. A cancelled or failed exchange never lends
    // its connection to the next one.
    resolver.cancel();
    timer.cancel();
    if (connection && !keepConnection) {
        connection->close();
    }
    session->loop().post([self = task.shared_from_this(), data = std::move(data), statusCode,
                          error = std::move(error)]() mutable {
        Exchange& exchange = *self->exchange_;
        auto completion = std::move(exchange.completion);
        exchange.completion = nullptr;
        if (completion) {
            completion(std::move(data), statusCode, std::move(error));
        }
        if (exchange.counted) {
            exchange.session->taskEnded();
        }
    });
    // Lent after the completion was posted, so that what the pool posts for it comes after that.
    if (connection && keepConnection) {
        pool->giveBack(connection);
    }
}

HttpDataTask::HttpDataTask(std::shared_ptr<HttpSession> session, HttpRequest request,
                           HttpSession::Completion completion)
    : exchange_(std::make_unique<Exchange>(*this, std::move(session), std::move(request), std::move(completion))) {}

HttpDataTask::~HttpDataTask() = default;

void HttpDataTask::resume() {
    if (exchange_->state == Exchange::State::suspended) {
        exchange_->start();
    }
}

void HttpDataTask::cancel() {
    exchange_->finish(std::nullopt, std::nullopt, URLError::error(URLError::cancelled));
}

void HttpSession::closeIdleConnections() {
    ConnectionPool::shared().closeAll();
}

void HttpSession::closeIdleConnections(const URL& url) {
    const std::string origin = originOf(url);
    ConnectionPool::shared().close([&](const std::shared_ptr<Connection>& idle) { return idle->origin == origin; });
}

std::size_t HttpSession::idleConnectionCount() { return ConnectionPool::shared().size(); }

std::shared_ptr<HttpConnectionPool> HttpSession::makeConnectionPool(RunLoop& loop,
                                                                    std::chrono::steady_clock::duration idleTimeout) {
    return std::make_shared<HttpConnectionPool>(loop, idleTimeout);
}

void HttpSession::closeIdleConnections(HttpConnectionPool& pool) { pool.pool.closeAll(); }

void HttpSession::networkChanged() { ConnectionPool::shared().networkChanged(); }

void HttpSession::endExchangesOffTheMachine(HttpConnectionPool& pool) { pool.pool.checkPaths(); }

std::size_t HttpSession::idleConnectionCount(const HttpConnectionPool& pool) { return pool.pool.size(); }

}  // namespace qvsdk
