#pragma once

#include "qvsdk/QVSDKExport.h"
#include "qvsdk/platform/QVSDKError.h"
#include "qvsdk/platform/detail/HttpRequest.h"
#include "qvsdk/platform/detail/HttpSession.h"

#include <optional>

namespace qvsdk {

/// The outcome of one synchronous exchange: the reply body and HTTP status when a whole reply
/// arrived (whatever its status), or the transport error (a `URLError`) otherwise.
struct HttpSynchronousResponse {
    /// The reply body.
    std::optional<HttpSession::Data> data;
    /// The HTTP status.
    std::optional<int> statusCode;
    /// The transport error.
    std::optional<QVSDKError> error;
};

/// Sends `request` and waits for the whole reply, on the calling thread: the exchange runs on a
/// loop of its own that lives only for this call, so the main loop neither takes part nor waits.
/// Meant for background threads; once the process begins to exit (`backgroundTasksShouldEnd()`), the
/// exchange is cancelled. TLS challenges go to `challengeHandler` on the calling thread,
/// inside this call; it may answer before it returns or block until it knows the answer. Without a
/// handler a server trust is accepted exactly when its default validation passed.
QVSDK_EXPORT HttpSynchronousResponse sendSynchronousRequest(HttpRequest request,
                                                            HttpSession::ChallengeHandler challengeHandler = {},
                                                            HttpSession::Configuration configuration = {});

}  // namespace qvsdk
