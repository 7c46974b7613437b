#include "qvsdk/platform/HttpDataTask.h"

#include "qvsdk/platform/URLError.h"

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
#include <openssl/x509v3.h>

#include <strings.h>

#include <algorithm>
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

/// Where an exchange failed; the same low-level error means different things in different steps.
enum class Step { resolve, connect, handshake, transfer };

/// The slot of each TLS connection that points to its "client certificate requested" flag.
int clientCertificateFlagIndex() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

/// Called by the handshake when the server asks for a client certificate: note it, send none.
int onClientCertificateRequested(SSL* ssl, X509** /*certificate*/, EVP_PKEY** /*key*/) {
    if (auto* requested = static_cast<bool*>(SSL_get_ex_data(ssl, clientCertificateFlagIndex()))) {
        *requested = true;
    }
    return 0;
}

/// The TLS settings every exchange shares: the system's default trust store, no client certificate.
ssl::context& clientContext() {
    static ssl::context context = [] {
        ssl::context made(ssl::context::tls_client);
        error_code ignored;  // without a trust store every server simply fails the default validation
        made.set_default_verify_paths(ignored);
        SSL_CTX_set_client_cert_cb(made.native_handle(), &onClientCertificateRequested);
        return made;
    }();
    return context;
}

ServerTrust::Certificate derBytes(X509* certificate) {
    const int length = i2d_X509(certificate, nullptr);
    if (length <= 0) {
        return {};
    }
    ServerTrust::Certificate der(static_cast<std::size_t>(length));
    unsigned char* out = der.data();
    i2d_X509(certificate, &out);
    return der;
}

bool isHttpError(const error_code& ec) {
    return ec.category() == http::make_error_code(http::error::end_of_stream).category();
}

URLError::Code codeFor(Step step, const error_code& ec, bool clientCertificateRequested) {
    switch (step) {
        case Step::resolve:
            return URLError::cannotFindHost;
        case Step::connect:
            return URLError::cannotConnectToHost;
        case Step::handshake:
            return clientCertificateRequested ? URLError::clientCertificateRequired : URLError::secureConnectionFailed;
        case Step::transfer:
            break;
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
          timer(context),
          socket(context) {}

    HttpDataTask& task;
    std::shared_ptr<HttpSession> session;
    HttpRequest request;
    HttpSession::Completion completion;
    State state = State::suspended;
    bool counted = false;  // the session counts this task as in flight

    asio::io_context& context;
    tcp::resolver resolver;
    asio::steady_timer timer;
    tcp::socket socket;                            // the connection of a plain exchange
    std::optional<ssl::stream<tcp::socket>> tls;  // the connection of a secure exchange
    bool validationFailed = false;
    bool clientCertificateRequested = false;
    std::optional<ServerTrust> serverTrust;

    std::optional<http::request<Body>> outgoing;
    boost::beast::flat_buffer buffer;
    std::optional<http::response_parser<Body>> parser;

    bool running() const { return state == State::running; }
    tcp::socket& connection() { return tls ? tls->next_layer() : socket; }

    template <class Operation>
    void withStream(Operation&& operation) {
        if (tls) {
            operation(*tls);
        } else {
            operation(socket);
        }
    }

    void start();
    void armTimer();
    bool progressed(Step step, const error_code& ec);
    void onResolved(const error_code& ec, const tcp::resolver::results_type& results);
    void prepareTls();
    void onConnected(const error_code& ec);
    void onHandshake(const error_code& ec);
    void raiseChallenge(Method method);
    void onAnswer(Method method, Disposition disposition);
    void sendRequest();
    void onSent(const error_code& ec);
    void readSome();
    void onRead(const error_code& ec);
    void fail(Step step, const error_code& ec);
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
    resolver.async_resolve(url.host(), std::to_string(url.effectivePort()),
                           [this, self = task.shared_from_this()](const error_code& ec,
                                                                 const tcp::resolver::results_type& results) {
                               onResolved(ec, results);
                           });
}

void HttpDataTask::Exchange::armTimer() {
    timer.expires_after(session->configuration().timeoutIntervalForRequest);
    timer.async_wait([this, self = task.shared_from_this()](const error_code& ec) {
        // A wait that fired just before the timer was armed again is no time-out.
        if (ec || !running() || timer.expiry() > std::chrono::steady_clock::now()) {
            return;
        }
        finish(std::nullopt, std::nullopt, URLError::error(URLError::timedOut));
    });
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
    asio::async_connect(connection(), results,
                        [this, self = task.shared_from_this()](const error_code& connectError, const tcp::endpoint&) {
                            onConnected(connectError);
                        });
}

void HttpDataTask::Exchange::prepareTls() {
    tls.emplace(context, clientContext());
    SSL* handle = tls->native_handle();
    const std::string& host = request.url.host();
    error_code notAnAddress;
    asio::ip::make_address(host, notAnAddress);
    if (notAnAddress) {
        // Server name indication and the name check are for host names; an IP address is checked
        // against the certificate's IP addresses instead.
        SSL_set_tlsext_host_name(handle, host.c_str());
        SSL_set1_host(handle, host.c_str());
    } else {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(handle), host.c_str());
    }
    SSL_set_ex_data(handle, clientCertificateFlagIndex(), &clientCertificateRequested);
    // Validation only records its outcome; the challenge decides whether the exchange goes on.
    tls->set_verify_mode(ssl::verify_peer);
    tls->set_verify_callback([this](bool preverified, ssl::verify_context&) {
        if (!preverified) {
            validationFailed = true;
        }
        return true;
    });
}

void HttpDataTask::Exchange::onConnected(const error_code& ec) {
    if (!progressed(Step::connect, ec)) {
        return;
    }
    if (!tls) {
        sendRequest();
        return;
    }
    tls->async_handshake(ssl::stream_base::client,
                         [this, self = task.shared_from_this()](const error_code& handshakeError) {
                             onHandshake(handshakeError);
                         });
}

void HttpDataTask::Exchange::onHandshake(const error_code& ec) {
    if (!progressed(Step::handshake, ec)) {
        return;
    }
    SSL* handle = tls->native_handle();
    std::vector<ServerTrust::Certificate> chain;
    if (STACK_OF(X509)* certificates = SSL_get_peer_cert_chain(handle)) {
        for (int i = 0; i < sk_X509_num(certificates); ++i) {
            chain.push_back(derBytes(sk_X509_value(certificates, i)));
        }
    }
    const bool passed = !validationFailed && !chain.empty() && SSL_get_verify_result(handle) == X509_V_OK;
    serverTrust.emplace(std::move(chain), passed);
    raiseChallenge(Method::serverTrust);
}

void HttpDataTask::Exchange::raiseChallenge(Method method) {
    std::optional<ServerTrust> trust;
    if (method == Method::serverTrust) {
        trust = serverTrust;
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
    auto answered = std::make_shared<bool>(false);
    HttpSession::ChallengeAnswer answer = [self = task.shared_from_this(), answered, method](Disposition disposition) {
        if (*answered) {
            return;
        }
        *answered = true;
        // Never re-entered from inside the handler: the exchange goes on from the loop.
        asio::post(self->exchange_->context,
                   [self, method, disposition] { self->exchange_->onAnswer(method, disposition); });
    };
    handler(challenge, std::move(answer));
}

void HttpDataTask::Exchange::onAnswer(Method method, Disposition disposition) {
    if (!running()) {
        return;
    }
    if (disposition == Disposition::cancelAuthenticationChallenge) {
        finish(std::nullopt, std::nullopt, URLError::error(URLError::cancelled));
        return;
    }
    if (method == Method::serverTrust && clientCertificateRequested) {
        raiseChallenge(Method::clientCertificate);
        return;
    }
    sendRequest();
}

void HttpDataTask::Exchange::sendRequest() {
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
    withStream([this](auto& stream) {
        http::async_write(stream, *outgoing,
                          [this, self = task.shared_from_this()](const error_code& ec, std::size_t) { onSent(ec); });
    });
}

void HttpDataTask::Exchange::onSent(const error_code& ec) {
    if (!progressed(Step::transfer, ec)) {
        return;
    }
    outgoing.reset();
    parser.emplace();
    parser->body_limit(HttpSession::maximumBodySize);
    readSome();
}

void HttpDataTask::Exchange::readSome() {
    withStream([this](auto& stream) {
        http::async_read_some(stream, buffer, *parser,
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
    if (running() && parser->is_done()) {
        auto reply = parser->release();
        finish(std::move(reply.body()), static_cast<int>(reply.result_int()), std::nullopt);
        return;
    }
    if (progressed(Step::transfer, ec)) {
        readSome();
    }
}

void HttpDataTask::Exchange::fail(Step step, const error_code& ec) {
    auto cause = std::make_shared<const QVSDKError>(ec.category().name(), ec.value(), ec.message());
    finish(std::nullopt, std::nullopt,
           URLError::error(codeFor(step, ec, clientCertificateRequested), std::move(cause)));
}

void HttpDataTask::Exchange::finish(std::optional<HttpSession::Data> data, std::optional<int> statusCode,
                                    std::optional<QVSDKError> error) {
    if (state == State::completed) {
        return;
    }
    state = State::completed;
    // Every pending operation ends now (with "aborted", which the handlers ignore) and lets go of
    // the task; the completion below is the last hold.
    error_code ignored;
    resolver.cancel();
    timer.cancel();
    connection().close(ignored);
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

}  // namespace qvsdk
