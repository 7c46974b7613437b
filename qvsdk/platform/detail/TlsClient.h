#pragma once

// The TLS client set-up that the HTTP exchanges and the socket streams share. Internal to the
// library: it names Boost and OpenSSL types and is not installed.

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>

#include <openssl/ssl.h>

#include <cstdint>
#include <string>
#include <vector>

namespace qvsdk::detail {

/// The TLS settings every client connection shares: the system's trust store (read once); when a server
/// asks for a client certificate, none is sent and the connection's flag (`watchClientCertificate`)
/// is set.
boost::asio::ssl::context& clientContext();

/// Prepares `tls` for a handshake with `host`: server name indication and the name check for a host
/// name, the address check for an IP address; renegotiation refused. Validation does not stop the handshake; it only sets
/// `validationFailed` when some certificate of the chain did not pass. `validationFailed` must
/// outlive the handshake.
void prepareClientTls(boost::asio::ssl::stream<boost::asio::ip::tcp::socket>& tls, const std::string& host,
                      bool& validationFailed);

/// Makes the handshake of `handle` set `requested` when the server asks for a client certificate.
/// `requested` must outlive the handshake.
void watchClientCertificate(SSL* handle, bool& requested);

/// True when the handshake of `handle` is done and the server's chain passed the default validation
/// for the host (nothing recorded in `validationFailed`, a certificate present, verify result OK).
bool chainValidated(SSL* handle, bool validationFailed);

/// The DER bytes of `certificate`; empty when it cannot be encoded.
std::vector<std::uint8_t> derBytes(X509* certificate);

}  // namespace qvsdk::detail
