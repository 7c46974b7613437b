#pragma once

#include "support/CommandEnvelope.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qvsdk::test {

/// One request as the simulated server received it.
struct RecordedRequest {
    std::string method;
    std::string target;
    /// Header fields in the order received.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    /// The command document of the body, when it is one.
    std::optional<CommandEnvelope> envelope;

    /// The value of the first header field named `name` (compared without regard to case).
    std::optional<std::string> header(std::string_view name) const;
    /// The envelope's command name, or "" when the body holds no command.
    std::string commandName() const;
};

}  // namespace qvsdk::test
