/*
 * Runs a small HTTP or HTTPS server for tests. One thread runs an io_context that accepts TCP
 * connections and, when secure, does the TLS handshake on each. Each connection reads a request
 * with Beast, records it, asks the current handler (the one set, else the built-in script) for a
 * ScriptedReply, and carries it out: a reply, raw bytes, a drop, a silent drain or timed pieces.
 * Impl holds the options and counters under one mutex for the test thread to read, and Connection
 * objects stay alive only through the shared_from_this copies their pending handlers hold. start()
 * is allowed once; stop() ends the thread, closes what is left and runs the context out so every
 * connection is freed.
 */
#include "support/SimulatedServer.h"

#include "support/TestCertificate.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <strings.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

namespace qvsdk::test {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using boost::system::error_code;

namespace {
class Connection;
}

// State shared by the test thread and the server's thread; closeOnReuse and silentBefore are
// atomic so the connection handlers can read them without taking the mutex.
struct SimulatedServer::Impl {
    explicit Impl(Options chosen) : options(chosen), closeOnReuse(chosen.closeOnReuse) {}

    // Returns a copy of the shared_ptr taken under the lock, so a concurrent setHandler cannot
    // destroy the handler while handle() is still running on it; with no handler set, the built-in
    // script answers.
    std::shared_ptr<RequestHandler> currentHandler() {
        std::lock_guard lock(mutex);
        return handler ? handler : script;
    }

    void accept();

    Options options;
    const std::shared_ptr<ScriptedHandler> script = std::make_shared<ScriptedHandler>();
    mutable std::mutex mutex;
    std::shared_ptr<RequestHandler> handler;  // guarded by mutex
    std::vector<RecordedRequest> requests;    // guarded by mutex
    std::size_t openConnections = 0;          // guarded by mutex
    std::size_t acceptedConnections = 0;      // guarded by mutex
    std::size_t resumedHandshakes = 0;        // guarded by mutex
    std::size_t closedOnReuse = 0;            // guarded by mutex
    std::size_t silenced = 0;                 // guarded by mutex
    std::atomic<bool> closeOnReuse;
    /// Connections accepted before the `acceptedConnections` count this held go silent.
    std::atomic<std::size_t> silentBefore{0};
    // Weak pointers keep this list from holding closed connections alive; accept() prunes the
    // expired ones and stop() closes the live ones.
    std::vector<std::weak_ptr<Connection>> connections;  // used on the server's thread, then by stop()
    std::uint16_t port = 0;
    bool started = false;
    bool stopped = false;

    // Connections live in the io_context's handlers and reach the members above while it is
    // destroyed, so these come after them.
    std::optional<ssl::context> tls;
    asio::io_context context{1};
    tcp::acceptor acceptor{context};
    // Runs context.run() from start() until stop() joins it; the destructor calls stop().
    std::thread thread;
};

namespace {

/// True when the header fields say "Connection: close".
bool saysClose(const std::vector<std::pair<std::string, std::string>>& headers) {
    // Both the name and the whole value are compared without case, so only a value of exactly
    // "close" counts; a list such as "keep-alive, close" does not match.
    return std::any_of(headers.begin(), headers.end(), [](const auto& field) {
        return strcasecmp(field.first.c_str(), "Connection") == 0 && strcasecmp(field.second.c_str(), "close") == 0;
    });
}

/// One accepted connection: read a request, record it, act as the handler says; again while the
/// connection stays open.
class Connection : public std::enable_shared_from_this<Connection> {
public:
    // Exactly one of tls_ and socket_ is set: the TLS stream when start() built a TLS context,
    // else the plain socket. serial_ takes the count before the increment, so the third connection
    // accepted gets serial 2.
    Connection(SimulatedServer::Impl& server, tcp::socket socket)
        : server_(server), timer_(socket.get_executor()), idleTimer_(socket.get_executor()) {
        if (server.tls) {
            tls_.emplace(std::move(socket), *server.tls);
        } else {
            socket_.emplace(std::move(socket));
        }
        std::lock_guard lock(server_.mutex);
        ++server_.openConnections;
        serial_ = server_.acceptedConnections++;
    }

    // Runs once the last pending handler releases its shared_ptr, so openConnections drops only
    // after every operation of this connection has ended.
    ~Connection() {
        std::lock_guard lock(server_.mutex);
        --server_.openConnections;
    }

    /// Closes the connection at once; its pending operations end.
    void closeNow() {
        // Cancelling both timers ends their waits with an error, so no handler rearms a read or a
        // reply after the close.
        timer_.cancel();
        idleTimer_.cancel();
        close();
    }

    // A failed handshake returns without reading; the connection is then freed when its handler
    // ends.
    void start() {
        if (!tls_) {
            readRequest();
            return;
        }
        tls_->async_handshake(ssl::stream_base::server, [self = shared_from_this()](const error_code& ec) {
            if (ec) {
                return;
            }
            // OpenSSL reports 1 here when the client resumed an earlier TLS session rather than
            // doing a full handshake.
            if (SSL_session_reused(self->tls_->native_handle()) == 1) {
                std::lock_guard lock(self->server_.mutex);
                ++self->server_.resumedHandshakes;
            }
            self->readRequest();
        });
    }

private:
    // The TCP layer under either stream, used for readiness waits, socket options and shutdown.
    tcp::socket& socket() { return tls_ ? tls_->next_layer() : *socket_; }

    // The generic operation is instantiated for both the TLS stream and the plain socket, so each
    // read and write is written once.
    template <class Operation>
    void withStream(Operation&& operation) {
        if (tls_) {
            operation(*tls_);
        } else {
            operation(*socket_);
        }
    }

    void readRequest() {
        // A new parser for each request, with a 64 MiB body limit; buffer_ is kept, so bytes of a
        // next request already read stay for it.
        parser_.emplace().body_limit(64 * 1024 * 1024);
        if (server_.options.slowReading) {
            bytesRead_ = 0;
            readSlowly();
            return;
        }
        withStream([this](auto& stream) {
            // Any completion stops the idle timer; on a read error nothing more is started, and
            // the connection is freed when this handler ends.
            http::async_read(stream, buffer_, *parser_, [self = shared_from_this()](const error_code& ec, std::size_t) {
                self->idleTimer_.cancel();
                if (!ec) {
                    self->onRequest();
                }
            });
        });
    }

    /// Reads one piece of the request, hands it to the parser, and pauses before the next.
    void readSlowly() {
        const SimulatedServer::SlowReading& slow = *server_.options.slowReading;
        withStream([this, &slow](auto& stream) {
            // Reads at most slow.piece bytes at a time, so the client's writes back up against the
            // small receive buffer start() set.
            stream.async_read_some(buffer_.prepare(slow.piece), [self = shared_from_this(), &slow](const error_code& ec,
                                                                                                  std::size_t size) {
                self->idleTimer_.cancel();
                if (ec) {
                    return;
                }
                self->buffer_.commit(size);
                self->bytesRead_ += size;
                // Bytes the parser rejects close the connection without a reply.
                if (!self->parseWhatArrived()) {
                    self->close();
                    return;
                }
                if (self->parser_->is_done()) {
                    self->onRequest();
                    return;
                }
                // Answers before the body is complete once the headers are parsed and at least
                // earlyAfter bytes arrived, and drops keep-alive so the connection closes after
                // it. Example: piece 256 and earlyAfter 1000 refuse after the fourth read, at 1024
                // bytes.
                if (slow.earlyStatus && self->parser_->is_header_done() && self->bytesRead_ >= slow.earlyAfter) {
                    self->requestKeepsAlive_ = false;
                    self->act(ScriptedReply::withStatus(*slow.earlyStatus, "Refused before the whole body arrived"));
                    return;
                }
                // Pauses between pieces so the client sees a slow reader.
                self->timer_.expires_after(slow.pause);
                self->timer_.async_wait([self](const error_code& waitError) {
                    if (!waitError) {
                        self->readSlowly();
                    }
                });
            });
        });
    }

    /// Hands what was read to the request parser; false when it is no HTTP request.
    bool parseWhatArrived() {
        // put() consumes what it can; need_more leaves the rest for the next read. The loop stops
        // once the message is done, so bytes of a following request stay in buffer_.
        while (buffer_.size() > 0 && !parser_->is_done()) {
            error_code ec;
            const std::size_t used = parser_->put(buffer_.data(), ec);
            buffer_.consume(used);
            if (ec == http::error::need_more) {
                return true;
            }
            if (ec) {
                return false;
            }
        }
        return true;
    }

    /// After a reply on a kept-open connection: wait for the next request.
    void awaitNextRequest() {
        // With closeIdleAfter above zero, a connection with no next request within that time is
        // closed; zero or less keeps it open without limit.
        if (const auto idle = server_.options.closeIdleAfter; idle.count() > 0) {
            idleTimer_.expires_after(idle);
            idleTimer_.async_wait([self = shared_from_this()](const error_code& ec) {
                if (!ec) {
                    self->close();
                }
            });
        }
        // The next request's first bytes decide: read it, or close the connection under it.
        socket().async_wait(tcp::socket::wait_read, [self = shared_from_this()](const error_code& ec) {
            if (ec) {
                return;
            }
            // The client's own close is no request.
            char byte = 0;
            // MSG_PEEK leaves the byte in the socket for readRequest to read; recv returns 0 on
            // the client's close and -1 on an error, and in both cases the handler simply ends,
            // freeing the connection.
            const bool requestArrived =
                ::recv(self->socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) > 0;
            // Closing on reuse is checked before silencing, so a connection meeting both is
            // counted only in closedOnReuse.
            if (requestArrived && self->server_.closeOnReuse.load()) {
                self->idleTimer_.cancel();
                {
                    std::lock_guard lock(self->server_.mutex);
                    ++self->server_.closedOnReuse;
                }
                self->close();
                return;
            }
            // serial_ is compared with the count stored at the silencing call, so connections
            // accepted later are served normally.
            if (requestArrived && self->serial_ < self->server_.silentBefore.load()) {
                // The request goes nowhere: read and dropped, never answered, the connection left open.
                self->idleTimer_.cancel();
                {
                    std::lock_guard lock(self->server_.mutex);
                    ++self->server_.silenced;
                }
                self->drain();
                return;
            }
            self->readRequest();
        });
    }

    void onRequest() {
        // Copies method, target, each header field and the body into the record; the envelope is
        // decoded from the body for handlers and tests.
        const auto& message = parser_->get();
        RecordedRequest request;
        request.method = std::string(message.method_string());
        request.target = std::string(message.target());
        for (const auto& field : message) {
            request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        }
        request.body = message.body();
        request.envelope = CommandEnvelope::decode(request.body);
        // Beast derives keep-alive from the HTTP version and the Connection header; act() uses it
        // to decide whether to close after replying.
        requestKeepsAlive_ = message.keep_alive();
        if (server_.options.recordRequests) {
            std::lock_guard lock(server_.mutex);
            server_.requests.push_back(request);
        }
        // Called on the server's thread with the server's mutex released, so a handler may call
        // back into the server.
        ScriptedReply reply = server_.currentHandler()->handle(request);
        if (!reply.interimStatuses.empty()) {
            // Example: status 100 adds "HTTP/1.1 100 Continue" and a blank line. interim_ is a
            // member so the buffer outlives the asynchronous write, and the reply moves into the
            // handler to be answered after it.
            for (const int status : reply.interimStatuses) {
                interim_ += "HTTP/1.1 " + std::to_string(status) + " " +
                            std::string(http::obsolete_reason(static_cast<http::status>(status))) + "\r\n\r\n";
            }
            reply.interimStatuses.clear();
            withStream([this, &reply](auto& stream) {
                asio::async_write(stream, asio::buffer(interim_),
                                  [self = shared_from_this(), reply = std::move(reply)](const error_code& ec,
                                                                                       std::size_t) mutable {
                                      self->interim_.clear();
                                      if (ec) {
                                          self->close();
                                      } else {
                                          self->answer(std::move(reply));
                                      }
                                  });
            });
            return;
        }
        answer(std::move(reply));
    }

    /// Carries out `reply` once it is no longer held and its delay has passed.
    void answer(ScriptedReply reply) {
        // A held reply is looked at again every 5 ms. Once released, the delay is taken out and
        // set to zero, so the next call acts at once. Example: delay 200 ms waits 200 ms, then
        // answer runs again with no delay and acts.
        std::chrono::milliseconds wait{0};
        if (reply.release && !reply.release->load()) {
            wait = std::chrono::milliseconds(5);  // looks again soon
        } else {
            reply.release = nullptr;
            wait = std::exchange(reply.delay, std::chrono::milliseconds(0));
        }
        if (wait.count() <= 0) {
            act(std::move(reply));
            return;
        }
        timer_.expires_after(wait);
        timer_.async_wait([self = shared_from_this(), reply = std::move(reply)](const error_code& ec) mutable {
            if (!ec) {
                self->answer(std::move(reply));
            }
        });
    }

    void act(ScriptedReply reply) {
        switch (reply.action) {
            case ScriptedReply::Action::reply: {
                // 11 is HTTP/1.1; the response lives in a member because async_write needs it
                // until completion.
                auto& response = response_.emplace(static_cast<http::status>(reply.status), 11);
                for (const auto& [name, value] : reply.headers) {
                    response.insert(name, value);
                }
                // The connection closes after the reply when the request did not keep alive or the
                // reply's headers say close; closeAfterEachReply also closes, but without marking
                // the response.
                const bool saidClose = !requestKeepsAlive_ || saysClose(reply.headers);
                const bool keepOpen = !saidClose && !server_.options.closeAfterEachReply;
                response.body() = std::move(reply.body);
                // Marks the response itself as closing when the request or the reply's headers
                // asked for it.
                if (saidClose) {
                    response.keep_alive(false);
                }
                // Sets Content-Length from the body just placed.
                response.prepare_payload();
                withStream([this, keepOpen](auto& stream) {
                    http::async_write(stream, *response_,
                                      [self = shared_from_this(), keepOpen](const error_code& ec, std::size_t) {
                                          if (!ec && keepOpen) {
                                              self->awaitNextRequest();
                                          } else {
                                              self->close();
                                          }
                                      });
                });
                break;
            }
            case ScriptedReply::Action::raw:
                // Raw bytes are written as given, with no HTTP framing, and the connection closes
                // whether or not the write succeeded.
                raw_ = std::move(reply.body);
                withStream([this](auto& stream) {
                    asio::async_write(stream, asio::buffer(raw_), [self = shared_from_this()](const error_code&, std::size_t) {
                        self->close();
                    });
                });
                break;
            // Closes without writing anything.
            case ScriptedReply::Action::drop:
                close();
                break;
            // Reads and discards and never answers, leaving the client waiting.
            case ScriptedReply::Action::silent:
                drain();
                break;
            case ScriptedReply::Action::streamed:
                // Pieces move into members because the writes and timers outlive this call.
                pieces_ = std::move(reply.pieces);
                keepOpen_ = reply.keepOpen;
                resetAtEnd_ = reply.resetAtEnd;
                writePiece(0);
                break;
        }
    }

    /// Writes the pieces of a streamed reply from `index` on, each after its delay.
    void writePiece(std::size_t index) {
        // After the last piece: keep reading and discard when keepOpen, reset when resetAtEnd,
        // else an orderly close.
        if (index == pieces_.size()) {
            if (keepOpen_) {
                drain();
            } else if (resetAtEnd_) {
                // Lingering for no time makes the close a reset.
                error_code ignored;
                socket().set_option(tcp::socket::linger(true, 0), ignored);
                socket().close(ignored);
            } else {
                close();
            }
            return;
        }
        // Each piece waits its own delay before its write, the first one included.
        timer_.expires_after(pieces_[index].delay);
        timer_.async_wait([self = shared_from_this(), index](const error_code& ec) {
            if (ec) {
                return;
            }
            auto& piece = self->pieces_[index];
            // Bytes made by make are produced at write time and dropped after the write; fixed
            // bytes stay in the piece.
            if (piece.make) {
                piece.bytes = piece.make();
            }
            self->withStream([&](auto& stream) {
                asio::async_write(stream, asio::buffer(piece.bytes),
                                  [self, index](const error_code& writeError, std::size_t) {
                                      if (self->pieces_[index].make) {
                                          std::string().swap(self->pieces_[index].bytes);  // written: no copy kept
                                      }
                                      if (writeError) {
                                          self->close();
                                      } else {
                                          self->writePiece(index + 1);
                                      }
                                  });
            });
        });
    }

    /// Reads and discards until the client closes (or the server stops).
    void drain() {
        // Reads into scratch_ and throws it away; ends on the client's close, an error, or stop().
        withStream([this](auto& stream) {
            stream.async_read_some(asio::buffer(scratch_), [self = shared_from_this()](const error_code& ec, std::size_t) {
                if (!ec) {
                    self->drain();
                }
            });
        });
    }

    // Errors are ignored because the socket may already be shut or closed. For TLS this closes the
    // TCP layer without a TLS shutdown, and pending operations then end with errors.
    void close() {
        error_code ignored;
        socket().shutdown(tcp::socket::shutdown_both, ignored);
        socket().close(ignored);
    }

    SimulatedServer::Impl& server_;
    std::size_t serial_ = 0;  // the connections accepted before this one
    std::optional<tcp::socket> socket_;
    std::optional<ssl::stream<tcp::socket>> tls_;
    asio::steady_timer timer_;
    asio::steady_timer idleTimer_;
    boost::beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    bool requestKeepsAlive_ = true;
    std::size_t bytesRead_ = 0;  // of the request being read slowly
    std::optional<http::response<http::string_body>> response_;
    std::string raw_;
    std::string interim_;
    std::vector<ScriptedReply::Piece> pieces_;
    bool keepOpen_ = false;
    bool resetAtEnd_ = false;
    // Read target of drain(), reused for every read.
    std::array<char, 4096> scratch_{};
};

}  // namespace

void SimulatedServer::Impl::accept() {
    // Each accepted socket becomes a Connection that is started and listed before the next accept
    // is queued; an error, such as the acceptor closed by stop(), ends the loop.
    acceptor.async_accept([this](const error_code& ec, tcp::socket socket) {
        if (ec) {
            return;  // the server stopped
        }
        auto connection = std::make_shared<Connection>(*this, std::move(socket));
        std::erase_if(connections, [](const std::weak_ptr<Connection>& weak) { return weak.expired(); });
        connections.push_back(connection);
        connection->start();
        accept();
    });
}

// Default options.
SimulatedServer::SimulatedServer() : SimulatedServer(Options{}) {}

SimulatedServer::SimulatedServer(Options options) : impl_(std::make_unique<Impl>(options)) {}

SimulatedServer::~SimulatedServer() { stop(); }

// Throws on a second call. With secure set, the TLS context uses the given certificate or the
// shared test one; requesting or requiring a client certificate installs a callback that accepts
// whatever the client presents, and require fails the handshake when none is sent.
void SimulatedServer::start() {
    Impl& impl = *impl_;
    if (impl.started) {
        throw std::logic_error("simulated server: started twice");
    }
    impl.started = true;
    if (impl.options.secure) {
        const TestCertificate& certificate =
            impl.options.certificate ? *impl.options.certificate : TestCertificate::shared();
        ssl::context& tls = impl.tls.emplace(ssl::context::tls_server);
        tls.use_certificate(asio::buffer(certificate.certificatePem()), ssl::context::pem);
        tls.use_private_key(asio::buffer(certificate.privateKeyPem()), ssl::context::pem);
        switch (impl.options.clientCertificate) {
            case ClientCertificate::none:
                break;
            case ClientCertificate::request:
                tls.set_verify_mode(ssl::verify_peer);
                tls.set_verify_callback([](bool, ssl::verify_context&) { return true; });
                break;
            case ClientCertificate::require:
                tls.set_verify_mode(ssl::verify_peer | ssl::verify_fail_if_no_peer_cert);
                tls.set_verify_callback([](bool, ssl::verify_context&) { return true; });
                break;
        }
    }
    // A port of 0 lets the system choose; port() reports the bound one read after listen.
    const tcp::endpoint endpoint(asio::ip::make_address(impl.options.address), impl.options.port);
    impl.acceptor.open(endpoint.protocol());
    impl.acceptor.set_option(tcp::acceptor::reuse_address(true));
    if (impl.options.slowReading) {
        // Set before listening, so that every accepted connection starts with it.
        impl.acceptor.set_option(asio::socket_base::receive_buffer_size(impl.options.slowReading->receiveBuffer));
    }
    impl.acceptor.bind(endpoint);
    impl.acceptor.listen();
    impl.port = impl.acceptor.local_endpoint().port();
    impl.accept();
    // Captures a reference to Impl, which lives on the heap until the SimulatedServer is
    // destroyed, after stop() has joined this thread.
    impl.thread = std::thread([&impl] { impl.context.run(); });
}

void SimulatedServer::stop() {
    Impl& impl = *impl_;
    // Does nothing before start() or on a second call, so the destructor may call it after an
    // explicit stop.
    if (!impl.started || impl.stopped) {
        return;
    }
    impl.stopped = true;
    // Makes run() return on the server's thread even with connections still pending.
    impl.context.stop();
    if (impl.thread.joinable()) {
        impl.thread.join();
    }
    // The server's thread is gone: close what is still open (a silent connection, a delayed reply)
    // here and let the ended operations run out, which frees the connections.
    error_code ignored;
    impl.acceptor.close(ignored);
    for (const auto& weak : impl.connections) {
        if (auto connection = weak.lock()) {
            connection->closeNow();
        }
    }
    impl.connections.clear();
    // A stopped io_context returns from run() at once until restarted; this run executes the
    // cancelled operations' handlers, which release the last references to each connection.
    impl.context.restart();
    impl.context.run();
}

std::uint16_t SimulatedServer::port() const { return impl_->port; }

bool SimulatedServer::isSecure() const { return impl_->options.secure; }

std::string SimulatedServer::url(std::string_view path) const {
    const std::string& address = impl_->options.address;
    const std::string host = address.find(':') == std::string::npos ? address : "[" + address + "]";
    return std::string(isSecure() ? "https" : "http") + "://" + host + ":" + std::to_string(port()) + std::string(path);
}

const std::vector<std::uint8_t>& SimulatedServer::certificateDer() { return TestCertificate::shared().der(); }

const std::vector<std::uint8_t>& SimulatedServer::presentedCertificateDer() const {
    // The certificate the server presents: the one in the options, else the shared test
    // certificate.
    return impl_->options.certificate ? impl_->options.certificate->der() : certificateDer();
}

ScriptedHandler& SimulatedServer::script() { return *impl_->script; }

void SimulatedServer::setHandler(std::shared_ptr<RequestHandler> handler) {
    std::lock_guard lock(impl_->mutex);
    impl_->handler = std::move(handler);
}

std::vector<RecordedRequest> SimulatedServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

std::size_t SimulatedServer::requestCount() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests.size();
}

std::size_t SimulatedServer::openConnections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->openConnections;
}

std::size_t SimulatedServer::acceptedConnections() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->acceptedConnections;
}

std::size_t SimulatedServer::resumedHandshakes() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->resumedHandshakes;
}

// Atomic, so it takes effect for the next request that arrives on a kept-open connection, without
// the mutex.
void SimulatedServer::setCloseOnReuse(bool close) { impl_->closeOnReuse.store(close); }

std::size_t SimulatedServer::closedOnReuse() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->closedOnReuse;
}

// Reads the accepted count under the lock. It only affects later requests on kept-open
// connections, because the check runs in awaitNextRequest and not for a connection's first
// request.
void SimulatedServer::silenceConnectionsOpenNow() {
    std::lock_guard lock(impl_->mutex);
    impl_->silentBefore.store(impl_->acceptedConnections);
}

std::size_t SimulatedServer::silencedRequests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->silenced;
}

}  // namespace qvsdk::test
