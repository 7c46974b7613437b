#pragma once

#include "support/RequestHandler.h"
#include "support/SessionServer.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qvsdk::test {

/// The video of the simulated server's cameras, made as it is asked for: answers
/// "GET /QuorvelMobile/Video/<id>/" for the streams the session server opened (`open`, `close`,
/// fed by its stream hooks) with the pictures of `CameraPictures`, drawn at the size the request
/// asked for ("DestWidth" and "DestHeight"; `kWidth` x `kHeight` without them), no larger than the
/// largest size it was made with. A push stream sends
/// one frame every 1/fps seconds for `kPushDuration`, then ends; a pull stream answers each request
/// with its next frame, no sooner than 1/fps seconds after the one before. A live stream's time
/// stamps start when it was opened, a playback stream's at the requested "Time"; later steering
/// changes neither size nor rate. Each frame is drawn when it is due and nothing is kept but the
/// open streams, so it may run for long. Safe from any thread.
class CameraStreams : public RequestHandler {
public:
    /// How long one push answer lasts.
    static constexpr std::chrono::seconds kPushDuration{60};
    /// The pictures' size when the request names none.
    static constexpr std::size_t kWidth = 320;
    static constexpr std::size_t kHeight = 240;
    /// The largest size drawn by default; a larger request gets the largest size.
    static constexpr std::size_t kMaxWidth = 3840;
    static constexpr std::size_t kMaxHeight = 2160;

    explicit CameraStreams(std::size_t maxWidth = kMaxWidth, std::size_t maxHeight = kMaxHeight);

    /// Serves the stream the session server opened; `cameraIndex` chooses the pictures' colour,
    /// `cameraName` is written on them.
    void open(const StreamInfo& stream, std::size_t cameraIndex, const std::string& cameraName);
    void close(const std::string& videoId);
    std::size_t openStreams() const;

    ScriptedReply handle(const RecordedRequest& request) override;

private:
    struct Stream {
        std::size_t cameraIndex = 0;
        std::string cameraName;
        std::size_t width = kWidth;
        std::size_t height = kHeight;
        bool pull = false;
        int fps = 10;
        std::int64_t startMs = 0;
        std::uint32_t nextFrame = 0;
        /// When the next pull answer is due.
        std::chrono::steady_clock::time_point nextDue;
    };

    /// The frame `frameNumber` of a stream, its picture drawn now.
    static std::string frame(const std::string& videoId, const Stream& stream, std::uint32_t frameNumber);

    const std::size_t maxWidth_;
    const std::size_t maxHeight_;
    mutable std::mutex mutex_;
    std::map<std::string, Stream> streams_;  // by upper-case video ID
};

}  // namespace qvsdk::test
