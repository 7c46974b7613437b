#pragma once

#include "qvsdk/QVSDKExport.h"

#include "qvsdk/platform/QVSDKError.h"

#include <cstdint>
#include <memory>
#include <string>

namespace qvsdk {

/// The errors of the URL-loading layer (`HttpSession`): one domain and the well-known codes of a
/// failed exchange, each with its localized description.
class QVSDK_EXPORT URLError {
public:
    /// The domain of every transport error.
    static constexpr const char* domain = "URLErrorDomain";

    /// The codes of the domain.
    enum Code : std::int64_t {
        /// The exchange was cancelled (`cancel()`, `invalidateAndCancel()`, a refused challenge).
        cancelled = -999,
        /// The request time-out passed without progress.
        timedOut = -1001,
        /// The URL is no absolute http or https URL with a host.
        unsupportedURL = -1002,
        /// The host name could not be resolved.
        cannotFindHost = -1003,
        /// No connection could be made to any address of the host.
        cannotConnectToHost = -1004,
        /// The connection closed or broke before the whole reply arrived.
        networkConnectionLost = -1005,
        /// The server sent something that is no HTTP reply.
        badServerResponse = -1011,
        /// The reply body is larger than `HttpSession::maximumBodySize`.
        dataLengthExceedsMaximum = -1103,
        /// The TLS handshake or the TLS channel failed.
        secureConnectionFailed = -1200,
        /// The server's certificate chain did not pass the default validation and nobody accepted it.
        serverCertificateUntrusted = -1202,
        /// The server asked for a client certificate, none was given, and the server gave up.
        clientCertificateRequired = -1206,
    };

    /// The localized description of `code` (the code's number for a code not listed above).
    static std::string localizedDescription(std::int64_t code);

    /// The error object of `code` in this domain, with its description and the optional low-level
    /// cause as underlying error.
    static QVSDKError error(Code code, std::shared_ptr<const QVSDKError> underlyingError = nullptr);
};

}  // namespace qvsdk
