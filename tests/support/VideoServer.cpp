/*
 * Serves scripted video streams for GET /QuorvelMobile/Video/<id>/. Streams are registered under
 * the uppercased ID. handle logs each matching request, copies the stream's script under mutex_
 * and builds the answer outside the lock. answerBytes lays out an HTTP header, an optional
 * preamble and the frames (all of them, or one per request in pull mode), cut at stallAfter.
 * handle then slices that into pieces sent pieceDelay apart. Other requests go to the next
 * handler.
 */
#include "support/VideoServer.h"

#include <algorithm>
#include <cctype>

namespace qvsdk::test {

namespace {

constexpr std::string_view kVideoPrefix = "/QuorvelMobile/Video/";

std::string uppercased(std::string text) {
    // The unsigned char cast keeps std::toupper defined for bytes above 0x7F.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

}  // namespace

VideoServer::VideoServer(std::shared_ptr<RequestHandler> next) : next_(std::move(next)) {}

void VideoServer::addStream(const std::string& videoID, Stream stream) {
    std::lock_guard lock(mutex_);
    streams_[uppercased(videoID)] = std::move(stream);
}

void VideoServer::removeStream(const std::string& videoID) {
    std::lock_guard lock(mutex_);
    streams_.erase(uppercased(videoID));
}

std::optional<std::string> VideoServer::requestedVideoID(const RecordedRequest& request) {
    const std::string_view target = request.target;
    // The target must end in a slash and hold at least one character between the prefix and that
    // slash. "/QuorvelMobile/Video/abc/" yields "abc", while ".../Video//" or a target with a
    // query string after the slash is refused.
    if (request.method != "GET" || !target.starts_with(kVideoPrefix) || !target.ends_with("/") ||
        target.size() <= kVideoPrefix.size() + 1) {
        return std::nullopt;
    }
    const std::string_view id = target.substr(kVideoPrefix.size(), target.size() - kVideoPrefix.size() - 1);
    if (id.find('/') != std::string_view::npos) {
        return std::nullopt;
    }
    return std::string(id);
}

VideoServer::Bytes VideoServer::answerBytes(const Stream& stream, std::size_t frameIndex) {
    const std::string header = stream.statusLine + "\r\nContent-Type: application/octet-stream\r\n\r\n";
    Bytes bytes(header.begin(), header.end());
    // Only the status line and headers go out; no frames follow.
    if (stream.dropAfterHeader) {
        return bytes;
    }
    bytes.insert(bytes.end(), stream.beforeFirstFrame.begin(), stream.beforeFirstFrame.end());
    if (stream.pull) {
        if (!stream.frames.empty()) {
            // Pull mode cycles through the frames by request count: with three frames, the fifth
            // request (index 4) gets frame 1.
            const Bytes& frame = stream.frames[frameIndex % stream.frames.size()];
            bytes.insert(bytes.end(), frame.begin(), frame.end());
        }
    } else {
        for (const Bytes& frame : stream.frames) {
            bytes.insert(bytes.end(), frame.begin(), frame.end());
        }
    }
    // The cut counts the header bytes too, so a stallAfter smaller than the header truncates the
    // header itself.
    if (stream.stallAfter && *stream.stallAfter < bytes.size()) {
        bytes.resize(*stream.stallAfter);
    }
    return bytes;
}

ScriptedReply VideoServer::handle(const RecordedRequest& request) {
    const auto videoID = requestedVideoID(request);
    if (!videoID) {
        return next_ ? next_->handle(request) : ScriptedReply::withStatus(404, "");
    }
    Stream stream;
    std::size_t frameIndex = 0;
    {
        std::lock_guard lock(mutex_);
        // Logged before the lookup, so requests for unknown IDs also appear in videoRequests.
        requests_.push_back(request);
        const auto found = streams_.find(uppercased(*videoID));
        if (found == streams_.end()) {
            return ScriptedReply::rawBytes("HTTP/1.0 404 Not Found\r\nContent-Type: text/plain\r\n\r\nUnknown video");
        }
        stream = found->second;
        if (stream.closeWithoutAnswer) {
            return ScriptedReply::dropConnection();
        }
        if (stream.pull) {
            // The counter is kept per uppercased key and advances only for pull streams.
            frameIndex = pullNext_[found->first]++;
        }
    }
    const Bytes bytes = answerBytes(stream, frameIndex);
    std::vector<ScriptedReply::Piece> pieces;
    // pieceSize 0 sends everything as one piece. For example, 100 bytes with pieceSize 30 go out
    // as 30, 30, 30 and 10, the first with no delay.
    const std::size_t pieceSize = stream.pieceSize == 0 ? std::max<std::size_t>(bytes.size(), 1) : stream.pieceSize;
    for (std::size_t at = 0; at < bytes.size(); at += pieceSize) {
        const std::size_t length = std::min(pieceSize, bytes.size() - at);
        pieces.push_back({std::string(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                      bytes.begin() + static_cast<std::ptrdiff_t>(at + length)),
                          at == 0 ? std::chrono::milliseconds(0) : stream.pieceDelay, nullptr});
    }
    ScriptedReply reply = ScriptedReply::streamed(std::move(pieces), stream.stallAfter.has_value());
    reply.resetAtEnd = stream.resetAtEnd;
    return reply;
}

std::vector<RecordedRequest> VideoServer::videoRequests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

}  // namespace qvsdk::test
