#pragma once

// The steps of making and using a client connection, shared by the HTTP exchanges and the socket
// streams. Internal to the library: not installed.

#include "qvsdk/platform/URLError.h"

namespace qvsdk::detail {

/// Where a connection failed; the same low-level error means different things in different steps.
enum class ConnectionStep { resolve, connect, handshake, transfer };

/// The error code of a failure in `step`: the host not found, not reached, its secure connection not
/// made, or (during the transfer) the connection lost.
inline URLError::Code failureCode(ConnectionStep step) {
    switch (step) {
        case ConnectionStep::resolve:
            return URLError::cannotFindHost;
        case ConnectionStep::connect:
            return URLError::cannotConnectToHost;
        case ConnectionStep::handshake:
            return URLError::secureConnectionFailed;
        case ConnectionStep::transfer:
            break;
    }
    return URLError::networkConnectionLost;
}

}  // namespace qvsdk::detail
