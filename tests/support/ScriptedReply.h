#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

namespace qvsdk::test {

/// What the simulated server does with one request, after an optional delay (a timer of the
/// server's, so the client's loop keeps running).
struct ScriptedReply {
    enum class Action {
        /// An HTTP reply with `status`, `headers` and `body`; the connection then stays open for the
        /// next request unless the request or `headers` say "Connection: close" (or the server's
        /// options close it).
        reply,
        /// `body` is written as it is, in place of an HTTP reply, then the connection is closed.
        raw,
        /// The connection is closed without a reply.
        drop,
        /// Nothing is sent; the connection stays open until the client closes it or the server stops.
        silent,
        /// `pieces` are written as they are, in place of an HTTP reply, each after its own delay;
        /// then the connection is closed, or with `keepOpen` stays open like a silent one.
        streamed,
    };

    /// One piece of a streamed reply: its bytes, written `delay` after the piece before.
    struct Piece {
        std::string bytes;
        std::chrono::milliseconds delay{0};
    };

    Action action = Action::reply;
    /// Interim heads ("HTTP/1.1 100 Continue" for 100) written at once when the request arrived, one
    /// per status, before whatever the action sends after its delay.
    std::vector<int> interimStatuses;
    int status = 200;
    /// Header fields added to the reply (Content-Length is always set from the body).
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::milliseconds delay{0};
    std::vector<Piece> pieces;
    bool keepOpen = false;

    /// Status 200 with an XML content type and `body`.
    static ScriptedReply ok(std::string body) { return withStatus(200, std::move(body)); }
    static ScriptedReply withStatus(int status, std::string body) {
        ScriptedReply reply;
        reply.status = status;
        reply.headers = {{"Content-Type", "application/xml; charset=utf-8"}};
        reply.body = std::move(body);
        return reply;
    }
    static ScriptedReply rawBytes(std::string bytes) {
        ScriptedReply reply;
        reply.action = Action::raw;
        reply.body = std::move(bytes);
        return reply;
    }
    static ScriptedReply dropConnection() {
        ScriptedReply reply;
        reply.action = Action::drop;
        return reply;
    }
    static ScriptedReply streamed(std::vector<Piece> pieces, bool keepOpen = false) {
        ScriptedReply reply;
        reply.action = Action::streamed;
        reply.pieces = std::move(pieces);
        reply.keepOpen = keepOpen;
        return reply;
    }
    static ScriptedReply neverAnswer() {
        ScriptedReply reply;
        reply.action = Action::silent;
        return reply;
    }

    /// This reply, preceded by interim heads with `statuses`.
    ScriptedReply afterInterimHeads(std::vector<int> statuses) const {
        ScriptedReply preceded = *this;
        preceded.interimStatuses = std::move(statuses);
        return preceded;
    }

    /// This reply, sent `wait` after the request arrived.
    ScriptedReply after(std::chrono::milliseconds wait) const {
        ScriptedReply delayed = *this;
        delayed.delay = wait;
        return delayed;
    }
};

}  // namespace qvsdk::test
