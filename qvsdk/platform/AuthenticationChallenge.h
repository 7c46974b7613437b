#pragma once

#include "qvsdk/QVSDKExport.h"

#include "qvsdk/platform/ServerTrust.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qvsdk {

/// A question the TLS handshake of an exchange puts to the session's challenge handler before any
/// byte of the request is sent: may the exchange go on with this server?
class QVSDK_EXPORT AuthenticationChallenge {
public:
    /// What the server asks about.
    enum class AuthenticationMethod {
        /// The server presented its certificate chain; raised for every TLS connection.
        serverTrust,
        /// The server asked the client for a certificate.
        clientCertificate,
    };

    /// The answer to a challenge.
    enum class Disposition {
        /// Go on: with the server's trust (server trust), or without a certificate (client certificate).
        useCredential,
        /// Refuse: the connection is closed and the exchange ends with `URLError::cancelled`.
        cancelAuthenticationChallenge,
    };

    /// A challenge from `host` and `port`; `serverTrust` for the server-trust method.
    AuthenticationChallenge(std::string host, std::uint16_t port, AuthenticationMethod method,
                            std::optional<ServerTrust> serverTrust)
        : host_(std::move(host)), port_(port), method_(method), serverTrust_(std::move(serverTrust)) {}

    /// The host of the request's URL.
    const std::string& host() const { return host_; }
    /// The port connected to.
    std::uint16_t port() const { return port_; }
    /// What the server asks about.
    AuthenticationMethod authenticationMethod() const { return method_; }
    /// The server's trust; present for the server-trust method only.
    const std::optional<ServerTrust>& serverTrust() const { return serverTrust_; }

private:
    std::string host_;
    std::uint16_t port_;
    AuthenticationMethod method_;
    std::optional<ServerTrust> serverTrust_;
};

}  // namespace qvsdk
