#pragma once

#include "support/RequestHandler.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qvsdk::test {

/// The video side of the simulated server: answers "GET /QuorvelMobile/Video/<id>/" for the streams
/// registered with it, and hands every other request to the handler behind it (404 without one).
/// Every video request is recorded. Safe from any thread.
class VideoServer : public RequestHandler {
public:
    using Bytes = std::vector<std::uint8_t>;

    /// One stream and how it is delivered.
    struct Stream {
        /// Push: every frame on one answer, then the end. Pull: one frame per answer, in turn.
        bool pull = false;
        std::vector<Bytes> frames;
        /// The answer's status line.
        std::string statusLine = "HTTP/1.0 200 OK";
        /// Bytes sent between the header and the first frame (garbage, a frame of another stream...).
        Bytes beforeFirstFrame;
        /// Cuts the answer into pieces of this many bytes (0: one piece).
        std::size_t pieceSize = 0;
        /// The wait before each piece after the first.
        std::chrono::milliseconds pieceDelay{0};
        /// Sends only the answer header, then ends the connection.
        bool dropAfterHeader = false;
        /// Sends only this many bytes of the answer (header included), then keeps the connection
        /// open without sending more.
        std::optional<std::size_t> stallAfter;
        /// Ends the connection with a reset (TCP RST) once the answer is sent, instead of closing it.
        bool resetAtEnd = false;
        /// Takes the request and closes the connection without any answer.
        bool closeWithoutAnswer = false;
    };

    explicit VideoServer(std::shared_ptr<RequestHandler> next = nullptr);

    /// Registers (or replaces) the stream `videoID` (compared without regard to case).
    void addStream(const std::string& videoID, Stream stream);
    void removeStream(const std::string& videoID);

    ScriptedReply handle(const RecordedRequest& request) override;

    /// The video requests received so far, in order.
    std::vector<RecordedRequest> videoRequests() const;
    /// The video ID a request asks for, or none when it is no video request.
    static std::optional<std::string> requestedVideoID(const RecordedRequest& request);

    /// The bytes of a push answer (header, then every frame), as `handle` sends them in one piece.
    static Bytes answerBytes(const Stream& stream, std::size_t frameIndex);

private:
    std::shared_ptr<RequestHandler> next_;
    mutable std::mutex mutex_;
    std::map<std::string, Stream> streams_;        // by upper-case video ID; guarded by mutex_
    std::map<std::string, std::size_t> pullNext_;  // the next pull frame per stream; guarded by mutex_
    std::vector<RecordedRequest> requests_;        // guarded by mutex_
};

}  // namespace qvsdk::test
