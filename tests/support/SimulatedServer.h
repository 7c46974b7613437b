#pragma once

#include "support/RecordedRequest.h"
#include "support/RequestHandler.h"
#include "support/ScriptedHandler.h"
#include "support/TestCertificate.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvsdk::test {

/// The mobile server as the tests need it: an HTTP or HTTPS server on 127.0.0.1 with an ephemeral
/// port, running on a thread of its own. Each request is recorded and answered as the handler says
/// (by default `script()`). Connections stay open for further requests (HTTP/1.1 keep-alive) unless
/// the request or the reply says "Connection: close", the reply is raw bytes or a dropped connection,
/// or the options ask the server to close idle connections, or to close them when they are reused.
/// Connections can be made to go silent (`silenceConnectionsOpenNow`). A secure server presents
/// `TestCertificate` and may ask for a client certificate.
class SimulatedServer {
public:
    enum class ClientCertificate {
        none,
        /// The server asks for a certificate and goes on without one.
        request,
        /// The server asks for a certificate and ends the handshake without one.
        require,
    };

    /// A server on a slow link: it reads each request a small piece at a time, with a pause after
    /// each piece, through a small receive buffer, so that what it has not read yet holds the client
    /// back (the client's kernel can send only what this side's buffer has room for).
    struct SlowReading {
        /// The most bytes one read takes.
        std::size_t piece = 1024;
        /// The pause after each read.
        std::chrono::milliseconds pause{10};
        /// The size of the receive buffer the kernel keeps for each connection.
        int receiveBuffer = 4096;
        /// When set, the server answers with this status (and "Connection: close") as soon as the
        /// request's head and `earlyAfter` bytes in all have arrived, reads no more and closes the
        /// connection, while the client is still sending the body.
        std::optional<int> earlyStatus{};
        std::size_t earlyAfter = 0;
    };

    struct Options {
        bool secure = false;
        ClientCertificate clientCertificate = ClientCertificate::none;
        /// The certificate a secure server presents; `TestCertificate::shared()` when none.
        std::shared_ptr<const TestCertificate> certificate = nullptr;
        /// Closes a kept-open connection that waited this long for its next request; zero: never.
        std::chrono::milliseconds closeIdleAfter{0};
        /// Closes the connection after each reply without saying so in the reply.
        bool closeAfterEachReply = false;
        /// Closes a kept-open connection as soon as its next request arrives, unread and unanswered,
        /// as a server does whose idle time-out runs out just then (see `setCloseOnReuse`).
        bool closeOnReuse = false;
        /// The numeric IPv4 or IPv6 address to listen on.
        std::string address = "127.0.0.1";
        /// The port to listen on; 0 picks a free one.
        std::uint16_t port = 0;
        /// Whether `requests()` keeps what arrived; a server that runs for long keeps nothing.
        bool recordRequests = true;
        /// Reads requests slowly (see `SlowReading`); they are read at full speed without it.
        std::optional<SlowReading> slowReading{};
    };

    SimulatedServer();
    explicit SimulatedServer(Options options);
    /// Stops the server.
    ~SimulatedServer();
    SimulatedServer(const SimulatedServer&) = delete;
    SimulatedServer& operator=(const SimulatedServer&) = delete;

    /// Binds the port and starts serving.
    void start();
    /// Closes every connection and the port and ends the server's thread. Safe to call again.
    void stop();

    std::uint16_t port() const;
    bool isSecure() const;
    /// "http://<address>:<port>" (or "https://…", an IPv6 address in brackets) followed by `path`.
    std::string url(std::string_view path = "/") const;
    /// The DER bytes of the certificate a secure server presents by default.
    static const std::vector<std::uint8_t>& certificateDer();
    /// The DER bytes of the certificate this server presents when secure.
    const std::vector<std::uint8_t>& presentedCertificateDer() const;

    /// The default handler, which tests script.
    ScriptedHandler& script();
    /// Answers with `handler` from now on; an empty one goes back to `script()`.
    void setHandler(std::shared_ptr<RequestHandler> handler);

    /// Every request received so far, in order of arrival. Safe from any thread.
    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount() const;
    /// Connections accepted and not yet closed (by either side).
    std::size_t openConnections() const;
    /// Connections accepted so far.
    std::size_t acceptedConnections() const;
    /// Secure connections whose handshake resumed an earlier TLS session.
    std::size_t resumedHandshakes() const;
    /// Switches `Options::closeOnReuse`; it counts for every request that arrives from now on on a
    /// kept-open connection. Safe from any thread.
    void setCloseOnReuse(bool close);
    /// Kept-open connections closed as their next request arrived (`Options::closeOnReuse`).
    std::size_t closedOnReuse() const;
    /// Every connection accepted so far goes silent as soon as its next request arrives: what
    /// arrives is read and dropped, nothing is answered, and the connection stays open, as one whose
    /// path died when the client moved to another network looks to the client. Connections
    /// accepted later answer as usual. Safe from any thread.
    void silenceConnectionsOpenNow();
    /// Requests that arrived on a silenced connection (`silenceConnectionsOpenNow`), unanswered.
    std::size_t silencedRequests() const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace qvsdk::test
