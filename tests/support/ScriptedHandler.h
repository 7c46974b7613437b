#pragma once

#include "support/RequestHandler.h"

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace qvsdk::test {

/// The simulated server's default way of answering: replies a test queues, by command name or for
/// any command, each used once; then a standing default; and without either a well-formed "OK"
/// reply to the command (its name, sequence id and connection id echoed). Safe from any thread.
class ScriptedHandler : public RequestHandler {
public:
    /// Answers the next request carrying the command `commandName`.
    void enqueue(const std::string& commandName, ScriptedReply reply);
    /// Answers the next request for which no reply is queued under its command name.
    void enqueue(ScriptedReply reply);
    /// Answers every request nothing is queued for.
    void setDefault(ScriptedReply reply);

    ScriptedReply handle(const RecordedRequest& request) override;

private:
    std::mutex mutex_;
    std::map<std::string, std::deque<ScriptedReply>> byCommand_;
    std::deque<ScriptedReply> forAny_;
    std::optional<ScriptedReply> default_;
};

}  // namespace qvsdk::test
