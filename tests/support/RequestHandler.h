#pragma once

#include "support/RecordedRequest.h"
#include "support/ScriptedReply.h"

namespace qvsdk::test {

/// Decides how the simulated server answers a request. Called on the server's thread.
class RequestHandler {
public:
    virtual ~RequestHandler() = default;
    virtual ScriptedReply handle(const RecordedRequest& request) = 0;
};

}  // namespace qvsdk::test
