#pragma once

// An HTTP/1.1 server for the benches that talk to one: plain or TLS with the tests' certificate, on
// 127.0.0.1, any number of kept-open connections at once, each request answered with one fixed reply.

#include "support/TestCertificate.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <atomic>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace bench {

/// Answers every request with 200 and `body` (typed `contentType` when that is not empty), then waits
/// on the same connection for the next request until the client closes it or asked to close. Runs on
/// a thread of its own; counts the connections it accepted.
class KeptOpenServer {
    using tcp = boost::asio::ip::tcp;
    using TlsContext = boost::asio::ssl::context;

public:
    explicit KeptOpenServer(bool secure, std::string body = {}, std::string contentType = {})
        : body_(std::move(body)),
          contentType_(std::move(contentType)),
          acceptor_(context_, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0)) {
        if (secure) {
            const auto& certificate = qvsdk::test::TestCertificate::shared();
            tls_.emplace(TlsContext::tls_server);
            tls_->use_certificate(boost::asio::buffer(certificate.certificatePem()), TlsContext::pem);
            tls_->use_private_key(boost::asio::buffer(certificate.privateKeyPem()), TlsContext::pem);
        }
        boost::asio::co_spawn(context_, accept(), boost::asio::detached);
        thread_ = std::thread([this] { context_.run(); });
    }

    ~KeptOpenServer() {
        context_.stop();
        thread_.join();
    }

    KeptOpenServer(const KeptOpenServer&) = delete;
    KeptOpenServer& operator=(const KeptOpenServer&) = delete;

    std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
    bool secure() const { return tls_.has_value(); }
    /// The connections accepted so far.
    std::size_t connections() const { return connections_.load(); }

private:
    boost::asio::awaitable<void> accept() {
        for (;;) {
            tcp::socket socket = co_await acceptor_.async_accept(boost::asio::use_awaitable);
            socket.set_option(tcp::no_delay(true));
            ++connections_;
            boost::asio::co_spawn(context_, serve(std::move(socket)), boost::asio::detached);
        }
    }

    boost::asio::awaitable<void> serve(tcp::socket socket) {
        try {
            if (!tls_) {
                co_await answer(socket);
                co_return;
            }
            boost::asio::ssl::stream<tcp::socket> stream(std::move(socket), *tls_);
            co_await stream.async_handshake(boost::asio::ssl::stream_base::server, boost::asio::use_awaitable);
            co_await answer(stream);
        } catch (const std::exception&) {
            // the client closed the connection
        }
    }

    template <class Stream>
    boost::asio::awaitable<void> answer(Stream& stream) {
        namespace http = boost::beast::http;
        boost::beast::flat_buffer buffer;
        for (;;) {
            http::request_parser<http::string_body> request;
            request.body_limit(64 * 1024 * 1024);
            co_await http::async_read(stream, buffer, request, boost::asio::use_awaitable);
            http::response<http::string_body> response(http::status::ok, request.get().version());
            if (!contentType_.empty()) {
                response.set(http::field::content_type, contentType_);
            }
            response.body() = body_;
            response.keep_alive(request.get().keep_alive());
            response.prepare_payload();
            co_await http::async_write(stream, response, boost::asio::use_awaitable);
            if (!response.keep_alive()) {
                co_return;
            }
        }
    }

    const std::string body_;
    const std::string contentType_;
    boost::asio::io_context context_{1};
    std::optional<TlsContext> tls_;
    tcp::acceptor acceptor_;
    std::atomic<std::size_t> connections_{0};
    std::thread thread_;
};

}  // namespace bench
