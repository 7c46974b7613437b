#pragma once

#include "support/RequestHandler.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qvsdk::test {

/// Sends each request of the simulated server to the handler of its path:
///
///     GET  /QuorvelMobile/Video/<video id>/   the video handler (a received stream)
///     POST /QuorvelMobile/Video/<video id>    the upload handler (an uploaded frame)
///     anything else                           the command handler (the session server)
///
/// A video request without a handler for it is answered 404. Set the handlers before the server
/// starts, or from any thread later.
class PathRouter : public RequestHandler {
public:
    explicit PathRouter(std::shared_ptr<RequestHandler> commands);

    void setVideoHandler(std::shared_ptr<RequestHandler> handler);
    void setUploadHandler(std::shared_ptr<RequestHandler> handler);

    /// The video ID a target of the video paths names ("" when the target names none), or none for
    /// another target.
    static std::optional<std::string> videoIdOfTarget(std::string_view target);

    ScriptedReply handle(const RecordedRequest& request) override;

private:
    std::mutex mutex_;
    std::shared_ptr<RequestHandler> commands_;
    std::shared_ptr<RequestHandler> video_;
    std::shared_ptr<RequestHandler> upload_;
};

}  // namespace qvsdk::test
