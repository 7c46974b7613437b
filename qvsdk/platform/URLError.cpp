/*
 * Gives URL error codes their fixed English messages and builds QVSDKError values in the URL error
 * domain from a code, its message and an optional underlying error.
 */
#include "qvsdk/platform/URLError.h"

namespace qvsdk {

std::string URLError::localizedDescription(std::int64_t code) {
    switch (code) {
        case cancelled:
            return "cancelled";
        case timedOut:
            return "The request timed out.";
        case unsupportedURL:
            return "unsupported URL";
        case cannotFindHost:
            return "A server with the specified hostname could not be found.";
        case cannotConnectToHost:
            return "Could not connect to the server.";
        case networkConnectionLost:
            return "The network connection was lost.";
        case badServerResponse:
            return "The server returned a bad response.";
        case dataLengthExceedsMaximum:
            return "The requested resource exceeds the maximum size allowed.";
        case secureConnectionFailed:
            return "An SSL error has occurred and a secure connection to the server cannot be made.";
        case serverCertificateUntrusted:
            return "The certificate for this server is invalid.";
        case clientCertificateRequired:
            return "The server requires a client certificate.";
        default:
            // A code without a message of its own still gets one with its number.
            return "URL error " + std::to_string(code);
    }
}

QVSDKError URLError::error(Code code, std::shared_ptr<const QVSDKError> underlyingError) {
    // The message always comes from localizedDescription, so equal codes carry equal text.
    return QVSDKError(domain, code, localizedDescription(code), std::move(underlyingError));
}

}  // namespace qvsdk
