#pragma once

#include "qvsdk/QVSDKExport.h"

#include "qvsdk/platform/detail/HttpSession.h"

#include <memory>

namespace qvsdk {

/// One exchange of an `HttpSession`: take a kept-open connection or resolve (not for an IP address)
/// and connect, (TLS handshake and) challenges, send the request, read the whole reply, then give the
/// connection back for the next request or close it (see `HttpSession`). Made suspended by
/// `HttpSession::dataTask()`. Once resumed it keeps itself alive until its completion has run,
/// whether or not anybody else holds it.
class QVSDK_EXPORT HttpDataTask : public std::enable_shared_from_this<HttpDataTask> {
public:
    ~HttpDataTask();
    HttpDataTask(const HttpDataTask&) = delete;
    HttpDataTask& operator=(const HttpDataTask&) = delete;

    /// Starts the exchange; does nothing after the first call or once the task completed.
    void resume();
    /// Ends the exchange: the connection is closed and the completion gets `URLError::cancelled`
    /// (also for a task that was never resumed). Does nothing once the task completed.
    void cancel();

private:
    friend class HttpSession;
    struct Exchange;

    HttpDataTask(std::shared_ptr<HttpSession> session, HttpRequest request, HttpSession::Completion completion);

    std::unique_ptr<Exchange> exchange_;
};

}  // namespace qvsdk
