/*
 * Dispatches each request by its target and method. Targets outside the video prefix go to the
 * command handler; video targets go to the video handler for GET and the upload handler for POST.
 * Any other method, or a handler left unset, gets 404.
 */
#include "support/PathRouter.h"

#include "qvsdk/transport/QVSDKConstants.h"

namespace qvsdk::test {

PathRouter::PathRouter(std::shared_ptr<RequestHandler> commands) : commands_(std::move(commands)) {}

void PathRouter::setVideoHandler(std::shared_ptr<RequestHandler> handler) {
    std::lock_guard lock(mutex_);
    video_ = std::move(handler);
}

void PathRouter::setUploadHandler(std::shared_ptr<RequestHandler> handler) {
    std::lock_guard lock(mutex_);
    upload_ = std::move(handler);
}

std::optional<std::string> PathRouter::videoIdOfTarget(std::string_view target) {
    // The prefix is built from the service alias constant as "/<alias>/Video/".
    const std::string prefix = "/" + std::string(QVSDKTallowmereQuorvelServiceAlias) + "/Video/";
    if (!target.starts_with(prefix)) {
        return std::nullopt;
    }
    target.remove_prefix(prefix.size());
    // The ID ends at the first '/' or '?': "/<alias>/Video/ABC/?x=1" gives "ABC", and
    // "/<alias>/Video/" gives "".
    target = target.substr(0, target.find_first_of("/?"));
    return std::string(target);
}

ScriptedReply PathRouter::handle(const RecordedRequest& request) {
    // The handler is copied under the lock and called outside it, so a slow handler does not block
    // the setters and a replaced one stays alive for this call.
    std::shared_ptr<RequestHandler> handler;
    {
        std::lock_guard lock(mutex_);
        if (!videoIdOfTarget(request.target)) {
            handler = commands_;
        } else if (request.method == "GET") {
            handler = video_;
        } else if (request.method == "POST") {
            handler = upload_;
        }
    }
    return handler ? handler->handle(request) : ScriptedReply::withStatus(404, "");
}

}  // namespace qvsdk::test
