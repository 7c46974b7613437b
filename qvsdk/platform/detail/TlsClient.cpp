#include "qvsdk/platform/detail/TlsClient.h"
#include "qvsdk/platform/detail/OpenSSLLifetime.h"

#include <boost/asio/ip/address.hpp>

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdlib>

namespace qvsdk::detail {

namespace ssl = boost::asio::ssl;

namespace {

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

/// The trust store, read once: the system's bundle file loaded into memory rather than its
/// certificate folder searched on every handshake. Without a bundle, the default places are used.
void loadTrustStore(ssl::context& context) {
    const char* file = std::getenv(X509_get_default_cert_file_env());
    if (!file || !*file) {
        file = X509_get_default_cert_file();
    }
    if (SSL_CTX_load_verify_locations(context.native_handle(), file, nullptr) == 1) {
        return;
    }
    ERR_clear_error();
    boost::system::error_code ignored;  // without a trust store every server fails the default validation
    context.set_default_verify_paths(ignored);
}

}  // namespace

ssl::context& clientContext() {
    // Never destroyed: TLS connections a host keeps in variables destroyed at exit still use it.
    static ssl::context* const context = [] {
        keepOpenSSLUntilExit();
        auto* made = new ssl::context(ssl::context::tls_client);
        loadTrustStore(*made);
        SSL_CTX_set_client_cert_cb(made->native_handle(), &onClientCertificateRequested);
        return made;
    }();
    return *context;
}

void prepareClientTls(ssl::stream<boost::asio::ip::tcp::socket>& tls, const std::string& host, bool& validationFailed) {
    SSL* handle = tls.native_handle();
    boost::system::error_code notAnAddress;
    boost::asio::ip::make_address(host, notAnAddress);
    if (notAnAddress) {
        // Server name indication and the name check are for host names; an IP address is checked
        // against the certificate's IP addresses instead.
        SSL_set_tlsext_host_name(handle, host.c_str());
        SSL_set1_host(handle, host.c_str());
    } else {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(handle), host.c_str());
    }
    // The server's trust is judged once, after the first handshake: a renegotiation could bring a
    // certificate that was never judged.
    SSL_set_options(handle, SSL_OP_NO_RENEGOTIATION);
    tls.set_verify_mode(ssl::verify_peer);
    tls.set_verify_callback([&validationFailed](bool preverified, ssl::verify_context&) {
        if (!preverified) {
            validationFailed = true;
        }
        return true;
    });
}

void watchClientCertificate(SSL* handle, bool& requested) {
    SSL_set_ex_data(handle, clientCertificateFlagIndex(), &requested);
}

bool chainValidated(SSL* handle, bool validationFailed) {
    X509* leaf = SSL_get0_peer_certificate(handle);
    return !validationFailed && leaf != nullptr && SSL_get_verify_result(handle) == X509_V_OK;
}

std::vector<std::uint8_t> derBytes(X509* certificate) {
    const int length = i2d_X509(certificate, nullptr);
    if (length <= 0) {
        return {};
    }
    std::vector<std::uint8_t> der(static_cast<std::size_t>(length));
    unsigned char* out = der.data();
    i2d_X509(certificate, &out);
    return der;
}

}  // namespace qvsdk::detail
