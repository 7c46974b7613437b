/*
 * Answers the simulated server's requests from replies a test has prepared. Every member takes one
 * mutex, so a test can queue replies while the server's thread takes them.
 */
#include "support/ScriptedHandler.h"

#include "support/ReplyDocument.h"

namespace qvsdk::test {

void ScriptedHandler::enqueue(const std::string& commandName, ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    byCommand_[commandName].push_back(std::move(reply));
}

void ScriptedHandler::enqueue(ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    forAny_.push_back(std::move(reply));
}

void ScriptedHandler::setDefault(ScriptedReply reply) {
    std::lock_guard lock(mutex_);
    default_ = std::move(reply);
}

// Sources are tried in a fixed order: the queue under the command's name, then the shared queue,
// then the default. A queued reply is removed once used; the default is copied and stays.
ScriptedReply ScriptedHandler::handle(const RecordedRequest& request) {
    std::lock_guard lock(mutex_);
    auto named = byCommand_.find(request.commandName());
    if (named != byCommand_.end() && !named->second.empty()) {
        ScriptedReply reply = std::move(named->second.front());
        named->second.pop_front();
        return reply;
    }
    if (!forAny_.empty()) {
        ScriptedReply reply = std::move(forAny_.front());
        forAny_.pop_front();
        return reply;
    }
    if (default_) {
        return *default_;
    }
    // A request whose body gave no envelope gets a bare document with sequence id "0" and an empty
    // name.
    const ReplyDocument document =
        request.envelope ? ReplyDocument::answering(*request.envelope) : ReplyDocument();
    return ScriptedReply::ok(document.text());
}

}  // namespace qvsdk::test
