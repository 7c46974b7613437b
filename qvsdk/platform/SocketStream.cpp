/*
 * Runs a TCP client stream, optionally under TLS, on a run loop's io_context. open() resolves the
 * host, connects, and for a secure stream does a TLS handshake whose failed validation a trust
 * override may accept. Incoming bytes are read in chunks into a buffer and handed out through
 * hasBytesAvailable events, with a pending error or the end reported after them. Writes are queued
 * and sent one batch at a time. Every event is posted through the loop, and all state lives in a
 * shared State that pending asynchronous handlers keep alive.
 */
#include "qvsdk/platform/detail/SocketStream.h"

#include "qvsdk/platform/URLError.h"
#include "qvsdk/platform/detail/ConnectionStep.h"
#include "qvsdk/platform/detail/TlsClient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>

#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstring>

namespace qvsdk {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
using tcp = boost::asio::ip::tcp;
using boost::system::error_code;
using Direction = SocketStream::Direction;
using Event = SocketStream::Event;

using Step = detail::ConnectionStep;

// SocketStream only forwards to this; asynchronous handlers capture shared_from_this, so a pending
// resolve, connect, read or write can still complete after the SocketStream itself is gone.
struct SocketStream::State : std::enable_shared_from_this<State> {
    // created moves to opening in open(), to open in opened(), and to ended in failWith() or once
    // both directions are closed; each completion handler checks the phase, so a late completion
    // does nothing.
    enum class Phase { created, opening, open, ended };

    State(RunLoop& loop, std::string host, std::uint16_t port)
        : context(loop.context()), host(std::move(host)), port(port), resolver(context), socket(context) {}

    asio::io_context& context;
    std::string host;
    std::uint16_t port;
    bool secure = false;
    TrustOverride trustOverride;
    // Kept behind a shared_ptr so deliver can hold its own copy while the handler runs.
    std::shared_ptr<const EventHandler> handler;

    tcp::resolver resolver;
    tcp::socket socket;
    // Engaged only for a secure stream, in prepareTls before connecting; its next layer then
    // carries the TCP connection in place of `socket`.
    std::optional<ssl::stream<tcp::socket>> tls;
    // Handed to prepareClientTls and read back through chainValidated once the handshake has
    // ended.
    bool validationFailed = false;

    Phase phase = Phase::created;
    bool inputClosed = false;
    bool outputClosed = false;
    std::optional<QVSDKError> error;

    // Input: bytes taken from the socket and not yet handed out start at `receivedOffset`.
    std::vector<std::uint8_t> chunk;
    std::vector<std::uint8_t> received;
    std::size_t receivedOffset = 0;
    // At most one async_read_some is pending at a time.
    bool readInFlight = false;
    // At most one hasBytesAvailable event is queued; pump posts no other while this is set.
    bool bytesEventPending = false;
    bool waitingForRead = false;  // a bytes event was delivered and nothing was read in it
    // Set by read() so deliver can tell whether the handler took any bytes during its call.
    bool readInEvent = false;
    bool peerEnded = false;
    // Makes endEncountered post only once, and makes inputStatus report atEnd from then on.
    bool endDelivered = false;
    std::optional<QVSDKError> inputError;  // a read failure, reported once the bytes before it are out

    // Output: bytes queued and the part of them being written.
    std::vector<std::uint8_t> outgoing;
    // Bytes owned by the one async_write in flight; while it is non-empty, write() only appends to
    // `outgoing`.
    std::vector<std::uint8_t> sending;

    // Runs the operation on the TLS stream when there is one, so reads and writes pass through
    // encryption, and on the plain socket otherwise.
    template <class Operation>
    void withStream(Operation&& operation) {
        if (tls) {
            operation(*tls);
        } else {
            operation(socket);
        }
    }
    tcp::socket& connection() { return tls ? tls->next_layer() : socket; }
    bool isClosed(Direction direction) const {
        return direction == Direction::input ? inputClosed : outputClosed;
    }
    std::size_t available() const { return received.size() - receivedOffset; }

    void post(Direction direction, Event event);
    void deliver(Direction direction, Event event);
    void open();
    void onResolved(const error_code& ec, const tcp::resolver::results_type& results);
    void prepareTls();
    void onConnected(const error_code& ec);
    void onHandshake(const error_code& ec);
    void opened();
    void pump();
    void onRead(const error_code& ec, std::size_t count);
    std::ptrdiff_t read(std::uint8_t* buffer, std::size_t maxLength);
    std::ptrdiff_t write(const std::uint8_t* data, std::size_t length);
    void sendQueued();
    void fail(Step step, const error_code& ec);
    void failWith(QVSDKError failure);
    void closeIfDone();
};

/// Every event goes through the loop, so a handler never runs inside one of the stream's own calls.
void SocketStream::State::post(Direction direction, Event event) {
    // The captured shared_ptr keeps the State alive until the event is delivered.
    asio::post(context, [self = shared_from_this(), direction, event] { self->deliver(direction, event); });
}

void SocketStream::State::deliver(Direction direction, Event event) {
    const bool bytesEvent = direction == Direction::input && event == Event::hasBytesAvailable;
    if (bytesEvent) {
        // Cleared first so that pump, called at the end, may post the next bytes event.
        bytesEventPending = false;
    }
    if (isClosed(direction) || !handler) {
        return;
    }
    if (!bytesEvent) {
        // Held for the call: the handler may close the stream, which lets go of the stored one.
        const std::shared_ptr<const EventHandler> current = handler;
        (*current)(direction, event);
        return;
    }
    // One bytes event per read; the bytes already received are handed out in one go, one event
    // after the other, as long as each event reads.
    while (!inputClosed && handler && available() > 0) {
        readInEvent = false;
        const std::shared_ptr<const EventHandler> current = handler;
        (*current)(direction, event);
        if (!readInEvent) {
            if (!inputClosed) {
                waitingForRead = true;
            }
            return;
        }
    }
    pump();
}

void SocketStream::State::open() {
    // A second open(), or one after failure or close, does nothing.
    if (phase != Phase::created) {
        return;
    }
    phase = Phase::opening;
    resolver.async_resolve(host, std::to_string(port),
                           [self = shared_from_this()](const error_code& ec, const tcp::resolver::results_type& results) {
                               self->onResolved(ec, results);
                           });
}

void SocketStream::State::onResolved(const error_code& ec, const tcp::resolver::results_type& results) {
    if (phase != Phase::opening) {
        return;
    }
    if (ec) {
        fail(Step::resolve, ec);
        return;
    }
    // Built after resolving and before connecting, so connection() already returns the TLS
    // stream's TCP layer.
    if (secure) {
        prepareTls();
    }
    // async_connect tries the resolved endpoints in turn until one connects.
    asio::async_connect(connection(), results,
                        [self = shared_from_this()](const error_code& connectError, const tcp::endpoint&) {
                            self->onConnected(connectError);
                        });
}

void SocketStream::State::prepareTls() {
    tls.emplace(context, detail::clientContext());
    // Validation only records its outcome; the handshake's end decides.
    detail::prepareClientTls(*tls, host, validationFailed);
}

void SocketStream::State::onConnected(const error_code& ec) {
    if (phase != Phase::opening) {
        return;
    }
    if (ec) {
        fail(Step::connect, ec);
        return;
    }
    if (!tls) {
        opened();
        return;
    }
    tls->async_handshake(ssl::stream_base::client,
                         [self = shared_from_this()](const error_code& handshakeError) {
                             self->onHandshake(handshakeError);
                         });
}

void SocketStream::State::onHandshake(const error_code& ec) {
    if (phase != Phase::opening) {
        return;
    }
    if (ec) {
        fail(Step::handshake, ec);
        return;
    }
    SSL* handle = tls->native_handle();
    // A failed chain is accepted only when there is a leaf certificate and a trust override that
    // returns true for its DER bytes.
    if (!detail::chainValidated(handle, validationFailed)) {
        X509* leaf = SSL_get0_peer_certificate(handle);
        const std::vector<std::uint8_t> der = leaf != nullptr ? detail::derBytes(leaf) : std::vector<std::uint8_t>();
        if (der.empty() || !trustOverride || !trustOverride(der)) {
            failWith(URLError::error(URLError::serverCertificateUntrusted));
            return;
        }
    }
    opened();
}

// Posts openCompleted for both directions, then hasSpaceAvailable since nothing is queued, in that
// order, and starts the first read.
void SocketStream::State::opened() {
    phase = Phase::open;
    post(Direction::input, Event::openCompleted);
    post(Direction::output, Event::openCompleted);
    post(Direction::output, Event::hasSpaceAvailable);
    pump();
}

/// Moves the input on: the next bytes event while bytes are waiting, then a pending failure or
/// the end, and otherwise the next read from the socket.
void SocketStream::State::pump() {
    if (inputClosed || phase != Phase::open || bytesEventPending) {
        return;
    }
    // Waiting bytes come before a pending error or the end, so data received before a failure is
    // still handed out first.
    if (available() > 0) {
        bytesEventPending = true;
        post(Direction::input, Event::hasBytesAvailable);
        return;
    }
    if (inputError) {
        // Moved out and reset so the failure is reported only once.
        auto failure = std::move(*inputError);
        inputError.reset();
        failWith(std::move(failure));
        return;
    }
    if (peerEnded) {
        if (!endDelivered) {
            endDelivered = true;
            post(Direction::input, Event::endEncountered);
        }
        return;
    }
    if (readInFlight) {
        return;
    }
    readInFlight = true;
    // Resized before each read; the completion's count says how much of it was filled.
    chunk.resize(kReceiveChunkSize);
    withStream([this](auto& stream) {
        stream.async_read_some(asio::buffer(chunk),
                               [self = shared_from_this()](const error_code& ec, std::size_t count) {
                                   self->onRead(ec, count);
                               });
    });
}

void SocketStream::State::onRead(const error_code& ec, std::size_t count) {
    // Cleared before anything else so a later pump may issue another read.
    readInFlight = false;
    if (inputClosed || phase != Phase::open) {
        return;
    }
    if (count > 0) {
        // Drops the bytes already handed out before appending: 10 bytes at offset 6 plus 4 new
        // ones leave 8 bytes at offset 0.
        received.erase(received.begin(), received.begin() + static_cast<std::ptrdiff_t>(receivedOffset));
        receivedOffset = 0;
        received.insert(received.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(count));
    }
    // Bytes that arrived with the end were already kept above.
    if (ec == asio::error::eof || ec == ssl::error::stream_truncated) {
        // The peer's end (a server may close the TCP connection without closing TLS).
        peerEnded = true;
    } else if (ec) {
        // Any other failure is held as a transfer error wrapping the Boost error, and reported by
        // pump once the bytes before it are out.
        inputError = URLError::error(detail::failureCode(Step::transfer),
                                     std::make_shared<const QVSDKError>(ec.category().name(), ec.value(), ec.message()));
    }
    pump();
}

std::ptrdiff_t SocketStream::State::read(std::uint8_t* buffer, std::size_t maxLength) {
    // -1 when input is closed or the stream is not open; 0 means nothing is buffered.
    if (inputClosed || phase != Phase::open) {
        return -1;
    }
    const std::size_t count = std::min(maxLength, available());
    if (count == 0) {
        // Takes nothing, so it moves nothing on: a bytes event read this way waits as if unread,
        // rather than being handed out again and again within the same turn of the loop.
        return 0;
    }
    std::memcpy(buffer, received.data() + receivedOffset, count);
    receivedOffset += count;
    readInEvent = true;
    // An earlier bytes event went unread and delivery stopped there; this read restarts it, posted
    // so pump does not run inside the handler's call.
    if (waitingForRead) {
        waitingForRead = false;
        asio::post(context, [self = shared_from_this()] { self->pump(); });
    }
    return static_cast<std::ptrdiff_t>(count);
}

// An open stream always takes all `length` bytes into its queue and returns that count.
std::ptrdiff_t SocketStream::State::write(const std::uint8_t* data, std::size_t length) {
    if (outputClosed || phase != Phase::open) {
        return -1;
    }
    outgoing.insert(outgoing.end(), data, data + length);
    // Starts a write only when none is in flight; otherwise the running write's completion picks
    // up the queued bytes.
    if (sending.empty()) {
        sendQueued();
    }
    return static_cast<std::ptrdiff_t>(length);
}

void SocketStream::State::sendQueued() {
    // After the swap `outgoing` holds the old, empty `sending`; clearing it keeps the two apart.
    sending.swap(outgoing);
    outgoing.clear();
    withStream([this](auto& stream) {
        asio::async_write(stream, asio::buffer(sending), [self = shared_from_this()](const error_code& ec, std::size_t) {
            // Cleared whatever the outcome, which marks that no write is in flight.
            self->sending.clear();
            if (self->phase != Phase::open) {
                return;
            }
            if (ec) {
                // A write failure after closeOutput is not reported.
                if (!self->outputClosed) {
                    self->fail(Step::transfer, ec);
                }
                return;
            }
            // Bytes queued during the write are sent next; hasSpaceAvailable is posted only once
            // the queue is drained.
            if (!self->outgoing.empty()) {
                self->sendQueued();
            } else if (!self->outputClosed) {
                self->post(Direction::output, Event::hasSpaceAvailable);
            }
        });
    });
}

// Wraps the Boost error (category name, value, message) as the underlying error of the URL error
// that failureCode gives for the step.
void SocketStream::State::fail(Step step, const error_code& ec) {
    failWith(URLError::error(detail::failureCode(step),
                             std::make_shared<const QVSDKError>(ec.category().name(), ec.value(), ec.message())));
}

/// The stream has failed: the socket closes, and the first open direction reports the error.
void SocketStream::State::failWith(QVSDKError failure) {
    // Only the first failure is kept.
    if (phase == Phase::ended) {
        return;
    }
    phase = Phase::ended;
    error = std::move(failure);
    error_code ignored;
    // Cancelling and closing ends pending operations; their handlers then see the ended phase and
    // return.
    resolver.cancel();
    connection().close(ignored);
    // A single errorOccurred goes out, to input when it is still open, else to output.
    if (!inputClosed) {
        post(Direction::input, Event::errorOccurred);
    } else if (!outputClosed) {
        post(Direction::output, Event::errorOccurred);
    }
}

void SocketStream::State::closeIfDone() {
    // Nothing is torn down while one direction is still open.
    if (!inputClosed || !outputClosed) {
        return;
    }
    // Ended without an error, so inputStatus reports closed rather than error.
    phase = Phase::ended;
    error_code ignored;
    resolver.cancel();
    connection().close(ignored);
}

SocketStream::SocketStream(std::shared_ptr<State> state) : state_(std::move(state)) {}

SocketStream::~SocketStream() {
    // Closes both directions and drops the callbacks; asynchronous handlers may still hold the
    // State.
    close();
}

std::shared_ptr<SocketStream> SocketStream::create(std::string host, std::uint16_t port, RunLoop& loop) {
    // The constructor is private, so the shared_ptr is made from a plain new.
    return std::shared_ptr<SocketStream>(new SocketStream(std::make_shared<State>(loop, std::move(host), port)));
}

void SocketStream::setSecure(TrustOverride trustOverride) {
    state_->secure = true;
    state_->trustOverride = std::move(trustOverride);
}

bool SocketStream::isSecure() const {
    return state_->secure;
}

void SocketStream::setEventHandler(EventHandler handler) {
    // An empty handler is stored as null, so deliver drops every event.
    state_->handler = handler ? std::make_shared<const EventHandler>(std::move(handler)) : nullptr;
}

void SocketStream::open() {
    state_->open();
}

std::ptrdiff_t SocketStream::read(std::uint8_t* buffer, std::size_t maxLength) {
    return state_->read(buffer, maxLength);
}

std::ptrdiff_t SocketStream::write(const std::uint8_t* data, std::size_t length) {
    return state_->write(data, length);
}

void SocketStream::closeInput() {
    state_->inputClosed = true;
    state_->closeIfDone();
}

void SocketStream::closeOutput() {
    state_->outputClosed = true;
    state_->closeIfDone();
}

void SocketStream::close() {
    state_->inputClosed = true;
    state_->outputClosed = true;
    state_->closeIfDone();
    // Events still queued then find no handler, and the State drops its references to the
    // callbacks.
    state_->handler = nullptr;
    state_->trustOverride = nullptr;
}

const std::optional<QVSDKError>& SocketStream::streamError() const {
    return state_->error;
}

SocketStream::Status SocketStream::inputStatus() const {
    const State& state = *state_;
    if (state.inputClosed) {
        return Status::closed;
    }
    switch (state.phase) {
        case State::Phase::created:
            return Status::notOpen;
        case State::Phase::opening:
            return Status::opening;
        case State::Phase::open:
            // atEnd is reported once endEncountered has been posted, even before it is delivered.
            return state.endDelivered ? Status::atEnd : Status::open;
        case State::Phase::ended:
            break;
    }
    // An ended stream reports error when a failure was stored, and closed when it ended by
    // closing.
    return state.error ? Status::error : Status::closed;
}

}  // namespace qvsdk
