#pragma once

#include "qvsdk/QVSDKExport.h"

#include "qvsdk/platform/URL.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace qvsdk {

/// One HTTP request as `HttpSession` sends it: the exchange sends exactly these header fields, in
/// this order, plus "Host" (unless given here) and "Content-Length" (from the body).
struct QVSDK_EXPORT HttpRequest {
    /// An absolute "http" or "https" URL; its path and query form the request target.
    URL url;
    /// The request method, for example "POST".
    std::string method = "GET";
    /// Header fields in the order they are sent; a name may repeat.
    std::vector<std::pair<std::string, std::string>> headers;
    /// The body bytes.
    std::vector<std::uint8_t> body;
    /// True for a request the server may receive twice without harm. Such a request, written on a
    /// kept-open connection that then ends before any byte of the reply arrived (the server closed
    /// it just as the request crossed, or read the request and closed without answering: this side
    /// cannot tell which), is written once more on a new connection; any other request fails then.
    bool idempotent = false;
};

}  // namespace qvsdk
