#pragma once

#include "support/RequestHandler.h"

#include "qvsdk/video/QVSDKLocationData.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qvsdk::test {

/// One frame upload as the upload server received it, decoded.
struct RecordedUpload {
    /// The video ID of the request path ("POST /QuorvelMobile/Video/<id>").
    std::string pathVideoID;
    /// The status the server answered with (0 for a dropped connection).
    int answeredStatus = 0;
    /// Why the frame was refused with 400; empty for a frame that parsed.
    std::string brokenBecause;

    // The header, when the body held one.
    std::string frameVideoID;
    double timestampSeconds = 0;
    std::uint32_t frameNumber = 0;
    std::uint32_t dataSize = 0;
    std::uint16_t headerSize = 0;
    std::uint16_t flags = 0;
    /// The decoded location block, when the flags announce one.
    std::optional<QVSDKLocationHeader> location;
    /// The raw 48 bytes of the location block.
    std::vector<std::uint8_t> locationBytes;
    /// The payload.
    std::vector<std::uint8_t> jpeg;
    /// The payload decoded: width, height and RGBA pixels; width 0 when it did not decode.
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;
    /// The whole body as received.
    std::string body;
};

/// The upload side of the mobile server, as a handler for `SimulatedServer`: it accepts
/// "POST /<alias>/Video/<id>" for the upload streams it knows, parses the body as one frame
/// (36-byte header, an optional 48-byte location block, a JPEG) and records it. It answers 200 for
/// a good frame, 404 for a stream it does not know, 400 for a frame that does not parse (a header
/// that does not add up, a video ID other than the path's, a payload that is no JPEG), or a fault a
/// test queued for the stream. Every other request goes to the next handler (404 without one).
/// Safe from any thread.
class UploadServer : public RequestHandler {
public:
    explicit UploadServer(std::shared_ptr<RequestHandler> next = nullptr, std::string serviceAlias = "QuorvelMobile");

    /// Accepts uploads for `videoID` (compared without regard to case).
    void addStream(const std::string& videoID);
    void removeStream(const std::string& videoID);

    /// Answers the next upload to `videoID` with `fault` (a status, a drop, a delay...) instead of
    /// the normal answer; the upload is still recorded. Faults are used once each, in order.
    void enqueueFault(const std::string& videoID, ScriptedReply fault);

    /// Every upload received so far, in order of arrival.
    std::vector<RecordedUpload> uploads() const;
    std::size_t uploadCount() const;

    ScriptedReply handle(const RecordedRequest& request) override;

    /// Decodes one frame body the way the server does (also for tests that check a body directly).
    static RecordedUpload decode(const std::string& body, const std::string& pathVideoID);

private:
    std::shared_ptr<RequestHandler> next_;
    std::string prefix_;
    mutable std::mutex mutex_;
    std::set<std::string> streams_;
    std::map<std::string, std::deque<ScriptedReply>> faults_;
    std::vector<RecordedUpload> uploads_;
};

}  // namespace qvsdk::test
