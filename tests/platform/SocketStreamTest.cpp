/*
 * Tests SocketStream, a two-way byte stream over TCP or TLS that reports its progress as
 * direction-and-event pairs to one handler, run from the loop. Client wires a stream to a handler
 * that records every event, writes a fixed request on the first output space event, and reads in
 * chunks of a chosen size. SimulatedServer supplies scripted replies and a TLS mode, while
 * RenegotiatingServer is a bare OpenSSL server that asks for renegotiation. The tests cover the
 * order and sizes of reads, bytes events left unread, failures reported with an error object,
 * certificate decisions by the callback given to setSecure, refusal to renegotiate, and that
 * closing or releasing a stream stops further events.
 */
#include "qvsdk/platform/detail/SocketStream.h"

#include "support/MainLoop.h"
#include "support/SimulatedServer.h"
#include "support/TestCertificate.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace qvsdk {
namespace {

using test::SimulatedServer;
using test::ScriptedReply;
using test::waitUntil;
using Direction = SocketStream::Direction;
using Event = SocketStream::Event;

const std::string kRequest = "GET / HTTP/1.0\r\n\r\n";

// Indexed by the Event value, so the array must follow the enum's order. The resulting names, such
// as "in:bytes", are what the tests compare.
std::string name(Direction direction, Event event) {
    static const char* const events[] = {"open", "bytes", "space", "error", "end"};
    return std::string(direction == Direction::input ? "in:" : "out:") + events[static_cast<int>(event)];
}

/// A plain stream to a server that answers `pieces`; writes the request on the first space event,
/// and reads `readSize` bytes in each bytes event (none with 0), recording every event and read.
struct Client {
    Client(const SimulatedServer& server, std::size_t readSize) : Client(server.port(), readSize) {}
    // The stream is only created here; the tests call open after any extra setup, such as
    // setSecure or a replacement handler.
    Client(std::uint16_t port, std::size_t readSize) : readSize(readSize) {
        stream = SocketStream::create("127.0.0.1", port);
        stream->setEventHandler([this](Direction direction, Event event) { onEvent(direction, event); });
    }

    void onEvent(Direction direction, Event event) {
        // Events must come from the loop, never from inside a read, write or close that this
        // handler makes. insideCall is set around those calls to catch it.
        EXPECT_FALSE(insideCall) << "an event ran inside one of the stream's own calls";
        events.push_back(name(direction, event));
        insideCall = true;
        // Writes the whole request once, then closes output so the server sees the request end.
        if (direction == Direction::output && event == Event::hasSpaceAvailable && !requested) {
            requested = true;
            EXPECT_EQ(stream->write(reinterpret_cast<const std::uint8_t*>(kRequest.data()), kRequest.size()),
                      static_cast<std::ptrdiff_t>(kRequest.size()));
            stream->closeOutput();
        }
        if (direction == Direction::input && event == Event::hasBytesAvailable && readSize > 0) {
            std::vector<std::uint8_t> buffer(readSize);
            const auto count = stream->read(buffer.data(), buffer.size());
            EXPECT_GE(count, 0);
            EXPECT_LE(static_cast<std::size_t>(count), readSize);
            reads.push_back(static_cast<std::size_t>(count));
            // received takes exactly count bytes of the buffer, so it matches the server's reply
            // byte for byte.
            received.append(buffer.begin(), buffer.begin() + count);
        }
        insideCall = false;
    }

    bool has(const std::string& event) const { return std::find(events.begin(), events.end(), event) != events.end(); }

    std::size_t readSize;
    std::shared_ptr<SocketStream> stream;
    std::vector<std::string> events;
    std::vector<std::size_t> reads;
    std::string received;
    bool requested = false;
    bool insideCall = false;
};

TEST(SocketStreamTest, HandsOutReceivedBytesInReadsOfAtMostTheSizeAskedThenEnds) {
    SimulatedServer server;
    // 2000 bytes read 512 at a time need at least 4 reads (512, 512, 512, 464), and more when they
    // arrive in smaller pieces.
    const std::string reply(2000, 'x');
    server.script().setDefault(ScriptedReply::rawBytes(reply));
    server.start();
    Client client(server, 512);
    client.stream->open();
    ASSERT_TRUE(waitUntil([&] { return client.has("in:end"); }));
    EXPECT_EQ(client.received, reply);
    ASSERT_GE(client.reads.size(), 4u);
    EXPECT_EQ(client.reads.front(), 512u);
    for (std::size_t count : client.reads) {
        EXPECT_LE(count, 512u);
        EXPECT_GT(count, 0u);
    }
    // Both directions open before the first output space event, and the end of input comes last.
    EXPECT_EQ(std::vector<std::string>(client.events.begin(), client.events.begin() + 3),
              (std::vector<std::string>{"in:open", "out:open", "out:space"}));
    EXPECT_EQ(client.events.back(), "in:end");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].target, "/");
}

TEST(SocketStreamTest, ABytesEventThatIsNotReadWaitsForTheNextRead) {
    SimulatedServer server;
    server.script().setDefault(ScriptedReply::rawBytes("hello"));
    server.start();
    // readSize 0 makes the handler leave bytes events unread.
    Client client(server, 0);
    client.stream->open();
    ASSERT_TRUE(waitUntil([&] { return client.has("in:bytes"); }));
    test::settle();
    // Unread bytes give one event only: the stream waits for a read before announcing more bytes
    // or its end.
    EXPECT_EQ(std::count(client.events.begin(), client.events.end(), "in:bytes"), 1);
    EXPECT_FALSE(client.has("in:end"));

    // A read outside an event takes the bytes and lets the stream go on to its end.
    std::uint8_t buffer[16];
    // The 5 bytes of "hello", read from outside the handler.
    EXPECT_EQ(client.stream->read(buffer, sizeof buffer), 5);
    ASSERT_TRUE(waitUntil([&] { return client.has("in:end"); }));
}

TEST(SocketStreamTest, AReadOfNothingInABytesEventWaitsLikeNoRead) {
    SimulatedServer server;
    server.script().setDefault(ScriptedReply::rawBytes("hello"));
    server.start();
    Client client(server, 0);
    // Reads with room for nothing; should the stream hand out the same bytes again at once, the
    // handler gives up after a few tries so that the loop comes back.
    int zeroReads = 0;
    // Replaces the client's handler; the wrapper still calls onEvent, so events are still
    // recorded.
    client.stream->setEventHandler([&](Direction direction, Event event) {
        client.onEvent(direction, event);
        if (direction == Direction::input && event == Event::hasBytesAvailable) {
            std::uint8_t unused = 0;
            // A read into no room returns 0 and does not count as taking the bytes.
            EXPECT_EQ(client.stream->read(&unused, 0), 0);
            if (++zeroReads == 100) {
                client.stream->closeInput();
            }
        }
    });
    client.stream->open();
    ASSERT_TRUE(waitUntil([&] { return client.has("in:bytes"); }));
    test::settle();
    // Exactly one bytes event: the zero-length read did not make the stream repeat the event.
    ASSERT_EQ(zeroReads, 1);

    std::uint8_t buffer[16];
    EXPECT_EQ(client.stream->read(buffer, sizeof buffer), 5);
    ASSERT_TRUE(waitUntil([&] { return client.has("in:end"); }));
}

TEST(SocketStreamTest, FailuresAreErrorEventsWithAnErrorObject) {
    SimulatedServer stopped;
    stopped.start();
    // Started and then stopped, so its port refuses connections.
    stopped.stop();
    Client refused(stopped, 512);
    refused.stream->open();
    ASSERT_TRUE(waitUntil([&] { return refused.has("in:error"); }));
    // A refused connection gives a single input error event and no open events.
    EXPECT_EQ(refused.events, (std::vector<std::string>{"in:error"}));
    ASSERT_TRUE(refused.stream->streamError());
    EXPECT_TRUE(refused.stream->streamError()->localizedDescription().has_value());
    std::uint8_t buffer[4];
    // After an error, both read and write return -1.
    EXPECT_EQ(refused.stream->read(buffer, sizeof buffer), -1);
    EXPECT_EQ(refused.stream->write(buffer, sizeof buffer), -1);

    // A TLS server whose certificate does not validate for the host, and no one to accept it.
    SimulatedServer secure{SimulatedServer::Options{true}};
    secure.start();
    Client untrusted(secure, 512);
    int asked = 0;
    // The callback receives the server's leaf certificate in DER form and decides whether to trust
    // it; false rejects it.
    untrusted.stream->setSecure([&](const std::vector<std::uint8_t>& leaf) {
        ++asked;
        EXPECT_EQ(leaf, secure.presentedCertificateDer());
        return false;
    });
    untrusted.stream->open();
    ASSERT_TRUE(waitUntil([&] { return untrusted.has("in:error"); }));
    EXPECT_EQ(asked, 1);
    // The rejection carries code -1202, and the server never receives a request, because the
    // stream stops before writing.
    EXPECT_EQ(untrusted.stream->streamError()->code(), -1202);
    EXPECT_EQ(secure.requestCount(), 0u);
}

TEST(SocketStreamTest, ACertificateAcceptedByItsOverrideCarriesTheStream) {
    SimulatedServer secure{SimulatedServer::Options{true}};
    secure.script().setDefault(ScriptedReply::rawBytes("over tls"));
    secure.start();
    Client client(secure, 512);
    // Accepting in the callback lets the data flow over TLS just as over plain TCP.
    client.stream->setSecure([](const std::vector<std::uint8_t>&) { return true; });
    client.stream->open();
    ASSERT_TRUE(waitUntil([&] { return client.has("in:end"); }));
    EXPECT_EQ(client.received, "over tls");
}

/// A TLS 1.2 server for one connection, on a thread of its own: after the handshake it reads the
/// request, sends "first;", asks the client to renegotiate and waits for the outcome; when the
/// renegotiation completes it sends "second" and ends the connection.
class RenegotiatingServer {
public:
    enum class Outcome { pending, refused, renegotiated, failed };

    // Binds loopback to port 0 so the system chooses a free port, read back with getsockname. The
    // thread starts waiting for a client at once.
    RenegotiatingServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            ADD_FAILURE() << "no listening socket";
        }
        port_ = ntohs(address.sin_port);
        // outcome is atomic because the server thread writes it while the test thread polls it.
        thread_ = std::thread([this] { outcome = serve(); });
    }
    ~RenegotiatingServer() {
        // Shutting the listener down makes a blocked accept return with an error, so join does not
        // wait for a client that never comes. stop_ ends converse's polling loop.
        stop_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }

    std::uint16_t port() const { return port_; }
    std::atomic<Outcome> outcome{Outcome::pending};

private:
    Outcome serve() {
        const int connection = ::accept(listener_, nullptr, nullptr);
        if (connection < 0) {
            return Outcome::failed;
        }
        SSL_CTX* context = SSL_CTX_new(TLS_server_method());
        SSL_CTX_set_max_proto_version(context, TLS1_2_VERSION);  // TLS 1.3 has no renegotiation
        // Loads the shared test certificate and key from PEM into the context. The context keeps
        // its own references, so the local ones are freed at once.
        const auto& certificate = test::TestCertificate::shared();
        BIO* pem = BIO_new_mem_buf(certificate.certificatePem().data(), static_cast<int>(certificate.certificatePem().size()));
        X509* x509 = PEM_read_bio_X509(pem, nullptr, nullptr, nullptr);
        BIO_free(pem);
        pem = BIO_new_mem_buf(certificate.privateKeyPem().data(), static_cast<int>(certificate.privateKeyPem().size()));
        EVP_PKEY* key = PEM_read_bio_PrivateKey(pem, nullptr, nullptr, nullptr);
        BIO_free(pem);
        SSL_CTX_use_certificate(context, x509);
        SSL_CTX_use_PrivateKey(context, key);
        X509_free(x509);
        EVP_PKEY_free(key);
        SSL* ssl = SSL_new(context);
        SSL_set_fd(ssl, connection);
        const Outcome result = converse(ssl, connection);
        SSL_free(ssl);
        SSL_CTX_free(context);
        ::close(connection);
        return result;
    }

    Outcome converse(SSL* ssl, int connection) {
        if (SSL_accept(ssl) != 1) {
            return Outcome::failed;
        }
        std::string request;
        char buffer[512];
        // Reads until the blank line that ends the HTTP request headers.
        while (request.find("\r\n\r\n") == std::string::npos) {
            const int count = SSL_read(ssl, buffer, sizeof buffer);
            if (count <= 0) {
                return Outcome::failed;
            }
            request.append(buffer, static_cast<std::size_t>(count));
        }
        // SSL_renegotiate only schedules the renegotiation; SSL_do_handshake sends the request to
        // the client. Whether it completes is seen from the client's answer in the reads below.
        if (SSL_write(ssl, "first;", 6) != 6 || SSL_renegotiate(ssl) != 1 || SSL_do_handshake(ssl) != 1) {
            return Outcome::failed;
        }
        // The client answers the request to renegotiate while it reads; its answer shows up in
        // this side's reads. Polled, so that a completed renegotiation is seen without data.
        ::fcntl(connection, F_SETFL, ::fcntl(connection, F_GETFL) | O_NONBLOCK);
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!stop_ && std::chrono::steady_clock::now() < giveUp) {
            const int count = SSL_read(ssl, buffer, sizeof buffer);
            // A positive count is data; otherwise SSL_get_error classifies the result. WANT_READ
            // and WANT_WRITE only mean that nothing has arrived yet on the non-blocking socket.
            const int error = count > 0 ? SSL_ERROR_NONE : SSL_get_error(ssl, count);
            if (error == SSL_ERROR_SSL) {
                const unsigned long reason = ERR_get_error();
                // The client's refusal shows up as an SSL error with reason
                // SSL_R_NO_RENEGOTIATION; any other SSL error counts as failure.
                return ERR_GET_REASON(reason) == SSL_R_NO_RENEGOTIATION ? Outcome::refused : Outcome::failed;
            }
            if (error != SSL_ERROR_NONE && error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
                return Outcome::failed;
            }
            // Once no renegotiation is pending, the new handshake has completed. The socket goes
            // back to blocking so the final write and shutdown go through whole.
            if (SSL_renegotiate_pending(ssl) == 0) {
                ::fcntl(connection, F_SETFL, ::fcntl(connection, F_GETFL) & ~O_NONBLOCK);
                SSL_write(ssl, "second", 6);
                SSL_shutdown(ssl);
                return Outcome::renegotiated;
            }
            // Waits up to 50 ms for input between tries; the 60 s deadline and stop_ bound the
            // loop.
            pollfd waiting{connection, POLLIN, 0};
            ::poll(&waiting, 1, 50);
        }
        return Outcome::failed;
    }

    int listener_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(SocketStreamTest, ASecureStreamRefusesToRenegotiate) {
    // The server's certificate is judged once, after the first handshake: a renegotiation could
    // bring one that was never judged.
    RenegotiatingServer server;
    // Uses the port constructor, because this server is not a SimulatedServer.
    Client client(server.port(), 512);
    client.stream->setSecure([](const std::vector<std::uint8_t>&) { return true; });
    client.stream->open();
    // refused means the client turned the renegotiation down, rather than failing or completing
    // it.
    ASSERT_TRUE(waitUntil([&] { return server.outcome != RenegotiatingServer::Outcome::pending; }));
    EXPECT_EQ(server.outcome, RenegotiatingServer::Outcome::refused);
    // The server gives up on the connection, which ends the stream with an error.
    ASSERT_TRUE(waitUntil([&] { return client.has("in:error") || client.has("in:end"); }));
    EXPECT_TRUE(client.has("in:error"));
    // Only the bytes sent before the renegotiation request reached the client.
    EXPECT_EQ(client.received, "first;");
}

TEST(SocketStreamTest, ClosingStopsEveryEventAndFreesTheStreamsState) {
    SimulatedServer server;
    // neverAnswer keeps the connection open without a reply, so the stream is still live when it
    // is closed.
    server.script().setDefault(ScriptedReply::neverAnswer());
    server.start();
    Client client(server, 512);
    client.stream->open();
    // Waits until the request is written, so close interrupts an active connection.
    ASSERT_TRUE(waitUntil([&] { return server.openConnections() == 1 && client.requested; }));
    client.stream->close();
    // The server seeing its connection end shows that close released the socket.
    EXPECT_TRUE(waitUntil([&] { return server.openConnections() == 0; }));
    const auto seen = client.events.size();
    test::settle();
    // No event arrives after close, even after the loop settles.
    EXPECT_EQ(client.events.size(), seen);

    // Released while connecting: nothing runs afterwards.
    auto released = std::make_unique<Client>(server, 512);
    released->stream->open();
    // Drops the last reference while connecting. The settle gives a late connection result time to
    // arrive, and no handler may run, since its Client is gone.
    released.reset();
    test::settle();
}

}  // namespace
}  // namespace qvsdk
