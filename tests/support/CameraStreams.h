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
/// fed by its stream hooks) with the pictures of `CameraPictures`. A push stream sends one frame
/// every 1/fps seconds for `kPushDuration`, then ends; a pull stream answers each request with its
/// next frame, no sooner than 1/fps seconds after the one before. A playback stream's time stamps start at the requested "Time". Keeps nothing but its
/// open streams and one cycle of pictures per camera, so it may run for long. Safe from any thread.
class CameraStreams : public RequestHandler {
public:
    /// How long one push answer lasts.
    static constexpr std::chrono::seconds kPushDuration{60};
    /// The pictures' size.
    static constexpr std::size_t kWidth = 320;
    static constexpr std::size_t kHeight = 240;

    /// Serves the stream the session server opened; `cameraIndex` chooses the pictures.
    void open(const StreamInfo& stream, std::size_t cameraIndex);
    void close(const std::string& videoId);
    std::size_t openStreams() const;

    ScriptedReply handle(const RecordedRequest& request) override;

private:
    struct Stream {
        std::size_t cameraIndex = 0;
        bool pull = false;
        int fps = 10;
        std::int64_t startMs = 0;
        std::uint32_t nextFrame = 0;
        /// When the next pull answer is due.
        std::chrono::steady_clock::time_point nextDue;
    };

    /// The JPEG of the camera's picture at `frameNumber`; made once per picture of the cycle.
    const std::vector<std::uint8_t>& picture(std::size_t cameraIndex, std::uint32_t frameNumber);
    std::string frame(const std::string& videoId, const Stream& stream, std::uint32_t frameNumber);

    mutable std::mutex mutex_;
    std::map<std::string, Stream> streams_;                                 // by upper-case video ID
    std::map<std::size_t, std::vector<std::vector<std::uint8_t>>> pictures_;  // per camera
};

}  // namespace qvsdk::test
