/*
 * Looks up header fields case-insensitively in arrival order and reads the command name from the
 * parsed envelope, with "" when the body held none.
 */
#include "support/RecordedRequest.h"

#include <strings.h>

namespace qvsdk::test {

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        // Comparing sizes first makes strncasecmp cover the whole key, so "Content" does not match
        // "Content-Type".
        if (key.size() == name.size() && strncasecmp(key.data(), name.data(), name.size()) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

std::string RecordedRequest::commandName() const {
    return envelope && envelope->commandName ? *envelope->commandName : std::string();
}

}  // namespace qvsdk::test
